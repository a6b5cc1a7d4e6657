#include "capturestore.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

// Converts n little-endian values of type T at data to doubles at out.
template<typename T> void convertRun(const unsigned char *data, qint64 n, double *out)
{
    for (qint64 k = 0; k < n; ++k) {
        T value;
        std::memcpy(&value, data + k * qint64(sizeof(T)), sizeof(T));
        out[k] = double(qFromLittleEndian(value));
    }
}

// Records between two requests for the next chunks while the budget refuses them: a reader
// that streams the capture out may release chunks meanwhile.
constexpr qint64 PrepareRetryRecords = 1024;

} // namespace

void CaptureStore::reset(const QVector<ValueType> &types, const QVector<int> &recordBytes,
                         FirstChunk firstChunk)
{
    clear();
    if (firstChunk == FirstChunk::Growing) {
        std::lock_guard<std::mutex> lock(m_directory);
        m_firstChunkRecords = FirstChunkRecords;
    }
    m_channels.resize(static_cast<size_t>(types.size()));
    int offset = 0;
    for (int i = 0; i < types.size(); ++i) {
        Channel &channel = m_channels[static_cast<size_t>(i)];
        const int bytes = qMax(0, recordBytes.value(i));
        channel.type = types.at(i);
        channel.offset = offset;
        const bool known = valueTypeByteCount(channel.type) > 0;
        channel.column.width = known ? qMin(bytes, int(sizeof(SampleRecord::value))) : 0;
        offset += bytes;
    }
    m_bodyBytes = offset;
    m_times.width = sizeof(qint64);
    if (firstChunk == FirstChunk::Full) {
        // Started before the sampling: starting a thread is no work for an append either.
        m_preparer = std::make_unique<ChunkPreparer>();
        prepareFirstChunkSet();
    }
}

void CaptureStore::prepareFirstChunkSet()
{
    // Allocated with its pages before the sampling, so that neither the first append waits
    // for an allocation per column nor the appends that reach a new page for the page.
    m_times.next.reset();
    for (Channel &channel : m_channels)
        channel.column.next.reset();
    if (m_times.width == 0 || !makeRoomForChunkSet(0))
        return;
    m_times.next = ChunkPreparer::allocate(size_t(ChunkRecords) * sizeof(qint64));
    for (Channel &channel : m_channels) {
        if (channel.column.width > 0)
            channel.column.next =
                ChunkPreparer::allocate(size_t(ChunkRecords * channel.column.width));
    }
}

void CaptureStore::clear()
{
    // Stopped outside the lock: it may still be mapping a chunk set.
    std::unique_ptr<ChunkPreparer> preparer;
    std::lock_guard<std::mutex> lock(m_directory);
    preparer.swap(m_preparer);
    m_channels.clear();
    m_times = Column();
    m_bodyBytes = 0;
    m_firstChunkRecords = ChunkRecords;
    m_prepareRefused = false;
    m_budgetReached.store(false, std::memory_order_release);
    m_count.store(0, std::memory_order_release);
    m_firstReadable.store(0, std::memory_order_release);
}

void CaptureStore::swap(CaptureStore &other)
{
    if (this == &other)
        return;
    std::scoped_lock lock(m_directory, other.m_directory);
    m_channels.swap(other.m_channels);
    std::swap(m_times, other.m_times);
    std::swap(m_bodyBytes, other.m_bodyBytes);
    const qint64 firstReadable = m_firstReadable.load(std::memory_order_relaxed);
    m_firstReadable.store(other.m_firstReadable.load(std::memory_order_relaxed),
                          std::memory_order_release);
    other.m_firstReadable.store(firstReadable, std::memory_order_release);
    std::swap(m_firstChunkRecords, other.m_firstChunkRecords);
    m_preparer.swap(other.m_preparer);
    std::swap(m_prepareRefused, other.m_prepareRefused);
    const bool reached = m_budgetReached.load(std::memory_order_relaxed);
    m_budgetReached.store(other.m_budgetReached.load(std::memory_order_relaxed),
                          std::memory_order_release);
    other.m_budgetReached.store(reached, std::memory_order_release);
    const qint64 count = m_count.load(std::memory_order_relaxed);
    m_count.store(other.m_count.load(std::memory_order_relaxed), std::memory_order_release);
    other.m_count.store(count, std::memory_order_release);
}

