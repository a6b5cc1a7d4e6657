/*
 * Presents a QEMU machine as a debug probe's target: text commands choose core and firmware,
 * connect() creates the RAM mapping, starts QEMU and its control link and waits for the firmware's
 * start-up, and the other calls then work on that session. Control requests go through control_,
 * while memory writes go straight into the shared mapping. alive() decides whether a session can
 * be used, and shutDown() takes it apart in a fixed order. lifecycleMutex_ serialises starting and
 * ending a session; mutex_ guards the settings and the mapping and is taken second where both are
 * needed.
 */
#include "virtualtarget.h"

#include "elfsymbol.h"
#include "gdbstubclient.h"
#include "vtlog.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vtarget {

namespace {

// One row per supported core. Several cores may share a board; the id is what coreId() reports, so
// it can differ between cores on the same board.
struct CoreBoard
{
    const char *core; // lower case, without blanks
    const char *board;
    uint32_t id; // SW-DP identification register of the core
};

// The firmware is Cortex-M0 code, so the Cortex-M3 board also runs the M0 family's programs.
const CoreBoard coreBoards[] = {
    {"cortex-m0", "mps2-an385", 0x0BB11477u}, {"cortex-m0+", "mps2-an385", 0x0BC11477u},
    {"cortex-m1", "mps2-an385", 0x0BB11477u}, {"cortex-m3", "mps2-an385", 0x2BA01477u},
    {"cortex-m4", "mps2-an386", 0x2BA01477u},
};

// Shown when a core has no board. It is kept by hand beside coreBoards, so a new row there needs
// its name added here.
const char *supportedCores = "Cortex-M0, Cortex-M0+, Cortex-M1, Cortex-M3, Cortex-M4";

// The MPS2 boards' FPGA counter (FPGAIO COUNTER): counts the 25 MHz system clock of the
// emulated machine from its start, whether or not the firmware uses it.
const char *emulatedCounterRead = "xp /1wx 0x40028018";
// A 32-bit counter at this rate wraps after about 172 s (2^32 / 25e6), so a reading tells the time
// since the start only before that.
constexpr double emulatedCounterHz = 25e6;

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Blanks inside the text stay, so a path with spaces survives. Text of nothing but blanks gives an
// empty string.
std::string trimmed(const std::string &text)
{
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos) {
        return {};
    }
    const size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

// The casts to unsigned char are needed because isspace() and tolower() are undefined for negative
// values, which bytes above 0x7F have where char is signed.
std::string lowerNoBlanks(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            out += char(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return out;
}

// The match is exact once case and blanks are gone: "Cortex-M0 +" finds "cortex-m0+", while
// "Cortex-M4F" finds nothing. The result points into the static table, so it stays valid without a
// lock.
const CoreBoard *findCore(const std::string &core)
{
    const std::string key = lowerNoBlanks(core);
    for (const CoreBoard &cb : coreBoards) {
        if (key == cb.core) {
            return &cb;
        }
    }
    return nullptr;
}

// True if `path` starts with the header of a 32-bit little-endian ARM ELF file. QEMU would load
// any other file as a raw image and run garbage, so the connect step refuses it.
bool isArmElf(const std::string &path)
{
    unsigned char header[20] = {};
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    const size_t n = std::fread(header, 1, sizeof header, file);
    std::fclose(file);
    const unsigned emArm = 40;
    // The magic is written as two literals because E is a hex digit and would otherwise be read as
    // part of the \x7f escape. Bytes 18 and 19 hold the machine number, low byte first: 0x28 0x00
    // gives 40. A file shorter than 20 bytes fails on the count.
    return n == sizeof header &&
        std::memcmp(header,
                    "\x7f"
                    "ELF",
                    4) == 0 &&
        header[4] == 1 && header[5] == 1 && unsigned(header[18] | header[19] << 8) == emArm;
}

// Cuts the text to fit and always ends it with a zero: a size of 4 keeps three characters. Empty
// text clears the buffer, and a null buffer or a size of 0 or less is left alone.
void copyError(const std::string &text, char *error, int errorSize)
{
    if (error && errorSize > 0) {
        const size_t n = std::min(text.size(), size_t(errorSize - 1));
        std::memcpy(error, text.data(), n);
        error[n] = '\0';
    }
}

} // namespace

// The one object is made on the first call, which C++ guarantees to happen once even with several
// threads, and its destructor ends a running session at process exit.
VirtualTarget &VirtualTarget::instance()
{
    static VirtualTarget target;
    return target;
}

VirtualTarget::VirtualTarget() = default;

VirtualTarget::~VirtualTarget()
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    shutDown();
}

