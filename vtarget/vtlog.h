#pragma once

// The virtual-target library's diagnostic lines, through the probe libraries' shared log.

#include "hss/probelog.h"

namespace vtarget {
using hss::logError;
using hss::logInfo;
using hss::setLogCallbacks;
} // namespace vtarget
