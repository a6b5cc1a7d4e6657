#pragma once

// The C interface of a debug probe library: the vendor's J-Link library, the virtual-target
// library and the test stand-in all export these functions under these names. The program
// resolves them at run time (ProbeLibrary); the libraries of this project implement them.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define PROBE_EXPORT __declspec(dllexport)
#else
#define PROBE_EXPORT __attribute__((visibility("default")))
#endif

// Log and error callbacks of the open call; the program passes none.
typedef void (*ProbeLogCallback)(const char *text);

// Hardware status. Only the first field is relied on; the rest leaves room for what a
// library may write after it.
typedef struct ProbeHwStatus
{
    uint16_t targetVoltage; // target voltage in mV
    uint8_t reserved[62];
} ProbeHwStatus;

// High-speed sampling capabilities: word 0 the maximum number of blocks, word 1 the
// maximum sampling frequency in Hz; the rest is reserved.
typedef struct ProbeHssCaps
{
    uint32_t maxBlocks;
    uint32_t maxFrequency;
    uint32_t reserved[6];
} ProbeHssCaps;

// One memory block sampled with every high-speed-sampling record.
typedef struct ProbeHssBlock
{
    uint32_t address;
    uint32_t byteCount;
    uint32_t flags; // 0
    uint32_t reserved; // 0
} ProbeHssBlock;

// Function types, one per exported function.
typedef const char *(*JLINKARM_OpenEx_Fn)(ProbeLogCallback log, ProbeLogCallback error);
typedef int (*JLINKARM_ExecCommand_Fn)(const char *command, char *error, int errorSize);
typedef int (*JLINKARM_TIF_Select_Fn)(int interfaceType); // 1 = SWD
typedef void (*JLINKARM_SetSpeed_Fn)(uint32_t kHz);
typedef uint16_t (*JLINKARM_GetSpeed_Fn)(void);
typedef int (*JLINKARM_Connect_Fn)(void); // negative: no target
typedef int (*JLINKARM_GetHWStatus_Fn)(ProbeHwStatus *status); // 0: valid
typedef uint32_t (*JLINKARM_GetHardwareVersion_Fn)(void); // version * 10000
typedef uint32_t (*JLINKARM_GetId_Fn)(void);
typedef int8_t (*JLINKARM_IsHalted_Fn)(void); // 0 running, 1 halted, other: error
typedef void (*JLINK_Go_Fn)(void);
typedef int (*JLINK_HSS_GetCaps_Fn)(ProbeHssCaps *caps);
typedef int (*JLINK_HSS_Start_Fn)(ProbeHssBlock *blocks, int blockCount, int periodUs, int flags);
typedef int (*JLINK_HSS_Read_Fn)(void *buffer, uint32_t byteCount); // bytes or negative
typedef int8_t (*JLINKARM_IsConnected_Fn)(void); // non-zero: open
typedef void (*JLINKARM_ResetNoHalt_Fn)(void);
typedef int (*JLINKARM_WriteU8_Fn)(uint32_t address, uint8_t value);
typedef int (*JLINKARM_WriteU16_Fn)(uint32_t address, uint16_t value);
typedef int (*JLINKARM_WriteU32_Fn)(uint32_t address, uint32_t value);
typedef int (*JLINKARM_WriteU64_Fn)(uint32_t address, uint64_t value);
typedef void (*JLINKARM_Close_Fn)(void);

// Optional, exported by the virtual target only: the share of the last second, in per cent, by
// which the emulated firmware's clock fell behind real time while sampling; -1 when not known.
typedef int (*TLX_GetClockLag_Fn)(void);

// Optional, exported by the libraries of this project: microseconds per count of the 32-bit time
// stamp that starts every high-speed-sampling record; 0 when not known. A library without it
// (the vendor's) stamps in milliseconds.
typedef uint32_t (*TLX_HSS_GetStampUnit_Fn)(void);
// Optional, exported by the virtual target only: 1 when byteCount bytes at address lie in the
// memory its sampling can read, 0 when not.
typedef int (*TLX_IsReadable_Fn)(uint32_t address, uint32_t byteCount);

#ifdef __cplusplus
}
#endif
