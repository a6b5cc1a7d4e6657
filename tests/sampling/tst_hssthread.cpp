#include "fakeprobecontrol.h"
#include "log.h"
#include "logmessages.h"
#include "platform.h"
#include "sampling/channeltable.h"
#include "sampling/hssthread.h"
#include "sampling/probelink.h"
#include "sampling/samplingsession.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

// Opening and starting both use these settings, so the two steps name the same library and core.
ProbeStartSettings fakeSettings()
{
    ProbeStartSettings settings;
    settings.libraryPath = FakeProbeControl::libraryPath();
    settings.core = QStringLiteral("Cortex-M3");
    return settings;
}

} // namespace

// The sampling thread and its run control against the stand-in probe, through the real loader:
// read size, record layout, refresh pace, read errors, stop and reset.
class TestHssThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void readSizeIsWholeRecords();
    void nineByteRecordLayout_data();
    void nineByteRecordLayout();
    void refreshesWithoutData();
    void readErrorBreaksOnce();
    void stopWaitsAndCloses();
    void stopWhileIdleStillCloses();
    void gapsAreCountedShownAndLogged();
    void stopBeforeTheFirstRead();
    void stopReadsWhatIsQueued_data();
    void stopReadsWhatIsQueued();
    void stopDuringASlowRead();
    void resetOnlyWhileConnected_data();
    void resetOnlyWhileConnected();
    void statusTimeText_data();
    void statusTimeText();
    void statusTextTellsGapsAndClockLag_data();
    void statusTextTellsGapsAndClockLag();
    void targetStatus_data();
    void targetStatus();

private:
    // Channels of the given sizes and types at 0x20000000, 0x20000010, ...
    void makeChannels(const QVector<int> &sizes, const QVector<ValueType> &types = {});
    // Opens and starts the stand-in with script; false on failure.
    bool startProbe(const QString &script);
    // Waits (processing events) until the thread has decoded at least records.
    bool waitForRecords(qint64 records);

    FakeProbeControl m_control;
    // The override set in `initTestCase` points here, and the directory is deleted together with
    // the test object.
    QTemporaryDir m_dataDir;
    ChannelTable m_table;
    std::unique_ptr<ProbeLink> m_link;
    std::unique_ptr<SamplingSession> m_session;
    // Owns the items that the channels' `valueItem` pointers refer to, so an entry must live as
    // long as the channel that points at it.
    std::vector<std::unique_ptr<QStandardItem>> m_items;
};

void TestHssThread::initTestCase()
{
    QVERIFY(m_dataDir.isValid());
    setDataDirectoryOverride(m_dataDir.path());
    QVERIFY(m_control.load());
}

void TestHssThread::cleanupTestCase()
{
    setDataDirectoryOverride(QString());
}

// Each test gets an empty log, an empty script and a new link and session. The log has to be
// cleared because the tests look for the first occurrence of a line and compare positions.
void TestHssThread::init()
{
    clearLog();
    QCOMPARE(m_control.configure(QString()), 0);
    m_link = std::make_unique<ProbeLink>();
    m_session = std::make_unique<SamplingSession>(m_table, *m_link);
}

void TestHssThread::cleanup()
{
    // Runs after a failed test too, where an early return may have left the thread going. The
    // thread must stop before the session, the link and the channels it works with are taken away.
    m_session->stopSampling();
    m_session.reset();
    m_link.reset();
    // The channels go before the items, so no channel is left holding a pointer to a deleted item.
    m_table.channels.clear();
    m_items.clear();
}

