#include "samplingsession.h"

#include "channeltable.h"
#include "hssthread.h"
#include "log.h"
#include "probelink.h"
#include "timetext.h"

#include <QCoreApplication>
#include <QTime>

#include <thread>
#include <utility>

constexpr int SamplingSession::StopPollMs;
constexpr int SamplingSession::ClockLagLimitPercent;

SamplingSession::SamplingSession(ChannelTable &table, ProbeLink &link)
    : m_table(table)
    , m_link(link)
{
}

SamplingSession::~SamplingSession()
{
    if (m_table.readerRunning.load())
        m_table.stopRequested.store(true);
    disposeThread();
}

ProbeOutcome SamplingSession::startCapture(const ProbeStartSettings &settings,
                                           QVector<SampleChannel> channels)
{
    // The probe reads the channel list and the record size from the table; the previous ones
    // come back if it refuses.
    {
        std::unique_lock<std::shared_mutex> lock(m_table.layoutMutex);
        std::swap(m_table.channels, channels);
    }
    const qint32 previousRecordSize = m_table.recordSize.load();
    const ProbeOutcome outcome = m_link.start(settings, m_table);
    if (!outcome.ok()) {
        std::unique_lock<std::shared_mutex> lock(m_table.layoutMutex);
        std::swap(m_table.channels, channels);
        m_table.recordSize.store(previousRecordSize);
    }
    return outcome;
}

CHSSThread *SamplingSession::createThread()
{
    disposeThread();
    m_lastGaps = 0;
    m_table.stopRequested.store(false);
    const ProbeFunctions *f = m_link.functions();
    m_thread = new CHSSThread(m_table, f ? f->JLINK_HSS_Read : nullptr);
    return m_thread;
}

void SamplingSession::startThread()
{
    if (!m_thread)
        return;
    m_table.readerRunning.store(true);
    m_thread->start(QThread::InheritPriority);
}

void SamplingSession::stopSampling()
{
    if (m_table.readerRunning.load()) {
        writeLog(QStringLiteral("Wait CHSSThread end\r\n"));
        m_table.stopRequested.store(true);
        // The thread's last refresh signals, the status ticks and the user's input are handled
        // while it finishes its read. Waiting on the thread itself ends the wait as soon as it
        // is done, so the probe is closed at once: the records it samples meanwhile belong to
        // no capture.
        while (m_table.readerRunning.load()) {
            QCoreApplication::processEvents();
            if (m_thread)
                m_thread->wait(static_cast<unsigned long>(StopPollMs));
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(StopPollMs));
        }
    }
    logGaps();
    disposeThread();
    m_link.close();
}

void SamplingSession::breakSampling()
{
    // The thread has left its loop; what is left of its run is its end line.
    logGaps();
    disposeThread();
    m_link.close();
}

bool SamplingSession::resetTarget()
{
    const ProbeFunctions *f = m_link.functions();
    if (!f || !f->JLINKARM_IsConnected())
        return false;
    f->JLINKARM_ResetNoHalt();
    return true;
}

qint64 SamplingSession::sampleCount() const
{
    return m_table.channels.isEmpty() ? 0 : m_table.sampleCount(0);
}

quint64 SamplingSession::gapCount() const
{
    return m_thread ? m_thread->gapCount() : m_lastGaps;
}

int SamplingSession::clockLagPercent() const
{
    const ProbeFunctions *f = m_link.functions();
    return f && f->TLX_GetClockLag ? f->TLX_GetClockLag() : -1;
}

QString SamplingSession::statusText(double elapsedSeconds, qint64 samples, quint64 gaps,
                                    int clockLagPercent)
{
    QString text = statusTimeText(elapsedSeconds, samples);
    if (gaps != 0)
        text += QStringLiteral(", 丢失%1处").arg(gaps);
    if (clockLagPercent > ClockLagLimitPercent)
        text += QStringLiteral(", 时钟慢%1%").arg(clockLagPercent);
    return text;
}

QString SamplingSession::importedStatusText(const ChannelTable &table)
{
    const qint64 records = table.store.recordCount();
    const qint64 spanUs = records > 0 ? table.store.timeUs(records - 1) - table.store.timeUs(0) : 0;
    return statusTimeText(double(spanUs) / 1e6, records);
}

void SamplingSession::logGaps() const
{
    if (!m_thread)
        return;
    writeLog(QStringLiteral("HSS time-stamp gaps: %1 (%2 ms of records missing)\r\n")
                 .arg(m_thread->gapCount())
                 .arg(timeTextMs(qint64(m_thread->missingUs()))));
}

const QString SamplingSession::IntrusiveSuffix = QStringLiteral(" (暂停采样)");

SamplingSession::TargetStatus SamplingSession::targetStatus(bool samplingActive) const
{
    const ProbeFunctions *f = m_link.functions();
    if (!samplingActive || !f)
        return targetStatusFor(false, 0);
    TargetStatus status = targetStatusFor(true, f->JLINKARM_IsHalted());
    if (m_link.isIntrusive())
        status.text += IntrusiveSuffix;
    return status;
}

QString SamplingSession::statusTimeText(double elapsedSeconds, qint64 samples)
{
    // QTime::addSecs wraps around midnight; negative or absurd values fall back to zero.
    const qint64 whole = elapsedSeconds > 0 ? static_cast<qint64>(elapsedSeconds) : 0;
    const int secondsOfDay = static_cast<int>(whole % 86400);
    return QTime(0, 0).addSecs(secondsOfDay).toString(QStringLiteral("HH:mm:ss")) +
        QStringLiteral(", ") + QString::number(samples);
}

SamplingSession::TargetStatus SamplingSession::targetStatusFor(bool samplingActive, int halted)
{
    if (!samplingActive)
        return {QStringLiteral("Unconnected"), QString()};
    switch (static_cast<qint8>(halted)) {
    case 0:
        return {QStringLiteral("Running"), QStringLiteral("background-color: rgb(0, 170, 0);")};
    case 1:
        return {QStringLiteral("Halted"), QStringLiteral("background-color: rgb(255, 170, 0);")};
    default:
        return {QStringLiteral("Unknown"), QStringLiteral("background-color: rgb(255, 0, 0);")};
    }
}

void SamplingSession::disposeThread()
{
    if (!m_thread)
        return;
    // Only called once the thread has left its loop (or never started): this wait covers no
    // more than its end line.
    m_thread->wait();
    m_lastGaps = m_thread->gapCount();
    delete m_thread;
    m_thread = nullptr;
}
