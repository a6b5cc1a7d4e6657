/*
 * Plays a debug probe entirely in memory. One global State, guarded by one mutex, holds the
 * scripted settings, the connection flags, the position in the record stream and the call log.
 * Configuring replaces that state; after that, opening, connecting and starting must succeed in
 * this order before a read delivers bytes. No record is stored: a read computes each byte from its
 * stream offset, which gives the record number and then a stamp byte or a memory byte. Writes go
 * into an overlay that memory bytes consult first, so they show up in later reads.
 */
#include "fakeprobe.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Filled by applySetting and not changed by the probe calls; a key missing from the script keeps
// the default given here.
struct Settings
{
    std::string openError;
    bool openFails = false;
    std::string errorText; // told to the error callback by a failing Connect, HSS_Start, HSS_Read
    int connectError = 0;
    int hssStartError = 0;
    int capsError = 0;
    int execError = 0;
    int tifError = 0;
    int readDelayMs = 0;
    uint32_t maxBlocks = 100;
    uint32_t maxFrequency = 1000000;
    int halted = 0;
    int hwStatus = 0;
    uint16_t vtref = 3300;
    uint32_t hwVersion = 96000;
    uint32_t id = 0x0BB11477;
    int speed = -1; // -1: report the speed last set
    long long recordsPerRead = 10;
    long long queued = 0; // records waiting when sampling starts
    long long readErrorAfter = -1; // -1: never
    int readError = -1;
    long long chunk = -1; // -1: no limit
    bool logReads = false;
    int writeError = 0; // 0: writes succeed while connected
    long long firstTimestamp = 0;
    long long gapEvery = 0; // 0: stamps without jumps
    long long gapLength = 1;
    uint32_t stampUnit = 0; // TLX_HSS_GetStampUnit's answer; 0: does not say
    long long stampStep = 1; // stamp counts from one record to the next
};

// Configure replaces this as a whole. Close drops only the three connection flags, so written
// bytes, speed, error callback and log outlive it.
struct State
{
    Settings settings;
    bool open = false;
    bool connected = false;
    bool sampling = false;
    uint32_t speed = 0;
    int halted = 0;
    std::vector<ProbeHssBlock> blocks;
    uint32_t recordSize = 4;
    long long availableRecords = 0; // records that reads may deliver so far
    long long streamPosition = 0; // bytes of the record stream delivered so far
    std::map<uint32_t, uint8_t> written; // bytes written by the Write functions
    std::string log;
    std::string logCopy; // what FAKEPROBE_CallLog hands out
    ProbeLogCallback errorCallback = nullptr; // the error callback OpenEx was given
};

// Not recursive. logLine, tellError and the byte helpers rely on the lock their caller holds, and
// an exported function must not call another one while holding it.
std::mutex stateMutex;
State state;

void logLine(const std::string &line)
{
    state.log += line;
    state.log += '\n';
}

// A failing call tells its reason as a real library does, when error_text is set.
void tellError()
{
    // The callback runs with stateMutex held, so it must not call back into this library.
    if (state.errorCallback && !state.settings.errorText.empty())
        state.errorCallback(state.settings.errorText.c_str());
}

