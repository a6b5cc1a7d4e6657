#include "hssthread.h"

#include "channeltable.h"
#include "log.h"

#include <thread>

constexpr std::chrono::milliseconds CHSSThread::RefreshInterval;
constexpr std::chrono::milliseconds CHSSThread::ReadPause;
constexpr std::chrono::milliseconds CHSSThread::DrainLimit;

CHSSThread::CHSSThread(ChannelTable &table, JLINK_HSS_Read_Fn read)
    : m_table(table)
    , m_read(read)
    , m_reader(table)
{
}

CHSSThread::~CHSSThread()
{
    // The owner waits for the end of run before it lets go of the object; this is the last
    // guard against deleting a running thread.
    wait();
}

void CHSSThread::run()
{
    using Clock = std::chrono::steady_clock;

    writeLog(QStringLiteral("CHSSThread::run() start\r\n"));
    m_table.readerRunning.store(true);

    // A monotonic clock: a change of the wall-clock time never stalls or floods the refreshes.
    Clock::time_point refreshMark = Clock::now();
    bool broken = false;
    while (!m_table.stopRequested.load()) {
        const int n = m_read ? m_reader.readOnce(m_read) : -1;
        if (n < 0) {
            writeLog(QStringLiteral("CHSSThread::run() break, numBytesRead<0\r\n"));
            emit hss_thread_break();
            broken = true;
            break;
        }
        publishFigures();
        if (m_table.store.budgetReached()) {
            // Nothing more can be stored: the records the probe still queues are left to it.
            writeLog(QStringLiteral("CHSSThread::run() stopped at the memory budget\r\n"));
            emit hss_budget_reached();
            broken = true;
            break;
        }

        // Checked after every read, data or not, so the window is refreshed at a steady pace.
        if (Clock::now() - refreshMark >= RefreshInterval) {
            refreshMark = Clock::now();
            m_refreshes.fetch_add(1, std::memory_order_relaxed);
            emit hss_data_refresh();
        }
        std::this_thread::sleep_for(ReadPause);
    }
    // The probe went on sampling since the last read: without this read the capture would
    // end up to a sleep and a read earlier than the stop.
    if (!broken && m_read) {
        readQueuedRecords();
        publishFigures();
    }

    // Cleared only after the last append and the last probe call: a waiter that sees it clear
    // knows the thread touches neither the probe nor the store any more.
    m_table.readerRunning.store(false);
    writeLog(QStringLiteral("CHSSThread::run() end\r\n"));
}

void CHSSThread::readQueuedRecords()
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point limit = Clock::now() + DrainLimit;
    for (;;) {
        const int request = m_reader.requestSize();
        const int n = m_reader.readOnce(m_read);
        if (n < 0)
            writeLog(QStringLiteral("CHSSThread::run() last read failed, numBytesRead<0\r\n"));
        // A buffer left partly empty means the queue is empty.
        if (n < request || Clock::now() >= limit)
            return;
    }
}

void CHSSThread::publishFigures()
{
    m_records.store(m_reader.recordCount(), std::memory_order_relaxed);
    m_gaps.store(m_reader.gaps().gaps(), std::memory_order_relaxed);
    m_missingUs.store(m_reader.gaps().missingUs(), std::memory_order_relaxed);
}
