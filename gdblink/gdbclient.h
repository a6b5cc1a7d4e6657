#pragma once

// One conversation with a GDB server over the remote serial protocol: the handshake
// (qSupported, no-ack mode where offered), commands and their replies with acknowledgements
// and retransmission, console output of monitor commands, stop replies, interrupts, memory
// reads and writes. Not thread-safe: the caller serialises every call.
//
// A reply that breaks the protocol (bad checksums beyond the retries, a packet longer than the
// largest the server announced, a malformed escape or run length, a memory reply of the wrong
// length or with non-hex text) is refused: the call fails with Malformed and nothing of the
// reply is used. A closed connection makes every later call fail with Lost.

#include "gdbtransport.h"
#include "rsppacket.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace gdblink {

class GdbClient
{
public:
    enum class Result {
        Ok,
        Error, // the server answered "Exx" (or, for a command it does not know, nothing)
        Timeout, // no answer in time
        Malformed, // an answer that breaks the protocol
        Lost, // the connection is closed
    };

    // What the server offered in its qSupported reply.
    struct Features
    {
        size_t packetSize = 400; // the protocol's default when the server names none
        bool noAck = false; // QStartNoAckMode+
        bool nonStop = false; // QNonStop+
    };

    // Longest wait for a reply.
    static constexpr int replyTimeoutMs = 2000;

    GdbClient();

    // Opens the connection and asks for the server's features; no-ack mode is agreed where
    // offered. False with a reason in `error`.
    bool connect(const std::string &endpoint, std::string &error);
    void close();
    bool isOpen() const { return transport_.isOpen(); }
    bool isSerial() const { return transport_.isSerial(); }
    const Features &features() const { return features_; }
    bool noAckMode() const { return noAck_; }

    // Called for a stop reply that arrives while another answer is awaited (the payload, such
    // as "T02thread:01;"); the answer is still waited for.
    std::function<void(const std::string &)> onUnexpectedStop;

    // Sends a command and waits for its reply (escapes and run lengths undone). Console output
    // ("O" packets, monitor commands) is appended to `console` when given. A stop reply that
    // comes instead is passed to onUnexpectedStop, and a command the server dropped for it is
    // sent again once.
    Result command(const std::string &text, std::string &reply, std::string *console = nullptr);
    // Sends a command that is answered by a stop reply only when the core stops ("c"), without
    // waiting for its acknowledgement.
    Result send(const std::string &text);
    // Waits for a stop reply ("T..", "S..", "W..", "X.."); waitMs < 0: replyTimeoutMs.
    Result waitForStop(std::string &reply, int waitMs = -1);
    // Sends the interrupt byte (0x03) and waits for the stop reply.
    Result interrupt(std::string &reply);

    // "m" and "M" packets: `count` bytes at `address`; reads longer than maxReadBytes() fail.
    Result readMemory(uint32_t address, uint32_t count, uint8_t *out);
    Result writeMemory(uint32_t address, const uint8_t *bytes, uint32_t count);
    // Monitor command ("qRcmd"): its console output in `output`.
    Result monitor(const std::string &text, std::string &output);
    // Largest memory read that fits in one reply packet.
    uint32_t maxReadBytes() const;

    // What went wrong last, for the log.
    const std::string &lastError() const { return error_; }

    static bool isStopReply(const std::string &payload);

private:
    Result sendPacket(const std::string &payload);
    // The next packet (payload expanded); acknowledged in ack mode.
    Result receivePacket(std::string &payload, int waitMs);
    // Reads more bytes into pending_; false on timeout or a lost connection (result in r).
    bool fill(int waitMs, Result &r);
    Result fail(Result r, const std::string &why);

    GdbTransport transport_;
    RspDecoder decoder_;
    std::deque<RspDecoder::Item> pending_;
    Features features_;
    bool noAck_ = false;
    std::string error_;
};

} // namespace gdblink
