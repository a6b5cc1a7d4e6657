#include "qemuprocess.h"

#include "vtlog.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vtarget {

namespace {

constexpr const char *qemuProgram = "qemu-system-arm";
// The RAM file's descriptor number in QEMU, named to it as /proc/self/fd/3.
constexpr int childRamFd = 3;

// The full path of `program` from PATH, or an empty text. Resolved before the fork, because the
// child may only call async-signal-safe functions.
std::string findProgram(const char *program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t begin = 0;
    while (begin <= dirs.size()) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) {
            end = dirs.size();
        }
        std::string dir = dirs.substr(begin, end - begin);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        begin = end + 1;
    }
    return {};
}

// Logs every line read from `fd` until its end, each prefixed with "QEMU: ".
void logOutput(int fd)
{
    std::string pending;
    char buffer[1024];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buffer, size_t(n));
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty()) {
                logInfo("QEMU: %s", line.c_str());
            }
        }
    }
    if (!pending.empty()) {
        logInfo("QEMU: %s", pending.c_str());
    }
}

} // namespace

QemuProcess::~QemuProcess()
{
    stop(0);
}

bool QemuProcess::start(const std::string &board, const std::string &firmware, int ramFd,
                        const std::string &qmpName, const std::string &gdbName)
{
    stop(0);
    const std::string program = findProgram(qemuProgram);
    if (program.empty()) {
        logError("%s not found on PATH", qemuProgram);
        return false;
    }
    std::vector<std::string> args = {program,
                                     "-M",
                                     board,
                                     "-nographic",
                                     "-monitor",
                                     "none",
                                     "-serial",
                                     "none",
                                     "-kernel",
                                     firmware,
                                     "-object",
                                     "memory-backend-file,id=ram,size=16M,mem-path=/proc/self/fd/" +
                                         std::to_string(childRamFd) + ",share=on",
                                     "-machine",
                                     "memory-backend=ram",
                                     "-chardev",
                                     "socket,id=qmp,path=" + qmpName +
                                         ",abstract=on,server=on,wait=off",
                                     "-mon",
                                     "chardev=qmp,mode=control"};
    if (!gdbName.empty()) {
        args.insert(args.end(),
                    {"-S", "-chardev",
                     "socket,id=gdb,path=" + gdbName + ",abstract=on,server=on,wait=off", "-gdb",
                     "chardev:gdb"});
    }

    {
        std::lock_guard<std::mutex> lock(mutex_);
        started_ = false;
        pid_ = -1;
    }
    keeper_ = std::thread(&QemuProcess::keep, this, std::move(args), ramFd);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return started_; });
    return pid_ > 0;
}

void QemuProcess::keep(std::vector<std::string> args, int ramFd)
{
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const pid_t parent = getpid();
    const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // QEMU's standard output and error: read here and logged.
    int output[2] = {-1, -1};
    if (pipe2(output, O_CLOEXEC) != 0) {
        output[0] = output[1] = -1;
    }

    const pid_t pid = fork();
    if (pid == 0) {
        // Child: async-signal-safe calls only.
        // A process group of its own: the Ctrl-C a terminal sends to the host's group is the
        // host's to handle, which then ends QEMU in order.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127); // the host died before the request took effect
        }
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        if (devNull >= 0) {
            dup2(devNull, STDIN_FILENO);
        }
        if (output[1] >= 0) {
            dup2(output[1], STDOUT_FILENO);
            dup2(output[1], STDERR_FILENO);
        }
        if (ramFd == childRamFd) {
            fcntl(childRamFd, F_SETFD, 0);
        } else {
            dup2(ramFd, childRamFd);
        }
        // QEMU must not hold the host's other descriptors (pipes of its own parent, sockets).
        if (syscall(SYS_close_range, childRamFd + 1, ~0u, 0) != 0) {
            for (int fd = childRamFd + 1; fd < 4096; ++fd) {
                close(fd);
            }
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    const int forkErrno = errno;
    if (devNull >= 0) {
        close(devNull);
    }
    if (output[1] >= 0) {
        close(output[1]);
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pid_ = pid;
        started_ = true;
        running_ = pid > 0;
    }
    changed_.notify_all();
    if (pid < 0) {
        logError("cannot start %s: %s", args[0].c_str(), strerror(forkErrno));
        if (output[0] >= 0) {
            close(output[0]);
        }
        return;
    }

    // Until QEMU ends (and with it the pipe's only writer), its lines go to the log.
    if (output[0] >= 0) {
        logOutput(output[0]);
        close(output[0]);
    }
    // Wait for the end without reaping: while running_ is set, stop() may still signal the
    // process, and a reaped id could already belong to another process.
    siginfo_t info = {};
    while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) { }
    exitStatus_ = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    changed_.notify_all();
}

void QemuProcess::stop(int graceMs)
{
    if (!keeper_.joinable()) {
        return;
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::milliseconds(graceMs),
                               [this] { return !running_; })) {
            // Still running after the grace time (or none given): the keeper thread reaps it.
            kill(pid_, SIGKILL);
        }
    }
    keeper_.join();
    pid_ = -1;
}

} // namespace vtarget
