#include "statisticscalculator.h"

#include "capturetimes.h"
#include "sampling/capturestore.h"

#include <thread>
#include <vector>

QVector<ChannelStatistics> StatisticsCalculator::compute(const CaptureStore &store, qint64 first,
                                                         qint64 count, int threads,
                                                         const std::atomic<bool> *cancelled)
{
    const int channels = store.channelCount();
    std::vector<ChannelStatistics> results(static_cast<size_t>(channels));
    const std::vector<double> seconds = CaptureTimes::seconds(store, first, count);
    const qint64 records = qint64(seconds.size());
    auto isCancelled = [cancelled] { return cancelled && cancelled->load(); };

    // Thread t takes channels t, t + threads, ...: neighbouring channels often differ in cost
    // (an unknown type costs nothing), striding evens that out.
    auto work = [&](int t) {
        std::vector<double> values(static_cast<size_t>(records));
        for (int c = t; c < channels && !isCancelled(); c += threads) {
            if (store.valueWidth(c) == 0)
                continue; // nothing stored: no figures
            const qint64 n = store.copyValues(c, first, records, values.data());
            results[size_t(c)] = ChannelStatistics::compute(values.data(), seconds.data(), n);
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
    return QVector<ChannelStatistics>(results.begin(), results.end());
}
