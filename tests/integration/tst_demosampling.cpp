#include "fakeprobecontrol.h"
#include "sampling/channeltable.h"
#include "sampling/checkedchannels.h"
#include "sampling/hssrecordreader.h"
#include "sampling/probelink.h"
#include "sampling/samplerecord.h"
#include "sampling/valuewriter.h"
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"
#include "treerows.h"

#include <QElapsedTimer>
#include <QStandardItem>
#include <QThread>
#include <QtTest>

class TestDemoSampling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void channelsFromTheDemoTree();
    void virtualTargetSamplesTheRunningFirmware();
    void standInThroughTheSameCodePath();

private:
    void tick(const QString &expression);
    void collect();
    // Reads records for the given host time; returns the number of reads that failed.
    int readFor(HssRecordReader &reader, const ProbeFunctions *f, int milliseconds);
    int channelIndex(const QString &expression) const;

    const QString demoElf = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
    SelectiveEditableModel model;
    // Watched variables of the demo, in the order they stand in its tree.
    // The most the virtual target said its firmware's clock fell behind real time while read.
    int maxClockLagPercent = 0;
    const QStringList watched {QStringLiteral("tickCount"), QStringLiteral("speedPid.setpoint"),
                               QStringLiteral("motor.mechanical.speedRpm"),
                               QStringLiteral("sineWave"), QStringLiteral("sawtoothCounter")};
};

void TestDemoSampling::tick(const QString &expression)
{
    QStandardItem *item = findRowByExpression(model.invisibleRootItem(), expression);
    QVERIFY2(item, qPrintable(expression));
    QVERIFY2(item->isCheckable(), qPrintable(expression));
    item->setCheckState(Qt::Checked);
}

void TestDemoSampling::initTestCase()
{
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(demoElf), SymbolLoader::Outcome::Ok);
    VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    for (const QString &expression : watched)
        tick(expression);
}

void TestDemoSampling::cleanup()
{
    channelTable().channels.clear();
}

void TestDemoSampling::collect()
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    collectCheckedChannels(&model, QModelIndex(), table.channels);
}

int TestDemoSampling::channelIndex(const QString &expression) const
{
    const QVector<SampleChannel> &channels = channelTable().channels;
    for (int i = 0; i < channels.size(); ++i) {
        if (channels[i].expression == expression)
            return i;
    }
    return -1;
}

int TestDemoSampling::readFor(HssRecordReader &reader, const ProbeFunctions *f, int milliseconds)
{
    int failures = 0;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds) {
        if (reader.readOnce(f->JLINK_HSS_Read) < 0)
            ++failures;
        if (f->TLX_GetClockLag)
            maxClockLagPercent = qMax(maxClockLagPercent, f->TLX_GetClockLag());
        QThread::msleep(1);
    }
    return failures;
}

void TestDemoSampling::channelsFromTheDemoTree()
{
    collect();
    const QVector<SampleChannel> &channels = channelTable().channels;
    QStringList got;
    for (const SampleChannel &c : channels)
        got << QStringLiteral("%1 %2 %3").arg(c.expression).arg(c.type).arg(c.size);
    got.sort();
    // tickCount is uint32, the PID and motor fields and the sine are float, the sawtooth
    // uint16.
    QCOMPARE(got,
             (QStringList {"motor.mechanical.speedRpm 7 4", "sawtoothCounter 2 2", "sineWave 7 4",
                           "speedPid.setpoint 7 4", "tickCount 3 4"}));
    for (const SampleChannel &c : channels) {
        // The demo keeps its data in the board's PSRAM.
        QVERIFY2(c.address >= 0x21000000u && c.address < 0x22000000u, qPrintable(c.expression));
    }
}

