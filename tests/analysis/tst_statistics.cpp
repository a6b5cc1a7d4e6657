#include "analysis/backgroundworker.h"
#include "analysis/channelstatistics.h"
#include "analysis/samplerange.h"
#include "analysis/statisticscalculator.h"
#include "sampling/capturestore.h"

#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>

namespace {

const double noValue = std::numeric_limits<double>::quiet_NaN();
const double pi = 3.14159265358979323846;

using Signal = std::function<double(qint64 index)>;

// A capture of one double channel holding signal(0 .. count - 1), times step ms apart from
// firstStamp ms on (the store keeps microseconds).
void fill(CaptureStore &store, const Signal &signal, qint64 count, quint32 firstStamp, quint32 step)
{
    store.reset({TYPE_DOUBLE, TYPE_FLOAT}, {8, 4});
    for (qint64 i = 0; i < count; ++i) {
        unsigned char body[12];
        const double v = signal(i);
        const float f = float(v);
        std::memcpy(body, &v, 8);
        std::memcpy(body + 8, &f, 4);
        store.appendRecord((qint64(firstStamp) + i * qint64(step)) * 1000, body);
    }
}

} // namespace

Q_DECLARE_METATYPE(Signal)

class TestStatistics : public QObject
{
    Q_OBJECT

private slots:
    void knownSignals_data();
    void knownSignals();
    void rangesLongerThanARun_data();
    void rangesLongerThanARun();
    void everyTypeGivesItsValuesFigures_data();
    void everyTypeGivesItsValuesFigures();
    void cancelledComputationGivesNothing();
    void rangeInView_data();
    void rangeInView();
    void workerRunsNewestRequest();
};

// Each row: a signal whose figures follow from its definition, written here by hand rather
// than computed the way the program does.
void TestStatistics::knownSignals_data()
{
    QTest::addColumn<Signal>("signal");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<quint32>("firstStamp");
    QTest::addColumn<quint32>("step"); // ms
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<double>("mean");
    QTest::addColumn<double>("rms");
    QTest::addColumn<double>("stdDev");
    QTest::addColumn<double>("frequency"); // NaN: none may be given

    // 3 + 2 sin(2 pi 10 t) sampled at 1 kHz for 1 s: ten whole periods, peaks sampled exactly.
    const Signal sine = [](qint64 i) { return 3 + 2 * std::sin(2 * pi * double(i) / 100); };
    QTest::newRow("sine 10 Hz") << sine << qint64(1000) << 0u << 1u << 1.0 << 5.0 << 3.0
                                << std::sqrt(9 + 2.0) << std::sqrt(2.0) << 10.0;
    // The same samples 2 ms apart, from a time beyond 32 bits of milliseconds: 5 Hz.
    QTest::newRow("sine 5 Hz, late times")
        << sine << qint64(1000) << quint32(0xFFFFFF00u) << 2u << 1.0 << 5.0 << 3.0
        << std::sqrt(9 + 2.0) << std::sqrt(2.0) << 5.0;
    // One and a half periods: too few for a frequency.
    QTest::newRow("sine, 1.5 periods") << sine << qint64(150) << 0u << 1u << 1.0 << 5.0
                                       << 3.0 + 4 / (3 * pi) << noValue << noValue << noValue;
    // Square wave +-4, period 40 samples at 1 kHz (25 Hz), 500 samples = 12.5 periods.
    const Signal square = [](qint64 i) { return (i % 40) < 20 ? 4.0 : -4.0; };
    QTest::newRow("square 25 Hz") << square << qint64(480) << 0u << 1u << -4.0 << 4.0 << 0.0 << 4.0
                                  << 4.0 << 25.0;
    // Ramp 0 .. N - 1: mean (N - 1)/2, variance (N^2 - 1)/12, mean square (N-1)(2N-1)/6.
    const qint64 n = 1001;
    const Signal ramp = [](qint64 i) { return double(i); };
    QTest::newRow("ramp") << ramp << n << 0u << 1u << 0.0 << double(n - 1) << double(n - 1) / 2
                          << std::sqrt(double(n - 1) * double(2 * n - 1) / 6)
                          << std::sqrt(double(n * n - 1) / 12) << noValue;
    // A slow sine with a sample-to-sample ripple of 5 % of its amplitude: without hysteresis
    // every edge crosses the mean several times and the frequency comes out several times too
    // high. Hysteresis pins down that fault.
    const Signal noisy = [](qint64 i) {
        return std::sin(2 * pi * double(i) / 200) + ((i % 2) ? 0.05 : -0.05);
    };
    QTest::newRow("sine with ripple")
        << noisy << qint64(2000) << 0u << 1u << -1.05 << 1.05 << 0.0 << std::sqrt(0.5 + 0.05 * 0.05)
        << std::sqrt(0.5 + 0.05 * 0.05) << 5.0;
}

