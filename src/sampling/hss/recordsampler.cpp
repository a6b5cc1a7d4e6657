/*
 * Runs periodic sampling rounds on a thread of its own and hands the records to a reader through a
 * bounded queue of memory-mapped chunks. The thread fills one record buffer per round and push
 * copies it into the queue's last chunk; read detaches the front chunk and copies from it at its
 * own pace. start fixes the record size and queue limits before the thread exists, so the thread
 * uses them without a lock. Locks are taken in the order control, reader, queue, and the sampler
 * thread takes only the last, which lets start and stop join it while they hold the first.
 */
#include "recordsampler.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace hss {

namespace {

// Size a chunk of the queue aims at: large enough that a reader keeping up takes a chunk out
// rarely, small enough that a lagging reader's queue grows in fine steps.
constexpr size_t chunkBytesTarget = 256 * 1024;
// Emptied chunks kept for reuse instead of being unmapped and mapped again.
constexpr size_t maxSpareChunks = 2;
// A sampler that is this far behind its schedule skips the missed periods instead of catching
// up with a burst of records.
constexpr int64_t maxBacklogNs = 100'000'000;
// Longest single sleep, so that a stop request is seen soon even with long periods.
constexpr int64_t maxSleepNs = 10'000'000;

// Shares its clock with sleepUntilNs, so a value from here plus an offset is a valid wake-up time
// there.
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
    // The wake-up time is absolute, so going back to sleep after a signal does not lengthen the
    // wait.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) { }
}

// Copies the stamp out, because records lie back to back and a record size such as 7 leaves most
// of them unaligned for a direct 32-bit load.
uint32_t stampAt(const uint8_t *record)
{
    uint32_t stamp;
    std::memcpy(&stamp, record, 4);
    return stamp;
}

} // namespace

RecordSampler::RecordSampler(LogSink log)
    : log_(log)
{
}

// Destroying a std::thread that is still joinable ends the program, so the thread is joined here
// first.
RecordSampler::~RecordSampler()
{
    stop();
}

// The round must not call start or stop itself: both join the sampler's thread, which would then
// wait for itself. requestStop is the call that works from there.
void RecordSampler::start(uint32_t blockBytes, uint32_t periodUs, Round round, Stamps stamps,
                          uint32_t stampUnitUs)
{
    std::lock_guard<std::mutex> control(controlMutex_);
    // A thread that ended by a failed round is still joinable and has to be joined before thread_
    // can be assigned again.
    if (thread_.joinable()) {
        stopRequested_ = true;
        thread_.join();
    }
    freeAll();
    round_ = std::move(round);
    stamps_ = stamps;
    periodUs_ = std::max<uint32_t>(periodUs, 1);
    stampUnitUs_ = std::max<uint32_t>(stampUnitUs, 1);
    const uint32_t recordSize = 4 + blockBytes;
    {
        std::lock_guard<std::mutex> reader(readerMutex_);
        std::lock_guard<std::mutex> queue(queueMutex_);
        recordSize_ = recordSize;
        smallBufferLogged_ = false;
        const uint64_t byTime = std::max<uint64_t>(bufferMicroseconds / periodUs_, 1);
        // The smaller of the time and byte limits counts, but at least one record. With 64-byte
        // records each 1000 us, time allows 10000 and bytes 1310720, so the capacity is 10000. The
        // lower bound of one also keeps the clamp below valid.
        capacity_ =
            size_t(std::max<uint64_t>(std::min<uint64_t>(byTime, bufferBytesMax / recordSize), 1));
        // Whole pages per chunk, filled with as many records as fit.
        const size_t page = size_t(sysconf(_SC_PAGESIZE));
        size_t records = std::clamp<size_t>(chunkBytesTarget / recordSize, 1, capacity_);
        // Rounding up can make room for more records than were aimed at. With 12-byte records, a
        // capacity of 10000 and 4096-byte pages, 120000 bytes become 30 pages or 122880 bytes,
        // which hold 10240 records.
        const size_t bytes = (records * recordSize + page - 1) / page * page;
        chunkRecords_ = bytes / recordSize;
        queued_ = 0;
        dropped_ = 0;
        droppedUnreported_ = 0;
    }
    recordsRead_ = 0;
    // The flags change only after the queue has its new layout; until then reads return -1.
    stopRequested_ = false;
    roundFailed_ = false;
    running_ = true;
    thread_ = std::thread(&RecordSampler::run, this);
}

void RecordSampler::stop()
{
    std::lock_guard<std::mutex> control(controlMutex_);
    if (thread_.joinable()) {
        stopRequested_ = true;
        thread_.join();
    }
    // A second stop finds nothing to join and nothing to free, so repeated calls do no harm.
    running_ = false;
    freeAll();
}

