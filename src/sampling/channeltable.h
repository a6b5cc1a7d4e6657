#pragma once

#include "samplechannel.h"

#include <QMutex>
#include <QVector>

#include <atomic>

// The sampled data of the whole process: one channel per watched variable, in tree order.
// Exactly one exists (channelTable()); it lives for the whole run and is never copied.
//
// The sampling thread appends to a channel's samples under channelMutex, one sample per lock;
// readers on the GUI thread lock it while they read one channel's samples. The channel list
// and the fields other than samples change only while the sampling thread does not run; nobody
// copies channels while it runs (a shared copy would make its appends detach the vector).
class ChannelTable
{
public:
    ChannelTable() = default;
    ChannelTable(const ChannelTable &) = delete;
    ChannelTable &operator=(const ChannelTable &) = delete;

    // Number of samples of channel index (0 for an index out of range), read under the lock.
    int sampleCount(int index = 0);

    // Copies count samples of channel index from first on (count < 0: to the end; the range
    // is clipped to what exists) element by element under the lock. Readers use this rather
    // than copying the vector itself: an implicitly shared copy would make the sampling
    // thread's next append copy the whole vector, and its release outside the lock is not
    // ordered with that append.
    QVector<SampleRecord> copySamples(int index, int first = 0, int count = -1);

    QVector<SampleChannel> channels; // the watched variables, index 0 first
    QMutex channelMutex; // guards every channel's samples
    std::atomic<bool> readerRunning {false}; // the sampling thread is inside its run
    std::atomic<bool> stopRequested {false}; // asks the sampling thread to leave its loop
    // Bytes per sampling record: 4 for the time stamp plus the size of every channel
    // registered with the probe. Set by the start before the sampling thread runs.
    std::atomic<qint32> recordSize {4};
};

// The process-wide channel table.
ChannelTable &channelTable();