ValueType CaptureStore::channelType(int channel) const
{
    if (channel < 0 || channel >= channelCount())
        return TYPE_UNKNOWN;
    return m_channels[static_cast<size_t>(channel)].type;
}

void CaptureStore::addChunk(Column &column, qint64 records)
{
    if (column.width == 0)
        return;
    if (column.chunks.size() == column.chunks.capacity() &&
        column.spare.capacity() > column.chunks.size()) {
        // The directory grows into the one made ahead: the shares move, nothing is allocated.
        std::move(column.chunks.begin(), column.chunks.end(), std::back_inserter(column.spare));
        column.chunks.swap(column.spare);
    }
    if (column.next && records == ChunkRecords) {
        column.current = column.next.get();
        column.chunks.push_back(std::move(column.next));
        return;
    }
    // Without a prepared chunk (a growing first chunk, or a set the budget allowed only at
    // the last moment) the writer allocates it, its pages left to fault in as records fill
    // them rather than all in this append. Left uninitialised: every sample is written before
    // the count that publishes it, and readers copy exactly the column's width.
    std::shared_ptr<unsigned char[]> chunk(
        new unsigned char[static_cast<size_t>(records) * static_cast<size_t>(column.width)]);
    column.current = chunk.get();
    column.chunks.push_back(std::move(chunk));
}

void CaptureStore::setMemoryBudget(qint64 bytes, AtBudget atBudget)
{
    m_budgetBytes = qMax<qint64>(0, bytes);
    m_atBudget = atBudget;
    // A first set prepared before the budget was known may not fit it.
    if (m_count.load(std::memory_order_relaxed) == 0 && m_times.next)
        prepareFirstChunkSet();
}

qint64 CaptureStore::storedRecordBytes() const
{
    qint64 bytes = m_times.width;
    for (const Channel &channel : m_channels)
        bytes += channel.column.width;
    return bytes;
}

qint64 CaptureStore::budgetRecords() const
{
    if (m_budgetBytes <= 0)
        return -1;
    return m_budgetBytes / (ChunkRecords * qMax<qint64>(1, storedRecordBytes())) * ChunkRecords;
}

bool CaptureStore::makeRoomForChunkSet(qint64 keepSets)
{
    if (m_budgetBytes <= 0)
        return true;
    const qint64 setBytes = ChunkRecords * storedRecordBytes();
    const qint64 capacity = m_budgetBytes / setBytes;
    // Sets begun so far, less those released or dropped.
    const qint64 count = m_count.load(std::memory_order_relaxed);
    const qint64 begun = (count + ChunkRecords - 1) / ChunkRecords;
    const qint64 released = firstReadableRecord() / ChunkRecords;
    if (begun - released + 1 <= capacity)
        return true;
    if (m_atBudget != AtBudget::Roll || capacity < 1)
        return false;
    // The newest capacity - 1 sets stay beside the new one.
    const qint64 dropBelow = begun - (capacity - 1);
    if (begun - dropBelow < keepSets)
        return false;
    dropChunksBelow(dropBelow, true);
    return true;
}

void CaptureStore::requestNextChunks()
{
    // The set being filled stays.
    m_prepareRefused = !makeRoomForChunkSet(1);
    if (m_prepareRefused)
        return;
    std::vector<size_t> bytes;
    bytes.reserve(m_channels.size() + 1);
    bytes.push_back(size_t(ChunkRecords) * sizeof(qint64));
    for (const Channel &channel : m_channels) {
        if (channel.column.width > 0)
            bytes.push_back(size_t(ChunkRecords * channel.column.width));
    }
    // A directory that is full when the next chunks begin grows into one the helper made:
    // growing it there allocates and faults in its memory (57 faults in the append that began
    // chunk 512 of 32 columns).
    const size_t held = m_times.chunks.size();
    const size_t directoryCapacity = held < m_times.chunks.capacity() ? 0 : 2 * (held + 1);
    // A store reset for a growing first chunk has no helper until its first chunk is full.
    if (!m_preparer)
        m_preparer = std::make_unique<ChunkPreparer>();
    m_preparer->request(std::move(bytes), directoryCapacity);
}