const char *VirtualTarget::open(ProbeLogCallback log, ProbeLogCallback error)
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    setLogCallbacks(log, error);
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    return nullptr;
}

// Splits at the first '=' only, so a firmware path may contain further ones: "Device = Cortex-M4"
// becomes key "device" and value "Cortex-M4". Only the key is lowered, because the case of a path
// matters. The error buffer is cleared first, so that after success it holds no old text.
int VirtualTarget::execCommand(const char *command, char *error, int errorSize)
{
    copyError({}, error, errorSize);
    if (!command) {
        return -1;
    }
    const std::string text = command;
    const size_t eq = text.find('=');
    const std::string key = lowerNoBlanks(eq == std::string::npos ? text : text.substr(0, eq));
    const std::string value =
        eq == std::string::npos ? std::string() : trimmed(text.substr(eq + 1));
    std::string message;
    const int result = applyCommand(key, value, message);
    copyError(message, error, errorSize);
    return result;
}

int VirtualTarget::applyCommand(const std::string &key, const std::string &value,
                                std::string &error)
{
    if (key == "device") {
        // An unknown core is accepted here and leaves the board empty; connect() then refuses it
        // with a message naming the core.
        const CoreBoard *cb = findCore(value);
        std::lock_guard<std::mutex> lock(mutex_);
        core_ = value;
        board_ = cb ? cb->board : "";
        return 0;
    }
    if (key == "firmware") {
        std::lock_guard<std::mutex> lock(mutex_);
        firmware_ = value;
        return 0;
    }
    if (key == "halt") {
        // Stops the core, as a debugger's halt does; Go resumes it.
        if (!alive()) {
            error = "not connected";
            return -1;
        }
        // Sent without holding mutex_, so writes and settings are not held up while QEMU takes its
        // time to answer.
        if (!control_.command("stop", commandWaitMs)) {
            error = "QEMU does not answer";
            return -1;
        }
        return 0;
    }
    // Commands of the vendor's library that mean nothing here (HideDeviceSelection, ...).
    return 0;
}

void VirtualTarget::setSpeed(uint32_t kHz)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Larger speeds saturate instead of wrapping: 70000 becomes 65535, where a plain cast would
    // give 4464.
    speedKHz_ = uint16_t(std::min<uint32_t>(kHz, 0xFFFFu));
}

uint16_t VirtualTarget::speed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return speedKHz_;
}

// Returns 0 on success, also when a session is already up, which is then left as it is; -1 if the
// probe is not open, -2 for the core, -3 for the firmware, -4 for the RAM mapping and -5 for QEMU.
// The checks run before anything is started, so those failures have nothing to undo.
int VirtualTarget::connect()
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (alive()) {
        return 0;
    }
    // Clears what is left of a session whose QEMU has ended or whose link is lost, before its
    // members are used again.
    shutDown();
    bool open;
    std::string core, board, firmware;
    {
        // The settings are copied so that mutex_ is not held during the start, which can take many
        // seconds. A change made meanwhile counts for the next connect.
        std::lock_guard<std::mutex> lock(mutex_);
        open = open_;
        core = core_;
        board = board_;
        firmware = firmware_;
    }
    if (!open) {
        logError("connect: the probe is not open");
        return -1;
    }
    if (core.empty()) {
        logError("connect: no device selected (command \"device = <core>\")");
        return -2;
    }
    if (board.empty()) {
        logError("connect: core %s cannot be emulated; supported cores: %s", core.c_str(),
                 supportedCores);
        return -2;
    }
    if (firmware.empty()) {
        logError("connect: no firmware given (command \"Firmware = <ELF file>\")");
        return -3;
    }
    if (access(firmware.c_str(), R_OK) != 0) {
        logError("connect: cannot read firmware %s", firmware.c_str());
        return -3;
    }
    if (!isArmElf(firmware)) {
        logError("connect: firmware %s is not a 32-bit ARM ELF file", firmware.c_str());
        return -3;
    }
    // Nothing else touches the mapping while the session is not connected.
    if (!ram_.create()) {
        return -4;
    }
    // The process id and the session counter keep the names apart, between host processes and
    // between successive sessions of this one, since abstract socket names are shared system-wide.
    const std::string qmpName =
        "tenlarix-vtarget-" + std::to_string(getpid()) + "-" + std::to_string(++sessions_);
    // With a main function the core waits before its first instruction, for a breakpoint.
    uint32_t mainAddress = 0;
    const std::string gdbName =
        elfFunctionAddress(firmware, "main", mainAddress) ? qmpName + "-gdb" : std::string();
    logInfo("starting QEMU %s (%s) with %s", board.c_str(), core.c_str(), firmware.c_str());
    if (!qemu_.start(board, firmware, ram_.fd(), qmpName, gdbName)) {
        ram_.release();
        return -5;
    }
    if (!control_.start(
            qmpName, qemu_.pid(), [this] { return qemu_.isRunning(); }, 15000)) {
        // The keeper thread stores the exit status before it clears the running flag, so the
        // status is valid once isRunning() is false.
        if (!qemu_.isRunning()) {
            logError("connect: QEMU ended with status %d", qemu_.exitStatus());
        } else {
            logError("connect: QEMU does not answer on QMP");
        }
        shutDown();
        return -5;
    }
    // Until the start-up code has copied the initial values into RAM, a value written would be
    // overwritten by them.
    waitForFirmwareStart(gdbName, mainAddress);
    // The wait above returns no result, and QEMU may have ended during it.
    if (!qemu_.isRunning()) {
        logError("connect: QEMU ended with status %d", qemu_.exitStatus());
        shutDown();
        return -5;
    }
    // Reset before connected_ is set, so that a loss in the new session is logged again.
    // connected_ comes last because it makes alive() true and so opens the session to the other
    // calls.
    lossLogged_ = false;
    connected_ = true;
    logInfo("connected, core %s", control_.runState() == 0 ? "running" : "halted");
    return 0;
}

