/*
 * Exchanges packets of the form $payload#checksum with a debugger stub over a stream socket.
 * Outgoing data passes through sendRaw(); incoming bytes gather in pending_ until receive() can
 * cut a whole packet out of them. A failed send or a closed connection leads to disconnect(),
 * after which calls fail until connect() succeeds again. No lock guards fd_ or pending_, so one
 * thread at a time may use an object.
 */
#include "gdbstubclient.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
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
    // Never negative, because poll() takes a negative timeout as waiting without limit.
    return left > 0 ? int(left) : 0;
}

} // namespace

GdbStubClient::~GdbStubClient()
{
    disconnect();
}

bool GdbStubClient::connect(const std::string &name, const std::function<bool()> &alive,
                            int timeoutMs)
{
    disconnect();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // An abstract name starts with a zero byte, which takes one place of sun_path.
    if (name.size() + 1 > sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // Every byte within the length belongs to an abstract name, so passing the size of the whole
    // structure would add trailing zeros and name a different socket.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            return false;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            return true;
        }
        // Each try gets a new socket, as the state of one whose connect failed is not specified.
        // The deadline is tested after the try, so there is at least one even with a timeout of 0.
        disconnect();
        if (!alive() || Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void GdbStubClient::disconnect()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // Bytes left from an old connection must not be taken for a reply on the next.
    pending_.clear();
}

bool GdbStubClient::sendRaw(const std::string &bytes)
{
    size_t sent = 0;
    while (fd_ >= 0 && sent < bytes.size()) {
        // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE,
        // which by default ends the process.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            disconnect();
            return false;
        }
        sent += size_t(n);
    }
    return fd_ >= 0;
}

bool GdbStubClient::send(const std::string &payload)
{
    // The checksum is the sum of the payload's bytes modulo 256 in two hex digits: "c" is sent as
    // $c#63.
    unsigned sum = 0;
    for (unsigned char c : payload) {
        sum += c;
    }
    char checksum[4];
    std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xffu);
    return sendRaw("$" + payload + "#" + checksum);
}

bool GdbStubClient::interrupt()
{
    return sendRaw(std::string(1, '\x03'));
}

bool GdbStubClient::receive(std::string &payload, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Acknowledgements ('+') and anything before a packet's start are skipped.
        const size_t start = pending_.find('$');
        const size_t end = start == std::string::npos ? start : pending_.find('#', start);
        // Both checksum digits must have arrived. In "+$OK#9a" the '#' is at 4 and the size is 7,
        // so the packet is whole; bytes after it stay for the next call.
        if (end != std::string::npos && end + 2 < pending_.size()) {
            payload = pending_.substr(start + 1, end - start - 1);
            pending_.erase(0, end + 3);
            return sendRaw("+");
        }
        if (fd_ < 0) {
            return false;
        }
        pollfd p {fd_, POLLIN, 0};
        const int ready = poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            // On a timeout a partly received packet stays in pending_, and a later call can
            // complete it.
            return false;
        }
        char buffer[1024];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            disconnect();
            return false;
        }
        pending_.append(buffer, size_t(n));
    }
}

bool GdbStubClient::request(const std::string &payload, std::string &reply, int timeoutMs)
{
    // The next packet counts as the reply, so the stop reply of an earlier continue has to be
    // received before a new request.
    return send(payload) && receive(reply, timeoutMs);
}

} // namespace vtarget
