/*
 * A handler stores the signal number in a static atomic that received() reads.
 */
#include "stopsignal.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> stopSignal {0};

extern "C" void onStopSignal(int signal)
{
    stopSignal = signal;
}

} // namespace

void StopSignal::install()
{
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // Resets per signal: SIGINT followed by SIGTERM is still only noted.
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

int StopSignal::received()
{
    return stopSignal.load();
}