// Succeeds without a session too; the voltage of 0 then tells the caller that nothing is
// connected.
int VirtualTarget::hardwareStatus(ProbeHwStatus *status)
{
    if (!status) {
        return -1;
    }
    std::memset(status, 0, sizeof *status);
    status->targetVoltage = alive() ? 3300 : 0;
    return 0;
}

uint32_t VirtualTarget::coreId()
{
    const CoreBoard *cb = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cb = findCore(core_);
    }
    return alive() && cb ? cb->id : 0;
}

int8_t VirtualTarget::isHalted()
{
    // The run state the control thread last heard; -1 while QEMU does not answer.
    return alive() ? control_.runState() : int8_t(-1);
}

// The outcome is not returned; a caller that needs to know asks isHalted().
void VirtualTarget::go()
{
    if (alive()) {
        control_.command("cont", commandWaitMs);
    }
}

int VirtualTarget::hssCaps(ProbeHssCaps *caps)
{
    if (!caps) {
        return -1;
    }
    std::memset(caps, 0, sizeof *caps);
    caps->maxBlocks = maxBlocks;
    caps->maxFrequency = maxFrequencyHz;
    return 0;
}

// Checks the whole request before anything starts, so a refused one leaves the sampler untouched.
// lifecycleMutex_ is held throughout, which keeps close() from taking the session apart in
// between.
int VirtualTarget::hssStart(const ProbeHssBlock *blocks, int blockCount, int periodUs, int flags)
{
    (void)flags;
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    if (!alive()) {
        logError("HSS start: not connected");
        return -1;
    }
    if (blockCount <= 0 || !blocks) {
        logError("HSS start: no memory blocks given");
        return -1;
    }
    // The cast is sound because counts of 0 or less were refused above.
    if (uint32_t(blockCount) > maxBlocks) {
        logError("HSS start: %d blocks, at most %u supported", blockCount, maxBlocks);
        return -3;
    }
    // Turns the highest frequency into the shortest period: a limit of 1000 Hz would mean 1000 us.
    // Negative periods fail here as well, so the later cast to unsigned keeps the value.
    if (periodUs < int(1000000 / maxFrequencyHz)) {
        logError("HSS start: period %d us is below the shortest of %u us", periodUs,
                 1000000 / maxFrequencyHz);
        return -1;
    }
    std::vector<HssSampler::Block> list;
    // A record is counted as 4 bytes more than its blocks: blocks of 4 and 2 bytes make 10.
    uint32_t recordBytes = 4;
    for (int i = 0; i < blockCount; ++i) {
        const ProbeHssBlock &b = blocks[i];
        if (b.byteCount == 0 || !GuestRam::contains(b.address, b.byteCount)) {
            logError("HSS start: block %d (0x%08X, %u bytes) lies outside the RAM window "
                     "0x%08X-0x%08X",
                     i, b.address, b.byteCount, GuestRam::baseAddress,
                     GuestRam::baseAddress + (GuestRam::size - 1));
            return -1;
        }
        recordBytes += b.byteCount;
        // Tested after each block rather than at the end, so the loop stops as soon as the sum
        // passes the limit.
        if (recordBytes > maxRecordBytes) {
            logError("HSS start: records of more than %u bytes are not supported", maxRecordBytes);
            return -2;
        }
        list.push_back({b.address, b.byteCount});
    }
    sampler_.start(std::move(list), uint32_t(periodUs));
    clockWatch_.start(qemu_.pid());
    logInfo("HSS started: %d blocks, %u bytes per record, every %d us", blockCount, recordBytes,
            periodUs);
    return 0;
}

