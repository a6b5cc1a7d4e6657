#pragma once

// Diagnostic lines of a probe library of this project: written to stderr behind the library's
// prefix ("vtarget: ", "gdblink: ") and, when the host passed them to the open call, to its log
// or error callback.

#include "probeapi.h"

namespace hss {

// The prefix of stderr lines; each probe library defines it once.
extern const char *const probeLogPrefix;

void setLogCallbacks(ProbeLogCallback log, ProbeLogCallback error);

// printf-style; one line, without a line end.
void logInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace hss
