#pragma once

#include "capturestore.h"
#include "samplechannel.h"

#include <QVector>

#include <atomic>
#include <shared_mutex>

// The sampled data of the whole process: one channel per watched variable, in tree order, and
// the capture store that holds their samples. Exactly one exists (channelTable()); it lives
// for the whole run and is never copied.
//
// The channel list changes only while no capture runs: the start builds it, the CSV import
// replaces it. While the sampling thread runs it appends whole records to the store, and
// readers on other threads copy out of it (see CaptureStore: readers see whole records only).
class ChannelTable
{
public:
    ChannelTable() = default;
    ChannelTable(const ChannelTable &) = delete;
    ChannelTable &operator=(const ChannelTable &) = delete;

    // Starts an empty capture of the registered channels: the leading channels whose sizes,
    // after the 4-byte time stamp, make up recordSize. Returns their number. Channels after
    // them get no samples. Not while the sampling thread runs.
    int beginCapture();

    // Number of samples of channel index: the store's record count for a channel of the
    // capture, 0 for any other index.
    qint64 sampleCount(int index = 0) const;

    // Copies count samples of channel index from first on (count < 0: to the end; the range
    // is clipped to what exists).
    QVector<SampleRecord> copySamples(int index, qint64 first = 0, qint64 count = -1) const;

    // Forgets every channel's tree item: called before the tree that holds them is rebuilt.
    void clearValueItems();

    QVector<SampleChannel> channels; // the watched variables, index 0 first
    CaptureStore store; // the samples: column i belongs to channel i
    std::atomic<bool> readerRunning {false}; // the sampling thread is inside its run
    std::atomic<bool> stopRequested {false}; // asks the sampling thread to leave its loop
    // Bytes per sampling record: 4 for the time stamp plus the size of every channel
    // registered with the probe. Set by the start before the sampling thread runs.
    std::atomic<qint32> recordSize {4};
    // Guards the channel list and the store's layout against readers on other threads (a
    // script's reads): whoever replaces the list, drops channels or resets the store holds it
    // exclusively; such readers hold it shared while they look at the list or copy samples.
    // The GUI thread, which makes every such change, reads without it.
    mutable std::shared_mutex layoutMutex;
    // The sampling period the probe was started with, and the unit of its records' 32-bit time
    // stamps (both in microseconds). Set by the start before the sampling thread runs.
    std::atomic<quint32> periodUs {1000};
    std::atomic<quint32> stampUnitUs {1000};
};

// The process-wide channel table.
ChannelTable &channelTable();
