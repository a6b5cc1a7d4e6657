#include "sampling/capturesummary.h"
#include "sampling/channeltable.h"
#include "sampling/stampclock.h"

#include <QtEndian>
#include <QtTest>

class TestCaptureSummary : public QObject
{
    Q_OBJECT

private slots:
    void figures();
    void emptyCapture();
};

// Time stamps 10, 11, 12, 15 (one gap), 16, then a wrap of the 32-bit stamp from 0xFFFFFFFF
// to 0 (a regular step); an int channel and a float channel; an unknown channel.
void TestCaptureSummary::figures()
{
    ChannelTable table;
    table.channels.resize(3);
    const ValueType types[3] = {TYPE_INT, TYPE_UNKNOWN, TYPE_FLOAT};
    const int sizes[3] = {4, 2, 4};
    for (int c = 0; c < 3; ++c) {
        table.channels[c].expression = QStringLiteral("v%1").arg(c);
        table.channels[c].type = types[c];
        table.channels[c].size = sizes[c];
    }
    table.recordSize = 4 + 4 + 2 + 4;
    QCOMPARE(table.beginCapture(), 3);
    // Millisecond stamps as a probe delivers them, unwrapped as the sampling thread does.
    StampClock clock;
    const quint32 stamps[] = {10, 11, 12, 15, 16, 0xFFFFFFFFu, 0};
    const qint32 ints[] = {-5, 0, 5, 10, 20, 30, -60};
    for (int k = 0; k < 7; ++k) {
        unsigned char body[10] = {};
        qToLittleEndian<qint32>(ints[k], body);
        const float f = 0.5f * float(k);
        memcpy(body + 6, &f, 4);
        table.store.appendRecord(clock.timeUs(stamps[k]), body);
    }
    const CaptureSummary summary = CaptureSummary::of(table);
    QCOMPARE(summary.records, qint64(7));
    // 12 -> 15 is one step of 3 ms; 16 -> 0xFFFFFFFF is a step back of 17 ms; the wrap to 0 is
    // 1 ms on, so the last record lies 10 ms before the first.
    QCOMPARE(summary.irregularSteps, qint64(2));
    QCOMPARE(summary.durationSeconds, -0.01);
    QCOMPARE(summary.channels.size(), 3);
    QCOMPARE(summary.channels[0].minimum, -60.0);
    QCOMPARE(summary.channels[0].maximum, 30.0);
    QCOMPARE(summary.channels[0].mean, 0.0);
    QVERIFY(!summary.channels[1].hasValues);
    QCOMPARE(summary.channels[2].maximum, 3.0);
    QCOMPARE(summary.channels[2].mean, 1.5);
    const QStringList lines = summary.lines();
    QCOMPARE(lines.at(0), QStringLiteral("records: 7"));
    QCOMPARE(lines.at(3), QStringLiteral("irregular time steps: 2"));
    QCOMPARE(lines.at(4), QStringLiteral("v0: min -60, max 30, mean 0"));
    QCOMPARE(lines.at(5), QStringLiteral("v1: no values"));
}

void TestCaptureSummary::emptyCapture()
{
    ChannelTable table;
    table.channels.resize(1);
    table.channels[0].expression = QStringLiteral("x");
    table.channels[0].type = TYPE_UINT8;
    table.channels[0].size = 1;
    table.recordSize = 5;
    table.beginCapture();
    const CaptureSummary summary = CaptureSummary::of(table);
    QCOMPARE(summary.records, qint64(0));
    QCOMPARE(summary.meanRate, 0.0);
    QCOMPARE(summary.irregularSteps, qint64(0));
    QVERIFY(!summary.channels[0].hasValues);
}

QTEST_GUILESS_MAIN(TestCaptureSummary)
#include "tst_capturesummary.moc"
