/*
 * Compares the processor waits of QEMU's threads with the host time that passed, over a sliding
 * window of about a second, and publishes the share as a percentage. start() launches a thread in
 * run(), which calls waitedNs() once per period and stores its result in lag_, an atomic that
 * other threads can read without the lock. mutex_ guards quit_, and wake_ cuts the wait between
 * readings short when stop() is called. thread_ has no lock of its own, so start() and stop() must
 * not run at the same time.
 */
#include "clockwatch.h"

#include "vtlog.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <dirent.h>
#include <string>
#include <utility>

namespace vtarget {

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

ClockWatch::~ClockWatch()
{
    stop();
}

int64_t ClockWatch::waitedNs(pid_t pid)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR *dir = opendir(tasks.c_str());
    if (!dir) {
        return -1;
    }
    int64_t total = 0;
    bool any = false;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') {
            continue;
        }
        // "time on a processor, time waiting on a run queue, time slices", in ns.
        FILE *file = std::fopen((tasks + "/" + entry->d_name + "/schedstat").c_str(), "r");
        // A thread can end between the listing and the opening of its file; it is left out of the
        // sum.
        if (!file) {
            continue;
        }
        unsigned long long running = 0, waiting = 0;
        if (std::fscanf(file, "%llu %llu", &running, &waiting) == 2) {
            total += int64_t(waiting);
            any = true;
        }
        std::fclose(file);
    }
    closedir(dir);
    // A total of 0 is a valid reading, so a separate flag tells it from having read no thread at
    // all.
    return any ? total : -1;
}

void ClockWatch::start(pid_t pid)
{
    // Assigning to a std::thread that is still joinable ends the program, so the old one is joined
    // first. quit_ is cleared only after that, or the old thread could miss its stop.
    stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = false;
    }
    thread_ = std::thread(&ClockWatch::run, this, pid);
}

void ClockWatch::stop()
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Reset after the join, because run() could otherwise store a percentage over it.
    lag_ = -1;
}

void ClockWatch::run(pid_t pid)
{
    // Readings of the last second and a little more: host time and QEMU's waits so far.
    std::deque<std::pair<Clock::time_point, int64_t>> readings;
    bool behind = false;
    int worst = 0;
    double behindSeconds = 0;
    Clock::time_point behindSince;
    // Tested once before the loop, so that a later failure can be taken as the end of QEMU.
    if (waitedNs(pid) < 0) {
        logInfo("the kernel does not tell QEMU's waits for a processor: the firmware's clock "
                "is not compared with real time");
        return;
    }
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (wake_.wait_for(lock, std::chrono::milliseconds(readMs), [this] { return quit_; }))
                break;
        }
        const Clock::time_point now = Clock::now();
        const int64_t waited = waitedNs(pid);
        if (waited < 0) {
            break; // QEMU has ended
        }
        readings.emplace_back(now, waited);
        // Keeps as front the youngest reading that is at least a second old. With readings at 0,
        // 100, ... 1100 ms, the one at 100 ms is 1000 ms old at the last, so the one at 0 goes.
        while (readings.size() > 2 && now - readings[1].first >= std::chrono::seconds(1)) {
            readings.pop_front();
        }
        const double hostNs =
            std::chrono::duration<double, std::nano>(now - readings.front().first).count();
        if (hostNs < 0.95e9) {
            continue; // not a second seen yet
        }
        const double share = double(waited - readings.front().second) / hostNs;
        // Waits are summed over threads and can exceed the host time, hence the cap. Adding 0.5
        // rounds: a share of 0.056 gives 6 and is reported, 0.054 gives 5 and is not.
        const int percent = int(std::min(100.0, share * 100.0 + 0.5));
        lag_ = percent;
        if (percent > lagLimitPercent) {
            worst = std::max(worst, percent);
            if (!behind) {
                behind = true;
                behindSince = now;
                logError("the firmware's clock runs behind real time: QEMU waited %d %% of the "
                         "last second for a host processor, and the timer interrupts of that "
                         "time were merged (the firmware counted up to %d %% fewer ticks)",
                         percent, percent);
            }
        } else if (behind) {
            behind = false;
            const double seconds = std::chrono::duration<double>(now - behindSince).count();
            behindSeconds += seconds;
            logInfo("the firmware's clock keeps up with real time again after %.1f s behind "
                    "(at most %d %%)",
                    seconds, worst);
        }
    }
    // A stretch still open when the loop ends has not been added yet.
    if (behind) {
        behindSeconds += std::chrono::duration<double>(Clock::now() - behindSince).count();
    }
    if (behindSeconds > 0) {
        logError("the firmware's clock was more than %d %% behind real time for %.1f s of the "
                 "sampling (at most %d %%)",
                 lagLimitPercent, behindSeconds, worst);
    }
}

} // namespace vtarget
