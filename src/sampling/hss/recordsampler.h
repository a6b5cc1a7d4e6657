#pragma once

// High-speed sampling shared by the probe libraries of this project: a thread that asks its
// owner once per period for the registered blocks' bytes (a "round") and queues the result as a
// record (4-byte little-endian time stamp, then each block's bytes in list order). The period is
// kept on an absolute monotonic clock, so sleeping late once does not shift the following
// samples. A record is stamped in the library's stamp unit (microseconds or milliseconds, which
// the library names to the program) since the start, either with its scheduled time
// (a round that cannot be late: consecutive stamps differ by exactly one period, and a larger
// step always means records that were lost) or with the time the round began (a round that
// waits for a remote server: a late round shows as a gap, and is not followed by a burst).
//
// The queue is a list of chunks that grows while the reader lags and shrinks when it catches up;
// it keeps at most bufferMicroseconds of records (and never more than bufferBytesMax), dropping
// the oldest beyond that. The reader takes whole chunks out under a short lock and copies them
// without it, so a reader draining many records never delays the sampler.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace hss {

// Where the sampler's lines go: printf-style, one line without a line end.
struct LogSink
{
    void (*info)(const char *format, ...);
    void (*error)(const char *format, ...);
};

class RecordSampler
{
public:
    // Fills a record's block bytes (after the stamp). False: the target is lost, sampling ends
    // and reads fail from then on.
    using Round = std::function<bool(uint8_t *blockBytes)>;

    // What a record's time stamp says.
    enum class Stamps {
        Scheduled, // the round's place in the schedule; a late round is followed by catch-up rounds
        Measured, // when the round began; a late round starts the schedule anew
    };

    // Time span of records kept for a reader that falls behind.
    static constexpr uint64_t bufferMicroseconds = 10'000'000;
    // Upper bound of the queue's size: ten seconds of the largest records at 1 kHz fit.
    static constexpr uint64_t bufferBytesMax = 80u * 1024u * 1024u;

    explicit RecordSampler(LogSink log);
    ~RecordSampler();
    RecordSampler(const RecordSampler &) = delete;
    RecordSampler &operator=(const RecordSampler &) = delete;

    // Starts a round every periodUs microseconds, each filling blockBytes bytes, stamped in
    // units of stampUnitUs microseconds; a running sampling is stopped first. The round runs on
    // the sampler's thread.
    void start(uint32_t blockBytes, uint32_t periodUs, Round round, Stamps stamps,
               uint32_t stampUnitUs);
    // Stops the thread, logs one line of figures and frees every queued record.
    void stop();
    // Asks the thread to end without waiting for it; reads fail from then on.
    void requestStop() { stopRequested_ = true; }
    // True from start until stop, requestStop or a failed round.
    bool isRunning() const { return running_ && !stopRequested_ && !roundFailed_; }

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

    const LogSink log_;
    Round round_;
    Stamps stamps_ = Stamps::Scheduled;
    uint32_t periodUs_ = 1000;
    uint32_t stampUnitUs_ = 1000;
    std::thread thread_;
    std::atomic<bool> running_ {false};
    std::atomic<bool> stopRequested_ {false};
    std::atomic<bool> roundFailed_ {false};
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

} // namespace hss