void TestDemoSampling::virtualTargetSamplesTheRunningFirmware()
{
    collect();
    ChannelTable &table = channelTable();
    ProbeLink link;
    ProbeStartSettings settings;
    settings.linkType = ProbeLibrary::LinkTypeQemu;
    settings.libraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    settings.core = QStringLiteral("Cortex-M3");
    settings.symbolFile = demoElf;
    settings.linkSpeed = 4000;
    ProbeOutcome opened = link.open(settings);
    QVERIFY2(opened.ok(), qPrintable(opened.text));
    ProbeOutcome started = link.start(settings, table);
    QVERIFY2(started.ok(), qPrintable(started.text));
    QCOMPARE(started.registeredChannels, watched.size());
    QCOMPARE(table.recordSize.load(), 4 + 4 + 4 + 4 + 4 + 2);

    const ProbeFunctions *f = link.functions();
    HssRecordReader reader(table);
    QCOMPARE(readFor(reader, f, 1200), 0);

    // Type a new set-point while sampling: the value writer turns the text into the float's
    // bits and writes them with the 32-bit write.
    const int setpoint = channelIndex(QStringLiteral("speedPid.setpoint"));
    const int speed = channelIndex(QStringLiteral("motor.mechanical.speedRpm"));
    const int writeAt = table.sampleCount(0);
    const float newSetpoint = 600.0f;
    QVERIFY(ValueWriter::connected(f));
    const SampleChannel &sp0 = table.channels[setpoint];
    QCOMPARE(sp0.type, TYPE_FLOAT);
    const ValueWriter::Outcome written =
        ValueWriter::writeText(*f, sp0.expression, sp0.address, sp0.type, QStringLiteral("600"));
    QCOMPARE(int(written.result), int(ValueWriter::Written));
    QCOMPARE(written.value.bits, quint64(0x44160000)); // 600.0f
    QCOMPARE(readFor(reader, f, 1500), 0);
    link.close();

    const int count = table.sampleCount(0);
    QVERIFY2(count > 1000, qPrintable(QString::number(count)));
    for (int i = 0; i < table.channels.size(); ++i)
        QCOMPARE(table.sampleCount(i), count); // one sample per channel per record

    // Time stamps count milliseconds: they never go back, and the records fill the span
    // they cover (one record per millisecond).
    const QVector<SampleRecord> ticks = table.copySamples(channelIndex("tickCount"));
    const qint64 span = (ticks.last().timeUs - ticks.first().timeUs) / 1000; // ms
    for (int i = 1; i < ticks.size(); ++i)
        QVERIFY(ticks[i].timeUs >= ticks[i - 1].timeUs);
    QVERIFY2(qAbs(span + 1 - count) <= count / 50,
             qPrintable(QStringLiteral("%1 records over %2 ms").arg(count).arg(span)));

    // The first records may show the RAM before the firmware's start-up code has set it up;
    // from its first tick on, the counter only increases, by about one per millisecond.
    auto u32 = [](const SampleRecord &r) { return quint32(sampleToDouble(r)); };
    int running = 0;
    while (running < ticks.size() && u32(ticks[running]) == 0)
        ++running;
    QVERIFY2(running < 100, qPrintable(QString::number(running)));
    for (int i = running + 1; i < ticks.size(); ++i)
        QVERIFY(u32(ticks[i]) >= u32(ticks[i - 1]));
    // On a busy machine QEMU waits for a processor and the firmware loses ticks; the library
    // reports how far behind it fell, and that much fewer ticks are no fault of the data path.
    const double ticksPerMs = double(u32(ticks.last()) - u32(ticks[running])) /
        (double(ticks.last().timeUs - ticks[running].timeUs) / 1000.0);
    // The library's figure is the share of whole seconds QEMU waited for a processor; in a
    // two-second capture the interrupts merged around the start's partial second have come to
    // about twice that share (0.49 ticks per ms against "at most 32 %").
    const double lowest = 0.9 - 2 * maxClockLagPercent / 100.0;
    QVERIFY2(ticksPerMs > lowest && ticksPerMs < 1.1,
             qPrintable(QStringLiteral("%1 ticks per ms, clock at most %2 % behind")
                            .arg(ticksPerMs)
                            .arg(maxClockLagPercent)));

    // The sine stays within its amplitude and moves; the sawtooth counts 0..999.
    const QVector<SampleRecord> sine = table.copySamples(channelIndex("sineWave"));
    double lo = 1e9, hi = -1e9;
    for (const SampleRecord &r : sine) {
        lo = qMin(lo, sampleToDouble(r));
        hi = qMax(hi, sampleToDouble(r));
    }
    QVERIFY(lo >= -1.01 && hi <= 1.01 && hi - lo > 1.5);
    for (const SampleRecord &r : table.copySamples(channelIndex("sawtoothCounter")))
        QVERIFY(sampleToDouble(r) >= 0 && sampleToDouble(r) < 1000);

    // The written set-point is read back, and the controller drives the speed towards it.
    const QVector<SampleRecord> sp = table.copySamples(setpoint);
    QCOMPARE(sampleToDouble(sp[running]), 1500.0);
    QCOMPARE(sampleToDouble(sp.last()), double(newSetpoint));
    const QVector<SampleRecord> rpm = table.copySamples(speed);
    const double before = qAbs(sampleToDouble(rpm[writeAt]) - newSetpoint);
    const double after = qAbs(sampleToDouble(rpm.last()) - newSetpoint);
    QVERIFY2(after < before / 2,
             qPrintable(QStringLiteral("distance to set-point %1 -> %2").arg(before).arg(after)));
}

void TestDemoSampling::standInThroughTheSameCodePath()
{
    FakeProbeControl control;
    QVERIFY(control.load());
    QCOMPARE(control.configure(QStringLiteral("records_per_read=7")), 0);
    collect();
    ChannelTable &table = channelTable();
    ProbeLink link;
    ProbeStartSettings settings;
    settings.libraryPath = FakeProbeControl::libraryPath();
    settings.core = QStringLiteral("Cortex-M0");
    QVERIFY(link.open(settings).ok());
    QVERIFY(link.start(settings, table).ok());
    HssRecordReader reader(table);
    for (int i = 0; i < 10; ++i)
        QVERIFY(reader.readOnce(link.functions()->JLINK_HSS_Read) >= 0);
    link.close();

    // The stand-in's memory: byte a of record k is (a + k) & 0xff; record k's stamp is k.
    QCOMPARE(table.sampleCount(0), 70);
    for (int c = 0; c < table.channels.size(); ++c) {
        const SampleChannel &channel = table.channels[c];
        const QVector<SampleRecord> samples = table.copySamples(c);
        for (int k = 0; k < samples.size(); ++k) {
            QCOMPARE(samples[k].timeUs, qint64(k) * 1000);
            for (int b = 0; b < channel.size; ++b)
                QCOMPARE(quint8(samples[k].value[b]), quint8((channel.address + b + k) & 0xff));
        }
    }
}

QTEST_MAIN(TestDemoSampling)
#include "tst_demosampling.moc"