// A size without a matching type gets TYPE_UINT8, so `{4}` makes a channel that takes four bytes
// in the record but is typed as one byte. Addresses are 16 bytes apart, which keeps channels of up
// to 16 bytes from overlapping.
void TestHssThread::makeChannels(const QVector<int> &sizes, const QVector<ValueType> &types)
{
    m_table.channels.clear();
    quint32 address = 0x20000000;
    for (int i = 0; i < sizes.size(); ++i) {
        SampleChannel channel;
        channel.name = QStringLiteral("v%1").arg(i);
        channel.expression = channel.name;
        channel.size = sizes.at(i);
        channel.type = i < types.size() ? types.at(i) : TYPE_UINT8;
        channel.address = address;
        m_items.push_back(std::make_unique<QStandardItem>());
        channel.valueItem = m_items.back().get();
        m_table.channels.append(channel);
        address += 0x10;
    }
}

// The channels must be in the table before this call, because `start` is given the table. The
// sampling thread is not created here; the tests do that through the session.
bool TestHssThread::startProbe(const QString &script)
{
    if (m_control.configure(script) != 0)
        return false;
    if (!m_link->open(fakeSettings()).ok())
        return false;
    return m_link->start(fakeSettings(), m_table).ok();
}

bool TestHssThread::waitForRecords(qint64 records)
{
    QElapsedTimer timer;
    timer.start();
    // The wait also ends when the reader stops, so a read error fails a test at once instead of
    // after 20 seconds. `qWait` keeps events moving while the thread works.
    while (m_table.store.recordCount() < records && m_table.readerRunning.load() &&
           timer.elapsed() < 20000)
        QTest::qWait(5);
    // The count is read again because the loop may have ended by timeout or by the reader
    // stopping.
    return m_table.store.recordCount() >= records;
}

void TestHssThread::readSizeIsWholeRecords()
{
    makeChannels({1, 2, 4, 4, 8, 1, 2, 4, 4, 4});
    QVERIFY(startProbe(QStringLiteral("log_reads=1")));
    // The ten sizes add up to 34, and the 4-byte stamp makes 38. In a buffer of 16384 bytes that
    // allows 431 whole records, or 16378 bytes.
    QCOMPARE(m_table.recordSize.load(), 38);
    CHSSThread *thread = m_session->createThread();
    QCOMPARE(thread->readSize(), 16378);
    m_session->startThread();
    QVERIFY(waitForRecords(30));
    m_session->stopSampling();
    const QStringList reads = m_control.callLog().filter(QStringLiteral("HSS_Read"));
    QVERIFY(!reads.isEmpty());
    QCOMPARE(reads.first(), QStringLiteral("HSS_Read 16378"));
    // Every channel holds the same number of samples: whole records only.
    for (int c = 0; c < 10; ++c)
        QCOMPARE(m_table.sampleCount(c), m_table.store.recordCount());
}

void TestHssThread::nineByteRecordLayout_data()
{
    QTest::addColumn<QString>("script");
    QTest::newRow("whole records") << QStringLiteral("records_per_read=7");
    // A probe that cuts records apart: the remainder waits for the next read, nothing shifts.
    QTest::newRow("cut records") << QStringLiteral("records_per_read=7; chunk=13");
}

void TestHssThread::nineByteRecordLayout()
{
    QFETCH(QString, script);
    // The stamp, 1 byte and 4 bytes make a record of 9. A piece of 13 bytes therefore holds one
    // record and the first 4 bytes of the next.
    makeChannels({1, 4}, {TYPE_UINT8, TYPE_UINT32});
    QVERIFY(startProbe(script));
    QCOMPARE(m_table.recordSize.load(), 9);
    m_session->createThread();
    m_session->startThread();
    QVERIFY(waitForRecords(100));
    m_session->stopSampling();
    // Taken after the stop, so the count can't grow between here and the two copies compared with
    // it.
    const qint64 records = m_table.store.recordCount();
    QVERIFY(records >= 100);
    // The stand-in's byte at address a in record k is (a + k) & 0xff; time stamp k.
    const QVector<SampleRecord> first = m_table.copySamples(0);
    const QVector<SampleRecord> second = m_table.copySamples(1);
    QCOMPARE(first.size(), int(records));
    QCOMPARE(second.size(), int(records));
    for (int k = 0; k < int(records); ++k) {
        QCOMPARE(first.at(k).timeUs, qint64(k) * 1000);
        QCOMPARE(second.at(k).timeUs, qint64(k) * 1000);
        // The mask matters once a byte wraps. The highest byte of the second channel starts at
        // 0x13 and is back at 0 in record 237.
        QCOMPARE(int(first.at(k).value[0]), (0x00 + k) & 0xff);
        for (int b = 0; b < 4; ++b)
            QCOMPARE(int(second.at(k).value[b]), (0x10 + b + k) & 0xff);
    }
}

