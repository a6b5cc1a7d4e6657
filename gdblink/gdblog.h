#pragma once

// Diagnostic lines of the GDB-server link library: written to stderr with a "gdblink: " prefix
// and, when the host passed them to the open call, to its log or error callback.

#include "probeapi.h"

namespace gdblink {

void setLogCallbacks(ProbeLogCallback log, ProbeLogCallback error);

// printf-style; one line, without a line end.
void logInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace gdblink
