/*
 * Drives a debug target through client_: connect() attaches and learns how memory can be read,
 * hssStart() turns the requested blocks into a read plan and hands round() to sampler_, and
 * hssRead() drains what the sampler collected. The choice kept in access_ then decides whether
 * writes and resets stop the core, how it is resumed, and whether sampling needs the halting mode.
 * Until connect() succeeds, or once the link is lost, alive() is false and target operations do
 * nothing or fail. Where both mutexes are needed, lifecycleMutex_ is taken before ioMutex_, and
 * the sampler is stopped between the two.
 */
#include "gdbtarget.h"

#include "gdblog.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace gdblink {

namespace {

std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    // Text of nothing but blanks gives an empty string. Past this check a last non-blank character
    // must exist, so `end` below needs no test of its own.
    if (begin == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

std::string lower(std::string text)
{
    for (char &c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

const char *resultText(GdbClient::Result r)
{
    switch (r) {
    case GdbClient::Result::Ok:
        return "ok";
    case GdbClient::Result::Error:
        return "error reply";
    case GdbClient::Result::Timeout:
        return "no answer";
    case GdbClient::Result::Malformed:
        return "malformed reply";
    case GdbClient::Result::Lost:
        return "connection closed";
    }
    return "?";
}

// Monitor commands that reset the core and let it run, tried in this order: OpenOCD's,
// QEMU's, then the plain one of pyOCD, the J-Link GDB server and others.
const char *const resetCommands[] = {"reset run", "system_reset", "reset"};

// Console output that says the server did not know the command although it answered "OK".
bool refused(const std::string &output)
{
    const std::string text = lower(output);
    return text.find("unknown command") != std::string::npos ||
        text.find("invalid command") != std::string::npos ||
        text.find("not supported") != std::string::npos ||
        text.find("unrecognized") != std::string::npos;
}

} // namespace

GdbTarget &GdbTarget::instance()
{
    static GdbTarget target;
    return target;
}

GdbTarget::GdbTarget()
    : sampler_({&logInfo, &logError})
{
    // The handler runs inside client_ calls, on the thread that already holds ioMutex_. noteStop()
    // must therefore not lock that mutex or start an exchange of its own.
    client_.onUnexpectedStop = [this](const std::string &reply) { noteStop(reply); };
}

const char *GdbTarget::open(ProbeLogCallback log, ProbeLogCallback error)
{
    // Nothing is connected here; only the log callbacks are installed, and connect() makes the
    // link.
    setLogCallbacks(log, error);
    return nullptr;
}

int GdbTarget::execCommand(const char *command, char *error, int errorSize)
{
    if (error && errorSize > 0)
        error[0] = '\0';
    if (!command)
        return -1;
    const std::string text = command;
    const size_t eq = text.find('=');
    // Without "=" the whole text is the key, as in "halt", and the value is empty. "GdbHalt = 1"
    // gives the key "gdbhalt" and the value "1".
    const std::string key = lower(trimmed(text.substr(0, eq)));
    const std::string value =
        eq == std::string::npos ? std::string() : trimmed(text.substr(eq + 1));
    if (key == "halt") {
        // Halting changes no setting, so it takes ioMutex_ alone and leaves lifecycleMutex_ out.
        std::lock_guard<std::mutex> io(ioMutex_);
        if (!alive())
            return -1;
        std::string reply;
        if (coreRunning_) {
            const GdbClient::Result r = client_.interrupt(reply);
            if (r != GdbClient::Result::Ok) {
                if (r == GdbClient::Result::Lost)
                    markLost(client_.lastError().c_str());
                return -1;
            }
            coreRunning_ = false;
        }
        // Set also when the core was already stopped. With coreRunning_ false, round() in the
        // halting mode finds nothing to stop and so resumes nothing: the core stays halted across
        // rounds until go() or a reset.
        userHalted_ = true;
        return 0;
    }
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (key == "gdbserver") {
        // Only stored here; the server and firmware names are used by the next connect().
        server_ = value.empty() ? defaultServer : value;
    } else if (key == "gdbhalt") {
        // A value other than "1", "on" or "true", an empty one included, turns the halting mode
        // off.
        haltMode_ = value == "1" || lower(value) == "on" || lower(value) == "true";
    } else if (key == "firmware") {
        firmware_ = value;
    }
    // Anything else (the device, interface options) is the server's business.
    return 0;
}

int GdbTarget::connect()
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    // Must come before ioMutex_ is taken: round() locks that mutex on the sampling thread, so
    // waiting for a round while holding it would deadlock.
    sampler_.stop();
    std::lock_guard<std::mutex> io(ioMutex_);
    client_.close();
    // Cleared before lost_, because isConnected() and isHalted() read these flags without a lock.
    // The other order would make alive() briefly true for a link that is being torn down.
    connected_ = false;
    lost_ = false;
    lossLogged_ = false;
    userHalted_ = false;
    unexpectedStopLogged_ = false;

    sections_.clear();
    if (!firmware_.empty()) {
        std::string error;
        if (ReadPlan::ramSections(firmware_, sections_, error)) {
            logInfo("%zu RAM sections in %s: blocks within %u bytes inside one are read together",
                    sections_.size(), firmware_.c_str(), ReadPlan::maxGap);
        } else {
            logInfo("no RAM sections known (%s): every block is read alone", error.c_str());
        }
    }

    std::string error;
    if (!client_.connect(server_, error)) {
        logError("cannot reach the GDB server %s: %s", server_.c_str(), error.c_str());
        return -1;
    }
    const GdbClient::Features &f = client_.features();
    logInfo("connected to the GDB server %s (%s): packets up to %zu bytes, %s, non-stop mode %s",
            server_.c_str(), client_.isSerial() ? "serial device" : "TCP", f.packetSize,
            client_.noAckMode() ? "no-ack mode" : "acknowledged packets",
            f.nonStop ? "offered" : "not offered");

    std::string reply;
    GdbClient::Result r = client_.command("?", reply);
    if (r == GdbClient::Result::Ok && (reply.empty() || reply[0] == 'W' || reply[0] == 'X')) {
        // Not attached to a target yet (a Black Magic Probe's server): scan and attach the first.
        std::string output;
        // Its result is not checked; whether the scan found a target shows in the reply to the
        // attach that follows.
        client_.monitor("swdp_scan", output);
        r = client_.command("vAttach;1", reply);
        if (r == GdbClient::Result::Ok)
            logInfo("attached to the first target the server found");
    }
    // Judges the first "?" and the attach attempt alike: an exit reply such as "W00" is a valid
    // answer, yet means there is no process or core to debug.
    if (r != GdbClient::Result::Ok || (!reply.empty() && (reply[0] == 'W' || reply[0] == 'X'))) {
        logError("the GDB server %s has no target to debug (%s%s)", server_.c_str(), resultText(r),
                 r == GdbClient::Result::Ok ? (", " + reply).c_str() : "");
        client_.close();
        return -1;
    }
    const bool haltedOnAttach = GdbClient::isStopReply(reply);
    // A reply that is neither a stop nor an exit is taken to mean that the core is running.
    coreRunning_ = !haltedOnAttach;

    access_ = Access::StopsCore;
    // Settled before the core is resumed, since resume() picks its command by access_. With the
    // halting mode on, non-stop is not requested and access_ stays StopsCore, so writes and resets
    // stop a running core too.
    if (f.nonStop && !haltMode_ && client_.command("QNonStop:1", reply) == GdbClient::Result::Ok &&
        reply == "OK") {
        access_ = Access::NonStop;
    }
    if (haltedOnAttach)
        resume();
    if (haltedOnAttach && coreRunning_)
        logInfo("the core was halted when the link attached; it runs again");

    if (haltMode_) {
        logInfo("halting mode (intrusive): every sampling round stops the core, reads and lets it "
                "run again");
    } else if (access_ == Access::NonStop) {
        logInfo("memory is read while the core runs (non-stop mode)");
    } else {
        // Does the server answer a memory read while the core runs, or stop it?
        const uint32_t probe = sections_.empty() ? 0 : sections_.front().address;
        uint8_t word[4];
        probing_ = true;
        const bool wasRunning = coreRunning_;
        r = client_.readMemory(probe, 4, word);
        probing_ = false;
        if (r == GdbClient::Result::Lost) {
            logError("the GDB server %s closed the connection", server_.c_str());
            client_.close();
            return -1;
        }
        // coreRunning_ can change during the read because a stop reply arriving in place of the
        // answer goes through onUnexpectedStop to noteStop(). access_ then stays StopsCore, which
        // makes hssStart() refuse with -4 unless the halting mode is on.
        if (wasRunning && !coreRunning_) {
            logInfo("the GDB server stops the core at every packet: it can only be sampled in the "
                    "halting mode (intrusive)");
            resume();
        } else {
            access_ = Access::WhileRunning;
            logInfo("memory is read while the core runs (the server answers reads of a running "
                    "core)");
        }
    }
    // Set last, so other threads see alive() as false until the access mode is settled.
    connected_ = true;
    return 0;
}

void GdbTarget::noteStop(const std::string &reply)
{
    // Recorded even when the message is suppressed: connect() relies on it to detect a server that
    // stops the core. The message itself appears at most once per connection.
    coreRunning_ = false;
    if (probing_ || inRound_ || unexpectedStopLogged_)
        return;
    unexpectedStopLogged_ = true;
    logError("the GDB server reports the core stopped (%s) without being asked; what is sampled "
             "now is a stopped core",
             reply.substr(0, 16).c_str());
}

// The two results are separate: false with ok true means no stop was needed, false with ok false
// means the interrupt failed. Callers test ok first. A core that was already halted gives false,
// so write() does not set it running afterwards.
bool GdbTarget::stopForPacket(bool &ok)
{
    ok = true;
    if (access_ != Access::StopsCore || !coreRunning_)
        return false;
    std::string reply;
    const GdbClient::Result r = client_.interrupt(reply);
    if (r != GdbClient::Result::Ok) {
        ok = false;
        if (r == GdbClient::Result::Lost)
            markLost(client_.lastError().c_str());
        else
            logError("the core did not stop: %s", client_.lastError().c_str());
        return false;
    }
    coreRunning_ = false;
    return true;
}

void GdbTarget::resume()
{
    GdbClient::Result r;
    if (access_ == Access::NonStop) {
        std::string reply;
        // In non-stop mode the continue command is answered at once, so its reply is awaited. A
        // plain "c" is answered only when the core next stops, and waiting for that would end in a
        // timeout.
        r = client_.command("vCont;c", reply);
    } else {
        r = client_.send("c");
    }
    if (r == GdbClient::Result::Ok)
        coreRunning_ = true;
    else if (r == GdbClient::Result::Lost)
        markLost(client_.lastError().c_str());
    else
        logError("the core could not be let run: %s", client_.lastError().c_str());
}

void GdbTarget::markLost(const char *what)
{
    lost_ = true;
    // The exchange lets just one caller log the loss, even if the sampling thread and another
    // thread notice it together. connect() arms it again.
    if (!lossLogged_.exchange(true))
        logError("the GDB server %s is lost: %s", server_.c_str(), what);
}

int8_t GdbTarget::isHalted()
{
    if (!alive())
        return -1;
    // In the halting mode coreRunning_ flips with the sampling rounds, so the state the user asked
    // for is reported instead.
    if (haltMode_)
        return userHalted_ ? 1 : 0;
    return coreRunning_ ? 0 : 1;
}

void GdbTarget::go()
{
    std::lock_guard<std::mutex> io(ioMutex_);
    if (!alive())
        return;
    userHalted_ = false;
    if (!coreRunning_)
        resume();
}

int GdbTarget::hssCaps(ProbeHssCaps *caps)
{
    if (!caps)
        return -1;
    std::memset(caps, 0, sizeof *caps);
    caps->maxBlocks = maxBlocks;
    caps->maxFrequency = maxFrequencyHz;
    return 0;
}

int GdbTarget::hssStart(const ProbeHssBlock *blocks, int blockCount, int periodUs)
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    sampler_.stop();
    if (!alive()) {
        logError("HSS start: not connected");
        return -1;
    }
    if (!blocks || blockCount <= 0) {
        logError("HSS start: no blocks");
        return -1;
    }
    if (uint32_t(blockCount) > maxBlocks) {
        logError("HSS start: %d blocks, at most %u supported", blockCount, maxBlocks);
        return -3;
    }
    // With maxFrequencyHz at 1000 the shortest period is 1000000 / 1000 = 1000 us: 1000 is
    // accepted, 999 refused.
    if (periodUs < int(1000000 / maxFrequencyHz)) {
        logError("HSS start: period %d us is below the shortest of %u us", periodUs,
                 1000000 / maxFrequencyHz);
        return -1;
    }
    if (!haltMode_ && access_ == Access::StopsCore) {
        logError("HSS start: the GDB server %s stops the core at every packet; sampling it needs "
                 "the halting mode (intrusive), which is off",
                 server_.c_str());
        return -4;
    }
    std::vector<ReadPlan::Range> list;
    // Each record carries 4 bytes besides the block data, which leaves 8192 - 4 = 8188 bytes for
    // the blocks. The sampler is given the size without them.
    uint32_t recordBytes = 4;
    for (int i = 0; i < blockCount; ++i) {
        recordBytes += blocks[i].byteCount;
        if (recordBytes > maxRecordBytes) {
            logError("HSS start: records of more than %u bytes are not supported", maxRecordBytes);
            return -2;
        }
        list.push_back({blocks[i].address, blocks[i].byteCount});
    }
    {
        // This scope must end before round() is called below, which locks ioMutex_ itself; a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard<std::mutex> io(ioMutex_);
        blocks_ = list;
        // The reply limit goes into the plan because readMemory() fails for reads longer than
        // maxReadBytes().
        plan_ = std::make_unique<ReadPlan>(blocks_, sections_, client_.maxReadBytes());
        roundBuffer_.assign(plan_->bufferSize(), 0);
    }
    // One round before the sampler starts: a block the server cannot read fails the start.
    std::vector<uint8_t> first(recordBytes - 4);
    if (!round(first.data())) {
        logError("HSS start: the blocks could not be read");
        return -1;
    }
    sampler_.start(
        recordBytes - 4, uint32_t(periodUs), [this](uint8_t *out) { return round(out); },
        hss::RecordSampler::Stamps::Measured, stampUnitUs);
    logInfo("HSS started: %d blocks in %zu memory reads per round, %u bytes per record, every %d "
            "us%s",
            blockCount, plan_->reads().size(), recordBytes, periodUs,
            haltMode_ ? ", halting the core for each round (intrusive)" : "");
    return 0;
}

// Performs the planned reads into roundBuffer_, then copies the blocks out in the order they were
// registered. `out` must have room for the sum of the block sizes, and is left untouched when the
// round fails.
bool GdbTarget::round(uint8_t *out)
{
    std::lock_guard<std::mutex> io(ioMutex_);
    if (!alive() || !plan_)
        return false;
    bool stopped = false;
    if (haltMode_ && coreRunning_) {
        std::string reply;
        // Keeps noteStop() from reporting a stop that this round asked for itself.
        inRound_ = true;
        const GdbClient::Result r = client_.interrupt(reply);
        inRound_ = false;
        if (r != GdbClient::Result::Ok) {
            if (r == GdbClient::Result::Lost)
                markLost(client_.lastError().c_str());
            else
                logError("sampling: the core did not stop: %s", client_.lastError().c_str());
            return false;
        }
        coreRunning_ = false;
        stopped = true;
    }
    bool ok = true;
    for (const ReadPlan::Read &read : plan_->reads()) {
        const GdbClient::Result r =
            client_.readMemory(read.address, read.size, roundBuffer_.data() + read.offset);
        if (r != GdbClient::Result::Ok) {
            if (r == GdbClient::Result::Lost) {
                markLost(client_.lastError().c_str());
            } else {
                logError("sampling: reading %u bytes at 0x%08X failed: %s", read.size, read.address,
                         client_.lastError().c_str());
            }
            ok = false;
            break;
        }
    }
    // Done before the read result is looked at, so a failed read does not leave the core halted. A
    // core that was already stopped when the round began is left as it was.
    if (stopped && !lost_)
        resume();
    if (!ok)
        return false;
    for (size_t i = 0; i < blocks_.size(); ++i) {
        // The plan may merge or reorder blocks, so blockOffset() finds each one in the buffer.
        // Blocks of 4 and 2 bytes land at out[0..3] and out[4..5], wherever they were read.
        std::memcpy(out, roundBuffer_.data() + plan_->blockOffset(i), blocks_[i].size);
        out += blocks_[i].size;
    }
    return true;
}

int GdbTarget::hssRead(void *buffer, uint32_t byteCount)
{
    if (!buffer || !sampler_.isRunning()) {
        if (lost_ && !lossLogged_.exchange(true))
            logError("HSS read: the GDB server is lost");
        return -1;
    }
    // Capped at the largest int, since the count is returned as an int and negative values mean
    // failure.
    byteCount = std::min<uint32_t>(byteCount, 0x7FFFFFFFu);
    return int(sampler_.read(static_cast<uint8_t *>(buffer), byteCount));
}

int8_t GdbTarget::isConnected()
{
    return alive() ? 1 : 0;
}

void GdbTarget::resetNoHalt()
{
    std::lock_guard<std::mutex> io(ioMutex_);
    if (!alive())
        return;
    bool ok = false;
    // The return value is not needed: the end of this method resumes the core if it is stopped,
    // whoever stopped it.
    stopForPacket(ok);
    if (!ok)
        return;
    bool done = false;
    for (const char *command : resetCommands) {
        std::string output;
        const GdbClient::Result r = client_.monitor(command, output);
        if (r == GdbClient::Result::Lost) {
            markLost(client_.lastError().c_str());
            return;
        }
        if (r == GdbClient::Result::Ok && !refused(output)) {
            logInfo("reset: monitor %s", command);
            done = true;
            break;
        }
    }
    if (!done)
        logError("reset: the GDB server %s offers no reset command this link knows",
                 server_.c_str());
    // A reset without halt leaves the core running, also if it was halted before.
    userHalted_ = false;
    // Reached also when no reset command worked, so a core stopped above for the packets does not
    // stay halted.
    if (!coreRunning_)
        resume();
}

int GdbTarget::write(uint32_t address, const void *value, uint32_t byteCount)
{
    std::lock_guard<std::mutex> io(ioMutex_);
    if (!alive())
        return -1;
    bool ok = false;
    const bool stopped = stopForPacket(ok);
    if (!ok)
        return -1;
    const GdbClient::Result r =
        client_.writeMemory(address, static_cast<const uint8_t *>(value), byteCount);
    if (r == GdbClient::Result::Lost)
        markLost(client_.lastError().c_str());
    else if (r != GdbClient::Result::Ok)
        logError("write of %u bytes to 0x%08X failed: %s", byteCount, address,
                 client_.lastError().c_str());
    // The core is let run again even if the write failed, but only when this call stopped it, so a
    // halt asked for by the user survives a write.
    if (stopped && !lost_)
        resume();
    return r == GdbClient::Result::Ok ? 0 : -1;
}

void GdbTarget::close()
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    sampler_.stop();
    std::lock_guard<std::mutex> io(ioMutex_);
    // A lost link is not sent a detach, which could no longer be answered.
    if (connected_ && !lost_) {
        // Detaching lets the core run; a server that takes packets only from a stopped core
        // gets one.
        bool ok = false;
        stopForPacket(ok);
        std::string reply;
        client_.command("D", reply);
        logInfo("closed, detached from the GDB server %s", server_.c_str());
    }
    client_.close();
    connected_ = false;
    // round() also refuses to run without a plan, so sampling needs a new hssStart() after the
    // next connect().
    plan_.reset();
}

} // namespace gdblink
