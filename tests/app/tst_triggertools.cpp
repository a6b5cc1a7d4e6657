/*
 * Runs the window's trigger against a fake probe whose memory counts up with the records, so the
 * place of a trigger can be worked out and compared to the sample. A test ticks rows into the
 * variable tree, sets the tool bar through setUp, presses start and polls with waitFor until the
 * capture has got far enough. The results are then read from three places that must agree: the
 * trigger view, the plot with its graphs, and the store of the global channel table. That table
 * outlives the window, so cleanup stops sampling and empties it between tests.
 */
#include "display/csvtransfer.h"
#include "display/reducedgraph.h"
#include "display/triggerbar.h"
#include "display/triggertools.h"
#include "display/waveformplot.h"
#include "fakeprobecontrol.h"
#include "mainwindow.h"
#include "sampling/channeltable.h"
#include "scopeddatadirectory.h"
#include "symbols/variabletreebuilder.h"

#include "plotgraphs.h"
#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <qcustomplot.h>

#include <functional>

using Edge = TriggerDetector::Edge;
using Mode = TriggerView::Mode;
// Needed to use the enums as QTest data columns and in QFETCH. The macro specialises a template,
// so it has to stand at global scope.
Q_DECLARE_METATYPE(TriggerDetector::Edge)
Q_DECLARE_METATYPE(TriggerView::Mode)

namespace {

// The stand-in's byte at address a in record k is (a + k) & 0xff: an uint8_t at an address
// ending in 0x00 is a sawtooth that counts the records, 0 ... 255, 0 ...
constexpr quint32 SawAddress = 0x20000100;
// The low byte of SawAddress is 0, so the address drops out of the sum: record 255 gives 255,
// record 256 gives 0 again.
double sawValue(qint64 k)
{
    return double(k & 0xff);
}

// The first sample k >= pre where the sawtooth passes through level in the edge's direction.
qint64 firstCrossing(Edge edge, double level, qint64 pre)
{
    // Starts at 1 at least, because a crossing needs the sample before it, and not before pre, so
    // that a full pre-trigger part fits. Rising through 254.5 with pre 20 gives 255: sample 254 is
    // below the level, 255 above.
    for (qint64 k = qMax<qint64>(1, pre); k < 100000; ++k) {
        const double before = sawValue(k - 1);
        const double now = sawValue(k);
        const bool rising = before < level && now >= level;
        // The sawtooth falls only at its wrap: at k = 256 it goes from 255 to 0 and passes any
        // level from 0 up to just below 255.
        const bool falling = before > level && now <= level;
        // Each direction is ruled out only by the opposite edge, so Edge::Both accepts either
        // crossing.
        if ((edge != Edge::Falling && rising) || (edge != Edge::Rising && falling))
            return k;
    }
    // No crossing among the first 100000 samples, as with a level of 300.
    return -1;
}

// What a row expects to see.
enum class Expect { Windows, Nothing, FreeRunning, SingleStop };

} // namespace

// Stands after the unnamed namespace has closed, since the macro must be used at global scope.
Q_DECLARE_METATYPE(Expect)

// The trigger in the window against the stand-in probe: the tool bar's settings choose which
// window of the capture the plot shows while sampling runs.
class TestTriggerTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void offByDefault();
    void triggeredWindows_data();
    void triggeredWindows();
    void channelListFollowsTheTicks();
    void changedSettingsRearm();
    void turnedOffFollowsTheNewest();
    void toolTipGivesTheOffset();
    void importForgetsTheTrigger();
    void levelOnTheChannelsAxis();

