#pragma once

// The virtual target behind the probe functions: a QEMU MPS2 board running the firmware, its RAM
// shared with this process, QMP for run control and a high-speed sampler. One instance serves
// the whole process, whose sampling thread reads while its GUI thread queries the run state and
// writes values.
//
// The run-state, connection, read and write calls never wait for QEMU: they answer from state
// kept up to date by the run-control thread (QemuControl) and the sampler, under short locks
// that nobody holds while waiting for QEMU. The calls that build up and take down the session
// (open, connect, HSS start, close) are serialised among themselves by lifecycleMutex_, which no
// other call takes; connect waits there for QEMU to come up, close for it to quit.

#include "clockwatch.h"
#include "guestram.h"
#include "hsssampler.h"
#include "probeapi.h"
#include "qemucontrol.h"
#include "qemuprocess.h"

#include <atomic>
#include <mutex>
#include <string>

namespace vtarget {

class VirtualTarget
{
public:
    // Sampling limits this library can honour.
    static constexpr uint32_t maxBlocks = 256;
    static constexpr uint32_t maxFrequencyHz = 10000;
    static constexpr uint32_t maxRecordBytes = 8192;
    // Longest wait of a run-control call (halt, go, reset) for QEMU's answer.
    static constexpr int commandWaitMs = 2000;
    // Time QEMU has to acknowledge a quit at close before it is killed.
    static constexpr int quitWaitMs = 500;
    // Longest wait of the connect for the firmware's start-up code to finish.
    static constexpr int startWaitMs = 2000;
    // Emulated time the connect lets a firmware without a main function run first.
    static constexpr double startEmulatedSeconds = 0.1;

    static VirtualTarget &instance();

    const char *open(ProbeLogCallback log, ProbeLogCallback error);
    int execCommand(const char *command, char *error, int errorSize);
    void setSpeed(uint32_t kHz);
    uint16_t speed();
    int connect();
    int hardwareStatus(ProbeHwStatus *status);
    uint32_t coreId();
    int8_t isHalted();
    void go();
    int hssCaps(ProbeHssCaps *caps);
    int hssStart(const ProbeHssBlock *blocks, int blockCount, int periodUs, int flags);
    int hssRead(void *buffer, uint32_t byteCount);
    int8_t isConnected();
    void resetNoHalt();
    // Share of the last second the firmware's clock fell behind real time while sampling, in
    // per cent; -1 when not sampling or not known yet.
    int clockLagPercent() const { return clockWatch_.lagPercent(); }
    int write(uint32_t address, const void *value, uint32_t byteCount);
    void close();

private:
    VirtualTarget();
    ~VirtualTarget();

    // True while the session runs: connected, QEMU running, its control link not lost.
    bool alive() const;
    // Callers hold lifecycleMutex_.
    void shutDown();
    // Lets the firmware run until it reaches its main function (a breakpoint through QEMU's
    // debugger stub `gdbName`, on a core waiting before its first instruction), or, without
    // one (mainAddress 0), until startEmulatedSeconds of emulated time have passed; never
    // longer than startWaitMs. The core runs afterwards in every case.
    void waitForFirmwareStart(const std::string &gdbName, uint32_t mainAddress);
    // Seconds of emulated time since the machine started (the board's free-running FPGA
    // counter); negative if QEMU does not tell.
    double emulatedSeconds();
    int applyCommand(const std::string &key, const std::string &value, std::string &error);

    std::mutex lifecycleMutex_;
    // Short lock: the settings below and the RAM mapping against a concurrent close.
    std::mutex mutex_;
    bool open_ = false;
    std::string core_; // core name of the device command
    std::string board_; // QEMU machine for that core; empty if it cannot be emulated
    std::string firmware_;
    uint16_t speedKHz_ = 4000;

    GuestRam ram_;
    QemuProcess qemu_;
    QemuControl control_;
    HssSampler sampler_ {ram_};
    ClockWatch clockWatch_;
    std::atomic<bool> connected_ {false};
    std::atomic<bool> lossLogged_ {false}; // the read has reported the lost session
    unsigned sessions_ = 0;
};

} // namespace vtarget
