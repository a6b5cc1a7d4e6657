#pragma once

// Watches how far the firmware's clock falls behind the host's while sampling runs.
//
// QEMU's virtual clock follows the host's clock, so it cannot show the lag itself. The firmware
// keeps time by counting its timer interrupts (SysTick), and QEMU delivers those only while its
// threads run: a timer period that passes while a QEMU thread is ready to run but waits for a
// host processor is merged with the next one, and the firmware counts one tick fewer. (Measured
// on a loaded two-core host: the demo counted 710-740 ticks a second while QEMU's threads
// waited 320-350 ms a second.) So the time QEMU's threads wait on the host's run queues in a
// second of host time is the share of real time the firmware's clock can lose in that second,
// whatever the firmware is; the kernel counts it per thread (/proc/PID/task/TID/schedstat).
//
// A thread of its own reads those figures every 100 ms and keeps the last second. When the
// firmware falls more than lagLimitPercent behind, the log says so once, and again when it has
// caught up; lagPercent() tells the share of the last second at any time.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <thread>

namespace vtarget {

class ClockWatch
{
public:
    // More than this share of a second behind real time is reported.
    static constexpr int lagLimitPercent = 5;
    // Period of the readings.
    static constexpr int readMs = 100;

    ClockWatch() = default;
    ~ClockWatch();
    ClockWatch(const ClockWatch &) = delete;
    ClockWatch &operator=(const ClockWatch &) = delete;

    // Starts watching the QEMU process pid (a running watch is stopped first).
    void start(pid_t pid);
    // Stops watching and logs how long the firmware was behind, if it ever was.
    void stop();

    // The share of the last second the firmware's clock lost, in per cent (0-100); -1 while
    // not watching or before a second has been seen.
    int lagPercent() const { return lag_.load(); }

    // Nanoseconds the threads of process pid have waited on a run queue, in all; -1 if the
    // kernel does not tell.
    static int64_t waitedNs(pid_t pid);

private:
    void run(pid_t pid);

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool quit_ = false;
    std::atomic<int> lag_ {-1};
};

} // namespace vtarget
