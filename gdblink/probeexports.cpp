// The probe functions of this library: each forwards to the one GdbTarget.

#include "gdbtarget.h"
#include "hss/probelog.h"
#include "probeapi.h"

#include <cstring>

using gdblink::GdbTarget;

// The qualified name defines a constant declared in namespace hss, which gives this library its
// own log prefix.
const char *const hss::probeLogPrefix = "gdblink";

extern "C" {

// extern "C" gives these functions plain, unmangled names, so a caller can look them up by name;
// renaming one changes the library's interface.
PROBE_EXPORT const char *JLINKARM_OpenEx(ProbeLogCallback log, ProbeLogCallback error)
{
    return GdbTarget::instance().open(log, error);
}

PROBE_EXPORT int JLINKARM_ExecCommand(const char *command, char *error, int errorSize)
{
    return GdbTarget::instance().execCommand(command, error, errorSize);
}

// The argument is accepted and ignored; the caller gets 0 whichever interface it passes.
PROBE_EXPORT int JLINKARM_TIF_Select(int)
{
    // The server owns the probe and its interface.
    return 0;
}

PROBE_EXPORT void JLINKARM_SetSpeed(uint32_t kHz)
{
    GdbTarget::instance().setSpeed(kHz);
}

PROBE_EXPORT uint16_t JLINKARM_GetSpeed(void)
{
    return GdbTarget::instance().speed();
}

PROBE_EXPORT int JLINKARM_Connect(void)
{
    return GdbTarget::instance().connect();
}

PROBE_EXPORT int JLINKARM_GetHWStatus(ProbeHwStatus *status)
{
    // The protocol tells nothing of the target voltage.
    if (status)
        std::memset(status, 0, sizeof *status);
    // The status is zeroed if given, yet the call reports -1, so the zeros are not to be taken for
    // measurements.
    return -1;
}

PROBE_EXPORT uint32_t JLINKARM_GetHardwareVersion(void)
{
    return 10000; // V1.00
}

PROBE_EXPORT uint32_t JLINKARM_GetId(void)
{
    return 0; // unknown through the protocol
}

PROBE_EXPORT int8_t JLINKARM_IsHalted(void)
{
    return GdbTarget::instance().isHalted();
}

PROBE_EXPORT void JLINK_Go(void)
{
    GdbTarget::instance().go();
}

PROBE_EXPORT int JLINK_HSS_GetCaps(ProbeHssCaps *caps)
{
    return GdbTarget::instance().hssCaps(caps);
}

// The unnamed last argument is dropped, so its value has no effect on the sampling.
PROBE_EXPORT int JLINK_HSS_Start(ProbeHssBlock *blocks, int blockCount, int periodUs, int)
{
    return GdbTarget::instance().hssStart(blocks, blockCount, periodUs);
}

PROBE_EXPORT int JLINK_HSS_Read(void *buffer, uint32_t byteCount)
{
    return GdbTarget::instance().hssRead(buffer, byteCount);
}

PROBE_EXPORT int8_t JLINKARM_IsConnected(void)
{
    return GdbTarget::instance().isConnected();
}

PROBE_EXPORT void JLINKARM_ResetNoHalt(void)
{
    GdbTarget::instance().resetNoHalt();
}

// The write functions pass the address of their own parameter, so the bytes go out in this host's
// memory order and the pointer holds only during the call. sizeof gives the length: 1 here, 8 in
// JLINKARM_WriteU64.
PROBE_EXPORT int JLINKARM_WriteU8(uint32_t address, uint8_t value)
{
    return GdbTarget::instance().write(address, &value, sizeof value);
}

PROBE_EXPORT int JLINKARM_WriteU16(uint32_t address, uint16_t value)
{
    return GdbTarget::instance().write(address, &value, sizeof value);
}

PROBE_EXPORT int JLINKARM_WriteU32(uint32_t address, uint32_t value)
{
    return GdbTarget::instance().write(address, &value, sizeof value);
}

PROBE_EXPORT int JLINKARM_WriteU64(uint32_t address, uint64_t value)
{
    return GdbTarget::instance().write(address, &value, sizeof value);
}

PROBE_EXPORT void JLINKARM_Close(void)
{
    GdbTarget::instance().close();
}

// Beyond the vendor's functions: the records' time stamps count milliseconds.
PROBE_EXPORT uint32_t TLX_HSS_GetStampUnit(void)
{
    // The unit belongs to the class and not to a connection, so it is read without instance().
    return GdbTarget::stampUnitUs;
}

} // extern "C"
