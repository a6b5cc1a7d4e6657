// Gaps in the time stamps of a sampling stream: the counter's rules, and the stand-in probe's
// stamps with gaps read through the real loader and decoder.
#include "fakeprobecontrol.h"
#include "platform.h"
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"
#include "sampling/probelink.h"
#include "sampling/stampclock.h"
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
    QTest::addColumn<quint32>("unitUs");
    QTest::addColumn<QVector<quint32>>("stamps");
    QTest::addColumn<quint64>("gaps");
    QTest::addColumn<quint64>("missingUs");

    // Millisecond stamps, as the vendor's probe and the GDB link deliver them.
    QTest::newRow("no stamps") << 1000u << 1000u << QVector<quint32>() << quint64(0) << quint64(0);
    QTest::newRow("one stamp") << 1000u << 1000u << QVector<quint32> {7} << quint64(0)
                               << quint64(0);
    QTest::newRow("1 ms, steady") << 1000u << 1000u << QVector<quint32> {0, 1, 2, 3, 4}
                                  << quint64(0) << quint64(0);
    QTest::newRow("1 ms, one gap")
        << 1000u << 1000u << QVector<quint32> {0, 1, 5, 6} << quint64(1) << quint64(3000);
    QTest::newRow("1 ms, two gaps")
        << 1000u << 1000u << QVector<quint32> {10, 12, 13, 20} << quint64(2) << quint64(7000);
    // A repeated stamp is no loss.
    QTest::newRow("1 ms, repeated stamp")
        << 1000u << 1000u << QVector<quint32> {0, 1, 1, 2} << quint64(0) << quint64(0);
    QTest::newRow("wrap of the stamp")
        << 1000u << 1000u << QVector<quint32> {0xFFFFFFFEu, 0xFFFFFFFFu, 0, 1} << quint64(0)
        << quint64(0);
    QTest::newRow("gap across the wrap")
        << 1000u << 1000u << QVector<quint32> {0xFFFFFFFEu, 2} << quint64(1) << quint64(3000);
    // Below one millisecond the stamps repeat, then step by one.
    QTest::newRow("100 us, ms stamps, steady")
        << 100u << 1000u << QVector<quint32> {0, 0, 0, 1, 1, 2} << quint64(0) << quint64(0);
    QTest::newRow("100 us, ms stamps, gap")
        << 100u << 1000u << QVector<quint32> {0, 0, 2, 2} << quint64(1) << quint64(1000);
    QTest::newRow("2 ms, steady") << 2000u << 1000u << QVector<quint32> {0, 2, 4, 6} << quint64(0)
                                  << quint64(0);
    QTest::newRow("2 ms, gap") << 2000u << 1000u << QVector<quint32> {0, 2, 6, 8} << quint64(1)
                               << quint64(2000);
    // 1.5 ms: stamps 0, 1, 3, 4, 6 (the floor of k * 1.5), steps of one and two.
    QTest::newRow("1.5 ms, steady")
        << 1500u << 1000u << QVector<quint32> {0, 1, 3, 4, 6} << quint64(0) << quint64(0);
    QTest::newRow("1.5 ms, gap") << 1500u << 1000u << QVector<quint32> {0, 1, 4} << quint64(1)
                                 << quint64(1000);
    // A stamp that goes back is a gap, but says nothing about the time missing.
    QTest::newRow("stamp goes back")
        << 1000u << 1000u << QVector<quint32> {10, 11, 3, 4} << quint64(1) << quint64(0);

    // Microsecond stamps (the virtual target): 10 kHz records are 100 us apart, and a lost
    // record shows, where millisecond stamps could not tell records 100 us apart.
    QTest::newRow("100 us, us stamps, steady")
        << 100u << 1u << QVector<quint32> {0, 100, 200, 300} << quint64(0) << quint64(0);
    QTest::newRow("100 us, us stamps, one record lost")
        << 100u << 1u << QVector<quint32> {0, 100, 300, 400} << quint64(1) << quint64(100);
    QTest::newRow("200 us, us stamps, late but present")
        << 200u << 1u << QVector<quint32> {0, 200, 450, 600} << quint64(0) << quint64(0);
    QTest::newRow("us stamps across the wrap")
        << 100u << 1u << QVector<quint32> {0xFFFFFF9Cu, 0, 100, 400} << quint64(1) << quint64(200);
    QTest::newRow("us stamps go back")
        << 100u << 1u << QVector<quint32> {500, 600, 100} << quint64(1) << quint64(0);
}

