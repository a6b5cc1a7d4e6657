/*
 * Speaks the GDB remote serial protocol as a client, one exchange at a time. Bytes from the
 * transport pass through the decoder into a queue of items, from which sendPacket() takes
 * acknowledgements and receivePacket() takes replies. command() joins the two and sorts out
 * console output, stop replies and errors; memory access and monitor commands are built on it.
 * send(), interrupt() and waitForStop() serve a running target, where no ordinary answer comes.
 * connect() must succeed first, since it opens the transport and settles the packet size and
 * acknowledgement mode the other calls rely on.
 */
#include "gdbclient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace gdblink {

namespace {

// Retransmissions of a packet the other side reported damaged.
constexpr int maxRetries = 3;
// Largest packet taken from any server, whatever it announces: a reply beyond it is refused.
constexpr size_t packetLimit = 64 * 1024;
// After a stop reply that came instead of an answer: how long the answer may still take before
// the command counts as dropped and is sent again.
constexpr int droppedAnswerMs = 100;

// Deadlines use the steady clock, so setting the system time neither shortens nor extends a wait.
int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

GdbClient::GdbClient()
    : decoder_(packetLimit)
{
}

// Records the reason and hands the result back, so callers can fail in one statement. Lost also
// closes the transport, which makes later sends fail at once; the queue and the features stay
// until close().
GdbClient::Result GdbClient::fail(Result r, const std::string &why)
{
    error_ = why;
    if (r == Result::Lost)
        transport_.close();
    return r;
}

// Any earlier connection is dropped first. A server that answers qSupported with an error or an
// empty reply is still accepted and keeps the default features; any other failure closes the
// connection again.
bool GdbClient::connect(const std::string &endpoint, std::string &error)
{
    close();
    if (!transport_.open(endpoint, replyTimeoutMs, error))
        return false;
    std::string reply;
    Result r = command("qSupported:swbreak+;hwbreak+;vContSupported+", reply);
    if (r == Result::Ok) {
        size_t begin = 0;
        // Walks the items between semicolons. The last one has no semicolon, so end becomes the
        // reply's size and begin then moves past it, which ends the loop.
        while (begin <= reply.size()) {
            size_t end = reply.find(';', begin);
            if (end == std::string::npos)
                end = reply.size();
            const std::string item = reply.substr(begin, end - begin);
            if (item.compare(0, 11, "PacketSize=") == 0) {
                // The size is hexadecimal: "PacketSize=400" means 1024 bytes.
                const unsigned long size = std::strtoul(item.c_str() + 11, nullptr, 16);
                // Nonsense sizes fall back to the default; huge ones are capped.
                if (size >= 64)
                    features_.packetSize = std::min<size_t>(size, packetLimit);
            } else if (item == "QStartNoAckMode+") {
                features_.noAck = true;
            } else if (item == "QNonStop+") {
                features_.nonStop = true;
            }
            begin = end + 1;
        }
    } else if (r != Result::Error) {
        error = "no valid answer to qSupported: " + error_;
        close();
        return false;
    }
    // noAck_ changes only after the OK has been received, because that reply must itself still be
    // acknowledged. If the server declines, the connection goes on with acknowledgements.
    if (features_.noAck && command("QStartNoAckMode", reply) == Result::Ok && reply == "OK")
        noAck_ = true;
    return true;
}

// Clears everything learned from or queued for the old server, so that a new connection starts
// with acknowledgements on and default features.
void GdbClient::close()
{
    transport_.close();
    decoder_.reset();
    pending_.clear();
    features_ = Features();
    noAck_ = false;
}

// T and S report a stopped target, W and X one that exited or was killed.
bool GdbClient::isStopReply(const std::string &p)
{
    if (p.empty())
        return false;
    return p[0] == 'T' || p[0] == 'S' || p[0] == 'W' || p[0] == 'X';
}

// The four bytes taken off are "$", "#" and two checksum digits. A packet size of 1024 gives (1024
// - 4) / 2 = 510 bytes. connect() takes no announced size below 64, which keeps the subtraction
// from wrapping for those.
uint32_t GdbClient::maxReadBytes() const
{
    // Two hex digits per byte; room for the frame where a server counts it.
    return uint32_t((features_.packetSize - 4) / 2);
}

// Does one read and queues whatever items it completes. True means only that bytes arrived: the
// queue may still be empty after part of a packet, so callers loop until it has an item. On false,
// r holds the failure.
bool GdbClient::fill(int waitMs, Result &r)
{
    char buffer[16384];
    const long n = transport_.readSome(buffer, sizeof buffer, waitMs);
    if (n < 0) {
        r = fail(Result::Lost, "the server closed the connection");
        return false;
    }
    if (n == 0) {
        r = fail(Result::Timeout, "no answer");
        return false;
    }
    std::vector<RspDecoder::Item> items;
    decoder_.feed(buffer, size_t(n), items);
    for (RspDecoder::Item &item : items)
        pending_.push_back(std::move(item));
    return true;
}

// Returns once the packet is acknowledged, or right after writing when acknowledgements are off.
// Only a Nak causes another send, each with a fresh deadline; a timeout is returned to the caller
// at once.
GdbClient::Result GdbClient::sendPacket(const std::string &payload)
{
    if (!transport_.isOpen())
        return fail(Result::Lost, "not connected");
    const std::string frame = framePacket(payload);
    for (int attempt = 0; attempt <= maxRetries; ++attempt) {
        if (!transport_.writeAll(frame.data(), frame.size()))
            return fail(Result::Lost, "the connection broke while sending");
        if (noAck_)
            return Result::Ok;
        const int64_t deadline = nowMs() + replyTimeoutMs;
        for (;;) {
            if (pending_.empty()) {
                Result r;
                const int64_t left = deadline - nowMs();
                if (left <= 0 || !fill(int(left), r))
                    return left <= 0 ? fail(Result::Timeout, "no acknowledgement") : r;
                continue;
            }
            // The item is only looked at here: a reply has to stay in the queue for
            // receivePacket().
            const RspDecoder::Item::Kind kind = pending_.front().kind;
            if (kind == RspDecoder::Item::Ack) {
                pending_.pop_front();
                return Result::Ok;
            }
            if (kind == RspDecoder::Item::Nak) {
                pending_.pop_front();
                break; // send again
            }
            // A reply before the acknowledgement: the packet arrived.
            return Result::Ok;
        }
    }
    return fail(Result::Malformed,
                "the server refused the packet " + std::to_string(maxRetries) + " times");
}

// One deadline covers the whole call, so skipped items and damaged packets do not extend the wait.
// It is checked only while the queue is empty, so items already queued are still handled when
// waitMs is 0.
GdbClient::Result GdbClient::receivePacket(std::string &payload, int waitMs)
{
    const int64_t deadline = nowMs() + waitMs;
    int damaged = 0;
    for (;;) {
        while (pending_.empty()) {
            Result r;
            const int64_t left = deadline - nowMs();
            if (left <= 0)
                return fail(Result::Timeout, "no answer");
            if (!fill(int(left), r))
                return r;
        }
        RspDecoder::Item item = std::move(pending_.front());
        pending_.pop_front();
        switch (item.kind) {
        case RspDecoder::Item::Ack:
        case RspDecoder::Item::Nak:
        case RspDecoder::Item::Notification:
            // Late acknowledgements; notifications of the non-stop mode are not used.
            continue;
        case RspDecoder::Item::Oversize:
            return fail(Result::Malformed,
                        "a reply longer than " + std::to_string(packetLimit) + " bytes");
        case RspDecoder::Item::BadChecksum:
            // Without acknowledgements there is no way to ask for a repeat, so the first damaged
            // reply is final. Otherwise three are answered with "-" and the fourth fails.
            if (noAck_ || ++damaged > maxRetries)
                return fail(Result::Malformed, "replies with bad checksums");
            transport_.writeAll("-", 1);
            continue;
        case RspDecoder::Item::Packet:
            // The acknowledgement confirms only the checksum, so it goes out before the payload is
            // expanded.
            if (!noAck_ && !transport_.writeAll("+", 1))
                return fail(Result::Lost, "the connection broke while acknowledging");
            // Run-length coding can make the payload longer than the packet that carried it, so
            // the limit is applied again to the expanded text.
            if (!expandPayload(item.text, payload, packetLimit))
                return fail(Result::Malformed, "a reply with a malformed escape or run length");
            return Result::Ok;
        }
    }
}

// Sends a command and reads until its real answer comes, passing over console output and stray
// stop replies. An empty reply and an error reply both become Result::Error, so on Ok the reply
// holds actual content.
GdbClient::Result GdbClient::command(const std::string &text, std::string &reply,
                                     std::string *console)
{
    Result r = sendPacket(text);
    if (r != Result::Ok)
        return r;
    bool resent = false;
    int waitMs = replyTimeoutMs;
    for (;;) {
        r = receivePacket(reply, waitMs);
        // The short wait is in force only after a stop reply, so its value also marks that case.
        // The command is repeated once at most; a further timeout goes to the caller.
        if (r == Result::Timeout && waitMs == droppedAnswerMs && !resent) {
            // The server stopped the core and dropped the command (QEMU's stub does).
            resent = true;
            waitMs = replyTimeoutMs;
            r = sendPacket(text);
            if (r != Result::Ok)
                return r;
            continue;
        }
        if (r != Result::Ok)
            return r;
        if (reply.size() > 1 && reply[0] == 'O' && reply != "OK") {
            // Console output of a monitor command, hex encoded; the answer follows.
            if (console) {
                // The leading O is not data: "O48690a" has six digits and gives the three bytes of
                // "Hi" and a newline. Text that is not valid hex is skipped.
                std::string bytes((reply.size() - 1) / 2, '\0');
                if (hexToBytes(reply.data() + 1, bytes.size() * 2,
                               reinterpret_cast<uint8_t *>(&bytes[0])))
                    *console += bytes;
            }
            continue;
        }
        // "?" and "vAttach" are answered by a stop reply; any other command is not.
        if (isStopReply(reply) && text != "?" && text.compare(0, 7, "vAttach") != 0) {
            // The handler runs while this command still waits for its answer, so a command sent
            // from inside it could take that answer.
            if (onUnexpectedStop)
                onUnexpectedStop(reply);
            if (reply[0] == 'W' || reply[0] == 'X')
                return fail(Result::Lost, "the target program ended (" + reply + ")");
            // Each stop reply starts the short wait anew.
            waitMs = droppedAnswerMs;
            continue;
        }
        // An empty reply is how the protocol says that a command is unknown.
        if (reply.empty())
            return fail(Result::Error, "\"" + text.substr(0, 40) + "\" is not supported");
        // Matches "E01" and "E.message". Memory contents are not mistaken for the first form,
        // since whole bytes give an even number of digits.
        if (reply[0] == 'E' && (reply.size() == 3 || (reply.size() > 1 && reply[1] == '.')))
            return fail(Result::Error, "\"" + text.substr(0, 40) + "\" answered " + reply);
        return Result::Ok;
    }
}

GdbClient::Result GdbClient::send(const std::string &text)
{
    // Its acknowledgement is not waited for: a resume has no answer to wait for, and the next
    // exchange skips the late "+". That saves a round trip per sampling round of the halting
    // mode.
    if (!transport_.isOpen())
        return fail(Result::Lost, "not connected");
    const std::string frame = framePacket(text);
    if (!transport_.writeAll(frame.data(), frame.size()))
        return fail(Result::Lost, "the connection broke while sending");
    return Result::Ok;
}

// A negative waitMs selects the usual reply timeout. The target's end counts as Lost, not as a
// stop.
GdbClient::Result GdbClient::waitForStop(std::string &reply, int waitMs)
{
    const int64_t deadline = nowMs() + (waitMs < 0 ? replyTimeoutMs : waitMs);
    for (;;) {
        const int64_t left = deadline - nowMs();
        // The remaining time is held at 0 or above, so a stop reply already queued is still found
        // after the deadline.
        const Result r = receivePacket(reply, int(std::max<int64_t>(left, 0)));
        if (r != Result::Ok)
            return r;
        if (isStopReply(reply)) {
            if (reply[0] == 'W' || reply[0] == 'X')
                return fail(Result::Lost, "the target program ended (" + reply + ")");
            return Result::Ok;
        }
        // Anything else (console output, a late answer) is not what is waited for.
    }
}

// The interrupt is a bare byte 3 outside any packet; it has no checksum and no acknowledgement, so
// the stop reply is the only confirmation.
GdbClient::Result GdbClient::interrupt(std::string &reply)
{
    if (!transport_.writeAll("\x03", 1))
        return fail(Result::Lost, "the connection broke while sending");
    return waitForStop(reply);
}

// Reads at most maxReadBytes() at once and does not split longer requests; the caller must. Four
// bytes at 0x20000000 are asked for as "m20000000,4" and must come back as exactly eight digits.
// Use out only after Ok.
GdbClient::Result GdbClient::readMemory(uint32_t address, uint32_t count, uint8_t *out)
{
    if (count == 0)
        return Result::Ok;
    if (count > maxReadBytes())
        return fail(Result::Error, "a read longer than a packet");
    char text[32];
    std::snprintf(text, sizeof text, "m%x,%x", address, count);
    std::string reply;
    const Result r = command(text, reply);
    if (r != Result::Ok)
        return r;
    if (reply.size() != size_t(count) * 2 || !hexToBytes(reply.data(), reply.size(), out)) {
        return fail(Result::Malformed,
                    std::string("the answer to ") + text + " is " + std::to_string(reply.size()) +
                        " characters, not " + std::to_string(count * 2) + " hex digits");
    }
    return Result::Ok;
}

GdbClient::Result GdbClient::writeMemory(uint32_t address, const uint8_t *bytes, uint32_t count)
{
    char head[32];
    std::snprintf(head, sizeof head, "M%x,%x:", address, count);
    std::string reply;
    const Result r = command(head + bytesToHex(bytes, count), reply);
    if (r != Result::Ok)
        return r;
    return reply == "OK" ? Result::Ok : fail(Result::Malformed, "the write was answered " + reply);
}

// The text travels hex encoded: "halt" becomes "qRcmd,68616c74". command() collects the console
// packets in output, which is emptied first, until the closing OK arrives. After a failure, output
// may hold the part received so far.
GdbClient::Result GdbClient::monitor(const std::string &text, std::string &output)
{
    std::string reply;
    output.clear();
    const Result r =
        command("qRcmd," + bytesToHex(reinterpret_cast<const uint8_t *>(text.data()), text.size()),
                reply, &output);
    if (r != Result::Ok)
        return r;
    return reply == "OK" ? Result::Ok : fail(Result::Error, "monitor answered " + reply);
}

} // namespace gdblink