std::string hex(uint64_t value)
{
    // The longest result is "0x", 16 digits and the terminator, 19 characters. Digits are upper
    // case without leading zeros: 4660 gives "0x1234".
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

uint8_t memoryByte(uint32_t address, long long record)
{
    // A written byte wins in whichever record is being read, even one queued before the write,
    // because bytes are computed at delivery.
    const auto it = state.written.find(address);
    if (it != state.written.end())
        return it->second;
    // Wraps within the byte: address 0x200000FF in record 1 reads 0x00.
    return static_cast<uint8_t>((address + static_cast<uint64_t>(record)) & 0xff);
}

// Time stamp of record k: k from first_timestamp on, with gap_length stamps left out after
// every gap_every records; 32 bits wide, so it wraps.
[[maybe_unused]] uint32_t timestampOf(long long record)
{
    const Settings &s = state.settings;
    uint64_t steps = static_cast<uint64_t>(record);
    // With gap_every=3 and gap_length=2, record 7 has passed two gaps: 7 + 2 * 2 = 11 steps. With
    // first_timestamp=100 and stamp_step=10 its stamp is 210.
    if (s.gapEvery > 0)
        steps += static_cast<uint64_t>(record / s.gapEvery) * static_cast<uint64_t>(s.gapLength);
    const uint64_t stamp =
        static_cast<uint64_t>(s.firstTimestamp) + steps * static_cast<uint64_t>(s.stampStep);
    // The sum is unsigned 64-bit, so cutting it to 32 bits is the wrap itself: after 0xFFFFFFFF
    // comes 0 when the step is 1.
    return static_cast<uint32_t>(stamp);
}

// Byte at position offset of the record stream (unused in the variant without reads).
[[maybe_unused]] uint8_t streamByte(long long offset)
{
    // With blocks of 4 and 1 bytes a record has 9 bytes. Offset 17 is byte 8 of record 1; less the
    // 4 stamp bytes that is 4, which passes the first block and lands on byte 0 of the second.
    const long long record = offset / state.recordSize;
    uint32_t within = static_cast<uint32_t>(offset % state.recordSize);
    // The stamp leads each record, lowest byte first.
    if (within < 4)
        return static_cast<uint8_t>((timestampOf(record) >> (8 * within)) & 0xff);
    within -= 4;
    for (const ProbeHssBlock &block : state.blocks) {
        if (within < block.byteCount)
            return memoryByte(block.address + within, record);
        within -= block.byteCount;
    }
    // Not reached while recordSize is 4 plus the block sizes, as HSS_Start sets it.
    return 0;
}

bool parseNumber(const std::string &text, long long &value)
{
    // strtoll would read an empty text as 0 and leave end at the terminator, which the check below
    // takes for success.
    if (text.empty())
        return false;
    char *end = nullptr;
    // Base 0 also reads a leading 0 as octal: "010" gives 8. Trailing text such as "12ms" fails,
    // yet value is already overwritten, so use it only after true.
    value = std::strtoll(text.c_str(), &end, 0);
    return end && *end == '\0';
}

std::string trimmed(const std::string &text)
{
    // '\r' is in the set so that scripts with CRLF line ends work; '\n' is not needed, as
    // Configure splits there.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Applies one "key=value" pair; false for an unknown key or a bad number.
bool applySetting(Settings &s, const std::string &key, const std::string &value)
{
    // The two text keys come before the number check, which would reject their values.
    if (key == "open_error") {
        s.openError = value;
        s.openFails = true;
        return true;
    }
    if (key == "error_text") {
        s.errorText = value;
        return true;
    }
    long long n = 0;
    if (!parseNumber(value, n))
        return false;
    // The casts keep the low bits without a range check: max_blocks=-1 becomes 0xFFFFFFFF,
    // vtref=70000 becomes 4464.
    if (key == "connect_error")
        s.connectError = static_cast<int>(n);
    else if (key == "hss_start_error")
        s.hssStartError = static_cast<int>(n);
    else if (key == "caps_error")
        s.capsError = static_cast<int>(n);
    else if (key == "exec_error")
        s.execError = static_cast<int>(n);
    else if (key == "tif_error")
        s.tifError = static_cast<int>(n);
    else if (key == "read_delay_ms")
        s.readDelayMs = static_cast<int>(n);
    else if (key == "max_blocks")
        s.maxBlocks = static_cast<uint32_t>(n);
    else if (key == "max_frequency")
        s.maxFrequency = static_cast<uint32_t>(n);
    else if (key == "halted")
        s.halted = static_cast<int>(n);
    else if (key == "hw_status")
        s.hwStatus = static_cast<int>(n);
    else if (key == "vtref")
        s.vtref = static_cast<uint16_t>(n);
    else if (key == "hw_version")
        s.hwVersion = static_cast<uint32_t>(n);
    else if (key == "id")
        s.id = static_cast<uint32_t>(n);
    else if (key == "speed")
        s.speed = static_cast<int>(n);
    else if (key == "records_per_read")
        s.recordsPerRead = n;
    else if (key == "queued")
        s.queued = n;
    else if (key == "read_error_after")
        s.readErrorAfter = n;
    else if (key == "read_error")
        s.readError = static_cast<int>(n);
    else if (key == "chunk")
        s.chunk = n;
    else if (key == "log_reads")
        s.logReads = n != 0;
    else if (key == "write_error")
        s.writeError = static_cast<int>(n);
    else if (key == "stamp_unit_us")
        s.stampUnit = static_cast<uint32_t>(n);
    else if (key == "stamp_step")
        s.stampStep = n;
    else if (key == "first_timestamp")
        s.firstTimestamp = n;
    else if (key == "gap_every")
        s.gapEvery = n;
    else if (key == "gap_length")
        s.gapLength = n;
    else
        return false;
    return true;
}

template<typename T> int writeValue(const char *name, uint32_t address, T value)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Logged before the checks, so a refused write appears in the log too.
    logLine(std::string(name) + " " + hex(address) + " " + hex(value));
    if (!state.connected)
        return -1;
    // Comes after the connection check: an unconnected write gives -1 whatever write_error says.
    if (state.settings.writeError != 0)
        return state.settings.writeError;
    // Lowest byte first: a 16-bit 0x1234 stores 0x34 at address and 0x12 at address + 1.
    for (size_t i = 0; i < sizeof(T); ++i)
        state.written[address + static_cast<uint32_t>(i)] =
            static_cast<uint8_t>((static_cast<uint64_t>(value) >> (8 * i)) & 0xff);
    return 0;
}

} // namespace

