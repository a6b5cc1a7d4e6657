#pragma once

// The virtual target behind the probe functions: a QEMU MPS2 board running the firmware, its RAM
// shared with this process, QMP for run control and a high-speed sampler. One instance serves
// the whole process; every public call takes the instance's mutex, because the host's sampling
// thread reads while its GUI thread queries the run state and writes values.

#include "guestram.h"
#include "hsssampler.h"
#include "probeapi.h"
#include "qemuprocess.h"
#include "qmpclient.h"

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
    int write(uint32_t address, const void *value, uint32_t byteCount);
    void close();

private:
    VirtualTarget();
    ~VirtualTarget();

    // Callers hold mutex_.
    bool alive() const;
    void shutDown();
    int applyCommand(const std::string &key, const std::string &value, std::string &error);

    std::mutex mutex_;
    bool open_ = false;
    std::string core_; // core name of the device command
    std::string board_; // QEMU machine for that core; empty if it cannot be emulated
    std::string firmware_;
    uint16_t speedKHz_ = 4000;

    GuestRam ram_;
    QemuProcess qemu_;
    QmpClient qmp_;
    HssSampler sampler_ {ram_};
    bool connected_ = false;
    unsigned sessions_ = 0;
};

} // namespace vtarget
