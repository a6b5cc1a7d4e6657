#pragma once

// High-speed sampling: a thread that copies every registered memory block out of the mapped
// target RAM once per period and queues the result as a record (4-byte little-endian time stamp
// in milliseconds since the start, then each block's bytes in list order). The period is kept on
// an absolute monotonic clock, so sleeping late once does not shift the following samples.

#include <atomic>
#include <cstdint>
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

    explicit HssSampler(const GuestRam &ram);
    ~HssSampler();
    HssSampler(const HssSampler &) = delete;
    HssSampler &operator=(const HssSampler &) = delete;

    // Starts sampling `blocks` every periodUs microseconds; a running sampling is stopped first
    // and its queued records are dropped. The blocks must lie in the RAM window.
    void start(std::vector<Block> blocks, uint32_t periodUs);
    // Stops the thread and logs one line of figures; queued records stay readable.
    void stop();
    bool isRunning() const { return thread_.joinable(); }

    uint32_t recordSize() const { return recordSize_; }

    // Moves as many whole queued records as fit into byteCount bytes of `buffer`, oldest first;
    // returns the number of bytes written.
    uint32_t read(uint8_t *buffer, uint32_t byteCount);

private:
    void run();
    void push(const uint8_t *record);

    const GuestRam &ram_;
    std::vector<Block> blocks_;
    uint32_t periodUs_ = 1000;
    uint32_t recordSize_ = 0;
    std::thread thread_;
    std::atomic<bool> stopRequested_ {false};

    // Ring buffer of whole records, guarded by queueMutex_.
    std::mutex queueMutex_;
    std::vector<uint8_t> ring_;
    size_t capacity_ = 0; // in records
    size_t head_ = 0; // index of the oldest record
    size_t count_ = 0;
    uint64_t dropped_ = 0;
};

} // namespace vtarget