void CaptureStore::takeNextChunks()
{
    std::vector<ChunkPreparer::Chunk> chunks = m_preparer->take();
    std::vector<std::vector<ChunkPreparer::Chunk>> directories = m_preparer->takeDirectories();
    if (chunks.empty())
        return; // the system had no memory for them: addChunk() tries again
    size_t next = 0;
    auto place = [&](Column &column) {
        if (next < directories.size())
            column.spare = std::move(directories[next]);
        column.next = std::move(chunks[next++]);
    };
    place(m_times);
    for (Channel &channel : m_channels) {
        if (channel.column.width > 0)
            place(channel.column);
    }
}

void CaptureStore::growFirstChunk()
{
    const qint64 records = m_firstChunkRecords;
    const qint64 grown = qMin(2 * records, ChunkRecords);
    // The new chunks are filled outside the lock: readers only read the old ones meanwhile,
    // and they read a chunk that may still move only under the lock, so once it is held
    // no reader uses the old chunks.
    std::vector<std::shared_ptr<unsigned char[]>> fresh;
    auto copy = [&](const Column &column) {
        if (column.width == 0)
            return;
        const size_t width = static_cast<size_t>(column.width);
        fresh.emplace_back(new unsigned char[static_cast<size_t>(grown) * width]);
        std::memcpy(fresh.back().get(), column.current, static_cast<size_t>(records) * width);
    };
    copy(m_times);
    for (const Channel &channel : m_channels)
        copy(channel.column);

    std::lock_guard<std::mutex> lock(m_directory);
    size_t next = 0;
    auto place = [&](Column &column) {
        if (column.width == 0)
            return;
        column.chunks.front().swap(fresh[next++]);
        column.current = column.chunks.front().get();
    };
    place(m_times);
    for (Channel &channel : m_channels)
        place(channel.column);
    m_firstChunkRecords = grown;
    // The old chunks, now in fresh, are freed here, still under the lock.
    fresh.clear();
}

bool CaptureStore::appendRecord(qint64 timeUs, const unsigned char *body)
{
    // Only the writer changes the count, so a relaxed load of it is its own value.
    const qint64 index = m_count.load(std::memory_order_relaxed);
    const qint64 slot = index % ChunkRecords;
    if (slot == 0) {
        if (m_preparer && m_preparer->requested())
            takeNextChunks();
        // Prepared chunks were counted against the budget when they were asked for.
        if (!m_times.next && !makeRoomForChunkSet(0)) {
            m_budgetReached.store(true, std::memory_order_release);
            return false;
        }
        const qint64 records = index == 0 ? m_firstChunkRecords : ChunkRecords;
        {
            std::lock_guard<std::mutex> lock(m_directory);
            addChunk(m_times, records);
            for (Channel &channel : m_channels)
                addChunk(channel.column, records);
        }
        m_prepareRefused = false;
    } else if (index == m_firstChunkRecords) {
        growFirstChunk();
    } else if (slot >= ChunkRecords / 2 && m_firstChunkRecords == ChunkRecords && !m_times.next &&
               !(m_preparer && m_preparer->requested()) &&
               (!m_prepareRefused || slot % PrepareRetryRecords == 0)) {
        requestNextChunks();
    }
    std::memcpy(m_times.current + slot * qint64(sizeof timeUs), &timeUs, sizeof timeUs);
    for (Channel &channel : m_channels) {
        const int width = channel.column.width;
        if (width > 0)
            std::memcpy(channel.column.current + slot * width, body + channel.offset,
                        static_cast<size_t>(width));
    }
    m_count.store(index + 1, std::memory_order_release);
    return true;
}

bool CaptureStore::clip(qint64 &first, qint64 &count) const
{
    const qint64 stored = recordCount();
    first = qBound<qint64>(0, first, stored);
    if (first < firstReadableRecord())
        return false; // released
    const qint64 available = stored - first;
    count = count < 0 ? available : qMin(count, available);
    return count > 0;
}

