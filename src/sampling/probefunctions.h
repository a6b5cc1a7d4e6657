#pragma once

#include "probeapi.h"

// Every function of the probe interface, in one list so that the table below, the loader and
// the tests cannot drift apart.
#define PROBE_FUNCTION_LIST(X)                                                                     \
    X(JLINKARM_OpenEx)                                                                             \
    X(JLINKARM_ExecCommand)                                                                        \
    X(JLINKARM_TIF_Select)                                                                         \
    X(JLINKARM_SetSpeed)                                                                           \
    X(JLINKARM_GetSpeed)                                                                           \
    X(JLINKARM_Connect)                                                                            \
    X(JLINKARM_GetHWStatus)                                                                        \
    X(JLINKARM_GetHardwareVersion)                                                                 \
    X(JLINKARM_GetId)                                                                              \
    X(JLINKARM_IsHalted)                                                                           \
    X(JLINK_Go)                                                                                    \
    X(JLINK_HSS_GetCaps)                                                                           \
    X(JLINK_HSS_Start)                                                                             \
    X(JLINK_HSS_Read)                                                                              \
    X(JLINKARM_IsConnected)                                                                        \
    X(JLINKARM_ResetNoHalt)                                                                        \
    X(JLINKARM_WriteU8)                                                                            \
    X(JLINKARM_WriteU16)                                                                           \
    X(JLINKARM_WriteU32)                                                                           \
    X(JLINKARM_WriteU64)                                                                           \
    X(JLINKARM_Close)

// The probe library's functions, resolved at run time by ProbeLibrary. The members carry the
// names of the exported functions, so a call reads like the library call it is:
// functions.JLINKARM_Connect(). Either every member is set (library loaded) or none is; the
// optional ones after the list are set only when the library has them.
struct ProbeFunctions
{
#define PROBE_FUNCTION_MEMBER(name) name##_Fn name = nullptr;
    PROBE_FUNCTION_LIST(PROBE_FUNCTION_MEMBER)
#undef PROBE_FUNCTION_MEMBER
    TLX_GetClockLag_Fn TLX_GetClockLag = nullptr;
    TLX_HSS_GetStampUnit_Fn TLX_HSS_GetStampUnit = nullptr;
    TLX_IsReadable_Fn TLX_IsReadable = nullptr;
};
