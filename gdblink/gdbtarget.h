#pragma once

// The GDB-server link behind the probe functions: a client of the GDB remote serial protocol
// (TCP or a serial device) whose high-speed sampling reads the registered blocks with memory
// packets once per period, through the shared record sampler. One instance serves the whole
// process, whose sampling thread reads while its GUI thread queries the run state and writes.
//
// Every exchange with the server holds ioMutex_, so a write waits for the round in progress at
// most. The run state is kept from what the server reported, so asking for it never waits.
//
// Sampling never stops a running core by default. Servers that answer memory reads while the
// core runs (or offer the non-stop mode) are read in the background; servers that stop the core
// whenever a packet arrives (QEMU's stub) can be sampled only in the halting mode ("GdbHalt = 1"),
// where each round stops the core, reads and lets it run again: intrusive, and logged as such.

#include "gdbclient.h"
#include "hss/recordsampler.h"
#include "probeapi.h"
#include "readplan.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace gdblink {

class GdbTarget
{
public:
    static constexpr uint32_t maxBlocks = 256;
    static constexpr uint32_t maxFrequencyHz = 1000;
    // Records are stamped with the time their round began, in milliseconds: at 1 kHz a round
    // that is late but within its period keeps its stamp, so only a skipped period is a gap.
    static constexpr uint32_t stampUnitUs = 1000;
    static constexpr uint32_t maxRecordBytes = 8192;
    static constexpr const char *defaultServer = "localhost:3333";

    static GdbTarget &instance();

    const char *open(ProbeLogCallback log, ProbeLogCallback error);
    int execCommand(const char *command, char *error, int errorSize);
    void setSpeed(uint32_t kHz) { speedKHz_ = uint16_t(std::min<uint32_t>(kHz, 0xFFFF)); }
    uint16_t speed() const { return speedKHz_; }
    int connect();
    int8_t isHalted();
    void go();
    int hssCaps(ProbeHssCaps *caps);
    int hssStart(const ProbeHssBlock *blocks, int blockCount, int periodUs);
    int hssRead(void *buffer, uint32_t byteCount);
    int8_t isConnected();
    void resetNoHalt();
    int write(uint32_t address, const void *value, uint32_t byteCount);
    void close();

private:
    // How memory is read while the core runs, found out at connect.
    enum class Access {
        NonStop, // the server's non-stop mode
        WhileRunning, // the server answers memory reads while the core runs
        StopsCore, // the server stops the core at every packet
    };

    GdbTarget();

    // With ioMutex_ held: the core stopped for a packet where the server needs it so; returns
    // whether it was stopped for this (resume() lets it run again).
    bool stopForPacket(bool &ok);
    void resume(); // "c": the core runs
    void markLost(const char *what);
    void noteStop(const std::string &reply);
    bool round(uint8_t *out);
    bool alive() const { return connected_ && !lost_; }

    std::mutex lifecycleMutex_; // open, connect, HSS start, close
    std::mutex ioMutex_; // every exchange with the server
    GdbClient client_;
    hss::RecordSampler sampler_;

    // Settings of the commands (under lifecycleMutex_).
    std::string server_ = defaultServer;
    std::string firmware_;
    bool haltMode_ = false;
    uint16_t speedKHz_ = 4000;

    std::vector<ReadPlan::Range> sections_;
    std::unique_ptr<ReadPlan> plan_;
    std::vector<ReadPlan::Range> blocks_;
    std::vector<uint8_t> roundBuffer_;
    Access access_ = Access::StopsCore;

    std::atomic<bool> connected_ {false};
    std::atomic<bool> lost_ {false};
    std::atomic<bool> lossLogged_ {false};
    std::atomic<bool> coreRunning_ {false}; // as the server last reported it
    std::atomic<bool> userHalted_ {false}; // halted on request ("halt"), not by a round
    bool unexpectedStopLogged_ = false;
    bool probing_ = false; // the connect's read of a running core
    bool inRound_ = false; // a halting-mode round stopped the core itself
};

} // namespace gdblink