template<typename Visit>
bool CaptureStore::forEachRun(const Column &column, qint64 first, qint64 count, Visit visit) const
{
    const qint64 firstChunk = first / ChunkRecords;
    const qint64 lastChunk = (first + count - 1) / ChunkRecords;
    // Look the chunks up under the lock and take a share in each: the bytes below the
    // published count never change, so they are copied without it, and a chunk the writer
    // drops meanwhile lives on until the copy is done.
    std::vector<std::shared_ptr<const unsigned char[]>> chunks;
    chunks.reserve(static_cast<size_t>(lastChunk - firstChunk + 1));
    std::unique_lock<std::mutex> lock(m_directory);
    for (qint64 c = firstChunk; c <= lastChunk; ++c) {
        const std::shared_ptr<unsigned char[]> &chunk = column.chunks[static_cast<size_t>(c)];
        if (!chunk)
            return false; // released or dropped since the range was clipped
        chunks.push_back(chunk);
    }
    if (m_firstChunkRecords < ChunkRecords) {
        // The only chunk, which the writer may still move: copied under the lock.
        visit(chunks.front().get() + first * column.width, count);
        return true;
    }
    lock.unlock();
    qint64 at = first;
    const qint64 end = first + count;
    for (const auto &chunk : chunks) {
        const qint64 slot = at % ChunkRecords;
        const qint64 n = qMin(ChunkRecords - slot, end - at);
        visit(chunk.get() + slot * column.width, n);
        at += n;
    }
    return true;
}

qint64 CaptureStore::timeUs(qint64 index) const
{
    qint64 value = 0;
    copyTimesUs(index, 1, &value);
    return value;
}

qint64 CaptureStore::copyTimesUs(qint64 first, qint64 count, qint64 *out) const
{
    if (!clip(first, count))
        return 0;
    const bool copied =
        forEachRun(m_times, first, count, [&out](const unsigned char *data, qint64 n) {
            std::memcpy(out, data, static_cast<size_t>(n) * sizeof(qint64));
            out += n;
        });
    return copied ? count : 0;
}

SampleRecord CaptureStore::sample(int channel, qint64 index) const
{
    const QVector<SampleRecord> one = copySamples(channel, index, 1);
    return one.isEmpty() ? SampleRecord() : one.first();
}

QVector<SampleRecord> CaptureStore::copySamples(int channel, qint64 first, qint64 count) const
{
    if (channel < 0 || channel >= channelCount() || !clip(first, count))
        return {};
    QVector<SampleRecord> samples(static_cast<int>(count));
    std::vector<qint64> times(static_cast<size_t>(count));
    if (copyTimesUs(first, count, times.data()) != count)
        return {};
    const Channel &c = m_channels[static_cast<size_t>(channel)];
    for (int k = 0; k < samples.size(); ++k) {
        samples[k].timeUs = times[static_cast<size_t>(k)];
        samples[k].type = c.type;
    }
    if (c.column.width > 0) {
        SampleRecord *out = samples.data();
        const int width = c.column.width;
        if (!forEachRun(c.column, first, count, [&out, width](const unsigned char *data, qint64 n) {
                for (qint64 k = 0; k < n; ++k, ++out)
                    std::memcpy(out->value, data + k * width, static_cast<size_t>(width));
            }))
            return {};
    }
    return samples;
}

int CaptureStore::valueWidth(int channel) const
{
    if (channel < 0 || channel >= channelCount())
        return 0;
    return m_channels[static_cast<size_t>(channel)].column.width;
}

qint64 CaptureStore::copyValueBytes(int channel, qint64 first, qint64 count,
                                    unsigned char *out) const
{
    const int width = valueWidth(channel);
    if (width == 0 || !clip(first, count))
        return 0;
    const bool copied = forEachRun(m_channels[static_cast<size_t>(channel)].column, first, count,
                                   [&out, width](const unsigned char *data, qint64 n) {
                                       std::memcpy(out, data, static_cast<size_t>(n * width));
                                       out += n * width;
                                   });
    return copied ? count : 0;
}

qint64 CaptureStore::visitValueBytes(
    int channel, qint64 first, qint64 count,
    const std::function<void(const unsigned char *data, qint64 n)> &visit) const
{
    if (valueWidth(channel) == 0 || !clip(first, count))
        return 0;
    return forEachRun(m_channels[static_cast<size_t>(channel)].column, first, count, visit) ? count
                                                                                            : 0;
}