void TestHssThread::refreshesWithoutData()
{
    makeChannels({4});
    QVERIFY(startProbe(QStringLiteral("records_per_read=0")));
    CHSSThread *thread = m_session->createThread();
    // The spy is attached before the thread starts, so no early refresh is missed. The test asks
    // for at least three because the refresh must repeat by itself while reads bring nothing.
    QSignalSpy refreshes(thread, &CHSSThread::hss_data_refresh);
    m_session->startThread();
    QTRY_VERIFY_WITH_TIMEOUT(refreshes.count() >= 3, 20000);
    m_session->stopSampling();
    QCOMPARE(m_table.store.recordCount(), qint64(0));
}

void TestHssThread::readErrorBreaksOnce()
{
    makeChannels({2, 2});
    // The error is due after 25 records, which is no multiple of 10, so the last good read is a
    // short one of 5 records that must be kept as well.
    QVERIFY(startProbe(QStringLiteral("records_per_read=10; read_error_after=25; read_error=-3")));
    CHSSThread *thread = m_session->createThread();
    QSignalSpy breaks(thread, &CHSSThread::hss_thread_break);
    m_session->startThread();
    QTRY_VERIFY_WITH_TIMEOUT(!m_table.readerRunning.load(), 20000);
    // Once the thread has ended, no further break signal can come from it, so a count of one is
    // final.
    QVERIFY(thread->wait(20000));
    QCOMPARE(breaks.count(), 1);
    // What was read before the error stays.
    QCOMPARE(m_table.store.recordCount(), qint64(25));
    const QStringList lines = logMessages();
    const int broke = lines.indexOf(QStringLiteral("CHSSThread::run() break, numBytesRead<0"));
    // `indexOf` gives -1 for a missing line, which this check rejects too. The end line must
    // follow directly, which shows that the loop was left at the first error.
    QVERIFY(broke > 0);
    QCOMPARE(lines.indexOf(QStringLiteral("CHSSThread::run() end")), broke + 1);
    // The test calls the session's break handling itself and then expects the link to be closed,
    // with Close as the last call the probe saw.
    m_session->breakSampling();
    QVERIFY(!m_link->isOpen());
    QCOMPARE(m_control.callLog().last(), QStringLiteral("Close"));
}

void TestHssThread::stopWaitsAndCloses()
{
    makeChannels({4, 4});
    QVERIFY(startProbe(QString()));
    m_session->createThread();
    m_session->startThread();
    QVERIFY(waitForRecords(20));
    m_session->stopSampling();
    QVERIFY(!m_table.readerRunning.load());
    QVERIFY(m_session->thread() == nullptr);
    QVERIFY(!m_link->isOpen());
    QCOMPARE(m_control.callLog().last(), QStringLiteral("Close"));
    const QStringList lines = logMessages();
    const int wait = lines.indexOf(QStringLiteral("Wait CHSSThread end"));
    QVERIFY(wait > 0);
    // The order start, wait, end shows that the stop really waited: the thread was still running
    // when the wait was logged and finished afterwards.
    QVERIFY(lines.indexOf(QStringLiteral("CHSSThread::run() start")) < wait);
    QVERIFY(lines.indexOf(QStringLiteral("CHSSThread::run() end")) > wait);
}