// Returns the sampler's result, or -1 for a null buffer, a sampler that is not running or a lost
// session. It takes no lifecycle lock, so a reader is not held up by a connect or close in
// progress.
int VirtualTarget::hssRead(void *buffer, uint32_t byteCount)
{
    if (!buffer || !sampler_.isRunning()) {
        return -1;
    }
    if (!alive()) {
        // QEMU has gone, or its control link: the session is lost.
        if (!lossLogged_.exchange(true)) {
            if (!qemu_.isRunning()) {
                logError("HSS read: QEMU ended with status %d", qemu_.exitStatus());
            } else {
                logError("HSS read: the control connection to QEMU is lost");
            }
        }
        // Only a request from the reading thread; shutDown() makes the full stop() call later.
        sampler_.requestStop();
        return -1;
    }
    // The count is returned as int, so a larger one could come out negative and look like an
    // error.
    byteCount = std::min<uint32_t>(byteCount, 0x7FFFFFFFu);
    return int(sampler_.read(static_cast<uint8_t *>(buffer), byteCount));
}

int8_t VirtualTarget::isConnected()
{
    return alive() ? 1 : 0;
}

void VirtualTarget::resetNoHalt()
{
    // Without an acknowledged reset the core is left as it is, and no cont is sent.
    if (!alive() || !control_.command("system_reset", commandWaitMs)) {
        return;
    }
    // A reset without halt leaves the core running, also if it was halted before.
    if (control_.runState() == 1) {
        control_.command("cont", commandWaitMs);
    }
}

int VirtualTarget::write(uint32_t address, const void *value, uint32_t byteCount)
{
    if (!GuestRam::contains(address, byteCount)) {
        logError("write of %u bytes to 0x%08X: outside the RAM window", byteCount, address);
        return -1;
    }
    // Held over the check and the copy. shutDown() clears connected_ before it takes this mutex to
    // release the mapping, so a write either sees the session gone or finishes before the release.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!alive() || !ram_.isMapped()) {
        return -1;
    }
    ram_.write(address, value, byteCount);
    return 0;
}

void VirtualTarget::close()
{
    std::lock_guard<std::mutex> lifecycle(lifecycleMutex_);
    // Must come before mutex_ is locked here: shutDown() locks it itself, and a std::mutex taken
    // twice by one thread would deadlock.
    shutDown();
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
}