extern "C" {

PROBE_EXPORT int FAKEPROBE_Configure(const char *script)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Also forgets the open connection and the error callback, so OpenEx and Connect are needed
    // again. The mutex lives outside State, which lets this assignment run under the lock.
    state = State();
    int result = 0;
    const std::string text = script ? script : "";
    size_t start = 0;
    // "<=" allows a last pass at the very end of the text, for an empty script or a trailing
    // separator; it finds an empty pair and skips it.
    while (start <= text.size()) {
        size_t end = text.find_first_of(";\n", start);
        if (end == std::string::npos)
            end = text.size();
        const std::string pair = trimmed(text.substr(start, end - start));
        if (!pair.empty()) {
            // Splits at the first '=', so a text value may contain more of them, but no ';'.
            const size_t equals = pair.find('=');
            if (equals == std::string::npos ||
                !applySetting(state.settings, trimmed(pair.substr(0, equals)),
                              trimmed(pair.substr(equals + 1))))
                result = -1;
        }
        start = end + 1;
    }
    // The live flag is separate from the setting because JLINK_Go clears it.
    state.halted = state.settings.halted;
    return result;
}

PROBE_EXPORT const char *FAKEPROBE_CallLog(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Handing out a copy keeps the pointer steady while logLine grows the log; the next CallLog or
    // Configure replaces it.
    state.logCopy = state.log;
    return state.logCopy.c_str();
}

PROBE_EXPORT void FAKEPROBE_ClearCallLog(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    state.log.clear();
}

PROBE_EXPORT const char *JLINKARM_OpenEx(ProbeLogCallback, ProbeLogCallback error)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("OpenEx");
    // Stored before the failure check, so it is set even when the open fails. Null is allowed:
    // tellError tests for it.
    state.errorCallback = error;
    // A failed open does not set state.open. The returned pointer refers to the settings and lasts
    // until the next Configure.
    if (state.settings.openFails)
        return state.settings.openError.c_str();
    state.open = true;
    return nullptr;
}

PROBE_EXPORT int JLINKARM_ExecCommand(const char *command, char *error, int errorSize)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine(std::string("ExecCommand ") + (command ? command : ""));
    // Leaves an empty message even when exec_error makes the call fail; only the result tells of
    // the error.
    if (error && errorSize > 0)
        error[0] = '\0';
    return state.settings.execError;
}

