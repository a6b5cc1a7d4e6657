#pragma once

// A minimal client of QEMU's debugger stub (the GDB remote serial protocol over an abstract
// unix socket), enough to let the firmware run to a breakpoint and then go on by itself: the
// connect step uses it to wait until the firmware's start-up code has run.

#include <functional>
#include <string>

namespace vtarget {

class GdbStubClient
{
public:
    GdbStubClient() = default;
    ~GdbStubClient();
    GdbStubClient(const GdbStubClient &) = delete;
    GdbStubClient &operator=(const GdbStubClient &) = delete;

    // Connects to the abstract unix socket `name`, retrying while `alive` returns true and
    // timeoutMs has not passed.
    bool connect(const std::string &name, const std::function<bool()> &alive, int timeoutMs);
    void disconnect();

    // Sends one packet (its payload) and waits up to timeoutMs for the reply packet's payload.
    bool request(const std::string &payload, std::string &reply, int timeoutMs);
    // Sends one packet without waiting for a reply (a continue, whose reply comes at the stop).
    bool send(const std::string &payload);
    // Waits up to timeoutMs for the next packet's payload.
    bool receive(std::string &payload, int timeoutMs);
    // Asks the running target to stop (the protocol's interrupt byte).
    bool interrupt();

private:
    bool sendRaw(const std::string &bytes);

    int fd_ = -1;
    std::string pending_;
};

} // namespace vtarget
