#include "hssthread.h"

#include "channeltable.h"
#include "log.h"

#include <thread>

constexpr std::chrono::milliseconds CHSSThread::RefreshInterval;
constexpr std::chrono::milliseconds CHSSThread::ReadPause;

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
    while (!m_table.stopRequested.load()) {
        const int n = m_read ? m_reader.readOnce(m_read) : -1;
        if (n < 0) {
            writeLog(QStringLiteral("CHSSThread::run() break, numBytesRead<0\r\n"));
            emit hss_thread_break();
            break;
        }
        m_records.store(m_reader.recordCount(), std::memory_order_relaxed);
        m_gaps.store(m_reader.gaps().gaps(), std::memory_order_relaxed);
        m_missingMs.store(m_reader.gaps().missingMs(), std::memory_order_relaxed);

        // Checked after every read, data or not, so the window is refreshed at a steady pace.
        if (Clock::now() - refreshMark >= RefreshInterval) {
            refreshMark = Clock::now();
            m_refreshes.fetch_add(1, std::memory_order_relaxed);
            emit hss_data_refresh();
        }
        std::this_thread::sleep_for(ReadPause);
    }

    // Cleared only after the last append and the last probe call: a waiter that sees it clear
    // knows the thread touches neither the probe nor the store any more.
    m_table.readerRunning.store(false);
    writeLog(QStringLiteral("CHSSThread::run() end\r\n"));
}
