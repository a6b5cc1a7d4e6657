#pragma once

// High-speed sampling: a thread that copies every registered memory block out of the mapped
// target RAM once per period and queues the result as a record (4-byte little-endian time stamp,
// then each block's bytes in list order). The period is kept on an absolute monotonic clock, so
// sleeping late once does not shift the following samples, and each record is stamped with its
// scheduled time in milliseconds since the start: consecutive stamps differ by exactly one period
// (to the millisecond), and a larger step always means records that were lost.
//
// The queue is a list of chunks that grows while the reader lags and shrinks when it catches up;
// it keeps at most bufferMicroseconds of records (and never more than bufferBytesMax), dropping
// the oldest beyond that. The reader takes whole chunks out under a short lock and copies them
// without it, so a reader draining many records never delays the sampler.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace vtarget {

class GuestRam;

class HssSampler
{
public:
    struct Block
    {
        uint32_t address;
        uint32_t byteCount;
    };

    // Time span of records kept for a reader that falls behind.
    static constexpr uint64_t bufferMicroseconds = 10'000'000;
    // Upper bound of the queue's size: ten seconds of the largest records at 1 kHz fit.
    static constexpr uint64_t bufferBytesMax = 80u * 1024u * 1024u;

    explicit HssSampler(const GuestRam &ram);
    ~HssSampler();
    HssSampler(const HssSampler &) = delete;
    HssSampler &operator=(const HssSampler &) = delete;

    // Starts sampling `blocks` every periodUs microseconds; a running sampling is stopped first.
    // The blocks must lie in the RAM window.
    void start(std::vector<Block> blocks, uint32_t periodUs);
    // Stops the thread, logs one line of figures and frees every queued record.
    void stop();
    // Asks the thread to end without waiting for it; reads fail from then on.
    void requestStop() { stopRequested_ = true; }
    // True from start until stop or requestStop.
    bool isRunning() const { return running_ && !stopRequested_; }

    // Moves as many whole queued records as fit into byteCount bytes of `buffer`, oldest first;
    // returns the number of bytes written, or -1 if no sampling runs or the buffer is smaller
    // than one record.
    int64_t read(uint8_t *buffer, uint32_t byteCount);

private:
    // A run of records in one mapping: records [begin, end) of `capacity` are queued.
    struct Chunk
    {
        uint8_t *data = nullptr;
        size_t bytes = 0; // of the mapping
        size_t capacity = 0;
        size_t begin = 0;
        size_t end = 0;
        size_t count() const { return end - begin; }
    };

    void run();
    void push(const uint8_t *record);
    // Called with queueMutex_ held.
    Chunk takeSpareChunk();
    void recycle(Chunk chunk); // takes queueMutex_
    void freeAll(); // with the thread stopped; takes both locks
    static void release(Chunk &chunk);

    const GuestRam &ram_;
    std::vector<Block> blocks_;
    uint32_t periodUs_ = 1000;
    std::thread thread_;
    std::atomic<bool> running_ {false};
    std::atomic<bool> stopRequested_ {false};
    // Serialises start and stop (the host's start sequence and its close may meet a read that
    // notices a lost target).
    std::mutex controlMutex_;

    // Reader side, guarded by readerMutex_ (taken before queueMutex_ where both are needed).
    std::mutex readerMutex_;
    Chunk reading_; // taken out of the queue, partly copied to the reader
    uint32_t recordSize_ = 0;
    bool smallBufferLogged_ = false;
    std::atomic<uint64_t> recordsRead_ {0};

    // Writer side, guarded by queueMutex_: queue_.back() is the chunk being filled.
    std::mutex queueMutex_;
    std::deque<Chunk> queue_;
    std::vector<Chunk> spare_; // emptied chunks kept for reuse, at most maxSpareChunks
    size_t chunkRecords_ = 0;
    size_t capacity_ = 0; // in records, over queue_ (not counting reading_)
    size_t queued_ = 0;
    uint64_t dropped_ = 0; // since the start
    uint64_t droppedUnreported_ = 0; // since the reader last logged losses
    uint32_t firstDroppedStamp_ = 0;
    uint32_t lastDroppedStamp_ = 0;
};

} // namespace vtarget
