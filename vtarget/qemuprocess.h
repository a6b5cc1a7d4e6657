#pragma once

// One qemu-system-arm child process running the firmware. A keeper thread forks it, keeps
// waiting for it and reaps it; the child asks the kernel for SIGKILL when that thread ends, so
// QEMU never outlives the host process, also when the host is killed. It runs in a process
// group of its own, so that signals a terminal sends to the host's group (Ctrl-C) reach only
// the host, which ends QEMU in order. Whatever QEMU writes to its
// standard output or error goes to the library's log, line by line, not to the host's streams.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace vtarget {

class QemuProcess
{
public:
    QemuProcess() = default;
    ~QemuProcess();
    QemuProcess(const QemuProcess &) = delete;
    QemuProcess &operator=(const QemuProcess &) = delete;

    // Starts QEMU on `board` with `firmware`; `ramFd` becomes the machine's RAM backend and
    // `qmpName` the abstract unix socket of its QMP server. With a `gdbName`, the core waits
    // before its first instruction and QEMU's debugger stub listens on that abstract socket.
    // False (and logged) if it cannot be started.
    bool start(const std::string &board, const std::string &firmware, int ramFd,
               const std::string &qmpName, const std::string &gdbName = std::string());

    // True from a successful start until the process has ended.
    bool isRunning() const { return running_; }
    // Process id while running, else -1.
    pid_t pid()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return running_ ? pid_ : -1;
    }
    // Exit code or negative signal number once the process has ended.
    int exitStatus() const { return exitStatus_; }

    // Waits up to graceMs for the process to end by itself (after a QMP quit), then kills it;
    // returns when it has been reaped.
    void stop(int graceMs);

private:
    void keep(std::vector<std::string> args, int ramFd);

    std::thread keeper_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false; // fork done (pid_ valid) or failed
    pid_t pid_ = -1;
    std::atomic<bool> running_ {false};
    std::atomic<int> exitStatus_ {0};
};

} // namespace vtarget
