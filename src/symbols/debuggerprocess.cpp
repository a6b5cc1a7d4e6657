#include "debuggerprocess.h"

#if defined(Q_OS_UNIX)
#include <sys/resource.h>
#endif

void DebuggerProcess::setupChildProcess()
{
#if defined(Q_OS_UNIX)
    // Runs in the child between fork and exec: only async-signal-safe calls belong here.
    struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
#endif
}