// Records lost between the probe and the program show as steps of more than one period in the
// time stamps: the thread counts them while it runs, the status strip shows the count, and
// the stop writes it to the log.
void TestHssThread::gapsAreCountedShownAndLogged()
{
    makeChannels({4});
    // Every 100 records the stamps skip 3 ms.
    QVERIFY(startProbe(QStringLiteral("records_per_read=20; gap_every=100; gap_length=3")));
    m_session->createThread();
    m_session->startThread();
    // With 450 records the stamps have skipped before records 100, 200, 300 and 400, which gives
    // the 4 gaps awaited next.
    QVERIFY(waitForRecords(450));
    QTRY_VERIFY_WITH_TIMEOUT(m_session->gapCount() >= 4, 20000);
    const QString status = SamplingSession::statusText(1.0, 450, m_session->gapCount());
    QVERIFY2(status.startsWith(QStringLiteral("00:00:01, 450, 丢失")), qPrintable(status));
    QCOMPARE(SamplingSession::statusText(1.0, 450, 0), QStringLiteral("00:00:01, 450"));
    m_session->stopSampling();
    // Read after the stop: the thread has ended, so the figures are final.
    const qint64 records = m_table.store.recordCount();
    // A gap counts only when the record after it has arrived, hence the minus one: 500 records
    // contain 4 gaps and 501 contain 5. At 3 ms each, 4 gaps are logged as 12 ms missing.
    const quint64 gaps = quint64((records - 1) / 100);
    const QStringList lines = logMessages();
    const QString logged = QStringLiteral("HSS time-stamp gaps: %1 (%2 ms of records missing)")
                               .arg(gaps)
                               .arg(gaps * 3);
    QVERIFY2(lines.contains(logged), qPrintable(lines.join('\n')));
    QVERIFY(lines.indexOf(logged) > lines.indexOf(QStringLiteral("Wait CHSSThread end")));
}

void TestHssThread::stopWhileIdleStillCloses()
{
    makeChannels({4});
    QVERIFY(startProbe(QString()));
    // The probe is started but no thread exists. Clearing the log here lets the check below demand
    // that Close is the only call the stop makes.
    m_control.clearCallLog();
    m_session->stopSampling();
    QVERIFY(!logMessages().contains(QStringLiteral("Wait CHSSThread end")));
    QCOMPARE(m_control.callLog(), QStringList({"Close"}));
}

void TestHssThread::stopBeforeTheFirstRead()
{
    makeChannels({4});
    QVERIFY(startProbe(QStringLiteral("log_reads=1; records_per_read=0")));
    m_session->createThread();
    // Asked to stop before its loop: it logs its start and end, and its one last read finds
    // nothing queued.
    m_table.stopRequested = true;
    m_session->startThread();
    m_session->stopSampling();
    QCOMPARE(m_control.callLog().filter(QStringLiteral("HSS_Read")).size(), 1);
    QCOMPARE(m_table.store.recordCount(), qint64(0));
    const QStringList lines = logMessages();
    QVERIFY(lines.contains(QStringLiteral("CHSSThread::run() start")));
    QVERIFY(lines.contains(QStringLiteral("CHSSThread::run() end")));
}

void TestHssThread::stopReadsWhatIsQueued_data()
{
    QTest::addColumn<int>("queued");
    QTest::addColumn<int>("reads"); // 8-byte records: one read takes at most 2048
    // The final reading goes on until a read comes back less than full. 5000 records take 2048 +
    // 2048 + 904. Exactly 2048 need a second read, because a full one can't tell that the queue is
    // empty.
    QTest::newRow("part of a buffer") << 700 << 1;
    QTest::newRow("more than a buffer") << 5000 << 3;
    QTest::newRow("exactly a buffer") << 2048 << 2;
}

