#include "statisticscalculator.h"

#include "sampling/capturestore.h"
#include "statisticsaccumulator.h"

#include <functional>
#include <thread>
#include <vector>

namespace {

// Records a block when a channel's values are converted to doubles first (a channel whose
// stored bytes are narrower than its type).
constexpr qint64 BlockRecords = 4096;

// Whether channel's samples are read as stored; otherwise they are converted to doubles first.
bool readAsStored(const CaptureStore &store, int channel)
{
    const ValueType type = store.channelType(channel);
    return isKnownValueType(type) && store.valueWidth(channel) == valueTypeByteCount(type);
}

// Calls visit(data, n) for consecutive runs of channel's samples in [first, end), as stored
// (asStored: readAsStored()) or as doubles; false when cancelled on the way.
template<typename Visit>
bool forEachRun(const CaptureStore &store, int channel, bool asStored, qint64 first, qint64 end,
                std::vector<double> &block, const std::function<bool()> &isCancelled, Visit visit)
{
    if (asStored) {
        // Straight from the store's chunks, one run per chunk.
        store.visitValueBytes(channel, first, end - first,
                              [&](const unsigned char *data, qint64 n) { visit(data, n); });
        return !isCancelled();
    }
    block.resize(static_cast<size_t>(BlockRecords));
    for (qint64 at = first; at < end; at += BlockRecords) {
        if (isCancelled())
            return false;
        const qint64 n = store.copyValues(channel, at, qMin(BlockRecords, end - at), block.data());
        visit(reinterpret_cast<const unsigned char *>(block.data()), n);
    }
    return true;
}

} // namespace

QVector<ChannelStatistics> StatisticsCalculator::compute(const CaptureStore &store, qint64 first,
                                                         qint64 count, int threads,
                                                         const std::atomic<bool> *cancelled)
{
    const int channels = store.channelCount();
    std::vector<StatisticsAccumulator> accumulators(static_cast<size_t>(channels));
    const qint64 stored = store.recordCount();
    first = qBound<qint64>(0, first, stored);
    const qint64 end = count < 0 ? stored : first + qBound<qint64>(0, count, stored - first);
    const std::function<bool()> isCancelled = [cancelled] {
        return cancelled && cancelled->load();
    };

    // Thread t takes channels t, t + threads, ...: neighbouring channels often differ in cost
    // (an unknown type costs nothing), striding evens that out. Each channel's range is read
    // twice, sums first, then the crossings of the mean, one channel after the other.
    auto work = [&](int t) {
        std::vector<double> block;
        for (int c = t; c < channels && !isCancelled(); c += threads) {
            if (store.valueWidth(c) == 0)
                continue; // nothing stored: no figures
            const bool asStored = readAsStored(store, c);
            StatisticsAccumulator &accumulator = accumulators[size_t(c)];
            accumulator = StatisticsAccumulator(asStored ? store.channelType(c) : TYPE_DOUBLE);
            if (!forEachRun(
                    store, c, asStored, first, end, block, isCancelled,
                    [&](const unsigned char *data, qint64 n) { accumulator.addSums(data, n); }) ||
                !accumulator.startCrossings())
                continue;
            qint64 at = first;
            if (!forEachRun(store, c, asStored, first, end, block, isCancelled,
                            [&](const unsigned char *data, qint64 n) {
                                accumulator.addCrossings(data, at, n);
                                at += n;
                            }))
                continue;
            accumulator.finishCrossings([&store](qint64 index) { return store.timeUs(index); });
        }
    };
    threads = qBound(1, threads, qMax(1, channels));
    std::vector<std::thread> helpers;
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work, t);
    work(0);
    for (std::thread &helper : helpers)
        helper.join();
    if (isCancelled())
        return {};
    QVector<ChannelStatistics> results;
    results.reserve(channels);
    for (const StatisticsAccumulator &accumulator : accumulators)
        results.append(accumulator.result());
    return results;
}