private:
    void addRow(const QString &name, const QString &type, int size, quint32 address);
    // A uint32_t "other" first, then the sawtooth "saw": the trigger channel is not channel 0.
    void addSawRows();
    void setUp(Edge edge, double level, int prePercent, Mode mode);
    void start();
    // Polls done with the event loop running, for at most ms milliseconds.
    bool waitFor(const std::function<bool()> &done, int ms = 20000);
    QStandardItemModel *treeModel() const;
    QPushButton *button(const char *name) const;
    TriggerTools *tools() const { return m_window->triggerTools(); }
    TriggerBar *bar() const { return tools()->bar(); }
    WaveformPlot *plot() const { return m_window->findChild<WaveformPlot *>(); }
    // Name and type must both match an object below the bar; otherwise the result is null, which
    // callers do not check.
    template<typename T> T *control(const char *name) const
    {
        return bar()->findChild<T *>(QLatin1String(name));
    }
    QString stateText() const { return tools()->stateLabel()->text(); }
    // The plot shows exactly the trigger view's window, keys being sample indices.
    void checkShownWindow(qint64 window, qint64 pre);

    // Loaded once for the whole run and configured again before each test.
    FakeProbeControl m_control;
    ScopedDataDirectory *m_dir = nullptr;
    MainWindow *m_window = nullptr;
    // Number of samples shown at once. init gives it to the window as refreshPoints, and the
    // checks calculate with it.
    static constexpr int Window = 200;
};

void TestTriggerTools::initTestCase()
{
    QVERIFY(m_control.load());
}

void TestTriggerTools::init()
{
    m_dir = new ScopedDataDirectory;
    QVERIFY(m_dir->isValid());
    QCOMPARE(m_control.configure(QString()), 0);
    m_window = new MainWindow;
    m_window->probeLibraryPath = FakeProbeControl::libraryPath();
    // Reports an unexpected warning as a test failure with its text. QFAIL returns from the lambda
    // only, so the test function itself goes on.
    m_window->warningBoxHook = [](const QString &title, const QString &text) {
        QFAIL(qPrintable(title + QStringLiteral(": ") + text));
    };
    // Set before sampling starts, so that the shown window has the length the checks expect.
    m_window->refreshPoints = Window;
    m_window->show();
}

void TestTriggerTools::cleanup()
{
    // Several tests end with the capture still running; it has to stop before the window is
    // deleted and the channels are cleared.
    m_window->stopSampling();
    delete m_window;
    m_window = nullptr;
    // The table is global, so channels left here would reach the next test.
    channelTable().channels.clear();
    delete m_dir;
    m_dir = nullptr;
}