// Holds the reader lock throughout, so freeAll cannot unmap the chunk being copied from. Returns 0
// when sampling runs but no record is queued. After a failed round it returns -1 even if records
// are still queued.
int64_t RecordSampler::read(uint8_t *buffer, uint32_t byteCount)
{
    std::lock_guard<std::mutex> reader(readerMutex_);
    if (!isRunning() || recordSize_ == 0) {
        return -1;
    }
    if (byteCount < recordSize_) {
        if (!smallBufferLogged_) {
            smallBufferLogged_ = true;
            log_.error("HSS read: a buffer of %u bytes cannot take one record of %u bytes",
                       byteCount, recordSize_);
        }
        return -1;
    }
    const size_t size = recordSize_;
    // Rounds down to whole records: 16384 bytes with 60-byte records give 273 records, or 16380
    // bytes.
    const size_t wanted = byteCount / size;
    size_t copied = 0;
    uint64_t lost = 0;
    uint32_t firstLost = 0, lastLost = 0;
    while (copied < wanted) {
        if (reading_.count() == 0) {
            // Take the oldest chunk out of the queue; the copying happens without the lock.
            std::vector<Chunk> toRelease;
            {
                std::lock_guard<std::mutex> queue(queueMutex_);
                // The detached chunk has been copied completely, so it goes back to the spares, or
                // is unmapped below once the lock is released.
                if (reading_.data) {
                    reading_.begin = reading_.end = 0;
                    if (spare_.size() < maxSpareChunks) {
                        spare_.push_back(reading_);
                    } else {
                        toRelease.push_back(reading_);
                    }
                    reading_ = Chunk();
                }
                // Losses are collected at each refill. One call may meet several, so the first
                // stamp stays and the last one moves on, and a single line covers them all.
                if (droppedUnreported_ > 0) {
                    if (lost == 0) {
                        firstLost = firstDroppedStamp_;
                    }
                    lost += droppedUnreported_;
                    lastLost = lastDroppedStamp_;
                    droppedUnreported_ = 0;
                }
                // The front chunk may be the one still being filled; the sampler then starts
                // another. It can also be empty after a drop has reset it, and then there is
                // nothing to take.
                if (!queue_.empty() && queue_.front().count() > 0) {
                    reading_ = queue_.front();
                    queue_.pop_front();
                    queued_ -= reading_.count();
                }
            }
            for (Chunk &c : toRelease) {
                release(c);
            }
            if (!reading_.data) {
                break;
            }
        }
        const size_t n = std::min(wanted - copied, reading_.count());
        std::memcpy(buffer + copied * size, reading_.data + reading_.begin * size, n * size);
        reading_.begin += n;
        copied += n;
    }
    recordsRead_ += copied;
    if (lost > 0) {
        log_.info("HSS reader fell behind: %llu records lost (time stamps %u to %u, units of %u "
                  "us)",
                  static_cast<unsigned long long>(lost), firstLost, lastLost, stampUnitUs_);
    }
    return int64_t(copied * size);
}

RecordSampler::Chunk RecordSampler::takeSpareChunk()
{
    Chunk chunk;
    if (!spare_.empty()) {
        chunk = spare_.back();
        spare_.pop_back();
    }
    return chunk;
}

// Takes the queue lock itself, so a caller already holding it would deadlock. That is why push
// hands chunks over only after its loop.
void RecordSampler::recycle(Chunk chunk)
{
    chunk.begin = chunk.end = 0;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        if (spare_.size() < maxSpareChunks) {
            spare_.push_back(chunk);
            return;
        }
    }
    release(chunk);
}

void RecordSampler::release(Chunk &chunk)
{
    if (chunk.data) {
        munmap(chunk.data, chunk.bytes);
    }
    chunk = Chunk();
}

// Collects the chunks under the locks and unmaps them afterwards. The sampler thread must have
// ended, since it could otherwise still be writing into one of them.
void RecordSampler::freeAll()
{
    std::vector<Chunk> chunks;
    {
        std::lock_guard<std::mutex> reader(readerMutex_);
        std::lock_guard<std::mutex> queue(queueMutex_);
        if (reading_.data) {
            chunks.push_back(reading_);
        }
        reading_ = Chunk();
        chunks.insert(chunks.end(), queue_.begin(), queue_.end());
        chunks.insert(chunks.end(), spare_.begin(), spare_.end());
        // Give the deque's own blocks back too.
        std::deque<Chunk>().swap(queue_);
        std::vector<Chunk>().swap(spare_);
        queued_ = 0;
        droppedUnreported_ = 0;
    }
    for (Chunk &c : chunks) {
        release(c);
    }
}

