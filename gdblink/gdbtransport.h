#pragma once

// The byte stream to a GDB server: a TCP connection ("HOST:PORT") or a serial device (a path,
// such as a Black Magic Probe's /dev/ttyACM0), opened raw. Not thread-safe; the client
// serialises its use.

#include <cstddef>
#include <string>

namespace gdblink {

class GdbTransport
{
public:
    GdbTransport() = default;
    ~GdbTransport();
    GdbTransport(const GdbTransport &) = delete;
    GdbTransport &operator=(const GdbTransport &) = delete;

    // Opens the endpoint; false with a reason in `error`. Waits at most timeoutMs for a TCP
    // connection.
    bool open(const std::string &endpoint, int timeoutMs, std::string &error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool isSerial() const { return serial_; }

    // Writes every byte; false when the connection is broken.
    bool writeAll(const char *data, size_t count);
    // Waits up to timeoutMs for bytes and reads what is there: the count, 0 on timeout, -1 when
    // the peer closed the connection or it broke.
    long readSome(char *buffer, size_t capacity, int timeoutMs);

private:
    bool openTcp(const std::string &host, const std::string &port, int timeoutMs,
                 std::string &error);
    bool openSerial(const std::string &path, std::string &error);

    int fd_ = -1;
    bool serial_ = false;
};

} // namespace gdblink