QStandardItemModel *TestTriggerTools::treeModel() const
{
    return qobject_cast<QStandardItemModel *>(
        m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
}

QPushButton *TestTriggerTools::button(const char *name) const
{
    return m_window->findChild<QPushButton *>(QLatin1String(name));
}

void TestTriggerTools::addRow(const QString &name, const QString &type, int size, quint32 address)
{
    auto *item = new QStandardItem(name);
    item->setData(name, VariableTreeBuilder::ExpressionRole);
    // Ticked before it enters the model, so the row arrives as a watched variable.
    item->setCheckable(true);
    item->setCheckState(Qt::Checked);
    // The model takes ownership of the cells. They are name, type, size, address and an empty one;
    // the address is padded to eight hex digits, as in "0x20000100".
    treeModel()->appendRow(
        {item, new QStandardItem(type), new QStandardItem(QString::number(size)),
         new QStandardItem(QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0'))),
         new QStandardItem()});
}

void TestTriggerTools::addSawRows()
{
    // The order fixes the channel numbers the checks use: "other" is graph 0, "saw" is graph 1.
    addRow(QStringLiteral("other"), QStringLiteral("uint32_t"), 4, 0x20000000);
    addRow(QStringLiteral("saw"), QStringLiteral("uint8_t"), 1, SawAddress);
    QCoreApplication::processEvents(); // the channel list follows the ticks once per pass
}

// Rows come first, because a channel can be chosen only once the bar lists it. The trigger is
// switched on last, with its settings complete.
void TestTriggerTools::setUp(Edge edge, double level, int prePercent, Mode mode)
{
    addSawRows();
    QCOMPARE(bar()->channels(), QStringList({QStringLiteral("other"), QStringLiteral("saw")}));
    bar()->setChannelName(QStringLiteral("saw"));
    // The enum value serves as the list index, so the entries of the edge and mode boxes must keep
    // the order of their enums.
    control<QComboBox>("triggerEdge")->setCurrentIndex(int(edge));
    control<QDoubleSpinBox>("triggerLevel")->setValue(level);
    control<QSpinBox>("triggerPre")->setValue(prePercent);
    control<QComboBox>("triggerMode")->setCurrentIndex(int(mode));
    // The action toggles: one call switches the trigger on, another one switches it off again.
    tools()->onAction()->trigger();
    QVERIFY(bar()->triggerOn());
}

void TestTriggerTools::start()
{
    button("pushButtonStart")->click();
    QVERIFY(m_window->samplingActive);
}

bool TestTriggerTools::waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QTest::qWait(5);
    // Asked once more after the loop, so a condition that became true during the last wait still
    // counts.
    return done();
}

// Checks one view in all its places. The window is half open: with pre 100, a trigger at 356 gives
// first 256 and end 456, and the key axis runs from 256 to 455.
void TestTriggerTools::checkShownWindow(qint64 window, qint64 pre)
{
    const TriggerView::View view = tools()->view()->view();
    // Guarantees that first is not negative, so the part before the trigger is complete.
    QVERIFY(view.trigger >= pre);
    QCOMPARE(view.first, view.trigger - pre);
    QCOMPARE(view.end, view.first + window);
    QCOMPARE(plot()->keyRange().lower, double(view.first));
    QCOMPARE(plot()->keyRange().upper, double(view.end - 1));
    for (int channel : {0, 1}) {
        const ReducedGraph *graph = plot()->graph(channel);
        QCOMPARE(graph->firstSample(), view.first);
        QCOMPARE(graph->endSample(), view.end);
    }
    // The graph carries the stored samples of its window, the sawtooth's own values.
    const QVector<double> values = graphValues(plot()->graph(1));
    QCOMPARE(values.size(), int(window));
    // The trigger sits pre samples into the window, so index pre of the graph must hold its value.
    QCOMPARE(values.at(int(pre)), sawValue(view.trigger));
    QCOMPARE(values.first(), sawValue(view.first));
}

void TestTriggerTools::offByDefault()
{
    addSawRows();
    QVERIFY(!bar()->triggerOn());
    QVERIFY(!tools()->stateLabel()->isVisible());
    start();
    QVERIFY(waitFor([] { return channelTable().store.recordCount() > 3 * Window; }));
    QTest::qWait(50);
    // Following the newest samples, as without a trigger.
    QVERIFY(plot()->keyRange().upper > 2 * Window);
    // 200 samples span 199 keys.
    QCOMPARE(plot()->keyRange().size(), double(Window - 1));
    // With the trigger off there is no view object, so tests ask for one only while the trigger is
    // on or after a triggered capture.
    QVERIFY(!tools()->view());
}

void TestTriggerTools::triggeredWindows_data()
{
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("prePercent");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<Expect>("expect");
    QTest::addColumn<double>("hysteresis");
    QTest::newRow("rising") << Edge::Rising << 100.0 << 50 << Mode::Normal << Expect::Windows
                            << 0.0;
    QTest::newRow("falling") << Edge::Falling << 100.0 << 50 << Mode::Normal << Expect::Windows
                             << 0.0;
    QTest::newRow("both edges") << Edge::Both << 100.0 << 50 << Mode::Normal << Expect::Windows
                                << 0.0;
    // A falling edge is found at the wrap whatever the level between the extremes; 25 % of 200
    // puts 50 samples before it.
    QTest::newRow("another level, falling, pre-trigger 25 %")
        << Edge::Falling << 200.5 << 25 << Mode::Normal << Expect::Windows << 0.0;
    // The trigger is the first sample shown.
    QTest::newRow("pre-trigger 0 %")
        << Edge::Rising << 20.5 << 0 << Mode::Normal << Expect::Windows << 0.0;
    // 100 % would be 200 samples, which leaves no room for the trigger; the expected value is
    // limited to 199, the last place in the window.
    QTest::newRow("pre-trigger 100 %")
        << Edge::Rising << 20.5 << 100 << Mode::Normal << Expect::Windows << 0.0;
    // Only the sample 255 of each period of 256 lies above 254.5.
    QTest::newRow("a single-sample spike")
        << Edge::Rising << 254.5 << 50 << Mode::Normal << Expect::Windows << 0.0;
    QTest::newRow("auto shows triggered windows")
        << Edge::Rising << 100.0 << 50 << Mode::Auto << Expect::Windows << 0.0;
    // The sawtooth ends at 255, so a level of 300 is never reached.
    QTest::newRow("no trigger: normal holds nothing")
        << Edge::Rising << 300.0 << 50 << Mode::Normal << Expect::Nothing << 0.0;
    // The samples are never negative, so a level of -1 is crossed in neither direction.
    QTest::newRow("no trigger: auto runs free")
        << Edge::Both << -1.0 << 50 << Mode::Auto << Expect::FreeRunning << 0.0;
    // The sawtooth never goes below 100 - 200: the rising edge is never armed.
    QTest::newRow("hysteresis wider than the signal")
        << Edge::Rising << 100.0 << 50 << Mode::Normal << Expect::Nothing << 200.0;
    // 100 - 60 = 40, and the sawtooth falls below that in each period, so the edge is armed again.
    QTest::newRow("hysteresis within the signal")
        << Edge::Rising << 100.0 << 50 << Mode::Normal << Expect::Windows << 60.0;
    QTest::newRow("single stops the capture")
        << Edge::Rising << 100.0 << 50 << Mode::Single << Expect::SingleStop << 0.0;
    // pre is 20 and the spike comes at sample 255, so the window kept in view is 235 to 434.
    QTest::newRow("single on a spike, pre-trigger 10 %")
        << Edge::Rising << 254.5 << 10 << Mode::Single << Expect::SingleStop << 0.0;
}

void TestTriggerTools::triggeredWindows()
{
    QFETCH(Edge, edge);
    QFETCH(double, level);
    QFETCH(int, prePercent);
    QFETCH(Mode, mode);
    QFETCH(Expect, expect);
    QFETCH(double, hysteresis);
    // Set before setUp switches the trigger on, since setUp does not touch the hysteresis.
    control<QDoubleSpinBox>("triggerHysteresis")->setValue(hysteresis);
    setUp(edge, level, prePercent, mode);
    // 25 % gives 50. The limit of Window - 1 matters for 100 %, where the trigger sample itself
    // must still fit into the window.
    const qint64 pre = qMin<qint64>(Window - 1, qRound64(prePercent / 100.0 * Window));
    start();
    QCustomPlot *customPlot = plot()->plot();

    switch (expect) {
    case Expect::Windows: {
        // Two triggered windows at least: the view went on to a later one.
        QVERIFY(waitFor([this] { return tools()->view()->triggerCount() >= 2; }));
        checkShownWindow(Window, pre);
        const qint64 t = tools()->view()->view().trigger;
        // The trigger sample is where the sawtooth passes the level in the edge's direction.
        const bool rising = sawValue(t - 1) < level && sawValue(t) >= level;
        const bool falling = sawValue(t - 1) > level && sawValue(t) <= level;
        QVERIFY2(edge == Edge::Rising        ? rising
                     : edge == Edge::Falling ? falling
                                             : rising || falling,
                 qPrintable(QStringLiteral("trigger at %1").arg(t)));
        QVERIFY(stateText().contains(QStringLiteral("已触发")));
        // The marks: the level dashed on the value axis, the trigger sample upright.
        QCPItemStraightLine *levelLine = nullptr;
        QCPItemStraightLine *positionLine = nullptr;
        // The marks carry no name here, so they are told apart by direction: equal y at both
        // points is the level, equal x the trigger position. Hidden lines are skipped.
        for (int i = 0; i < customPlot->itemCount(); ++i) {
            auto *line = qobject_cast<QCPItemStraightLine *>(customPlot->item(i));
            if (!line || !line->visible())
                continue;
            if (line->point1->coords().y() == line->point2->coords().y())
                levelLine = line;
            else if (line->point1->coords().x() == line->point2->coords().x())
                positionLine = line;
        }
        QVERIFY(levelLine && positionLine);
        QCOMPARE(levelLine->point1->coords().y(), level);
        QCOMPARE(levelLine->pen().style(), Qt::DashLine);
        QCOMPARE(levelLine->point1->valueAxis(), customPlot->yAxis);
        QCOMPARE(positionLine->point1->coords().x(), double(t));
        // The store keeps every sample all the same.
        QVERIFY(channelTable().store.recordCount() >= tools()->view()->view().end);
        break;
    }
    case Expect::Nothing:
        // More than 800 records cover three full periods of 256, enough for any crossing to have
        // come up.
        QVERIFY(waitFor([] { return channelTable().store.recordCount() > 4 * Window; }));
        QTest::qWait(50);
        QCOMPARE(tools()->view()->triggerCount(), 0);
        // In normal mode the graph stays empty until something triggers, although the store is
        // filling.
        QCOMPARE(plot()->graph(1)->sampleCount(), 0);
        QCOMPARE(stateText().trimmed(), QStringLiteral("触发：等待触发"));
        break;
    case Expect::FreeRunning: {
        QVERIFY(waitFor([] { return channelTable().store.recordCount() > 4 * Window; }));
        QVERIFY(waitFor([this] { return plot()->graph(1)->sampleCount() == Window; }));
        QCOMPARE(tools()->view()->triggerCount(), 0);
        // -1 stands for a window shown without a trigger.
        QCOMPARE(tools()->view()->view().trigger, -1LL);
        // The newest window of the capture.
        QVERIFY(plot()->graph(1)->endSample() > 3 * Window);
        QCOMPARE(plot()->keyRange().upper, double(plot()->graph(1)->endSample() - 1));
        QCOMPARE(stateText().trimmed(), QStringLiteral("触发：自由运行"));
        break;
    }
    case Expect::SingleStop: {
        // No one presses stop: the window has to end the sampling by itself once the single window
        // is complete.
        QVERIFY(waitFor([this] { return !m_window->samplingActive; }));
        QVERIFY(!button("pushButtonStop")->isEnabled());
        QVERIFY(button("pushButtonStart")->isEnabled());
        QVERIFY(!channelTable().readerRunning.load());
        QTest::qWait(20);
        QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("labelStatus"))->text(),
                 QStringLiteral("单次触发完成，采集已停止。"));
        // Worked out from the sawtooth alone, independent of the detector. For level 100 and pre
        // 100 the result is 100, and the keys in view are 0 to 199.
        const qint64 t = firstCrossing(edge, level, pre);
        QCOMPARE(tools()->view()->view().trigger, t);
        QCOMPARE(tools()->view()->triggerCount(), 1);
        // The stopped capture keeps the triggered window in view, over every sample.
        QCOMPARE(plot()->keyRange().lower, double(t - pre));
        QCOMPARE(plot()->keyRange().upper, double(t - pre + Window - 1));
        // After the stop the graph covers the whole capture, while the key range stays on the
        // triggered window; so the two are checked apart.
        QCOMPARE(plot()->graph(1)->firstSample(), 0);
        QCOMPARE(plot()->graph(1)->endSample(), channelTable().store.recordCount());
        // The capture may not end at the trigger itself: the samples after it, up to the window's
        // end, must have been stored too.
        QVERIFY(channelTable().store.recordCount() >= t - pre + Window);
        QCOMPARE(stateText().trimmed(), QStringLiteral("触发：已触发 1 次"));
        break;
    }
    }
}