void TestTimestampGaps::counts()
{
    QFETCH(quint32, periodUs);
    QFETCH(quint32, unitUs);
    QFETCH(QVector<quint32>, stamps);
    QFETCH(quint64, gaps);
    QFETCH(quint64, missingUs);
    StampClock clock(unitUs);
    TimestampGapCounter counter(periodUs, unitUs);
    for (quint32 stamp : stamps)
        counter.add(clock.timeUs(stamp));
    QCOMPARE(counter.gaps(), gaps);
    QCOMPARE(counter.missingUs(), missingUs);
}

void TestTimestampGaps::resetForgetsEverything()
{
    TimestampGapCounter counter(1000);
    counter.add(0);
    counter.add(5000);
    QCOMPARE(counter.gaps(), quint64(1));
    counter.reset();
    QCOMPARE(counter.gaps(), quint64(0));
    QCOMPARE(counter.missingUs(), quint64(0));
    // The time before the reset is forgotten: the next one starts a new stream.
    counter.add(100000);
    counter.add(101000);
    QCOMPARE(counter.gaps(), quint64(0));
    QCOMPARE(counter.periodUs(), 1000u);
}

void TestTimestampGaps::gapsFromProbe_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("rate");
    QTest::addColumn<quint64>("gaps");
    QTest::addColumn<quint64>("missingUs");
    // 100 records are read in each row; millisecond stamps unless the row names a unit.
    QTest::newRow("no gaps") << QString() << 1000 << quint64(0) << quint64(0);
    QTest::newRow("every 30 records, one stamp")
        << QStringLiteral("gap_every=30") << 1000 << quint64(3) << quint64(3000);
    QTest::newRow("every 25 records, five stamps")
        << QStringLiteral("gap_every=25;gap_length=5") << 1000 << quint64(3) << quint64(15000);
    QTest::newRow("wrap without gaps")
        << QStringLiteral("first_timestamp=0xFFFFFFCE") << 1000 << quint64(0) << quint64(0);
    QTest::newRow("gaps across the wrap")
        << QStringLiteral("first_timestamp=0xFFFFFFF0;gap_every=20;gap_length=2") << 1000
        << quint64(4) << quint64(8000);
    // A 10 kHz link that stamps in microseconds: one lost record shows as 100 us missing.
    QTest::newRow("10 kHz, us stamps, no gaps")
        << QStringLiteral("stamp_unit_us=1;stamp_step=100") << 10000 << quint64(0) << quint64(0);
    QTest::newRow("10 kHz, us stamps, every 30 records one lost")
        << QStringLiteral("stamp_unit_us=1;stamp_step=100;gap_every=30") << 10000 << quint64(3)
        << quint64(300);
    QTest::newRow("10 kHz, us stamps across the wrap")
        << QStringLiteral("stamp_unit_us=1;stamp_step=100;first_timestamp=0xFFFFEC78") << 10000
        << quint64(0) << quint64(0);
}

void TestTimestampGaps::gapsFromProbe()
{
    QFETCH(QString, script);
    QFETCH(int, rate);
    QFETCH(quint64, gaps);
    QFETCH(quint64, missingUs);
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
    settings.samplingRate = rate;
    ProbeLink link;
    QVERIFY(link.open(settings).ok());
    QVERIFY(link.start(settings, table).ok());
    HssRecordReader reader(table);
    QCOMPARE(reader.readOnce(link.functions()->JLINK_HSS_Read), 600);
    link.close();

    const QVector<SampleRecord> samples = table.copySamples(0);
    QCOMPARE(samples.size(), 100);
    QCOMPARE(reader.gaps().gaps(), gaps);
    QCOMPARE(reader.gaps().missingUs(), missingUs);
    // The times are one period apart but where records were left out, also across the wrap.
    const qint64 periodUs = 1000000 / rate;
    qint64 steps = 0;
    for (int k = 1; k < samples.size(); ++k)
        steps += (samples.at(k).timeUs - samples.at(k - 1).timeUs) / periodUs;
    QCOMPARE(steps, qint64(samples.size() - 1) + qint64(missingUs) / periodUs);
}

QTEST_GUILESS_MAIN(TestTimestampGaps)
#include "tst_timestampgaps.moc"