PROBE_EXPORT int JLINKARM_TIF_Select(int interfaceType)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("TIF_Select " + std::to_string(interfaceType));
    return state.settings.tifError;
}

PROBE_EXPORT void JLINKARM_SetSpeed(uint32_t kHz)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("SetSpeed " + std::to_string(kHz));
    state.speed = kHz;
}

PROBE_EXPORT uint16_t JLINKARM_GetSpeed(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("GetSpeed");
    const uint32_t speed =
        state.settings.speed >= 0 ? static_cast<uint32_t>(state.settings.speed) : state.speed;
    // Caps instead of cutting bits off: 100000 reads as 65535, where a plain cast would give
    // 34464.
    return static_cast<uint16_t>(speed > 0xffff ? 0xffff : speed);
}

PROBE_EXPORT int JLINKARM_Connect(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("Connect");
    // The scripted error takes precedence over a missing open, and only it reaches the error
    // callback.
    if (state.settings.connectError != 0) {
        tellError();
        return state.settings.connectError;
    }
    if (!state.open)
        return -1;
    state.connected = true;
    return 0;
}

PROBE_EXPORT int JLINKARM_GetHWStatus(ProbeHwStatus *status)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("GetHWStatus");
    if (status) {
        std::memset(status, 0, sizeof *status);
        status->targetVoltage = state.settings.vtref;
    }
    return state.settings.hwStatus;
}

PROBE_EXPORT uint32_t JLINKARM_GetHardwareVersion(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("GetHardwareVersion");
    return state.settings.hwVersion;
}

PROBE_EXPORT uint32_t JLINKARM_GetId(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("GetId");
    return state.settings.id;
}

PROBE_EXPORT int8_t JLINKARM_IsHalted(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("IsHalted");
    return static_cast<int8_t>(state.halted);
}

PROBE_EXPORT void JLINK_Go(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("Go");
    state.halted = 0;
}

PROBE_EXPORT int JLINK_HSS_GetCaps(ProbeHssCaps *caps)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("HSS_GetCaps");
    if (!caps)
        return -1;
    // Cleared before the scripted error is looked at, so a failing call leaves zeros rather than
    // the caller's old values.
    std::memset(caps, 0, sizeof *caps);
    if (state.settings.capsError != 0)
        return state.settings.capsError;
    caps->maxBlocks = state.settings.maxBlocks;
    caps->maxFrequency = state.settings.maxFrequency;
    return 0;
}

PROBE_EXPORT int JLINK_HSS_Start(ProbeHssBlock *blocks, int blockCount, int periodUs, int flags)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    std::string line = "HSS_Start " + std::to_string(blockCount) + " " + std::to_string(periodUs) +
        " " + std::to_string(flags);
    for (int i = 0; blocks && i < blockCount; ++i)
        line += " " + hex(blocks[i].address) + "/" + std::to_string(blocks[i].byteCount);
    logLine(line);
    if (state.settings.hssStartError != 0) {
        tellError();
        return state.settings.hssStartError;
    }
    // A null array is accepted only with a count of 0. Negative counts must be refused here, as
    // the cast below would make them huge.
    if (!state.connected || blockCount < 0 || (blockCount > 0 && !blocks))
        return -1;
    if (static_cast<uint32_t>(blockCount) > state.settings.maxBlocks)
        return -3;
    // Copied, so the caller's array need not outlive the call.
    state.blocks.assign(blocks, blocks + blockCount);
    state.recordSize = 4;
    for (const ProbeHssBlock &block : state.blocks)
        state.recordSize += block.byteCount;
    // Every start begins again at record 0, and so at first_timestamp; written bytes stay in
    // force.
    state.availableRecords = state.settings.queued;
    state.streamPosition = 0;
    state.sampling = true;
    return 0;
}