void TestTriggerTools::channelListFollowsTheTicks()
{
    addSawRows();
    bar()->setChannelName(QStringLiteral("saw"));
    tools()->onAction()->trigger();
    QVERIFY(bar()->triggerOn());
    // Another channel going away changes nothing.
    treeModel()->item(0)->setCheckState(Qt::Unchecked);
    // The channel list is brought up to date by the event loop, not by the tick itself, so the
    // checks need this pass.
    QCoreApplication::processEvents();
    QCOMPARE(bar()->channels(), QStringList {QStringLiteral("saw")});
    QVERIFY(bar()->triggerOn());
    // The chosen one going away turns the trigger off and says so.
    treeModel()->item(1)->setCheckState(Qt::Unchecked);
    QCoreApplication::processEvents();
    QVERIFY(bar()->channels().isEmpty());
    QVERIFY(!bar()->triggerOn());
    // The action must follow, or the next click on it would work the wrong way round.
    QVERIFY(!tools()->onAction()->isChecked());
    QCOMPARE(m_window->findChild<QLabel *>(QStringLiteral("labelStatus"))->text(),
             QStringLiteral("触发通道 saw 已不在监视列表中，触发已关闭。"));
}

void TestTriggerTools::changedSettingsRearm()
{
    setUp(Edge::Falling, 100.0, 50, Mode::Normal);
    start();
    QVERIFY(waitFor([this] { return tools()->view()->triggerCount() >= 1; }));
    QCOMPARE(sawValue(tools()->view()->view().trigger), 0.0); // the sawtooth falls at its wrap
    // Taken before the settings change, so it is a lower bound for samples judged by the new ones.
    const qint64 armedAt = channelTable().store.recordCount();
    control<QComboBox>("triggerEdge")->setCurrentIndex(int(Edge::Rising));
    control<QDoubleSpinBox>("triggerLevel")->setValue(50.5);
    // The change must reach the running view at once, without a pass of the event loop.
    QCOMPARE(tools()->view()->settings().edge, Edge::Rising);
    QCOMPARE(tools()->view()->settings().level, 50.5);
    // Relies on the count starting again with the new settings. Were the old count kept, this
    // would pass at once and the check against armedAt would catch the old trigger.
    QVERIFY(waitFor([this] { return tools()->view()->triggerCount() >= 1; }));
    const qint64 t = tools()->view()->view().trigger;
    // The new trigger comes after the change, on the new edge and level.
    QVERIFY(t >= armedAt);
    // 50 lies below 50.5 and 51 above it, so the first sample past the level is 51.
    QCOMPARE(sawValue(t), 51.0);
    checkShownWindow(Window, Window / 2);
}

