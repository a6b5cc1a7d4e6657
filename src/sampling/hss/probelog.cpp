/*
 * Formats probe messages, writes them to stderr and passes them to the callback set for their
 * kind, if there is one.
 */
#include "probelog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace hss {

namespace {

std::atomic<ProbeLogCallback> logCallback {nullptr};
std::atomic<ProbeLogCallback> errorCallback {nullptr};

void emit(ProbeLogCallback callback, const char *format, va_list args)
{
    char text[512];
    // Longer messages are cut to 511 characters plus the terminator.
    vsnprintf(text, sizeof text, format, args);
    std::fprintf(stderr, "%s: %s\n", probeLogPrefix, text);
    if (callback) {
        // The text lives on this stack frame, so a callback must copy what it keeps.
        callback(text);
    }
}

} // namespace

void setLogCallbacks(ProbeLogCallback log, ProbeLogCallback error)
{
    logCallback = log;
    errorCallback = error;
}

void logInfo(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emit(logCallback, format, args);
    va_end(args);
}

void logError(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    emit(errorCallback, format, args);
    va_end(args);
}

} // namespace hss
