/*
 * Carries raw bytes to and from a GDB server over one file descriptor, be it a TCP socket or a
 * serial device. open() drops the old connection, sorts the endpoint and hands it to one of two
 * openers, which store the descriptor only on success. Both kinds stay non-blocking, so writeAll()
 * and readSome() wait in poll() and not in the transfer itself. serial_ decides how bytes are
 * written; reading is the same for both.
 */
#include "gdbtransport.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace gdblink {

GdbTransport::~GdbTransport()
{
    close();
}

bool GdbTransport::open(const std::string &endpoint, int timeoutMs, std::string &error)
{
    // Closing first means that a failed open leaves the transport closed, not on its former
    // server.
    close();
    if (endpoint.empty()) {
        error = "no GDB server given";
        return false;
    }
    // A path names a serial device; anything else is HOST:PORT (an IPv6 host in brackets).
    if (endpoint[0] == '/' || endpoint.compare(0, 3, "COM") == 0)
        return openSerial(endpoint, error);
    // The last colon splits, so "[::1]:3333" gives port "3333" and keeps the host's own colons;
    // ":3333" has an empty host and becomes localhost.
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos || colon + 1 == endpoint.size()) {
        error = "\"" + endpoint + "\" is neither HOST:PORT nor a device path";
        return false;
    }
    std::string host = endpoint.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.empty())
        host = "localhost";
    return openTcp(host, endpoint.substr(colon + 1), timeoutMs, error);
}

bool GdbTransport::openTcp(const std::string &host, const std::string &port, int timeoutMs,
                           std::string &error)
{
    addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int r = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (r != 0) {
        error = "cannot resolve " + host + ":" + port + ": " + gai_strerror(r);
        return false;
    }
    std::string last = "no address";
    // Each address gets the full timeoutMs, and `last` keeps the reason of the latest failed
    // connect.
    for (addrinfo *a = found; a; a = a->ai_next) {
        const int fd =
            socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0)
            continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc < 0 && errno == EINPROGRESS) {
            // A non-blocking connect reports its end as writability, also when it failed; SO_ERROR
            // then tells which.
            pollfd p = {fd, POLLOUT, 0};
            rc = poll(&p, 1, timeoutMs);
            int soError = 0;
            socklen_t len = sizeof soError;
            if (rc == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) == 0 &&
                soError == 0) {
                rc = 0;
            } else {
                // poll() sets no errno on a timeout, so it is filled in for the strerror() below.
                errno = rc == 0 ? ETIMEDOUT : soError;
                rc = -1;
            }
        }
        if (rc == 0) {
            // Small packets go out at once: every round trip counts.
            const int one = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            serial_ = false;
            freeaddrinfo(found);
            return true;
        }
        // Taken before ::close(), which may overwrite errno.
        last = std::strerror(errno);
        ::close(fd);
    }
    freeaddrinfo(found);
    error = "cannot connect to " + host + ":" + port + ": " + last;
    return false;
}

bool GdbTransport::openSerial(const std::string &path, std::string &error)
{
    // O_NOCTTY keeps the device from becoming the controlling terminal; O_NONBLOCK keeps the open
    // from waiting for a carrier.
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        // Raw bytes; the speed matters only for real UARTs (USB serial ports ignore it).
        cfmakeraw(&tio);
        cfsetispeed(&tio, B115200);
        cfsetospeed(&tio, B115200);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(fd, TCSANOW, &tio);
        tcflush(fd, TCIOFLUSH);
    }
    fd_ = fd;
    serial_ = true;
    return true;
}

void GdbTransport::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool GdbTransport::writeAll(const char *data, size_t count)
{
    while (count > 0 && fd_ >= 0) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of SIGPIPE, but send()
        // takes only sockets, hence write() for a device. After a short write the loop goes on: 60
        // of 100 bytes taken leaves 40.
        const ssize_t n =
            serial_ ? ::write(fd_, data, count) : ::send(fd_, data, count, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            count -= size_t(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p = {fd_, POLLOUT, 0};
            if (poll(&p, 1, 2000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return count == 0;
}

long GdbTransport::readSome(char *buffer, size_t capacity, int timeoutMs)
{
    if (fd_ < 0)
        return -1;
    pollfd p = {fd_, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, timeoutMs);
    } while (rc < 0 && errno == EINTR);
    if (rc < 0)
        return -1;
    if (rc == 0)
        return 0;
    // Bytes may still be waiting after a hang-up; while POLLIN is set they are read before the end
    // is reported.
    if ((p.revents & POLLIN) == 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return -1;
    ssize_t n;
    do {
        n = ::read(fd_, buffer, capacity);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN)
        return 0;
    // A read of 0 is the end of the stream, but 0 already means timeout to the caller, so it
    // becomes -1. The capacity must therefore be above 0.
    return n > 0 ? long(n) : -1;
}

} // namespace gdblink
