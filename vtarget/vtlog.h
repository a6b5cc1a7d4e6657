#pragma once

// Diagnostic lines of the virtual-target library: written to stderr with a "vtarget: " prefix
// and, when the host passed them to the open call, to its log or error callback.

#include "probeapi.h"

namespace vtarget {

void setLogCallbacks(ProbeLogCallback log, ProbeLogCallback error);

// printf-style; one line, without a line end.
void logInfo(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace vtarget
