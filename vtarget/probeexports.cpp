// The probe functions of this library: each forwards to the one VirtualTarget.

#include "guestram.h"
#include "hss/probelog.h"
#include "hsssampler.h"
#include "probeapi.h"
#include "virtualtarget.h"

using vtarget::VirtualTarget;

const char *const hss::probeLogPrefix = "vtarget";

extern "C" {

PROBE_EXPORT const char *JLINKARM_OpenEx(ProbeLogCallback log, ProbeLogCallback error)
{
    return VirtualTarget::instance().open(log, error);
}

PROBE_EXPORT int JLINKARM_ExecCommand(const char *command, char *error, int errorSize)
{
    return VirtualTarget::instance().execCommand(command, error, errorSize);
}

PROBE_EXPORT int JLINKARM_TIF_Select(int interfaceType)
{
    // SWD (1) is the only interface; the emulated board needs none.
    return interfaceType == 1 ? 0 : 1;
}

PROBE_EXPORT void JLINKARM_SetSpeed(uint32_t kHz)
{
    VirtualTarget::instance().setSpeed(kHz);
}

PROBE_EXPORT uint16_t JLINKARM_GetSpeed(void)
{
    return VirtualTarget::instance().speed();
}

PROBE_EXPORT int JLINKARM_Connect(void)
{
    return VirtualTarget::instance().connect();
}

PROBE_EXPORT int JLINKARM_GetHWStatus(ProbeHwStatus *status)
{
    return VirtualTarget::instance().hardwareStatus(status);
}

PROBE_EXPORT uint32_t JLINKARM_GetHardwareVersion(void)
{
    return 10000; // V1.00
}

PROBE_EXPORT uint32_t JLINKARM_GetId(void)
{
    return VirtualTarget::instance().coreId();
}

PROBE_EXPORT int8_t JLINKARM_IsHalted(void)
{
    return VirtualTarget::instance().isHalted();
}

PROBE_EXPORT void JLINK_Go(void)
{
    VirtualTarget::instance().go();
}

PROBE_EXPORT int JLINK_HSS_GetCaps(ProbeHssCaps *caps)
{
    return VirtualTarget::instance().hssCaps(caps);
}

PROBE_EXPORT int JLINK_HSS_Start(ProbeHssBlock *blocks, int blockCount, int periodUs, int flags)
{
    return VirtualTarget::instance().hssStart(blocks, blockCount, periodUs, flags);
}

PROBE_EXPORT int JLINK_HSS_Read(void *buffer, uint32_t byteCount)
{
    return VirtualTarget::instance().hssRead(buffer, byteCount);
}

PROBE_EXPORT int8_t JLINKARM_IsConnected(void)
{
    return VirtualTarget::instance().isConnected();
}

PROBE_EXPORT void JLINKARM_ResetNoHalt(void)
{
    VirtualTarget::instance().resetNoHalt();
}

PROBE_EXPORT int JLINKARM_WriteU8(uint32_t address, uint8_t value)
{
    return VirtualTarget::instance().write(address, &value, sizeof value);
}

PROBE_EXPORT int JLINKARM_WriteU16(uint32_t address, uint16_t value)
{
    return VirtualTarget::instance().write(address, &value, sizeof value);
}

PROBE_EXPORT int JLINKARM_WriteU32(uint32_t address, uint32_t value)
{
    return VirtualTarget::instance().write(address, &value, sizeof value);
}

PROBE_EXPORT int JLINKARM_WriteU64(uint32_t address, uint64_t value)
{
    return VirtualTarget::instance().write(address, &value, sizeof value);
}

PROBE_EXPORT void JLINKARM_Close(void)
{
    VirtualTarget::instance().close();
}

// Beyond the vendor's functions: how far the firmware's clock fell behind real time over the
// last second of sampling, in per cent (-1: not known).
PROBE_EXPORT int TLX_GetClockLag(void)
{
    return VirtualTarget::instance().clockLagPercent();
}

// The records' time stamps count microseconds, so that 10 kHz records are told apart.
PROBE_EXPORT uint32_t TLX_HSS_GetStampUnit(void)
{
    return vtarget::HssSampler::stampUnitUs;
}

// Beyond the vendor's functions: whether byteCount bytes at address lie in the RAM the sampling
// reads, so that the program can name a variable out of reach before the start.
PROBE_EXPORT int TLX_IsReadable(uint32_t address, uint32_t byteCount)
{
    return vtarget::GuestRam::contains(address, byteCount) ? 1 : 0;
}

} // extern "C"