// Regression: the thread left its loop at the stop request and the records the probe had
// queued since its last read (about 10 ms on the virtual target) were dropped. Here the
// stand-in holds them from its start, and the stop comes before the first read.
void TestHssThread::stopReadsWhatIsQueued()
{
    QFETCH(int, queued);
    QFETCH(int, reads);
    makeChannels({4});
    // With no new records per read, the stored count must equal the queued number exactly.
    QVERIFY(startProbe(QStringLiteral("log_reads=1; records_per_read=0; queued=%1").arg(queued)));
    m_session->createThread();
    m_table.stopRequested = true;
    m_session->startThread();
    m_session->stopSampling();
    QCOMPARE(m_table.store.recordCount(), qint64(queued));
    QCOMPARE(m_control.callLog().filter(QStringLiteral("HSS_Read")).size(), reads);
    // Whole and in order.
    const QVector<SampleRecord> samples = m_table.copySamples(0);
    QCOMPARE(samples.first().timeUs, qint64(0));
    // Stamps count from 0 in steps of 1 ms, so 700 queued records end at 699000 us.
    QCOMPARE(samples.last().timeUs, qint64(queued - 1) * 1000);
}

void TestHssThread::stopDuringASlowRead()
{
    // A read in progress is finished and decoded before the thread ends; the window's events
    // go on being handled meanwhile.
    makeChannels({4});
    QVERIFY(startProbe(QStringLiteral("read_delay_ms=150; records_per_read=5; log_reads=1")));
    m_session->createThread();
    m_session->startThread();
    // Waiting for the first logged read puts the stop request into the 150 ms that a read takes.
    QTRY_VERIFY_WITH_TIMEOUT(!m_control.callLog().filter(QStringLiteral("HSS_Read")).isEmpty(),
                             20000);
    bool eventHandled = false;
    // This timer can fire only if `stopSampling` handles events while it waits for the thread.
    QTimer::singleShot(0, [&eventHandled] { eventHandled = true; });
    m_session->stopSampling();
    QVERIFY(eventHandled);
    QVERIFY(!m_table.readerRunning.load());
    const int reads = m_control.callLog().filter(QStringLiteral("HSS_Read")).size();
    // Each read delivers 5 records, so 2 logged reads must leave 10 records. A read dropped at the
    // stop would break the equation.
    QCOMPARE(m_table.store.recordCount(), qint64(5 * reads));
}

void TestHssThread::resetOnlyWhileConnected_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("reset");
    QTest::newRow("connected") << QString() << true;
    QTest::newRow("no target") << QStringLiteral("connect_error=-1") << false;
}

void TestHssThread::resetOnlyWhileConnected()
{
    QFETCH(QString, script);
    QFETCH(bool, reset);
    makeChannels({4});
    QCOMPARE(m_control.configure(script), 0);
    QVERIFY(m_link->open(fakeSettings()).ok());
    // The result is not checked, because the row without a target uses a script with a connect
    // error. For the same reason `startProbe` is not used here.
    m_link->start(fakeSettings(), m_table);
    if (reset) {
        m_session->createThread();
        m_session->startThread();
    }
    m_control.clearCallLog();
    m_session->resetTarget();
    // The connection is queried first, and the reset follows only if there is one. Reads made by
    // the running thread don't appear, as the script leaves out `log_reads`.
    QStringList expected {QStringLiteral("IsConnected")};
    if (reset)
        expected << QStringLiteral("ResetNoHalt");
    QCOMPARE(m_control.callLog(), expected);
    // Sampling goes on after a reset.
    if (reset) {
        // Counting from the number already stored makes sure that the ten records arrive after the
        // reset. The thread is left running for `cleanup` to stop.
        const qint64 before = m_table.store.recordCount();
        QVERIFY(waitForRecords(before + 10));
        QVERIFY(m_table.readerRunning.load());
    }
}

void TestHssThread::statusTimeText_data()
{
    QTest::addColumn<double>("seconds");
    QTest::addColumn<qint64>("samples");
    QTest::addColumn<QString>("text");
    // Seconds are cut off, not rounded, so 65.9 shows as 00:01:05. Hours start again after a day,
    // which turns 86405.2 into 00:00:05, while the sample count is shown in full.
    QTest::newRow("start") << 0.0 << qint64(0) << "00:00:00, 0";
    QTest::newRow("fraction dropped") << 65.9 << qint64(65000) << "00:01:05, 65000";
    QTest::newRow("hours") << 12345.6 << qint64(12345600) << "03:25:45, 12345600";
    QTest::newRow("wraps after a day") << 86400.0 + 5.2 << qint64(7) << "00:00:05, 7";
}

