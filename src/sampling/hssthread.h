#pragma once

#include "hssrecordreader.h"
#include "probeapi.h"

#include <QThread>

#include <atomic>
#include <chrono>

class ChannelTable;

// The sampling thread: pulls the probe's high-speed-sampling stream while sampling runs,
// appends every whole record to the channel table's capture store (after a stop request, once
// more everything the probe still holds), and tells the window at
// most every 15 ms that new samples are there (hss_data_refresh) and once when a read fails
// (hss_thread_break), or when the store's memory budget refuses a record
// (hss_budget_reached). It is stopped only through the table's stopRequested flag; one object
// per start, created without a parent.
//
// The constructor begins the new, empty capture (through its record reader), so that happens
// on the creating thread before the thread runs and never while a reader copies.
class CHSSThread : public QThread
{
    Q_OBJECT

public:
    // Shortest time between two refresh signals.
    static constexpr std::chrono::milliseconds RefreshInterval {15};
    // Pause after every read, so the probe library is not polled in a busy loop.
    static constexpr std::chrono::milliseconds ReadPause {1};
    // Longest the thread goes on reading what the probe had queued when a stop came.
    static constexpr std::chrono::milliseconds DrainLimit {500};

    // read: the probe library's read function. table.recordSize and the channel list must be
    // final (the start has registered the blocks).
    CHSSThread(ChannelTable &table, JLINK_HSS_Read_Fn read);
    ~CHSSThread() override;

    // Bytes each read asks for: the largest whole number of records that fits the buffer.
    int readSize() const { return m_reader.requestSize(); }
    // Records decoded so far (for tests and benchmarks; read it after the thread ended).
    qint64 recordCount() const { return m_records.load(std::memory_order_relaxed); }
    // Gaps in the time stamps so far (steps of more than one period: records lost on the way)
    // and the microseconds they miss; readable while the thread runs.
    quint64 gapCount() const { return m_gaps.load(std::memory_order_relaxed); }
    quint64 missingUs() const { return m_missingUs.load(std::memory_order_relaxed); }
    // Refresh signals emitted so far.
    qint64 refreshCount() const { return m_refreshes.load(std::memory_order_relaxed); }

signals:
    void hss_data_refresh();
    void hss_thread_break();
    // The store refused a record at its memory budget; the thread has left its loop.
    void hss_budget_reached();

protected:
    void run() override;

private:
    // Reads until the probe has no more than a part of one buffer left: the records it queued
    // up to the stop. Bounded by DrainLimit, for a probe that delivers faster than it is read.
    void readQueuedRecords();
    void publishFigures();

    ChannelTable &m_table;
    JLINK_HSS_Read_Fn m_read;
    HssRecordReader m_reader;
    std::atomic<qint64> m_records {0};
    std::atomic<qint64> m_refreshes {0};
    std::atomic<quint64> m_gaps {0};
    std::atomic<quint64> m_missingUs {0};
};