void TestStatistics::knownSignals()
{
    QFETCH(Signal, signal);
    QFETCH(qint64, count);
    QFETCH(quint32, firstStamp);
    QFETCH(quint32, step);
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(double, mean);
    QFETCH(double, rms);
    QFETCH(double, stdDev);
    QFETCH(double, frequency);

    CaptureStore store;
    fill(store, signal, count, firstStamp, step);
    // Both threads of the calculator and a single one give the same figures.
    for (int threads : {1, 2}) {
        const QVector<ChannelStatistics> all =
            StatisticsCalculator::compute(store, 0, count, threads);
        QCOMPARE(all.size(), 2);
        const ChannelStatistics &s = all[0];
        QCOMPARE(s.count, count);
        const double tolerance = 1e-3 * qMax(1.0, std::abs(maximum - minimum));
        auto near = [tolerance](double actual, double expected) {
            return std::isnan(expected) || std::abs(actual - expected) <= tolerance;
        };
        QVERIFY2(near(s.minimum, minimum), qPrintable(QString::number(s.minimum)));
        QVERIFY2(near(s.maximum, maximum), qPrintable(QString::number(s.maximum)));
        QVERIFY2(near(s.peakToPeak, maximum - minimum), qPrintable(QString::number(s.peakToPeak)));
        QVERIFY2(near(s.mean, mean), qPrintable(QString::number(s.mean)));
        QVERIFY2(near(s.rms, rms), qPrintable(QString::number(s.rms)));
        QVERIFY2(near(s.standardDeviation, stdDev),
                 qPrintable(QString::number(s.standardDeviation)));
        if (std::isnan(frequency))
            QVERIFY2(std::isnan(s.frequency), qPrintable(QString::number(s.frequency)));
        else
            QVERIFY2(std::abs(s.frequency - frequency) <= 1e-3 * frequency,
                     qPrintable(QString::number(s.frequency)));
        // The float column holds the same signal: the same figures to float precision.
        const ChannelStatistics &f = all[1];
        QVERIFY(std::abs(f.mean - s.mean) <= 1e-4 * qMax(1.0, std::abs(maximum)));
        QVERIFY(std::isnan(s.frequency) == std::isnan(f.frequency));
    }
}

// The calculator reads a channel straight from the store's chunks, or, when its stored bytes
// are wider than its type, converted in blocks of a few thousand records. Each row: a range of
// several runs, with gaps (NaN) just before each run's end where the signal crosses its mean:
// the crossing's last number before it lies in the previous run and must still bracket it.
void TestStatistics::rangesLongerThanARun_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("recordBytes");
    QTest::addColumn<qint64>("run");
    QTest::newRow("double, read as stored") << int(TYPE_DOUBLE) << 8 << CaptureStore::ChunkRecords;
    // A float followed by four bytes of padding in the record: converted in blocks.
    QTest::newRow("float in 8 bytes, converted") << int(TYPE_FLOAT) << 8 << qint64(4096);
}