void TestTriggerTools::turnedOffFollowsTheNewest()
{
    // The level is out of reach, so the plot stays empty until the trigger is switched off.
    setUp(Edge::Rising, 300.0, 50, Mode::Normal);
    start();
    QVERIFY(waitFor([] { return channelTable().store.recordCount() > 3 * Window; }));
    QTest::qWait(50);
    QCOMPARE(plot()->graph(1)->sampleCount(), 0); // nothing triggered
    tools()->onAction()->trigger();
    QVERIFY(!tools()->stateLabel()->isVisible() || stateText().isEmpty());
    // A graph that ends beyond this count must have been drawn after the trigger went off.
    const qint64 now = channelTable().store.recordCount();
    QVERIFY(waitFor([this, now] { return plot()->graph(1)->endSample() > now; }));
    QCOMPARE(plot()->graph(1)->sampleCount(), Window);
    QCOMPARE(plot()->keyRange().upper, double(plot()->graph(1)->endSample() - 1));
}

void TestTriggerTools::toolTipGivesTheOffset()
{
    // Single mode stops the capture, so plot and trigger stand still while the tips are read.
    setUp(Edge::Rising, 100.0, 50, Mode::Single);
    start();
    QVERIFY(waitFor([this] { return !m_window->samplingActive; }));
    const qint64 t = tools()->view()->view().trigger;
    QVERIFY(t > 0);
    QCustomPlot *customPlot = plot()->plot();
    for (const qint64 offset : {qint64(12), qint64(-3), qint64(0)}) {
        // Adding 0.5 before the cut to int rounds to the nearest pixel; cutting alone could point
        // at the neighbouring sample.
        const int x = int(customPlot->xAxis->coordToPixel(double(t + offset) + 0.5));
        const int y = int(customPlot->yAxis->coordToPixel(0));
        const QString tip = plot()->showDataTip(channelTable(), x, y);
        // The stand-in's stamps count milliseconds, one per record.
        const QString sign = offset > 0 ? QStringLiteral("+") : QString();
        QVERIFY2(
            tip.endsWith(QStringLiteral("\r\n距触发 %1%2 个采样 (%1%2 ms)").arg(sign).arg(offset)),
            qPrintable(tip));
    }
}

