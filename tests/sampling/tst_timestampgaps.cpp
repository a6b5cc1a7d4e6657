// Gaps in the time stamps of a sampling stream: the counter's rules, and the stand-in probe's
// stamps with gaps read through the real loader and decoder.
#include "fakeprobecontrol.h"
#include "platform.h"
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"
#include "sampling/probelink.h"
#include "sampling/timestampgapcounter.h"

#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(QVector<quint32>)

class TestTimestampGaps : public QObject
{
    Q_OBJECT

private slots:
    void counts_data();
    void counts();
    void resetForgetsEverything();
    void gapsFromProbe_data();
    void gapsFromProbe();
};

void TestTimestampGaps::counts_data()
{
    QTest::addColumn<quint32>("periodUs");
    QTest::addColumn<QVector<quint32>>("stamps");
    QTest::addColumn<quint64>("gaps");
    QTest::addColumn<quint64>("missingMs");

    QTest::newRow("no stamps") << 1000u << QVector<quint32>() << quint64(0) << quint64(0);
    QTest::newRow("one stamp") << 1000u << QVector<quint32> {7} << quint64(0) << quint64(0);
    QTest::newRow("1 ms, steady") << 1000u << QVector<quint32> {0, 1, 2, 3, 4} << quint64(0)
                                  << quint64(0);
    QTest::newRow("1 ms, one gap")
        << 1000u << QVector<quint32> {0, 1, 5, 6} << quint64(1) << quint64(3);
    QTest::newRow("1 ms, two gaps")
        << 1000u << QVector<quint32> {10, 12, 13, 20} << quint64(2) << quint64(7);
    // A repeated stamp is no loss.
    QTest::newRow("1 ms, repeated stamp")
        << 1000u << QVector<quint32> {0, 1, 1, 2} << quint64(0) << quint64(0);
    QTest::newRow("wrap of the stamp")
        << 1000u << QVector<quint32> {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1} << quint64(0) << quint64(0);
    QTest::newRow("gap across the wrap")
        << 1000u << QVector<quint32> {0xFFFFFFFEu, 2} << quint64(1) << quint64(3);
    // Below one millisecond the stamps repeat, then step by one.
    QTest::newRow("100 us, steady")
        << 100u << QVector<quint32> {0, 0, 0, 1, 1, 2} << quint64(0) << quint64(0);
    QTest::newRow("100 us, gap") << 100u << QVector<quint32> {0, 0, 2, 2} << quint64(1)
                                 << quint64(1);
    QTest::newRow("2 ms, steady") << 2000u << QVector<quint32> {0, 2, 4, 6} << quint64(0)
                                  << quint64(0);
    QTest::newRow("2 ms, gap") << 2000u << QVector<quint32> {0, 2, 6, 8} << quint64(1)
                               << quint64(2);
    // 1.5 ms: stamps 0, 1, 3, 4, 6 (the floor of k * 1.5), steps of one and two.
    QTest::newRow("1.5 ms, steady")
        << 1500u << QVector<quint32> {0, 1, 3, 4, 6} << quint64(0) << quint64(0);
    QTest::newRow("1.5 ms, gap") << 1500u << QVector<quint32> {0, 1, 4} << quint64(1) << quint64(1);
    // A stamp that goes back is a gap, but says nothing about the time missing.
    QTest::newRow("stamp goes back")
        << 1000u << QVector<quint32> {10, 11, 3, 4} << quint64(1) << quint64(0);
}

void TestTimestampGaps::counts()
{
    QFETCH(quint32, periodUs);
    QFETCH(QVector<quint32>, stamps);
    QFETCH(quint64, gaps);
    QFETCH(quint64, missingMs);
    TimestampGapCounter counter(periodUs);
    for (quint32 stamp : stamps)
        counter.add(stamp);
    QCOMPARE(counter.gaps(), gaps);
    QCOMPARE(counter.missingMs(), missingMs);
}

void TestTimestampGaps::resetForgetsEverything()
{
    TimestampGapCounter counter(1000);
    counter.add(0);
    counter.add(5);
    QCOMPARE(counter.gaps(), quint64(1));
    counter.reset();
    QCOMPARE(counter.gaps(), quint64(0));
    QCOMPARE(counter.missingMs(), quint64(0));
    // The stamp before the reset is forgotten: the next one starts a new stream.
    counter.add(100);
    counter.add(101);
    QCOMPARE(counter.gaps(), quint64(0));
    QCOMPARE(counter.periodUs(), 1000u);
}

void TestTimestampGaps::gapsFromProbe_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<quint64>("gaps");
    QTest::addColumn<quint64>("missingMs");
    // 100 records are read in each row.
    QTest::newRow("no gaps") << QString() << quint64(0) << quint64(0);
    QTest::newRow("every 30 records, one stamp")
        << QStringLiteral("gap_every=30") << quint64(3) << quint64(3);
    QTest::newRow("every 25 records, five stamps")
        << QStringLiteral("gap_every=25;gap_length=5") << quint64(3) << quint64(15);
    QTest::newRow("wrap without gaps")
        << QStringLiteral("first_timestamp=0xFFFFFFCE") << quint64(0) << quint64(0);
    QTest::newRow("gaps across the wrap")
        << QStringLiteral("first_timestamp=0xFFFFFFF0;gap_every=20;gap_length=2") << quint64(4)
        << quint64(8);
}

void TestTimestampGaps::gapsFromProbe()
{
    QFETCH(QString, script);
    QFETCH(quint64, gaps);
    QFETCH(quint64, missingMs);
    QTemporaryDir dataDir;
    setDataDirectoryOverride(dataDir.path());
    const auto restore = qScopeGuard([] { setDataDirectoryOverride(QString()); });

    FakeProbeControl control;
    QVERIFY(control.load());
    QCOMPARE(control.configure(script + QStringLiteral(";records_per_read=100")), 0);
    ChannelTable table;
    SampleChannel channel;
    channel.name = QStringLiteral("c0");
    channel.type = TYPE_UINT16;
    channel.size = 2;
    channel.address = 0x20000000;
    table.channels.append(channel);
    table.recordSize = 6;
    ProbeStartSettings settings;
    settings.libraryPath = FakeProbeControl::libraryPath();
    settings.core = QStringLiteral("Cortex-M0");
    ProbeLink link;
    QVERIFY(link.open(settings).ok());
    QVERIFY(link.start(settings, table).ok());
    HssRecordReader reader(table);
    QCOMPARE(reader.readOnce(link.functions()->JLINK_HSS_Read), 600);
    link.close();

    const QVector<SampleRecord> samples = table.copySamples(0);
    QCOMPARE(samples.size(), 100);
    TimestampGapCounter counter(ProbeLink::PeriodUs);
    for (const SampleRecord &sample : samples)
        counter.add(sample.timestamp);
    QCOMPARE(counter.gaps(), gaps);
    QCOMPARE(counter.missingMs(), missingMs);
}

QTEST_GUILESS_MAIN(TestTimestampGaps)
#include "tst_timestampgaps.moc"
