#pragma once

#include "chunkpreparer.h"
#include "samplerecord.h"
#include "valuetype.h"

#include <QVector>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The samples of one capture, stored by column: one column of record times (one per record) and
// one column per channel holding only the channel's value bytes (1, 2, 4 or 8 a sample; none
// for a channel of unknown type). Columns grow in fixed-size chunks, so an append never moves
// or copies earlier samples, except in a store reset with FirstChunk::Growing: there the first
// chunk of every column starts small and doubles (moving its samples) up to the full size, so
// that a file of many columns and few records does not take a full chunk per column.
//
// One writer thread appends whole records; any number of reader threads copy out. The writer
// stores every column of a record first and then publishes the new record count with release
// order; readers load it with acquire order and read only below it, so a reader always sees
// whole records: never channel 0 of a record without channel 31 of the same record.
//
// The chunks a full store needs next are prepared ahead of need on a helper thread
// (ChunkPreparer): the first set when the store is reset, each further set from the middle of
// the chunk before it, mapped with all their pages present. The append that begins new chunks
// only takes them, and no append waits for the system to map a chunk or fault in a page of it;
// chunks a rolling writer drops are freed on the helper too.
//
// The chunk directories are guarded by a mutex that the writer takes once per chunk (every
// ChunkRecords records) and a reader takes only to look up the chunks of one copy; the bytes
// are copied without it, except from a first chunk that may still grow, which is copied and
// moved under the mutex. A reader takes a share in the chunks it copies from, so a chunk the
// writer drops meanwhile (a rolling capture, released records) stays until the copy is done.
// reset() and the destructor must not run while another thread appends or copies.
//
// A memory budget bounds the bytes the chunks may hold, prepared chunks included. At the
// budget, a store that stops refuses the append that would begin a chunk set beyond it and
// says so (budgetReached()); a rolling store drops its oldest whole chunk sets instead and
// keeps the newest span. Sample indices stay absolute: the dropped records read as absent.
class CaptureStore
{
public:
    // Records per chunk: 64 K records, 65.5 s at one record per millisecond.
    static constexpr qint64 ChunkRecords = 65536;
    // Records the first chunk of a growing store starts with.
    static constexpr qint64 FirstChunkRecords = 64;

    enum class FirstChunk {
        Full, // every chunk holds ChunkRecords from the start (live sampling)
        Growing, // the first chunk doubles from FirstChunkRecords as records arrive (import)
    };

    CaptureStore() = default;
    CaptureStore(const CaptureStore &) = delete;
    CaptureStore &operator=(const CaptureStore &) = delete;

    // Drops every sample and sets the layout of the records to come: channel i has type
    // types[i] and takes recordBytes[i] bytes of a record body (the bytes after the time
    // stamp, in channel order). A known type keeps the first min(recordBytes[i], 8) bytes.
    void reset(const QVector<ValueType> &types, const QVector<int> &recordBytes,
               FirstChunk firstChunk = FirstChunk::Full);
    // Drops every sample and the layout; frees the memory.
    void clear();
    // Exchanges layout and samples with other (a capture built aside, such as a file being
    // read, takes the place of this one at once). Neither store may have a writer or reader.
    void swap(CaptureStore &other);

    int channelCount() const { return static_cast<int>(m_channels.size()); }
    ValueType channelType(int channel) const;
    // Bytes of a record body: the sum of the layout's recordBytes.
    int bodyBytes() const { return m_bodyBytes; }

    // What the store does at its memory budget.
    enum class AtBudget {
        Stop, // refuse further records (the capture ends)
        Roll, // drop the oldest whole chunk sets and keep the newest records
    };
    // Bytes the chunks may hold (0: no bound) and what happens at that bound. Kept across
    // reset() and clear(); set while no writer appends.
    void setMemoryBudget(qint64 bytes, AtBudget atBudget = AtBudget::Stop);
    qint64 memoryBudget() const { return m_budgetBytes; }
    AtBudget atBudget() const { return m_atBudget; }
    // A stopping store refused a record: the capture reached its budget. Cleared by reset().
    bool budgetReached() const { return m_budgetReached.load(std::memory_order_acquire); }
    // Bytes one record takes in the chunks: its time and the kept bytes of every channel.
    qint64 storedRecordBytes() const;
    // Records the budget holds at most at once (chunk sets that fit, times ChunkRecords);
    // -1 without a budget.
    qint64 budgetRecords() const;

    // Writer: appends one record taken at timeUs. body holds bodyBytes() bytes laid out as
    // reset() said. Returns false, storing nothing, when a stopping store is at its budget.
    //
    // Record times are 64-bit microseconds. A link's records carry 32-bit stamps in a unit of
    // its own (milliseconds for the vendor's probe, microseconds for the virtual target) that
    // wrap; StampClock unwraps them and scales them before they come here. Times from a file
    // are its milliseconds times 1000, or its microseconds. Every reader takes times from here
    // in microseconds and shows them with the precision the capture has.
    bool appendRecord(qint64 timeUs, const unsigned char *body);

