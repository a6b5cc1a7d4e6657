#pragma once

// The GDB-server link's diagnostic lines, through the probe libraries' shared log.

#include "hss/probelog.h"

namespace gdblink {
using hss::logError;
using hss::logInfo;
using hss::setLogCallbacks;
} // namespace gdblink
