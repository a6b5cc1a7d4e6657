#pragma once

#include "channelstatistics.h"

#include <QVector>

#include <atomic>

class CaptureStore;

// The statistics of every channel of a capture over one range of records, read from the
// capture store (every sample, never the plot's reduced points). The channels are shared out
// among several threads.
class StatisticsCalculator
{
public:
    // Records [first, first + count) of store, clipped to the stored ones; threads >= 1 (the
    // calling thread is one of them). Returns one entry per channel, or an empty vector when
    // cancelled was set on the way.
    static QVector<ChannelStatistics> compute(const CaptureStore &store, qint64 first, qint64 count,
                                              int threads,
                                              const std::atomic<bool> *cancelled = nullptr);
};