// Waits in one of two ways. Without a gdbName the core is already running, and the emulated
// counter is polled until enough time has passed. With one, the core stands before its first
// instruction; a breakpoint on main is set through the debugger stub, the core is let go and its
// stop awaited. Reaching the time limit is logged but does not fail the connect.
void VirtualTarget::waitForFirmwareStart(const std::string &gdbName, uint32_t mainAddress)
{
    const Clock::time_point start = Clock::now();
    // What is left of startWaitMs as a whole, so the steps below share one limit instead of each
    // having its own. It stops at 0.
    const auto left = [&] { return std::max(0, startWaitMs - int(msSince(start))); };
    if (gdbName.empty()) {
        for (;;) {
            // A failed reading gives -1, which counts as not there yet and is tried again until
            // the time is up.
            const double seconds = emulatedSeconds();
            if (seconds >= startEmulatedSeconds) {
                logInfo("no main function in the firmware: connected after %.0f ms of emulated "
                        "time",
                        seconds * 1000.0);
                return;
            }
            if (left() == 0) {
                logError("the firmware has not run %.0f ms of emulated time after %d ms of "
                         "waiting; connected without waiting longer",
                         startEmulatedSeconds * 1000.0, startWaitMs);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    GdbStubClient gdb;
    char breakpoint[32];
    // Address in hex and a breakpoint length of 2, the size of a Thumb instruction: main at 0x1234
    // gives "1234,2", sent as "Z0,1234,2".
    std::snprintf(breakpoint, sizeof breakpoint, "%x,2", mainAddress);
    std::string reply;
    bool reached = false;
    // Each step runs only if the one before it worked, so the core is not let go unless the stub
    // has confirmed the breakpoint. After a failure, `reached` stays false and the clean-up below
    // still runs.
    if (gdb.connect(
            gdbName, [this] { return qemu_.isRunning(); }, left()) &&
        gdb.request(std::string("Z0,") + breakpoint, reply, left()) && reply == "OK") {
        // Sent without waiting for a reply, because the stub answers a continue only when the core
        // stops again.
        gdb.send("c");
        // The stop reply ("T05...") says the core stopped at the breakpoint.
        reached =
            gdb.receive(reply, left()) && !reply.empty() && (reply[0] == 'T' || reply[0] == 'S');
        if (!reached) {
            // The core is still running, so it is stopped before the stub gets further requests.
            // The stop reply is read here so that it is not taken for the answer to the next one.
            // The fixed 500 ms is used because left() may be 0 by now.
            gdb.interrupt();
            gdb.receive(reply, 500);
        }
        // Taken out before detaching, so that the core does not run on with a breakpoint on main.
        gdb.request(std::string("z0,") + breakpoint, reply, 500);
    }
    // Detaching lets the core run on; the stub is not used again.
    gdb.request("D", reply, 500);
    gdb.disconnect();
    if (reached) {
        logInfo("the firmware reached main after %.0f ms", msSince(start));
    } else {
        logError("the firmware has not reached main after %d ms of waiting; connected without "
                 "waiting longer",
                 startWaitMs);
    }
    // Whatever happened above, the core must run now (it waited before its first instruction).
    control_.command("query-status", commandWaitMs);
    // Goes through control_ directly because connected_ is not set yet, so go() would do nothing
    // here.
    if (control_.runState() == 1) {
        control_.command("cont", commandWaitMs);
    }
}

// Seconds since the emulated machine started, read through QEMU's monitor, or -1 if the command
// fails or its answer holds no hex number. Callers must test for the negative value.
double VirtualTarget::emulatedSeconds()
{
    QJsonValue reply;
    if (!control_.command(
            "human-monitor-command", commandWaitMs,
            QJsonObject {{QStringLiteral("command-line"), QLatin1String(emulatedCounterRead)}},
            &reply)) {
        return -1;
    }
    // The monitor's answer: "0000000040028018: 0x0123abcd".
    QString value = reply.toString().section(QLatin1Char(':'), 1).trimmed();
    if (value.startsWith(QLatin1String("0x")))
        value.remove(0, 2);
    bool ok = false;
    const uint32_t counter = value.toUInt(&ok, 16);
    // For the answer above, 0x0123abcd is 19114957 ticks, or about 0.76 s.
    return ok ? double(counter) / emulatedCounterHz : -1;
}

// A link that is merely silent still counts as alive, so a QEMU that pauses does not end the
// session; only a lost link or an ended process does. It takes no lock and can be called with
// either mutex held, but the answer may be out of date a moment later.
bool VirtualTarget::alive() const
{
    return connected_ && qemu_.isRunning() && control_.link() != QemuControl::Link::Lost;
}

// Called with lifecycleMutex_ held and mutex_ free. It also serves after a failed connect and when
// nothing was started.
void VirtualTarget::shutDown()
{
    // The watch and the sampler stop first, while QEMU and the RAM mapping still exist.
    clockWatch_.stop();
    sampler_.stop();
    const bool wasConnected = connected_.exchange(false);
    // Only a QEMU that still answers is asked to quit; a silent one is killed at once.
    const bool quitAnswered = control_.stop(qemu_.isRunning() ? quitWaitMs : 0);
    // An acknowledged quit gives QEMU two seconds to end by itself; with 0 a process still running
    // is killed at once. Either way it has been reaped on return, so the mapping goes only after
    // its user.
    qemu_.stop(quitAnswered ? 2000 : 0);
    {
        // A write that saw the session alive finishes before the mapping goes.
        std::lock_guard<std::mutex> lock(mutex_);
        ram_.release();
    }
    // Keeps the message away from failed connects and repeated closes, where no session was up.
    if (wasConnected) {
        logInfo("closed, QEMU ended");
    }
}

} // namespace vtarget