void TestStatistics::rangesLongerThanARun()
{
    QFETCH(int, type);
    QFETCH(int, recordBytes);
    QFETCH(qint64, run);
    const qint64 count = 2 * run + 128 * 20; // whole periods
    // 3 + 2 sin(2 pi (i + 0.5) / 128), 7.8125 Hz: rising through the mean at 127.5, 255.5, ...,
    // run - 0.5, 2 run - 0.5, ... The last two samples of each run are gaps, so the crossings
    // at run - 0.5 and 2 run - 0.5 lie between the last number of one run and the first of
    // the next.
    auto isGap = [run](qint64 i) { return i % run == run - 1 || i % run == run - 2 || i == 7; };
    CaptureStore store;
    store.reset({ValueType(type)}, {recordBytes});
    qint64 gaps = 0;
    for (qint64 i = 0; i < count; ++i) {
        gaps += isGap(i) ? 1 : 0;
        const double v = isGap(i) ? noValue : 3 + 2 * std::sin(2 * pi * (double(i) + 0.5) / 128);
        unsigned char body[8] = {};
        if (type == TYPE_FLOAT) {
            const float f = float(v);
            std::memcpy(body, &f, 4);
        } else {
            std::memcpy(body, &v, 8);
        }
        store.appendRecord(i * 1000, body);
    }
    auto near = [](double actual, double expected, double tolerance) {
        return std::abs(actual - expected) <= tolerance;
    };
    for (int threads : {1, 2}) {
        const ChannelStatistics s = StatisticsCalculator::compute(store, 0, count, threads)[0];
        QCOMPARE(s.count, count - gaps);
        QVERIFY(near(s.minimum, 1, 2e-3));
        QVERIFY(near(s.maximum, 5, 2e-3));
        QVERIFY2(near(s.mean, 3, 2e-3), qPrintable(QString::number(s.mean, 'g', 10)));
        QVERIFY2(near(s.standardDeviation, std::sqrt(2.0), 2e-3),
                 qPrintable(QString::number(s.standardDeviation, 'g', 10)));
        QVERIFY2(near(s.frequency, 7.8125, 1e-4),
                 qPrintable(QString::number(s.frequency, 'g', 10)));
        // A range from a run's start ending just after the crossing at 2 run - 0.5: placed at
        // 2 run instead (without the number before the gaps), the frequency would be off by
        // far more than the tolerance.
        const ChannelStatistics part =
            StatisticsCalculator::compute(store, run, run + 4, threads)[0];
        QCOMPARE(part.count, run + 4 - 2);
        QVERIFY2(near(part.frequency, 7.8125, 1e-4),
                 qPrintable(QString::number(part.frequency, 'g', 10)));
    }
}

// Each row: a channel of one type beside a double channel holding the same values. Both give
// the same figures: the type's bytes are read with their width, sign and byte order.
void TestStatistics::everyTypeGivesItsValuesFigures_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("offset");
    QTest::addColumn<double>("amplitude");
    QTest::newRow("uint8") << int(TYPE_UINT8) << 127.0 << 127.0;
    QTest::newRow("int8") << int(TYPE_CHAR) << 0.0 << 127.0;
    QTest::newRow("uint16") << int(TYPE_UINT16) << 40000.0 << 25000.0;
    QTest::newRow("int16") << int(TYPE_SHORT) << -100.0 << 30000.0;
    QTest::newRow("uint32") << int(TYPE_UINT32) << 3e9 << 1e9;
    QTest::newRow("int32") << int(TYPE_INT) << -1e9 << 1e9;
    QTest::newRow("int64") << int(TYPE_INT64) << -1e15 << 1e12;
    QTest::newRow("uint64") << int(TYPE_UINT64) << 1e16 << 1e12;
    QTest::newRow("float") << int(TYPE_FLOAT) << 2.5 << 1.0;
}

void TestStatistics::everyTypeGivesItsValuesFigures()
{
    QFETCH(int, type);
    QFETCH(double, offset);
    QFETCH(double, amplitude);
    const int bytes = valueTypeByteCount(type);
    CaptureStore store;
    store.reset({ValueType(type), TYPE_DOUBLE}, {bytes, 8});
    const qint64 count = 10000 + 5; // not a multiple of the eight samples summed at a time
    for (qint64 i = 0; i < count; ++i) {
        // A sine of period 100 samples, rounded to integers for the integer types.
        double v = offset + amplitude * std::sin(2 * pi * double(i) / 100);
        unsigned char body[16] = {};
        switch (type) {
        case TYPE_UINT8:
            v = std::round(v);
            body[0] = quint8(v);
            break;
        case TYPE_CHAR:
            v = std::round(v);
            body[0] = quint8(qint8(v));
            break;
        case TYPE_UINT16:
        case TYPE_SHORT: {
            v = std::round(v);
            const quint16 u = type == TYPE_SHORT ? quint16(qint16(v)) : quint16(v);
            qToLittleEndian(u, body);
            break;
        }
        case TYPE_UINT32:
        case TYPE_INT: {
            v = std::round(v);
            const quint32 u = type == TYPE_INT ? quint32(qint32(v)) : quint32(v);
            qToLittleEndian(u, body);
            break;
        }
        case TYPE_INT64:
        case TYPE_UINT64: {
            v = std::round(v);
            const quint64 u = type == TYPE_INT64 ? quint64(qint64(v)) : quint64(v);
            qToLittleEndian(u, body);
            break;
        }
        default: {
            const float f = float(v);
            v = double(f);
            std::memcpy(body, &f, 4);
            break;
        }
        }
        std::memcpy(body + bytes, &v, 8);
        store.appendRecord(i * 1000, body);
    }
    const QVector<ChannelStatistics> all = StatisticsCalculator::compute(store, 0, count, 2);
    const ChannelStatistics &typed = all[0];
    const ChannelStatistics &reference = all[1];
    QCOMPARE(typed.count, count);
    QCOMPARE(typed.minimum, reference.minimum);
    QCOMPARE(typed.maximum, reference.maximum);
    auto same = [](double a, double b) { return std::abs(a - b) <= 1e-9 * qMax(1.0, std::abs(b)); };
    QVERIFY2(
        same(typed.mean, reference.mean),
        qPrintable(QString("%1 %2").arg(typed.mean, 0, 'g', 17).arg(reference.mean, 0, 'g', 17)));
    QVERIFY(same(typed.standardDeviation, reference.standardDeviation));
    QVERIFY(same(typed.rms, reference.rms));
    QVERIFY(same(typed.frequency, reference.frequency));
    QVERIFY2(std::abs(reference.frequency - 10) < 1e-2,
             qPrintable(QString::number(reference.frequency)));
}