// Lost records and a firmware clock more than 5 % behind real time are both shown in the strip.
void TestHssThread::statusTextTellsGapsAndClockLag_data()
{
    QTest::addColumn<quint64>("gaps");
    QTest::addColumn<int>("lag");
    QTest::addColumn<QString>("text");
    // A lag of -1 adds nothing to the text, just like 5, and 6 is the first value shown. When both
    // notes appear, the gaps come before the clock lag.
    QTest::newRow("neither") << quint64(0) << -1 << "00:00:05, 10";
    QTest::newRow("lag within the limit") << quint64(0) << 5 << "00:00:05, 10";
    QTest::newRow("lag") << quint64(0) << 6 << "00:00:05, 10, 时钟慢6%";
    QTest::newRow("gaps") << quint64(3) << 0 << "00:00:05, 10, 丢失3处";
    QTest::newRow("both") << quint64(3) << 40 << "00:00:05, 10, 丢失3处, 时钟慢40%";
}

void TestHssThread::statusTextTellsGapsAndClockLag()
{
    QFETCH(quint64, gaps);
    QFETCH(int, lag);
    QFETCH(QString, text);
    QCOMPARE(SamplingSession::statusText(5.2, 10, gaps, lag), text);
}

void TestHssThread::statusTimeText()
{
    QFETCH(double, seconds);
    QFETCH(qint64, samples);
    QFETCH(QString, text);
    QCOMPARE(SamplingSession::statusTimeText(seconds, samples), text);
    // As the status ticks count it: 123456 additions of 0.1 s.
    if (qFuzzyCompare(seconds, 12345.6)) {
        double elapsed = 0.0;
        for (int i = 0; i < 123456; ++i)
            elapsed += 0.1;
        QCOMPARE(SamplingSession::statusTimeText(elapsed, samples), text);
    }
}

void TestHssThread::targetStatus_data()
{
    QTest::addColumn<bool>("active");
    QTest::addColumn<int>("halted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("style");
    // Without active sampling the text is "Unconnected" and the style is empty, so a halted value
    // of 0 is not mistaken for a running target.
    QTest::newRow("not sampling") << false << 0 << "Unconnected"
                                  << "";
    QTest::newRow("running") << true << 0 << "Running"
                             << "background-color: rgb(0, 170, 0);";
    QTest::newRow("halted") << true << 1 << "Halted"
                            << "background-color: rgb(255, 170, 0);";
    // Negative values and values above 1 share one result: "Unknown" on red.
    QTest::newRow("error") << true << -1 << "Unknown"
                           << "background-color: rgb(255, 0, 0);";
    QTest::newRow("other") << true << 2 << "Unknown"
                           << "background-color: rgb(255, 0, 0);";
    // Taken as a signed 8-bit number: 257 is 1.
    QTest::newRow("8-bit") << true << 257 << "Halted"
                           << "background-color: rgb(255, 170, 0);";
}

void TestHssThread::targetStatus()
{
    QFETCH(bool, active);
    QFETCH(int, halted);
    QFETCH(QString, text);
    QFETCH(QString, style);
    // The state is worked out from the two arguments alone, so these rows need neither an open
    // link nor a thread.
    const SamplingSession::TargetStatus status = SamplingSession::targetStatusFor(active, halted);
    QCOMPARE(status.text, text);
    QCOMPARE(status.styleSheet, style);
}

// A QCoreApplication is enough here: the tests need an event loop for timers and waiting, but no
// windows.
QTEST_GUILESS_MAIN(TestHssThread)
#include "tst_hssthread.moc"