qint64 CaptureStore::copyValues(int channel, qint64 first, qint64 count, double *out) const
{
    if (channel < 0 || channel >= channelCount() || !clip(first, count))
        return 0;
    const Channel &c = m_channels[static_cast<size_t>(channel)];
    if (c.column.width == 0) {
        std::fill(out, out + count, 0.0);
        return count;
    }
    const ValueType type = c.type;
    const int width = c.column.width;
    if (width == valueTypeByteCount(type)) {
        // Values exactly as wide as their type: one conversion loop per run, chosen once.
        const bool copied =
            forEachRun(c.column, first, count, [&out, type](const unsigned char *data, qint64 n) {
                switch (type) {
                case TYPE_UINT8:
                    convertRun<quint8>(data, n, out);
                    break;
                case TYPE_UINT16:
                    convertRun<quint16>(data, n, out);
                    break;
                case TYPE_UINT32:
                    convertRun<quint32>(data, n, out);
                    break;
                case TYPE_CHAR:
                    convertRun<qint8>(data, n, out);
                    break;
                case TYPE_SHORT:
                    convertRun<qint16>(data, n, out);
                    break;
                case TYPE_INT:
                    convertRun<qint32>(data, n, out);
                    break;
                case TYPE_FLOAT:
                    convertRun<float>(data, n, out);
                    break;
                case TYPE_INT64:
                    convertRun<qint64>(data, n, out);
                    break;
                case TYPE_UINT64:
                    convertRun<quint64>(data, n, out);
                    break;
                default:
                    convertRun<double>(data, n, out);
                    break;
                }
                out += n;
            });
        return copied ? count : 0;
    }
    const bool copied = forEachRun(
        c.column, first, count, [&out, type, width](const unsigned char *data, qint64 n) {
            unsigned char value[8] = {};
            for (qint64 k = 0; k < n; ++k) {
                std::memcpy(value, data + k * width, static_cast<size_t>(width));
                *out++ = valueBytesToDouble(type, value);
            }
        });
    return copied ? count : 0;
}

qint64 CaptureStore::memoryBytes() const
{
    std::lock_guard<std::mutex> lock(m_directory);
    // Released chunks hold nothing; the first chunk of a column may be smaller than the others.
    auto held = [this](const Column &column) {
        qint64 records = 0;
        for (size_t i = 0; i < column.chunks.size(); ++i) {
            if (column.chunks[i])
                records += i == 0 ? m_firstChunkRecords : ChunkRecords;
        }
        return records * column.width;
    };
    qint64 bytes = held(m_times);
    for (const Channel &channel : m_channels)
        bytes += held(channel.column);
    return bytes;
}

void CaptureStore::releaseBefore(qint64 index)
{
    index = qMin(index, recordCount());
    dropChunksBelow(index / ChunkRecords, false);
}

void CaptureStore::dropChunksBelow(qint64 wholeChunks, bool byWriter)
{
    std::vector<std::shared_ptr<unsigned char[]>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_directory);
        // Both the writer (rolling) and a consuming reader (releasing) come here: the first
        // readable record only moves forward.
        if (wholeChunks * ChunkRecords <= firstReadableRecord())
            return;
        // Readers are told first, so a copy clipped from now on leaves the chunks alone; one
        // clipped before finds them gone under the lock, or holds a share already.
        m_firstReadable.store(wholeChunks * ChunkRecords, std::memory_order_release);
        auto drop = [wholeChunks, &dropped](Column &column) {
            for (qint64 c = 0; c < wholeChunks && c < qint64(column.chunks.size()); ++c) {
                if (column.chunks[static_cast<size_t>(c)])
                    dropped.push_back(std::move(column.chunks[static_cast<size_t>(c)]));
            }
        };
        drop(m_times);
        for (Channel &channel : m_channels)
            drop(channel.column);
    }
    // Freed outside the lock, so readers do not wait for the system to take the pages back,
    // and not by the writer, whose next append would wait for it.
    if (byWriter && m_preparer)
        m_preparer->dispose(std::move(dropped));
}
