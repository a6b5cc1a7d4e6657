#include "qmpclient.h"

#include "vtlog.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vtarget {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Ids are texts with a prefix of their own, so that finding one in a reply line cannot match
// anything else in it.
std::string idText(unsigned long long id)
{
    return "\"tlx-" + std::to_string(id) + "\"";
}

} // namespace

QmpClient::~QmpClient()
{
    disconnect();
}

bool QmpClient::connect(const std::string &name, const std::function<bool()> &alive, int timeoutMs)
{
    disconnect();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof address.sun_path) {
        logError("QMP socket name too long");
        return false;
    }
    // Abstract socket: a leading zero byte, then the name; no file in the file system.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            logError("cannot create the QMP socket: %s", strerror(errno));
            return false;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            break;
        }
        disconnect();
        if (!alive() || Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    std::string greeting;
    if (readLine(greeting, remainingMs(deadline) + 1000) != Result::Ok ||
        greeting.find("\"QMP\"") == std::string::npos) {
        logError("no QMP greeting from QEMU");
        disconnect();
        return false;
    }
    if (execute("qmp_capabilities", nullptr, remainingMs(deadline) + 1000) != Result::Ok) {
        disconnect();
        return false;
    }
    return true;
}

void QmpClient::disconnect()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    pending_.clear();
}

QmpClient::Result QmpClient::execute(const std::string &command, std::string *reply, int timeoutMs)
{
    if (fd_ < 0) {
        return Result::Broken;
    }
    const std::string id = idText(nextId_++);
    const std::string request = "{\"execute\": \"" + command + "\", \"id\": " + id + "}\n";
    size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            logError("QMP %s: %s", command.c_str(), strerror(errno));
            disconnect();
            return Result::Broken;
        }
        sent += size_t(n);
    }

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    for (;;) {
        const Result result = readLine(line, remainingMs(deadline));
        if (result != Result::Ok) {
            return result;
        }
        if (line.find(id) == std::string::npos) {
            // An event, or the late reply to an earlier command: not this command's reply.
            continue;
        }
        if (line.find("\"return\"") != std::string::npos) {
            if (reply) {
                *reply = line;
            }
            return Result::Ok;
        }
        logError("QMP %s: %s", command.c_str(), stringField(line, "desc").c_str());
        return Result::Error;
    }
}

QmpClient::Result QmpClient::waitForLine(int timeoutMs)
{
    if (fd_ < 0) {
        return Result::Broken;
    }
    std::string line;
    return readLine(line, timeoutMs);
}

QmpClient::Result QmpClient::readLine(std::string &line, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (eventHandler_ && line.find("\"event\"") != std::string::npos) {
                eventHandler_(line);
            }
            return Result::Ok;
        }
        pollfd p {fd_, POLLIN, 0};
        const int ready = poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            disconnect();
            return Result::Broken;
        }
        if (ready == 0) {
            return Result::NoAnswer;
        }
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (n <= 0) {
            disconnect();
            return Result::Broken;
        }
        pending_.append(buffer, size_t(n));
    }
}

std::string QmpClient::stringField(const std::string &line, const std::string &key)
{
    const std::string quotedKey = "\"" + key + "\"";
    size_t pos = line.find(quotedKey);
    if (pos == std::string::npos) {
        return {};
    }
    pos = line.find(':', pos + quotedKey.size());
    if (pos == std::string::npos) {
        return {};
    }
    pos = line.find('"', pos);
    if (pos == std::string::npos) {
        return {};
    }
    std::string value;
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
        if (line[pos] == '\\' && pos + 1 < line.size()) {
            ++pos;
        }
        value += line[pos];
    }
    return value;
}

} // namespace vtarget
