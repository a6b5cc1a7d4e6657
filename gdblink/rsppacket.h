#pragma once

// Packets of the GDB remote serial protocol, apart from any connection:
//
//   packet   = '$' payload '#' checksum      checksum: two hex digits, payload bytes mod 256
//   notify   = '%' payload '#' checksum      (non-stop mode's asynchronous notifications)
//   ack      = '+' | '-'                     (until no-ack mode is agreed)
//   payload  : '}' x   stands for x ^ 0x20   (escapes '#', '$', '}', '*')
//              c '*' n stands for c repeated 1 + (n - 29) times (run-length encoding)
//
// RspDecoder cuts a byte stream into these items; the free functions build packets and undo
// escapes, run lengths and hex.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace gdblink {

// "$payload#cs" for a payload that needs no escapes (commands and hex data).
std::string framePacket(const std::string &payload);

// The payload with escapes and run lengths undone. False for a malformed payload (an escape or
// a run length at its end, a run-length count out of range, a run without a character before
// it) or one whose expansion would exceed maxBytes.
bool expandPayload(const std::string &payload, std::string &out, size_t maxBytes);

// Hex text to bytes; false for an odd length or a character that is no hex digit.
bool hexToBytes(const char *hex, size_t length, uint8_t *out);
std::string bytesToHex(const uint8_t *bytes, size_t count);

class RspDecoder
{
public:
    struct Item
    {
        enum Kind {
            Ack, // '+'
            Nak, // '-'
            Packet, // '$...#cs' with a good checksum; text is the raw payload
            Notification, // '%...#cs' with a good checksum
            BadChecksum, // a packet whose checksum does not match (or is no hex)
            Oversize, // a packet longer than the limit: skipped up to its end
        };
        Kind kind;
        std::string text;
    };

    explicit RspDecoder(size_t maxPayload)
        : maxPayload_(maxPayload)
    {
    }

    // Takes bytes from the stream; complete items are appended to `items`. Bytes outside a
    // packet other than acks (line noise, a server's stray output) are skipped.
    void feed(const char *data, size_t count, std::vector<Item> &items);
    void reset();

private:
    enum class State { Idle, Payload, Checksum1, Checksum2 };

    const size_t maxPayload_;
    State state_ = State::Idle;
    bool notification_ = false;
    bool oversize_ = false;
    std::string payload_;
    uint8_t sum_ = 0;
    char checksum_[2] = {0, 0};
};

} // namespace gdblink