// Regression: an imported capture kept the trigger line and tool tip offset of the triggered
// capture before it.
void TestTriggerTools::importForgetsTheTrigger()
{
    setUp(Edge::Rising, 100.0, 50, Mode::Single);
    start();
    QVERIFY(waitFor([this] { return !m_window->samplingActive; }));
    // Shows that there was a note to forget; without it the empty note after the import would
    // prove nothing.
    QVERIFY(!tools()->tipNote(10).isEmpty());

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ramp.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("n|TYPE_DOUBLE\r\n");
    // 400 lines, with values running from 0 to 49 over and over.
    for (int i = 0; i < 400; ++i)
        file.write(QByteArray::number(i) + "," + QByteArray::number(i % 50) + "\r\n");
    // Closed before the import, so that all lines are on disk when the file is read.
    file.close();
    m_window->csvTransfer()->hooks.message = [](QMessageBox::Icon, const QString &,
                                                const QString &text) { QFAIL(qPrintable(text)); };
    m_window->importCsvFile(path);
    // Exactly the imported lines: the samples of the capture before are gone from the store.
    QCOMPARE(channelTable().store.recordCount(), qint64(400));
    QVERIFY(!tools()->view());
    QVERIFY(tools()->tipNote(150).isEmpty());
    QCustomPlot *customPlot = plot()->plot();
    for (int i = 0; i < customPlot->itemCount(); ++i) {
        auto *line = qobject_cast<QCPItemStraightLine *>(customPlot->item(i));
        // Only the level line may stay (the trigger is still on); no trigger position.
        if (line && line->visible())
            QCOMPARE(line->point1->coords().y(), line->point2->coords().y());
    }
}

