#include "statisticscalculator.h"

#include "sampling/capturestore.h"
#include "statisticsaccumulator.h"

#include <thread>
#include <vector>

namespace {

// Records a block: its values (as doubles) and times stay in the core's cache between being
// copied out of the store and being summed.
constexpr qint64 BlockRecords = 4096;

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
    auto isCancelled = [cancelled] { return cancelled && cancelled->load(); };

    // Thread t takes channels t, t + threads, ...: neighbouring channels often differ in cost
    // (an unknown type costs nothing), striding evens that out. Each channel's range is read
    // block by block twice, sums first, then the crossings of the mean: one channel after the
    // other, so that the second reading finds the column still in the processor's cache.
    auto work = [&](int t) {
        std::vector<double> values(static_cast<size_t>(BlockRecords));
        for (int c = t; c < channels && !isCancelled(); c += threads) {
            if (store.valueWidth(c) == 0)
                continue; // nothing stored: no figures
            StatisticsAccumulator &accumulator = accumulators[size_t(c)];
            for (qint64 at = first; at < end && !isCancelled(); at += BlockRecords) {
                const qint64 n =
                    store.copyValues(c, at, qMin(BlockRecords, end - at), values.data());
                accumulator.addSums(values.data(), n);
            }
            if (!accumulator.startCrossings())
                continue;
            for (qint64 at = first; at < end && !isCancelled(); at += BlockRecords) {
                const qint64 n =
                    store.copyValues(c, at, qMin(BlockRecords, end - at), values.data());
                accumulator.addCrossings(values.data(), at, n);
            }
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