// Queues a copy of the record, so the caller can reuse its buffer. A pass through the loop either
// stores the record, gives up for lack of memory, or maps a chunk without the lock and starts
// over.
void RecordSampler::push(const uint8_t *record)
{
    const size_t size = recordSize_;
    Chunk fresh;
    Chunk emptied;
    bool firstDrop = false;
    for (;;) {
        std::unique_lock<std::mutex> queue(queueMutex_);
        if (queued_ >= capacity_) {
            // The reader is too slow: the oldest record makes room. Only the one chunk being
            // filled may be empty, so the front chunk holds a record.
            Chunk &front = queue_.front();
            const uint32_t stamp = stampAt(front.data + front.begin * size);
            if (droppedUnreported_++ == 0) {
                firstDroppedStamp_ = stamp;
                firstDrop = true;
            }
            lastDroppedStamp_ = stamp;
            ++dropped_;
            ++front.begin;
            --queued_;
            if (front.count() == 0) {
                if (queue_.size() > 1) {
                    emptied = front;
                    queue_.pop_front();
                } else {
                    // The only chunk is also the one being filled, so it is rewound and reused in
                    // place instead of being removed.
                    front.begin = front.end = 0;
                }
            }
        }
        const bool needChunk = queue_.empty() || queue_.back().end == queue_.back().capacity;
        if (needChunk && !fresh.data) {
            fresh = takeSpareChunk();
            if (!fresh.data) {
                // Map outside the lock, so that the reader never waits for the kernel.
                queue.unlock();
                const size_t bytes = chunkRecords_ * size;
                void *mapping = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                if (mapping == MAP_FAILED) {
                    log_.error("HSS: no memory for the record queue (%s); a record is lost",
                               strerror(errno));
                    break;
                }
                fresh.data = static_cast<uint8_t *>(mapping);
                fresh.bytes = bytes;
                fresh.capacity = chunkRecords_;
                // The reader may have taken chunks while the lock was open, so the state of the
                // queue is examined afresh.
                continue;
            }
        }
        if (needChunk) {
            queue_.push_back(fresh);
            fresh = Chunk();
        }
        Chunk &back = queue_.back();
        std::memcpy(back.data + back.end * size, record, size);
        ++back.end;
        ++queued_;
        break;
    }
    if (fresh.data) {
        recycle(fresh);
    }
    if (emptied.data) {
        recycle(emptied);
    }
    // Logged once per run of losses, after the lock is released: the count starts from zero again
    // only when a read has picked the losses up.
    if (firstDrop) {
        log_.info("HSS buffer full (%.1f s of records): dropping the oldest until the reader "
                  "catches up",
                  double(capacity_) * periodUs_ / 1e6);
    }
}

void RecordSampler::run()
{
    // The default timer slack of 50 us would show up as jitter at 1 kHz.
    prctl(PR_SET_TIMERSLACK, 1UL);

    const int64_t periodNs = int64_t(periodUs_) * 1000;
    const int64_t unitNs = int64_t(stampUnitUs_) * 1000;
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
            // Sleeps in steps of at most 10 ms and tests the stop flag between them.
            sleepUntilNs(std::min(deadline, now + maxSleepNs));
            continue;
        }
        // With a 1 ms period, a scheduled sampler up to 100 ms late catches up round by round,
        // while a measured one skips as soon as a whole period is missed.
        const bool behind = stamps_ == Stamps::Measured ? now - deadline >= periodNs
                                                        : now - deadline > maxBacklogNs;
        if (behind) {
            // Only whole periods are skipped, so the schedule keeps its phase. At 3.4 ms late with
            // a 1 ms period, 3 are skipped and the deadline lies 0.4 ms back; the next round is
            // due 0.6 ms from now.
            const int64_t missed = (now - deadline) / periodNs;
            skipped += uint64_t(missed);
            deadline += missed * periodNs;
        }
        // Scheduled: steps between stamps are exact periods. Measured: the host's clock at the
        // start of the round, so that a slow round shows as the gap it is.
        const int64_t stampNs = stamps_ == Stamps::Measured ? now : deadline;
        // Modulo 2^32: the program follows the stamps across the wrap.
        const uint32_t timestamp = uint32_t(uint64_t((stampNs - startNs) / unitNs));
        std::memcpy(record.data(), &timestamp, 4);
        // The record of a failed round is not queued. The thread still logs its figures and then
        // waits to be joined by start or stop.
        if (!round_(record.data() + 4)) {
            roundFailed_ = true;
            break;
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
    }

    const double seconds = double(monotonicNs() - startNs) / 1e9;
    // n records give n - 1 intervals, and the sample variance divides by one less than that, hence
    // records - 2. Three records are the fewest that give a deviation.
    const double sd = records > 2 ? std::sqrt(m2 / double(records - 2)) : 0.0;
    uint64_t dropped;
    {
        std::lock_guard<std::mutex> queue(queueMutex_);
        dropped = dropped_;
    }
    // Records still queued at the end count neither as dropped nor as read, so those two figures
    // need not add up to the first.
    log_.info(
        "HSS stopped: %llu records in %.3f s; interval mean %.1f us, sd %.1f us, min %.1f us, "
        "max %.1f us; %llu periods skipped, %llu records dropped, %llu read",
        static_cast<unsigned long long>(records), seconds, mean, sd, minInterval, maxInterval,
        static_cast<unsigned long long>(skipped), static_cast<unsigned long long>(dropped),
        static_cast<unsigned long long>(recordsRead_.load()));
}

} // namespace hss