void TestStatistics::cancelledComputationGivesNothing()
{
    CaptureStore store;
    fill(
        store, [](qint64 i) { return double(i); }, 100, 0, 1);
    std::atomic<bool> cancelled {true};
    QVERIFY(StatisticsCalculator::compute(store, 0, 100, 2, &cancelled).isEmpty());
    // A range inside the capture: only its records count.
    const QVector<ChannelStatistics> part = StatisticsCalculator::compute(store, 10, 20, 2);
    QCOMPARE(part[0].count, qint64(20));
    QCOMPARE(part[0].minimum, 10.0);
    QCOMPARE(part[0].maximum, 29.0);
}

// Each row: a key axis range over a capture of 100 samples and the samples it shows.
void TestStatistics::rangeInView_data()
{
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("count");
    QTest::newRow("whole") << -0.5 << 99.5 << qint64(0) << qint64(100);
    QTest::newRow("inner") << 10.2 << 20.0 << qint64(11) << qint64(10);
    QTest::newRow("beyond both ends") << -1e30 << 1e30 << qint64(0) << qint64(100);
    QTest::newRow("between two samples") << 10.2 << 10.8 << qint64(0) << qint64(0);
    QTest::newRow("after the end") << 150.0 << 200.0 << qint64(0) << qint64(0);
}

void TestStatistics::rangeInView()
{
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(qint64, first);
    QFETCH(qint64, count);
    const SampleRange range = SampleRange::inView(lower, upper, 100);
    QCOMPARE(range.count, count);
    if (count > 0)
        QCOMPARE(range.first, first);
    // Cursors in either order take both their samples.
    const SampleRange cursors = SampleRange::between(70, 30, 100);
    QCOMPARE(cursors.first, qint64(30));
    QCOMPARE(cursors.count, qint64(41));
}

// A request made while one runs waits; a newer one replaces it, and the completions come on
// the worker's own thread.
void TestStatistics::workerRunsNewestRequest()
{
    BackgroundWorker worker;
    std::atomic<bool> release {false};
    QVector<int> done;
    worker.submit(
        [&release](const std::atomic<bool> &) {
            while (!release)
                std::this_thread::yield();
        },
        [&done] { done << 1; });
    QVERIFY(worker.isBusy());
    for (int i = 2; i <= 3; ++i) {
        worker.submit([](const std::atomic<bool> &) {},
                      [&done, i] {
                          QCOMPARE(QThread::currentThread(), qApp->thread());
                          done << i;
                      });
    }
    release = true;
    QTRY_COMPARE(done, (QVector<int> {1, 3}));
    QTRY_VERIFY(!worker.isBusy());

    // A cancelled work ends early and its completion never comes.
    bool called = false;
    worker.submit(
        [](const std::atomic<bool> &cancelled) {
            while (!cancelled)
                std::this_thread::yield();
        },
        [&called] { called = true; });
    worker.cancelAndWait();
    QVERIFY(!worker.isBusy());
    QTest::qWait(50);
    QVERIFY(!called);
}

QTEST_GUILESS_MAIN(TestStatistics)
#include "tst_statistics.moc"