void TestTriggerTools::levelOnTheChannelsAxis()
{
    setUp(Edge::Rising, 100.0, 50, Mode::Normal);
    start();
    QVERIFY(waitFor([this] { return tools()->view()->triggerCount() >= 1; }));
    QCustomPlot *customPlot = plot()->plot();
    // Searches again on each call, so the checks do not depend on the same line object surviving a
    // change of axis.
    auto levelLine = [customPlot]() -> QCPItemStraightLine * {
        for (int i = 0; i < customPlot->itemCount(); ++i) {
            auto *line = qobject_cast<QCPItemStraightLine *>(customPlot->item(i));
            if (line && line->visible() && line->point1->coords().y() == line->point2->coords().y())
                return line;
        }
        return nullptr;
    };
    QVERIFY(levelLine());
    QCOMPARE(levelLine()->point1->valueAxis(), customPlot->yAxis);
    // The trigger channel moved to the right axis takes its level line along; another does not.
    plot()->setOnRightAxis(0, true);
    QCOMPARE(levelLine()->point1->valueAxis(), customPlot->yAxis);
    plot()->setOnRightAxis(1, true);
    QCOMPARE(levelLine()->point1->valueAxis(), customPlot->yAxis2);
    // Each point of a line has its own axes, so both must move; otherwise the line would be drawn
    // between two scales.
    QCOMPARE(levelLine()->point2->valueAxis(), customPlot->yAxis2);
    // The way back must work too: the line returns to the left axis with its channel.
    plot()->setOnRightAxis(1, false);
    QCOMPARE(levelLine()->point1->valueAxis(), customPlot->yAxis);
}

QTEST_MAIN(TestTriggerTools)
#include "tst_triggertools.moc"
