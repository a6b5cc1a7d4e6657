#pragma once

// A stand-in probe library for tests. It exports every function of the probe interface
// (src/sampling/probeapi.h) and answers deterministically, without hardware or clock:
//
// - Memory: the byte at address a in sampling record k (k = 0, 1, ...) is (a + k) & 0xff,
//   unless a byte at a was written (WriteU8..WriteU64): from then on that byte reads as
//   written. Multi-byte values are little-endian, as on the target.
// - Records: the time stamp of record k is k (see first_timestamp, stamp_step and gap_every
//   for other stamps; the memory bytes follow k all the same). Each call of JLINK_HSS_Read makes
//   records_per_read more records available and delivers as many whole records (or, with
//   chunk set, bytes) of them as the caller asks for.
// - Every call is recorded in a call log, one line each, e.g. "ExecCommand device = x",
//   "SetSpeed 4000", "HSS_Start 2 1000 0 0x20000000/4 0x20000004/1", "WriteU16 0x20000010
//   0x1234" (width, address and value of a write), "Close". Reads are logged as
//   "HSS_Read <byteCount>" only with log_reads=1.
// - Calls are serialised by one lock, as a real probe library does.

#include "probeapi.h"

#ifdef __cplusplus
extern "C" {
#endif

// Resets the whole stand-in (state, memory writes, call log) to its defaults, then applies
// script: "key=value" pairs separated by ';' or line breaks. Keys, defaults in brackets:
//   open_error=TEXT       JLINKARM_OpenEx returns TEXT (opens)
//   error_text=TEXT       a failing Connect, HSS_Start or HSS_Read first passes TEXT to the
//                         error callback OpenEx was given (none)
//   connect_error=N       JLINKARM_Connect returns N (0)
//   hss_start_error=N     JLINK_HSS_Start returns N (0; -3 when more blocks than max_blocks)
//   caps_error=N          JLINK_HSS_GetCaps returns N and fills nothing (0)
//   exec_error=N          JLINKARM_ExecCommand returns N (0)
//   tif_error=N           JLINKARM_TIF_Select returns N (0)
//   read_delay_ms=N       every JLINK_HSS_Read takes N ms more (0)
//   max_blocks=N          capabilities word 0 (100)
//   max_frequency=N       capabilities word 1, Hz (1000000)
//   halted=N              JLINKARM_IsHalted result (0); JLINK_Go sets it to 0
//   hw_status=N           JLINKARM_GetHWStatus result (0)
//   vtref=N               target voltage in mV (3300)
//   hw_version=N          JLINKARM_GetHardwareVersion result (96000)
//   id=N                  JLINKARM_GetId result (0x0BB11477)
//   speed=N               JLINKARM_GetSpeed result (default: the speed last set)
//   records_per_read=N    records made available by each read (10)
//   queued=N              records already waiting when sampling starts, as a probe holds
//                         them between two reads (0)
//   read_error_after=N    after N records have been delivered, reads fail (never)
//   read_error=N          result of a failing read (-1)
//   chunk=N               a read delivers at most N bytes, cutting records apart (no limit)
//   log_reads=0|1         log every JLINK_HSS_Read call (0)
//   write_error=N         the Write functions return N and change no memory (0 while
//                         connected, -1 otherwise)
//   first_timestamp=N     time stamp of record 0 (0); stamps are 32 bits and wrap to 0
//   gap_every=N           after every N records the stamps jump: record k's stamp is
//                         first_timestamp + k + (k / N) * gap_length (0: no jumps)
//   gap_length=N          stamps left out at each jump (1)
//   stamp_step=N          stamp counts per record: record k's stamp is first_timestamp +
//                         (k + jumps) * N (1)
//   stamp_unit_us=N       TLX_HSS_GetStampUnit's answer, microseconds per stamp count (0: the
//                         library does not say, so the program takes milliseconds)
// Numbers may be decimal or 0x-hexadecimal. Returns 0, or -1 for an unknown key or an
// unreadable number (the rest of the script is still applied).
// A program run as a child process is scripted through the environment instead: when the
// library loads, it applies the script in FAKEPROBE_SCRIPT, if set.
PROBE_EXPORT int FAKEPROBE_Configure(const char *script);

// The call log, one line per call, each ending in '\n'. The text stays valid until the next
// call of any function of this library.
PROBE_EXPORT const char *FAKEPROBE_CallLog(void);

// Empties the call log and nothing else.
PROBE_EXPORT void FAKEPROBE_ClearCallLog(void);

typedef int (*FAKEPROBE_Configure_Fn)(const char *script);
typedef const char *(*FAKEPROBE_CallLog_Fn)(void);
typedef void (*FAKEPROBE_ClearCallLog_Fn)(void);

#ifdef __cplusplus
}
#endif
