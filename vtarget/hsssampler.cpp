#include "hsssampler.h"

#include "guestram.h"
#include "vtlog.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/prctl.h>

namespace vtarget {

namespace {

// Records kept for a reader that falls behind: ten seconds, at most 64 MB.
constexpr uint64_t bufferMicroseconds = 10'000'000;
constexpr uint64_t bufferBytesMax = 64u * 1024u * 1024u;
// A sampler that is this far behind its schedule skips the missed periods instead of catching
// up with a burst of records.
constexpr int64_t maxBacklogNs = 100'000'000;
// Longest single sleep, so that a stop request is seen soon even with long periods.
constexpr int64_t maxSleepNs = 10'000'000;

int64_t monotonicNs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void sleepUntilNs(int64_t t)
{
    timespec ts;
    ts.tv_sec = time_t(t / 1'000'000'000);
    ts.tv_nsec = long(t % 1'000'000'000);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
}

} // namespace

HssSampler::HssSampler(const GuestRam &ram)
    : ram_(ram)
{
}

HssSampler::~HssSampler()
{
    stop();
}

void HssSampler::start(std::vector<Block> blocks, uint32_t periodUs)
{
    stop();
    blocks_ = std::move(blocks);
    periodUs_ = std::max<uint32_t>(periodUs, 1);
    recordSize_ = 4;
    for (const Block &b : blocks_) {
        recordSize_ += b.byteCount;
    }
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        const uint64_t byTime = std::max<uint64_t>(bufferMicroseconds / periodUs_, 16);
        capacity_ = size_t(std::min<uint64_t>(byTime, bufferBytesMax / recordSize_));
        ring_.assign(capacity_ * recordSize_, 0);
        head_ = 0;
        count_ = 0;
        dropped_ = 0;
    }
    stopRequested_ = false;
    thread_ = std::thread(&HssSampler::run, this);
}

void HssSampler::stop()
{
    if (!thread_.joinable()) {
        return;
    }
    stopRequested_ = true;
    thread_.join();
}

uint32_t HssSampler::read(uint8_t *buffer, uint32_t byteCount)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (recordSize_ == 0) {
        return 0;
    }
    const size_t n = std::min<size_t>(count_, byteCount / recordSize_);
    for (size_t i = 0; i < n; ++i) {
        std::memcpy(buffer + i * recordSize_, ring_.data() + head_ * recordSize_, recordSize_);
        head_ = (head_ + 1) % capacity_;
    }
    count_ -= n;
    return uint32_t(n * recordSize_);
}

void HssSampler::push(const uint8_t *record)
{
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (count_ == capacity_) {
        // The reader is too slow: the oldest record makes room.
        if (dropped_++ == 0) {
            logInfo("HSS buffer full, dropping the oldest records");
        }
        head_ = (head_ + 1) % capacity_;
        --count_;
    }
    const size_t tail = (head_ + count_) % capacity_;
    std::memcpy(ring_.data() + tail * recordSize_, record, recordSize_);
    ++count_;
}

void HssSampler::run()
{
    // The default timer slack of 50 us would show up as jitter at 1 kHz.
    prctl(PR_SET_TIMERSLACK, 1UL);

    const int64_t periodNs = int64_t(periodUs_) * 1000;
    const int64_t startNs = monotonicNs();
    int64_t deadline = startNs;
    std::vector<uint8_t> record(recordSize_);

    uint64_t records = 0;
    uint64_t skipped = 0;
    int64_t previous = 0;
    // Sampling intervals: running mean and variance (Welford), extremes.
    double mean = 0.0, m2 = 0.0, minInterval = 0.0, maxInterval = 0.0;

    while (!stopRequested_) {
        const int64_t now = monotonicNs();
        if (now < deadline) {
            sleepUntilNs(std::min(deadline, now + maxSleepNs));
            continue;
        }
        const uint32_t timestamp = uint32_t((now - startNs) / 1'000'000);
        std::memcpy(record.data(), &timestamp, 4);
        size_t offset = 4;
        for (const Block &b : blocks_) {
            ram_.read(b.address, b.byteCount, record.data() + offset);
            offset += b.byteCount;
        }
        push(record.data());

        if (records > 0) {
            const double interval = double(now - previous) / 1000.0;
            const uint64_t n = records; // intervals so far, this one included
            const double delta = interval - mean;
            mean += delta / double(n);
            m2 += delta * (interval - mean);
            minInterval = n == 1 ? interval : std::min(minInterval, interval);
            maxInterval = n == 1 ? interval : std::max(maxInterval, interval);
        }
        previous = now;
        ++records;

        deadline += periodNs;
        if (now - deadline > maxBacklogNs) {
            const int64_t missed = (now - deadline) / periodNs;
            skipped += uint64_t(missed);
            deadline += missed * periodNs;
        }
    }

    const double seconds = double(monotonicNs() - startNs) / 1e9;
    const double sd = records > 2 ? std::sqrt(m2 / double(records - 2)) : 0.0;
    uint64_t dropped;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        dropped = dropped_;
    }
    logInfo("HSS stopped: %llu records in %.3f s; interval mean %.1f us, sd %.1f us, min %.1f us, "
            "max %.1f us; %llu periods skipped, %llu records dropped",
            static_cast<unsigned long long>(records), seconds, mean, sd, minInterval, maxInterval,
            static_cast<unsigned long long>(skipped), static_cast<unsigned long long>(dropped));
}

} // namespace vtarget
