/*
 * Builds and takes apart remote serial protocol packets without touching a connection. RspDecoder
 * walks the stream byte by byte and keeps its state between feed() calls, so a packet may arrive
 * in several pieces. Its items carry the payload as sent, because that is what the checksum
 * covers; expandPayload() undoes escapes and run lengths afterwards, and hexToBytes() the hex.
 */
#include "rsppacket.h"

#include <cstdio>

namespace gdblink {

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::string framePacket(const std::string &payload)
{
    uint8_t sum = 0;
    for (char c : payload)
        sum = uint8_t(sum + uint8_t(c));
    // Room for '#', two digits and the terminating zero: "OK" sums to 0x9a and becomes "$OK#9a".
    char tail[4];
    std::snprintf(tail, sizeof tail, "#%02x", sum);
    return "$" + payload + tail;
}

bool expandPayload(const std::string &payload, std::string &out, size_t maxBytes)
{
    out.clear();
    const size_t n = payload.size();
    for (size_t i = 0; i < n; ++i) {
        const char c = payload[i];
        if (c == '}') {
            if (i + 1 >= n)
                return false;
            // The escaped byte is taken without further meaning: 0x03 after '}' gives '#'.
            out.push_back(char(payload[++i] ^ 0x20));
        } else if (c == '*') {
            if (out.empty() || i + 1 >= n)
                return false;
            // The count is of further copies, since the first character is already in `out`: '0',
            // '*', space has 32 - 29 = 3 and gives "0000".
            const int count = int(uint8_t(payload[++i])) - 29;
            // '#' and '$' are never counts; printable counts only.
            if (count < 3 || count > 126 - 29)
                return false;
            // Checked before the append, so a run cannot outgrow maxBytes even for a moment.
            if (out.size() + size_t(count) > maxBytes)
                return false;
            out.append(size_t(count), out.back());
        } else {
            out.push_back(c);
        }
        if (out.size() > maxBytes)
            return false;
    }
    return true;
}

// `out` needs room for length / 2 bytes and may be partly filled when this returns false.
bool hexToBytes(const char *hex, size_t length, uint8_t *out)
{
    if (length % 2 != 0)
        return false;
    for (size_t i = 0; i < length; i += 2) {
        const int hi = hexDigit(hex[i]);
        const int lo = hexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out[i / 2] = uint8_t(hi << 4 | lo);
    }
    return true;
}

std::string bytesToHex(const uint8_t *bytes, size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::string text(count * 2, '0');
    for (size_t i = 0; i < count; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

// Drops a half-received packet. sum_ and checksum_ may keep old values, as the next packet writes
// them before they are read.
void RspDecoder::reset()
{
    state_ = State::Idle;
    payload_.clear();
    oversize_ = false;
}

void RspDecoder::feed(const char *data, size_t count, std::vector<Item> &items)
{
    for (size_t i = 0; i < count; ++i) {
        const char c = data[i];
        switch (state_) {
        case State::Idle:
            if (c == '+') {
                items.push_back({Item::Ack, {}});
            } else if (c == '-') {
                items.push_back({Item::Nak, {}});
            } else if (c == '$' || c == '%') {
                notification_ = c == '%';
                payload_.clear();
                sum_ = 0;
                oversize_ = false;
                state_ = State::Payload;
            }
            break;
        case State::Payload:
            if (c == '#') {
                state_ = State::Checksum1;
            } else if (c == '$' && !oversize_) {
                // A packet start inside a packet: the first one was cut off; start over.
                payload_.clear();
                sum_ = 0;
                notification_ = false;
            } else {
                sum_ = uint8_t(sum_ + uint8_t(c));
                // Past the limit the payload is released, but the state stays in Payload: the rest
                // up to '#' and the two checksum characters are swallowed and not taken for acks
                // or a new packet.
                if (payload_.size() >= maxPayload_) {
                    oversize_ = true;
                    payload_.clear();
                    payload_.shrink_to_fit();
                } else if (!oversize_) {
                    payload_.push_back(c);
                }
            }
            break;
        case State::Checksum1:
            checksum_[0] = c;
            state_ = State::Checksum2;
            break;
        case State::Checksum2: {
            checksum_[1] = c;
            state_ = State::Idle;
            if (oversize_) {
                oversize_ = false;
                items.push_back({Item::Oversize, {}});
                break;
            }
            const int hi = hexDigit(checksum_[0]);
            const int lo = hexDigit(checksum_[1]);
            if (hi < 0 || lo < 0 || uint8_t(hi << 4 | lo) != sum_) {
                items.push_back({Item::BadChecksum, {}});
            } else {
                items.push_back(
                    {notification_ ? Item::Notification : Item::Packet, std::move(payload_)});
            }
            // A moved-from string has unspecified content, so it is cleared explicitly.
            payload_.clear();
            break;
        }
        }
    }
}

} // namespace gdblink