#ifndef FAKEPROBE_WITHOUT_HSS_READ
PROBE_EXPORT int JLINK_HSS_Read(void *buffer, uint32_t byteCount)
{
    int delayMs = 0;
    {
        // Only the delay is fetched under this lock, which is released before the sleep.
        std::lock_guard<std::mutex> lock(stateMutex);
        delayMs = state.settings.readDelayMs;
    }
    // A slow probe: the read takes this long, without holding up the other calls.
    if (delayMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    std::lock_guard<std::mutex> lock(stateMutex);
    if (state.settings.logReads)
        logLine("HSS_Read " + std::to_string(byteCount));
    // Checked after the sleep, because Close or Configure may have run on another thread
    // meanwhile.
    if (!state.sampling || !buffer)
        return -1;
    const long long errorAt = state.settings.readErrorAfter;
    // Compares bytes with bytes. With read_error_after=0 the first read already fails.
    if (errorAt >= 0 && state.streamPosition >= errorAt * state.recordSize) {
        tellError();
        return state.settings.readError;
    }
    state.availableRecords += state.settings.recordsPerRead;
    // Stops the stream exactly at the error point: with read_error_after=25, ample buffers and the
    // defaults, reads deliver 10, 10 and 5 records, then fail.
    if (errorAt >= 0 && state.availableRecords > errorAt)
        state.availableRecords = errorAt;
    // Whatever does not fit stays available for the next read. With 9-byte records, 10 available
    // and a 50-byte buffer, 90 is cut to 50 and then to 45, five whole records. A buffer smaller
    // than one record gets 0 bytes, which is no error.
    long long count = state.availableRecords * state.recordSize - state.streamPosition;
    if (count > byteCount)
        count = byteCount;
    if (state.settings.chunk >= 0 && count > state.settings.chunk)
        count = state.settings.chunk;
    // Without a chunk limit only whole records are delivered, as the real probe does.
    if (state.settings.chunk < 0)
        count -= (state.streamPosition + count) % state.recordSize;
    auto *out = static_cast<uint8_t *>(buffer);
    for (long long i = 0; i < count; ++i)
        out[i] = streamByte(state.streamPosition + i);
    state.streamPosition += count;
    return static_cast<int>(count);
}
#endif

PROBE_EXPORT int8_t JLINKARM_IsConnected(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("IsConnected");
    return state.connected ? 1 : 0;
}

PROBE_EXPORT void JLINKARM_ResetNoHalt(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Only logged: halt flag, sampling, stream position and written bytes stay as they are.
    logLine("ResetNoHalt");
}

PROBE_EXPORT int JLINKARM_WriteU8(uint32_t address, uint8_t value)
{
    // The parameter's type sets how many bytes writeValue stores, here one; the wider variants
    // work the same way.
    return writeValue("WriteU8", address, value);
}

PROBE_EXPORT int JLINKARM_WriteU16(uint32_t address, uint16_t value)
{
    return writeValue("WriteU16", address, value);
}

PROBE_EXPORT int JLINKARM_WriteU32(uint32_t address, uint32_t value)
{
    return writeValue("WriteU32", address, value);
}

PROBE_EXPORT int JLINKARM_WriteU64(uint32_t address, uint64_t value)
{
    return writeValue("WriteU64", address, value);
}

PROBE_EXPORT uint32_t TLX_HSS_GetStampUnit(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    // Adds no line to the call log.
    return state.settings.stampUnit;
}

PROBE_EXPORT void JLINKARM_Close(void)
{
    std::lock_guard<std::mutex> lock(stateMutex);
    logLine("Close");
    // With the flags down, reads, writes and a new start return -1 unless a scripted start error
    // comes first.
    state.open = false;
    state.connected = false;
    state.sampling = false;
}

} // extern "C"

namespace {

// A test that runs a program of ours as a child process scripts the stand-in through the
// environment: FAKEPROBE_SCRIPT is applied as by FAKEPROBE_Configure when the library loads.
struct EnvironmentScript
{
    EnvironmentScript()
    {
        // state and stateMutex are defined earlier in this same source, so they are ready when
        // this constructor runs. A later Configure call discards the script applied here.
        if (const char *script = std::getenv("FAKEPROBE_SCRIPT"))
            FAKEPROBE_Configure(script);
    }
} environmentScript;

} // namespace
