/*
 * Drives trigger logic with made-up streams in three layers: a detector that tells which samples
 * fire, a window that takes one firing index and says which records to keep, and a live view that
 * polls a store and holds the window to show. Expected positions are record indices counted from
 * the start of the stream, ranges are half-open [first, end), and a trigger of -1 means none.
 * Detector and view carry state from call to call, so samples go in by order and each case starts
 * with new objects. How the stream is cut into portions must not change the result, which two
 * tests check by repeating it with several portion sizes.
 */
#include "analysis/triggerdetector.h"
#include "analysis/triggerview.h"
#include "analysis/triggerwindow.h"
#include "sampling/capturestore.h"

#include <QtTest>

#include <cmath>
#include <limits>

using Edge = TriggerDetector::Edge;
// Lets addColumn and QFETCH carry the enum in a QVariant. The macro has to stand at global scope
// and before the first use of the type as a column.
Q_DECLARE_METATYPE(TriggerDetector::Edge)
Q_DECLARE_METATYPE(TriggerView::Mode)

namespace {

// A stream of n samples that is low (0) except in the given [from, to) runs, where it is 5.
QVector<int> pulses(int n, const QVector<QPair<int, int>> &high)
{
    QVector<int> values(n, 0);
    // A run may reach past n, where it is cut off, but must not start below 0. Overlapping runs
    // just write 5 twice, and a run with from equal to to writes nothing.
    for (const auto &run : high)
        for (int i = run.first; i < run.second && i < n; ++i)
            values[i] = 5;
    return values;
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot named x_data first to fill
// the table for x. A new test must therefore be a private slot, and its rows must keep that
// suffix, or they are never used.
class TestTrigger : public QObject
{
    Q_OBJECT

private slots:
    void detects_data();
    void detects();
    void runsMatchSingleSamples_data();
    void runsMatchSingleSamples();
    void window_data();
    void window();
    void waitKeepsOnlyPreRecords();
    void liveView_data();
    void liveView();
    void armedLater_data();
    void armedLater();
};

// Each row: a stream, the trigger settings and the indices of every sample that fires.
void TestTrigger::detects_data()
{
    QTest::addColumn<QVector<double>>("values");
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<QVector<qint64>>("fires");

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVector<double> ramp = {0, 1, 2, 3, 4, 5, 4, 3, 2, 1, 0};
    // The index reported is the first sample on the far side, not the last one before the level:
    // ramp goes from 2 at index 2 to 3 at index 3, so 3 is expected.
    QTest::newRow("rising through 2.5")
        << ramp << Edge::Rising << 2.5 << 0.0 << QVector<qint64> {3};
    QTest::newRow("falling through 2.5")
        << ramp << Edge::Falling << 2.5 << 0.0 << QVector<qint64> {8};
    QTest::newRow("both through 2.5") << ramp << Edge::Both << 2.5 << 0.0 << QVector<qint64> {3, 8};
    QTest::newRow("rising: a sample at the level fires")
        << ramp << Edge::Rising << 3.0 << 0.0 << QVector<qint64> {3};
    QTest::newRow("falling: a sample at the level fires")
        << ramp << Edge::Falling << 3.0 << 0.0 << QVector<qint64> {7};
    QTest::newRow("negative level") << QVector<double> {-5, -3, -1, -3, -5} << Edge::Rising << -2.0
                                    << 0.0 << QVector<qint64> {2};
    QTest::newRow("level never reached") << ramp << Edge::Both << 5.5 << 0.0 << QVector<qint64> {};
    // A rising edge needs a sample below the level first. Here the lowest value is 7 against a
    // level of 5, so the detector is never armed.
    QTest::newRow("signal always above")
        << QVector<double> {7, 8, 9, 8, 7} << Edge::Rising << 5.0 << 0.0 << QVector<qint64> {};
    // A spike of one sample between two samples below the level fires: every sample counts.
    QTest::newRow("one-sample spike")
        << QVector<double> {0, 0, 0, 9, 0, 0} << Edge::Rising << 5.0 << 0.0 << QVector<qint64> {3};
    QTest::newRow("one-sample dip, falling")
        << QVector<double> {9, 9, 0, 9} << Edge::Falling << 5.0 << 0.0 << QVector<qint64> {2};
    QTest::newRow("one-sample spike, both")
        << QVector<double> {0, 9, 0} << Edge::Both << 5.0 << 0.0 << QVector<qint64> {1, 2};
    // The first sample never fires: nothing was seen on the other side of the level before it.
    QTest::newRow("first sample above the level")
        << QVector<double> {9, 0, 9} << Edge::Rising << 5.0 << 0.0 << QVector<qint64> {2};
    QTest::newRow("first sample below the level, falling")
        << QVector<double> {0, 9, 0} << Edge::Falling << 5.0 << 0.0 << QVector<qint64> {2};
    QTest::newRow("second sample fires")
        << QVector<double> {0, 9} << Edge::Rising << 5.0 << 0.0 << QVector<qint64> {1};
    // Noise around the level: without hysteresis every crossing fires, with it only the first.
    const QVector<double> noisy = {0, 5.1, 4.9, 5.1, 4.9, 5.1, 0, 5.2};
    QTest::newRow("noise, no hysteresis")
        << noisy << Edge::Rising << 5.0 << 0.0 << QVector<qint64> {1, 3, 5, 7};
    // Traced: 0 arms, 5.1 at index 1 fires, and the 4.9 samples lie too close to 5.0 to arm again.
    // Only the 0 at index 6 leaves the band, so 5.2 at index 7 fires.
    QTest::newRow("noise, hysteresis 0.5")
        << noisy << Edge::Rising << 5.0 << 0.5 << QVector<qint64> {1, 7};
    QTest::newRow("noise, hysteresis 0.5, falling")
        << QVector<double> {9, 4.9, 5.1, 4.9, 5.1, 4.9, 9, 4.8} << Edge::Falling << 5.0 << 0.5
        << QVector<qint64> {1, 7};
    // A signal that starts inside the band arms only once it has left it.
    QTest::newRow("start inside the band") << QVector<double> {4.8, 5.0, 4.0, 5.0} << Edge::Rising
                                           << 5.0 << 0.5 << QVector<qint64> {3};
    // A NaN neither fires nor disarms: the 0 at index 0 still counts as the low side when 9
    // arrives at index 2, although a NaN stands between them.
    QTest::newRow("not a number changes nothing")
        << QVector<double> {0, nan, 9, nan, 0, nan, 9} << Edge::Rising << 5.0 << 0.0
        << QVector<qint64> {2, 6};
}

void TestTrigger::detects()
{
    QFETCH(QVector<double>, values);
    QFETCH(Edge, edge);
    QFETCH(double, level);
    QFETCH(double, hysteresis);
    QFETCH(QVector<qint64>, fires);
    TriggerDetector detector(edge, level, hysteresis);
    QVector<qint64> fired;
    for (int i = 0; i < values.size(); ++i) {
        if (detector.feed(values.at(i)))
            fired << i;
    }
    QCOMPARE(fired, fires);
    // The position counts each sample fed, including those that do not fire and NaN values.
    QCOMPARE(detector.position(), qint64(values.size()));
}

// Runs of any length find the same samples as one sample at a time, each offset relative to
// the run, and looking stops at the sample that fires.
void TestTrigger::runsMatchSingleSamples_data()
{
    QTest::addColumn<int>("run");
    QTest::newRow("1") << 1;
    QTest::newRow("3") << 3;
    QTest::newRow("7") << 7;
    QTest::newRow("all") << 1000;
}

void TestTrigger::runsMatchSingleSamples()
{
    QFETCH(int, run);
    QVector<double> values;
    // A sine with a period of about 21 samples crosses the level many times in both directions,
    // and the spike of 3 every 37 samples, from index 5 on, adds jumps at other phases. Hits
    // therefore fall at varied places within the runs.
    for (int i = 0; i < 200; ++i)
        values << std::sin(i * 0.3) + ((i % 37) == 5 ? 3 : 0);
    TriggerDetector single(Edge::Both, 0.5, 0.1);
    QVector<qint64> expected;
    for (int i = 0; i < values.size(); ++i) {
        if (single.feed(values.at(i)))
            expected << i;
    }
    // Guards the test itself: with few or no hits expected, the comparison at the end would prove
    // little.
    QVERIFY(expected.size() > 5);

    TriggerDetector detector(Edge::Both, 0.5, 0.1);
    QVector<qint64> fired;
    qint64 at = 0;
    while (at < values.size()) {
        const qint64 count = qMin<qint64>(run, values.size() - at);
        // A negative result means the whole run was used without a hit. Otherwise the detector has
        // used only the samples up to and including the hit, so the rest must be fed again. With
        // run 7 the first hit is sample 2 (sin 0.6 is about 0.56): at becomes 3 and the next run
        // covers samples 3 to 9.
        const qint64 offset = detector.feed(values.constData() + at, count);
        QVERIFY(offset < count);
        if (offset < 0) {
            at += count;
        } else {
            fired << at + offset;
            at += offset + 1;
        }
        QCOMPARE(detector.position(), at);
    }
    QCOMPARE(fired, expected);
}

// Which triggers a window takes and which records it writes.
void TestTrigger::window_data()
{
    QTest::addColumn<qint64>("pre");
    QTest::addColumn<qint64>("samples");
    QTest::addColumn<QVector<qint64>>("offers");
    QTest::addColumn<qint64>("trigger"); // -1: none taken
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("end");

    // The values are wrapped in qint64 because Qt Test checks the type of each value against its
    // column and aborts on a plain int. The range follows from the trigger: 50 - 10 = 40 is the
    // first record and 50 + 5 = 55 the end, so samples includes the trigger record.
    QTest::newRow("trigger after the pre records")
        << qint64(10) << qint64(5) << QVector<qint64> {50} << qint64(50) << qint64(40)
        << qint64(55);
    QTest::newRow("trigger with exactly pre records before it")
        << qint64(10) << qint64(5) << QVector<qint64> {10} << qint64(10) << qint64(0) << qint64(15);
    // Too early: the window would hold fewer than pre records before the trigger.
    QTest::newRow("too early, then taken") << qint64(10) << qint64(5) << QVector<qint64> {3, 9, 12}
                                           << qint64(12) << qint64(2) << qint64(17);
    QTest::newRow("only too early") << qint64(10) << qint64(5) << QVector<qint64> {0, 9}
                                    << qint64(-1) << qint64(0) << qint64(0);
    QTest::newRow("no pre records: record 0 is taken")
        << qint64(0) << qint64(1) << QVector<qint64> {0} << qint64(0) << qint64(0) << qint64(1);
    // Index 6 has enough records before it and lies inside the window 2 to 7, but a window takes
    // one trigger only, so 4 stays.
    QTest::newRow("later triggers are refused")
        << qint64(2) << qint64(3) << QVector<qint64> {4, 6} << qint64(4) << qint64(2) << qint64(7);
}

void TestTrigger::window()
{
    QFETCH(qint64, pre);
    QFETCH(qint64, samples);
    QFETCH(QVector<qint64>, offers);
    QFETCH(qint64, trigger);
    QFETCH(qint64, first);
    QFETCH(qint64, end);
    TriggerWindow window(pre, samples);
    for (qint64 index : offers)
        window.offer(index);
    QCOMPARE(window.triggered(), trigger >= 0);
    // Without a trigger there is no range to compare; first and end in such a row are only
    // fillers.
    if (trigger < 0)
        return;
    QCOMPARE(window.triggerIndex(), trigger);
    QCOMPARE(window.first(), first);
    QCOMPARE(window.end(), end);
    QCOMPARE(window.end() - window.first(), pre + samples);
    // Once triggered, the record to keep from stays at first however many more arrive; moving on
    // would drop records of the window before they are written.
    QCOMPARE(window.keepFrom(end + 100), first);
    // The argument is the number of records that have arrived, so the last record, end - 1, is
    // there only once the count equals end.
    QVERIFY(!window.complete(end - 1));
    QVERIFY(window.complete(end));
}

// Before the trigger only the newest pre records are needed, however many have arrived.
void TestTrigger::waitKeepsOnlyPreRecords()
{
    TriggerWindow window(100, 10);
    QCOMPARE(window.keepFrom(0), qint64(0));
    QCOMPARE(window.keepFrom(60), qint64(0));
    QCOMPARE(window.keepFrom(100), qint64(0));
    // Waiting, the window needs the newest 100 records: 1000000 - 100 = 999900. With 100 or fewer
    // arrived the result stays at 0 instead of going negative.
    QCOMPARE(window.keepFrom(1000000), qint64(999900));
    QVERIFY(!window.complete(1000000));
}

// The live view's trigger on a two-channel capture (the trigger watches channel 1; channel 0
// counts): window 10 samples. Each row gives the stream, the settings and the view held at the
// end, whether a single capture is finished, and how many triggered windows were shown.
void TestTrigger::liveView_data()
{
    QTest::addColumn<QVector<int>>("values");
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<double>("hysteresis");
    QTest::addColumn<double>("preShare");
    QTest::addColumn<TriggerView::Mode>("mode");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<qint64>("trigger");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<qint64>("count");
    using M = TriggerView::Mode;
    const QVector<int> step = pulses(40, {{20, 40}});
    const QVector<int> threeEdges = pulses(70, {{10, 30}, {50, 70}});
    const QVector<int> flat = pulses(40, {});
    QVector<int> noisy = pulses(51, {{20, 21}});
    for (int i = 21; i < 51; ++i)
        noisy[i] = (i - 21) % 2 == 0 ? 2 : 3; // around the level 2.5, inside a band of 1
    // A share of 0.3 puts 3 of the 10 samples before the trigger: the edge at 20 gives 20 - 3 = 17
    // to 27. The LL suffix makes the literals match the qint64 columns.
    QTest::newRow("rising, normal")
        << step << Edge::Rising << 0.0 << 0.3 << M::Normal << 17LL << 27LL << 20LL << false << 1LL;
    QTest::newRow("falling") << pulses(40, {{0, 20}}) << Edge::Falling << 0.0 << 0.3 << M::Normal
                             << 17LL << 27LL << 20LL << false << 1LL;
    QTest::newRow("both edges: the newest window is held")
        << threeEdges << Edge::Both << 0.0 << 0.3 << M::Normal << 47LL << 57LL << 50LL << false
        << 3LL;
    QTest::newRow("a spike of one sample") << pulses(40, {{25, 26}}) << Edge::Rising << 0.0 << 0.3
                                           << M::Normal << 22LL << 32LL << 25LL << false << 1LL;
    QTest::newRow("a trigger without pre samples before it is not taken")
        << pulses(40, {{1, 40}}) << Edge::Rising << 0.0 << 0.3 << M::Normal << 0LL << 0LL << -1LL
        << false << 0LL;
    // The edge at 35 would need samples up to 42, but the stream ends at 40. A window is shown and
    // counted only when full.
    QTest::newRow("window still filling") << pulses(40, {{35, 40}}) << Edge::Rising << 0.0 << 0.3
                                          << M::Normal << 0LL << 0LL << -1LL << false << 0LL;
    QTest::newRow("no trigger, normal waits")
        << flat << Edge::Rising << 0.0 << 0.3 << M::Normal << 0LL << 0LL << -1LL << false << 0LL;
    QTest::newRow("no trigger, auto runs free")
        << flat << Edge::Rising << 0.0 << 0.3 << M::Auto << 30LL << 40LL << -1LL << false << 0LL;
    QTest::newRow("auto shows a trigger that comes")
        << step << Edge::Rising << 0.0 << 0.3 << M::Auto << 17LL << 27LL << 20LL << false << 1LL;
    // The window of the trigger at 10 ends at 17 and the stream goes on to 60, so the view has
    // moved to the newest 10 samples. The count stays 1, as free-running views are not counted. In
    // the row before, only 13 samples follow the window, which is still held.
    QTest::newRow("auto runs free two windows after the last trigger")
        << pulses(60, {{10, 60}}) << Edge::Rising << 0.0 << 0.3 << M::Auto << 50LL << 60LL << -1LL
        << false << 1LL;
    QTest::newRow("single ends after one window")
        << threeEdges << Edge::Both << 0.0 << 0.3 << M::Single << 7LL << 17LL << 10LL << true
        << 1LL;
    QTest::newRow("single without trigger goes on")
        << flat << Edge::Rising << 0.0 << 0.3 << M::Single << 0LL << 0LL << -1LL << false << 0LL;
    QTest::newRow("pre-trigger 0 %")
        << step << Edge::Rising << 0.0 << 0.0 << M::Normal << 20LL << 30LL << 20LL << false << 1LL;
    // The trigger sample itself needs a place in the window, so at most 9 samples can precede it:
    // 20 - 9 = 11, end 21.
    QTest::newRow("pre-trigger 100 %: the last sample of the window")
        << step << Edge::Rising << 0.0 << 1.0 << M::Normal << 11LL << 21LL << 20LL << false << 1LL;
    // From 22 on, each even index rises through 2.5, yet edges inside a window being filled are
    // passed over. The trigger at 20 fills up to 27, then 28, 36 and 44 are taken, ending at 35,
    // 43 and 51. Windows may overlap in their pre-trigger part.
    QTest::newRow("noise without hysteresis retriggers")
        << noisy << Edge::Rising << 0.0 << 0.3 << M::Normal << 41LL << 51LL << 44LL << false << 4LL;
    QTest::newRow("hysteresis keeps noise from retriggering")
        << noisy << Edge::Rising << 1.0 << 0.3 << M::Normal << 17LL << 27LL << 20LL << false << 1LL;
}

void TestTrigger::liveView()
{
    QFETCH(QVector<int>, values);
    QFETCH(Edge, edge);
    QFETCH(double, hysteresis);
    QFETCH(double, preShare);
    QFETCH(TriggerView::Mode, mode);
    QFETCH(qint64, first);
    QFETCH(qint64, end);
    QFETCH(qint64, trigger);
    QFETCH(bool, finished);
    QFETCH(qint64, count);
    TriggerView::Settings settings;
    settings.channel = 1;
    settings.edge = edge;
    settings.level = 2.5;
    settings.hysteresis = hysteresis;
    settings.preShare = preShare;
    settings.mode = mode;
    // Samples arriving one by one, a few at a time, or all before the first look: the same
    // view.
    for (const int perPoll : {1, 7, 1000}) {
        CaptureStore store;
        store.reset({TYPE_INT, TYPE_INT}, {4, 4});
        TriggerView view(settings, 10);
        for (int i = 0; i < values.size(); ++i) {
            // One record is two 4-byte integers in the order given to reset. The counter in
            // channel 0 rises steadily, so watching the wrong channel would give other triggers.
            const qint32 body[2] = {i, values.at(i)};
            store.appendRecord(quint32(i), reinterpret_cast<const unsigned char *>(body));
            if ((i + 1) % perPoll == 0)
                view.poll(store);
        }
        // Picks up what the loop left over: with 7 per look, 40 samples leave 5 unseen, and with
        // 1000 this is the only look. With 1 per look nothing is new, and the view must stay as it
        // was.
        view.poll(store);
        const QByteArray at = "samples per look: " + QByteArray::number(perPoll);
        QVERIFY2(view.view().first == first && view.view().end == end &&
                     view.view().trigger == trigger,
                 at + QByteArray(" view ") + QByteArray::number(view.view().first) + " " +
                     QByteArray::number(view.view().end) + " " +
                     QByteArray::number(view.view().trigger));
        QVERIFY2(view.finished() == finished, at);
        QVERIFY2(view.triggerCount() == count, at);
    }
}

void TestTrigger::armedLater_data()
{
    QTest::addColumn<QVector<int>>("values");
    QTest::addColumn<TriggerView::Mode>("mode");
    QTest::addColumn<qint64>("armedFrom");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("end");
    QTest::addColumn<qint64>("trigger");
    QTest::addColumn<qint64>("count");
    using M = TriggerView::Mode;
    const QVector<int> twoEdges = pulses(70, {{10, 30}, {50, 70}});
    QTest::newRow("an edge before the arming point is not taken")
        << twoEdges << M::Normal << 30LL << 47LL << 57LL << 50LL << 1LL;
    // Sample 12 is already high, which is no edge. The signal has to fall at 30 before the rise at
    // 50 can fire.
    QTest::newRow("armed on a high signal: the next rising edge")
        << twoEdges << M::Normal << 12LL << 47LL << 57LL << 50LL << 1LL;
    // Arming limits where a trigger may lie, not which samples are shown: the edge at 21 is after
    // 20, while its window starts at 21 - 3 = 18.
    QTest::newRow("the pre-trigger part reaches back before the arming point")
        << pulses(40, {{21, 40}}) << M::Normal << 20LL << 18LL << 28LL << 21LL << 1LL;
    // 40 samples follow the arming point at 30, more than two windows of 10, so the newest 10 are
    // shown. Armed at 55, as in the next row, only 15 follow and the view stays empty.
    QTest::newRow("auto counts its two windows from the arming point")
        << pulses(70, {}) << M::Auto << 30LL << 60LL << 70LL << -1LL << 0LL;
    QTest::newRow("auto within two windows of the arming point waits")
        << pulses(70, {}) << M::Auto << 55LL << 0LL << 0LL << -1LL << 0LL;
}

// Re-arming while sampling runs must not show an edge that came before it.
void TestTrigger::armedLater()
{
    QFETCH(QVector<int>, values);
    QFETCH(TriggerView::Mode, mode);
    QFETCH(qint64, armedFrom);
    QFETCH(qint64, first);
    QFETCH(qint64, end);
    QFETCH(qint64, trigger);
    QFETCH(qint64, count);
    TriggerView::Settings settings;
    // Channel, edge and hysteresis keep their defaults. The rows rely on these watching the single
    // channel for rising edges only: the fall at 30 is not expected to trigger.
    settings.level = 2.5;
    settings.preShare = 0.3;
    settings.mode = mode;
    CaptureStore store;
    store.reset({TYPE_INT}, {4});
    for (int i = 0; i < values.size(); ++i) {
        const qint32 value = values.at(i);
        store.appendRecord(quint32(i), reinterpret_cast<const unsigned char *>(&value));
    }
    // The store is already full when the view is made, so old edges are there to be found and only
    // armedFrom keeps the view from taking them.
    TriggerView view(settings, 10, armedFrom);
    view.poll(store);
    QCOMPARE(view.view().first, first);
    QCOMPARE(view.view().end, end);
    QCOMPARE(view.view().trigger, trigger);
    QCOMPARE(view.triggerCount(), count);
}

// No window is opened, so a core application without a display is enough. The class is defined in
// a .cpp file, which is why its moc output has to be included after it.
QTEST_GUILESS_MAIN(TestTrigger)
#include "tst_trigger.moc"