    // Records stored completely; every column holds this many samples.
    qint64 recordCount() const { return m_count.load(std::memory_order_acquire); }

    // Time of record index in microseconds (0 outside the stored records).
    qint64 timeUs(qint64 index) const;
    // Sample index of channel as a SampleRecord (type TYPE_UNKNOWN and no bytes outside).
    SampleRecord sample(int channel, qint64 index) const;

    // Copies of [first, first + count) clipped to the stored records; count < 0 means to the
    // end. Each returns the number of entries written.
    QVector<SampleRecord> copySamples(int channel, qint64 first, qint64 count) const;
    qint64 copyTimesUs(qint64 first, qint64 count, qint64 *out) const;
    // Bytes each sample of channel keeps (0 for a channel of unknown type or none).
    int valueWidth(int channel) const;
    // The channel's value bytes as stored, valueWidth() bytes a sample, one after the other.
    qint64 copyValueBytes(int channel, qint64 first, qint64 count, unsigned char *out) const;
    // Calls visit(data, n) for consecutive runs of the channel's value bytes as stored, in
    // [first, first + count) clipped to the stored records: valueWidth() bytes a sample. Returns
    // the samples visited: 0 when nothing is stored or part of the range has been released or
    // dropped (then nothing is visited). A run may be visited under the store's lock: visit
    // must not call the store.
    qint64
    visitValueBytes(int channel, qint64 first, qint64 count,
                    const std::function<void(const unsigned char *data, qint64 n)> &visit) const;
    // Channel values converted to double (0.0 for a channel of unknown type).
    qint64 copyValues(int channel, qint64 first, qint64 count, double *out) const;

    // Bytes held by the chunks of this store.
    qint64 memoryBytes() const;

    // Gives back the memory of the records below index that fill whole chunks, for a reader
    // that has consumed them (a capture streamed to a file). Records below
    // firstReadableRecord() read as absent from then on: a copy that reaches below it copies
    // nothing, also one that began before they went. The writer may append and other readers
    // may copy meanwhile.
    void releaseBefore(qint64 index);
    // The oldest record still held: 0 until records are released or dropped at the budget.
    qint64 firstReadableRecord() const { return m_firstReadable.load(std::memory_order_acquire); }

private:
    struct Column
    {
        int width = 0; // value bytes per sample (8 for the times); 0: nothing stored
        // Guarded by m_directory; a released or dropped chunk is null.
        std::vector<std::shared_ptr<unsigned char[]>> chunks;
        unsigned char *current = nullptr; // writer's chunk for the record being appended
        std::shared_ptr<unsigned char[]> next; // writer's: the chunk prepared to follow it
        // Writer's: an empty directory of a larger capacity, made ahead for when chunks is full.
        std::vector<std::shared_ptr<unsigned char[]>> spare;
    };
    struct Channel
    {
        ValueType type = TYPE_UNKNOWN;
        int offset = 0; // offset of its bytes in a record body
        Column column;
    };

    // Clips [first, first + count) to the stored records; false when nothing is left.
    bool clip(qint64 &first, qint64 &count) const;
    // Calls visit(data, n) for consecutive runs of column's samples in [first, first + n).
    // False, visiting nothing, when part of the range has been released or dropped.
    template<typename Visit>
    bool forEachRun(const Column &column, qint64 first, qint64 count, Visit visit) const;
    // Whether one more chunk set (beyond those held) fits the budget; a rolling store drops
    // its oldest sets, all but keepSets, to make room.
    bool makeRoomForChunkSet(qint64 keepSets);
    // Frees the chunks below wholeChunks (whole chunk sets) after telling readers; the
    // writer has them freed on the helper thread.
    void dropChunksBelow(qint64 wholeChunks, bool byWriter);
    // Writer: makes the column's chunk for the records to come its current one, the prepared
    // chunk if there is one. Called with m_directory held.
    void addChunk(Column &column, qint64 records);
    // Allocates the chunk set of the first records ahead, as the budget allows.
    void prepareFirstChunkSet();
    // Writer: asks the helper for the next chunk set, as the budget allows.
    void requestNextChunks();
    // Writer: the chunk set the helper made becomes the columns' next chunks.
    void takeNextChunks();
    // Moves the first chunk of every column into one of twice the size.
    void growFirstChunk();

    std::vector<Channel> m_channels;
    Column m_times;
    int m_bodyBytes = 0;
    // Records the first chunks hold: below ChunkRecords while they may still grow. Changed by
    // the writer under m_directory; read under it.
    qint64 m_firstChunkRecords = ChunkRecords;
    // Writer's: makes the next chunk sets; null until a full store needs one.
    std::unique_ptr<ChunkPreparer> m_preparer;
    bool m_prepareRefused = false; // writer's: the budget leaves no room for the next chunks
    qint64 m_budgetBytes = 0;
    AtBudget m_atBudget = AtBudget::Stop;
    std::atomic<bool> m_budgetReached {false};
    std::atomic<qint64> m_count {0};
    std::atomic<qint64> m_firstReadable {0}; // below it the chunks are released
    mutable std::mutex m_directory;
};
