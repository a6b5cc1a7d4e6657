/*
 * Runs the analysis docks of a real main window against a capture with known contents and checks
 * the texts, curves and files they produce. A fresh window is built for each test over the shared
 * channel table, which is filled with a ramp and a sine whose figures can be worked out by hand.
 * Tests open a dock through its toggle action, set the plot's key range or the cursors, then force
 * an update or wait for a background result before reading the tables. Key coordinates are sample
 * indices, so a view range translates directly into the samples expected.
 */
#include "../app/scopeddatadirectory.h"
#include "analysis/analysispanel.h"
#include "analysis/analysistools.h"
#include "analysis/copyabletable.h"
#include "analysis/frequencyview.h"
#include "analysis/plotcursors.h"
#include "analysis/xyview.h"
#include "mainwindow.h"
#include "sampling/channeltable.h"

#include <qcustomplot.h>

#include <QAction>
#include <QClipboard>
#include <QDockWidget>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

const double pi = 3.14159265358979323846;
// Ten whole periods of the sine, so its mean, deviation and frequency come out without a partial
// period disturbing them.
const qint64 records = 1000;

// Channel "ramp" holds its sample index, channel "sine" 3 + 2 sin(2 pi i / 100); time stamps
// 10 ms apart from 1000 on.
void fillCapture()
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    for (const char *name : {"ramp", "sine"}) {
        SampleChannel channel;
        channel.expression = QString::fromLatin1(name);
        channel.name = channel.expression;
        channel.type = TYPE_DOUBLE;
        channel.size = 8;
        table.channels << channel;
    }
    // The two doubles take 16 bytes. Only those are passed to appendRecord as the body; the time
    // stamp goes in as a separate argument.
    table.recordSize = 4 + 16;
    table.beginCapture();
    for (qint64 i = 0; i < records; ++i) {
        const double values[2] = {double(i), 3 + 2 * std::sin(2 * pi * double(i) / 100)};
        unsigned char body[16];
        // The values lie in channel order, ramp at byte 0 and sine at byte 8, matching the types
        // and sizes declared above.
        std::memcpy(body, values, 16);
        // The store takes microseconds: record 0 gets 1,000,000 and record 1 gets 1,010,000.
        table.store.appendRecord((1000 + 10 * i) * 1000, body); // 10 ms apart
    }
}

void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &pos, Qt::MouseButtons buttons)
{
    // A move is caused by no button, so button is NoButton there, while buttons carries what is
    // still held down. The event is delivered synchronously, so its effects are complete when this
    // returns.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Presses at key from, moves to key to and releases there, on the plot's middle row.
void drag(QCustomPlot *plot, double from, double to)
{
    // Both pixels are worked out before the first event, with the axis range and layout of that
    // moment. The caller must have replotted after changing either, or the press misses the cursor
    // line.
    const int y = plot->axisRect()->center().y();
    const QPoint start(qRound(plot->xAxis->coordToPixel(from)), y);
    const QPoint end(qRound(plot->xAxis->coordToPixel(to)), y);
    sendMouse(plot, QEvent::MouseButtonPress, start, Qt::LeftButton);
    sendMouse(plot, QEvent::MouseMove, (start + end) / 2, Qt::LeftButton);
    sendMouse(plot, QEvent::MouseMove, end, Qt::LeftButton);
    sendMouse(plot, QEvent::MouseButtonRelease, end, Qt::NoButton);
}

// The cell of the row whose first cell is name, in the column headed header.
QString cell(CopyableTable *table, const QString &name, const QString &header)
{
    int column = -1;
    for (int c = 0; c < table->columnCount(); ++c) {
        if (table->horizontalHeaderItem(c)->text() == header)
            column = c;
    }
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0)->text() == name && column >= 0)
            return table->item(r, column)->text();
    }
    return QStringLiteral("<none>");
}

double number(const QString &text)
{
    bool ok = false;
    const double v = text.toDouble(&ok);
    return ok ? v : std::numeric_limits<double>::quiet_NaN();
}

} // namespace

// Qt Test calls init() before and cleanup() after each test function, and for each data row, so no
// test sees the docks, cursors or samples of another.
class TestAnalysisViews : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void menuOpensTheViews();
    void statisticsFollowTheView();
    void cursorsDragAndTable();
    void cursorsStayWhileSamplingOrMeasuring_data();
    void cursorsStayWhileSamplingOrMeasuring();
    void cursorsMoveWhilePaused();
    void spectrumOfTheView();
    void xyFollowsTheLiveView();

private:
    ScopedDataDirectory *m_data = nullptr;
    MainWindow *m_window = nullptr;
    // Looked up anew on each call, so it is valid only between init() and cleanup().
    QCustomPlot *plot() const { return m_window->findChild<QCustomPlot *>(); }
    // Shows the whole capture with the key axis at [lower, upper].
    void showKeys(double lower, double upper);
    // Waits for the statistics table to show the range now current.
    bool waitForStatistics();
};

void TestAnalysisViews::init()
{
    // The data directory is set up before the window is built and outlives it: cleanup() deletes
    // the two in reverse order.
    m_data = new ScopedDataDirectory;
    m_window = new MainWindow;
    m_window->resize(1400, 900);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    // The graphs are set up from the shared table, so the channels and samples have to be in place
    // first.
    fillCapture();
    m_window->setupGraphs();
    m_window->showHSSData(true);
}

void TestAnalysisViews::cleanup()
{
    delete m_window;
    m_window = nullptr;
    delete m_data;
    m_data = nullptr;
    // The table is shared by the whole process and survives the window. It is emptied only after
    // the window is gone, so no view is left that could draw from it.
    channelTable().channels.clear();
    channelTable().store.clear();
}

void TestAnalysisViews::showKeys(double lower, double upper)
{
    plot()->xAxis->setRange(lower, upper);
    plot()->replot();
}

bool TestAnalysisViews::waitForStatistics()
{
    AnalysisTools *tools = m_window->analysisTools();
    tools->updateNow();
    // An earlier computation may still end first: wait until none is left.
    QElapsedTimer clock;
    clock.start();
    // qWait keeps the event loop running, so a result handed back to this thread can arrive. After
    // 5 s the loop gives up and the function returns false.
    while (tools->statisticsPending() && clock.elapsed() < 5000)
        QTest::qWait(5);
    return !tools->statisticsPending();
}

void TestAnalysisViews::menuOpensTheViews()
{
    QMenu *menu = m_window->analysisTools()->menu();
    QVERIFY(m_window->menuBar()->actions().contains(menu->menuAction()));
    QCOMPARE(menu->title(), QStringLiteral("分析"));
    QStringList texts;
    for (QAction *action : menu->actions())
        texts << action->text();
    QCOMPARE(texts,
             (QStringList {QStringLiteral("统计"), QStringLiteral("光标"), QStringLiteral("频谱"),
                           QStringLiteral("XY图")}));
    AnalysisTools *tools = m_window->analysisTools();
    QVERIFY(!tools->statisticsDock()->isVisible());
    // Triggering the dock's own action takes the path of a click in the menu rather than calling
    // show() directly.
    tools->statisticsDock()->toggleViewAction()->trigger();
    QVERIFY(tools->statisticsDock()->isVisible());
    // The cursor lines have no switch of their own here: they appear and vanish with their dock.
    QVERIFY(!tools->cursors()->isShown());
    tools->cursorDock()->toggleViewAction()->trigger();
    QVERIFY(tools->cursors()->isShown());
    tools->cursorDock()->toggleViewAction()->trigger();
    QVERIFY(!tools->cursors()->isShown());
}

// The figures are those of every sample in view, read from the capture (the plot draws a
// reduced set of points).
void TestAnalysisViews::statisticsFollowTheView()
{
    AnalysisTools *tools = m_window->analysisTools();
    tools->statisticsDock()->toggleViewAction()->trigger();
    // Half a sample of margin on both sides puts samples 0 and 999 clearly inside the view.
    showKeys(-0.5, records - 0.5);
    QVERIFY(waitForStatistics());
    CopyableTable *table = tools->statisticsPanel()->table();
    QCOMPARE(cell(table, "ramp", "最小值"), QStringLiteral("0"));
    QCOMPARE(cell(table, "ramp", "最大值"), QStringLiteral("999"));
    QCOMPARE(cell(table, "ramp", "平均值"), QStringLiteral("499.5"));
    QCOMPARE(cell(table, "ramp", "峰峰值"), QStringLiteral("999"));
    // The ramp passes its mean only once, so there is no period to measure and the cell shows a
    // dash.
    QCOMPARE(cell(table, "ramp", "频率(Hz)"), QStringLiteral("-"));
    // Ten periods of 100 samples, 10 ms apart: 1 Hz.
    QVERIFY(std::abs(number(cell(table, "sine", "频率(Hz)")) - 1.0) < 1e-3);
    // A sine of amplitude 2 deviates by 2 / sqrt(2) = sqrt(2); the offset of 3 has no part in it.
    QVERIFY(std::abs(number(cell(table, "sine", "标准差")) - std::sqrt(2.0)) < 1e-3);

    // Zoomed in: samples 101 ... 299 only.
    showKeys(100.4, 299.6);
    QVERIFY(waitForStatistics());
    // 100.4 rounds up to sample 101 and 299.6 down to 299; the mean of that ramp piece is (101 +
    // 299) / 2 = 200.
    QCOMPARE(cell(table, "ramp", "最小值"), QStringLiteral("101"));
    QCOMPARE(cell(table, "ramp", "最大值"), QStringLiteral("299"));
    QCOMPARE(cell(table, "ramp", "平均值"), QStringLiteral("200"));
    QVERIFY(tools->statisticsPanel()->caption()->text().contains(QStringLiteral("视图内")));

    table->copyToClipboard();
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    // Columns are separated by tabs and rows by newlines. value() gives an empty string for a
    // missing line, so a short copy fails the check instead of reading out of range.
    QCOMPARE(lines.value(0),
             QStringLiteral("变量\t最小值\t最大值\t平均值\tRMS\t标准差\t峰峰值\t频率(Hz)"));
    QVERIFY(lines.value(1).startsWith(QStringLiteral("ramp\t101\t299\t200\t")));
}

void TestAnalysisViews::cursorsDragAndTable()
{
    AnalysisTools *tools = m_window->analysisTools();
    showKeys(-0.5, records - 0.5);
    tools->statisticsDock()->toggleViewAction()->trigger();
    tools->cursorDock()->toggleViewAction()->trigger();
    // Opening the docks can resize the plot, and drag() needs pixel positions that match the final
    // layout.
    plot()->replot();
    PlotCursors *cursors = tools->cursors();
    QVERIFY(cursors->isShown());
    const qint64 a = cursors->index(0);
    // Cursor 1 starts a third of the way into the view: -0.5 + 1000 / 3 is about 332.8, hence
    // sample 333.
    QVERIFY(std::abs(a - 333) <= 1);

    // Dragged from its line to the pixel of sample 700: pinned to the sample there.
    drag(plot(), double(a), 700);
    // One pixel can span more than one sample, so a drag lands only near its target. The exact
    // texts below need setIndex().
    QVERIFY(std::abs(cursors->index(0) - 700) <= 2);
    // The view did not move with the drag.
    QCOMPARE(plot()->xAxis->range().lower, -0.5);
    // Cursor 1 is put to the right of cursor 2 on purpose: the difference 2 - 1 must then come out
    // negative, 250 - 700 = -450.
    cursors->setIndex(0, 700);
    cursors->setIndex(1, 250);
    tools->updateNow();

    CopyableTable *table = tools->cursorPanel()->table();
    QCOMPARE(cell(table, "ramp", "光标1"), QStringLiteral("700"));
    QCOMPARE(cell(table, "ramp", "光标2"), QStringLiteral("250"));
    QCOMPARE(cell(table, "ramp", "差值(2-1)"), QStringLiteral("-450"));
    QCOMPARE(number(cell(table, "sine", "光标1")), 3 + 2 * std::sin(2 * pi * 7));
    // 450 samples of 10 ms between them.
    QVERIFY2(tools->cursorPanel()->caption()->text().contains(QStringLiteral("Δt = -4.5 s")),
             qPrintable(tools->cursorPanel()->caption()->text()));

    // The statistics take the samples between the cursors.
    QVERIFY(waitForStatistics());
    CopyableTable *stats = tools->statisticsPanel()->table();
    // The order of the cursors does not matter here: the range runs from the lower to the higher
    // one, both included, although the view still shows all 1000 samples.
    QCOMPARE(cell(stats, "ramp", "最小值"), QStringLiteral("250"));
    QCOMPARE(cell(stats, "ramp", "最大值"), QStringLiteral("700"));
    QVERIFY(tools->statisticsPanel()->caption()->text().contains(QStringLiteral("光标之间")));

    table->copyToClipboard();
    const QStringList lines = QGuiApplication::clipboard()->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.value(0), QStringLiteral("变量\t光标1\t光标2\t差值(2-1)"));
    QCOMPARE(lines.value(1), QStringLiteral("ramp\t700\t250\t-450"));
}

void TestAnalysisViews::cursorsStayWhileSamplingOrMeasuring_data()
{
    QTest::addColumn<bool>("sampling");
    QTest::addColumn<QString>("measureAction"); // empty: none
    // Each row switches on exactly one of the blocking states, so a failure names the state that
    // let the cursor move.
    QTest::newRow("sampling") << true << QString();
    QTest::newRow("measuring data") << false << QStringLiteral("action_MesureData");
    QTest::newRow("measuring time") << false << QStringLiteral("action_MesureTime");
}

// While the capture runs or a measurement is on, a press on a cursor does not move it.
void TestAnalysisViews::cursorsStayWhileSamplingOrMeasuring()
{
    QFETCH(bool, sampling);
    QFETCH(QString, measureAction);
    AnalysisTools *tools = m_window->analysisTools();
    showKeys(-0.5, records - 0.5);
    tools->cursorDock()->toggleViewAction()->trigger();
    plot()->replot();
    // Only the flag is set; no sampling is started. The capture and the picture stay as they are,
    // which leaves the flag as the one thing that can hold the cursor.
    m_window->samplingActive = sampling;
    if (!measureAction.isEmpty())
        m_window->findChild<QAction *>(measureAction)->setChecked(true);
    const qint64 a = tools->cursors()->index(0);
    drag(plot(), double(a), 700);
    // Compared exactly, without the pixel margin of the other drags: the cursor must not move by
    // even one sample.
    QCOMPARE(tools->cursors()->index(0), a);
    m_window->samplingActive = false;
}

// While sampling goes on behind a paused view, the cursors move (the picture stands still).
void TestAnalysisViews::cursorsMoveWhilePaused()
{
    AnalysisTools *tools = m_window->analysisTools();
    m_window->samplingActive = true;
    // The live window is made as long as the capture, so the refresh shows all the samples before
    // the pause freezes the picture.
    m_window->refreshPoints = records;
    m_window->showHSSData(false);
    QCustomPlot *p = plot();
    m_window->findChild<QAction *>(QStringLiteral("actionPlotPause"))->trigger();
    tools->cursorDock()->toggleViewAction()->trigger();
    p->replot();
    const qint64 a = tools->cursors()->index(0);
    // The target is relative to the cursor, because this view was placed by the live refresh and
    // not by showKeys().
    const qint64 target = a + 200;
    drag(p, double(a), double(target));
    QVERIFY2(std::abs(tools->cursors()->index(0) - target) <= 2,
             qPrintable(QString::number(tools->cursors()->index(0))));
    m_window->findChild<QAction *>(QStringLiteral("actionPlotPause"))->trigger();
    m_window->samplingActive = false;
}

// The rate comes from the time stamps (10 ms apart): the sine of 100 samples a period peaks at
// 1 Hz; the CSV file holds what the view shows.
void TestAnalysisViews::spectrumOfTheView()
{
    AnalysisTools *tools = m_window->analysisTools();
    showKeys(-0.5, records - 0.5);
    tools->spectrumDock()->toggleViewAction()->trigger();
    FrequencyView *view = tools->spectrumView();
    // Channel 1 is the sine; the ramp is left out, so exactly one spectrum is expected.
    view->setChosenChannels({1});
    view->setWindow(FrequencyAnalyser::Window::BlackmanHarris);
    QTRY_VERIFY(!tools->spectrumPending() && view->shownSpectra().size() == 1);
    // Used only until the segment length changes; after that the spectra are fetched again, since
    // a new computation replaces them.
    const FrequencyAnalyser::Spectrum &s = view->shownSpectra().first();
    QCOMPARE(s.sampleRate, 100.0);
    QCOMPARE(s.window, FrequencyAnalyser::Window::BlackmanHarris);
    const QVector<int> peaks = FrequencyAnalyser::largestPeaks(s, 3);
    QVERIFY(!peaks.isEmpty());
    // 1000 samples at 100 Hz give bins 0.1 Hz apart, so 1 Hz falls exactly on bin 10 and needs no
    // interpolation.
    QVERIFY(std::abs(s.frequency[peaks.first()] - 1.0) < 1e-9);
    // The amplitude of 2 is 20 log10(2), about 6.02 dB. The offset of 3 shows at 0 Hz and must not
    // count as the largest peak.
    QVERIFY(std::abs(s.magnitudeDb[peaks.first()] - 20 * std::log10(2.0)) < 0.1);
    QVERIFY2(view->captionText().contains(QStringLiteral("采样率 100 Hz")),
             qPrintable(view->captionText()));

    // Averaged segments of 256 over the 1000 samples: 6 of them.
    view->setSegmentLength(256);
    // value(0) yields a default spectrum while the list is empty, so polling is fine before the
    // new result arrives. Waiting for the length 256 keeps the old unsegmented result from
    // passing.
    QTRY_VERIFY(!tools->spectrumPending() && view->shownSpectra().value(0).segmentLength == 256);
    // Segments start 128 apart, half their length: (1000 - 256) / 128 = 5.8, so five steps fit
    // after the first segment.
    QCOMPARE(view->shownSpectra().first().segments, 6);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("spectrum.csv"));
    // Supplies the path in place of asking for one, so the click below runs through without a
    // user.
    view->askExportPath = [path] { return path; };
    QMetaObject::invokeMethod(view->findChild<QPushButton *>(), "click");
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QCOMPARE(text, view->csvText());
    QVERIFY(text.startsWith(QStringLiteral("频率(Hz),sine(dB)\n0,")));
    // One header line and 256 / 2 + 1 = 129 bins from 0 Hz to half the sample rate, each line
    // ended by a newline.
    QCOMPARE(text.count(QLatin1Char('\n')), 1 + 129);
}

// The XY view pairs the samples in view, and follows the live window as it moves.
void TestAnalysisViews::xyFollowsTheLiveView()
{
    AnalysisTools *tools = m_window->analysisTools();
    tools->xyDock()->toggleViewAction()->trigger();
    XYView *view = tools->xyView();
    // The ramp goes on the key axis, so a point's key is also its sample index.
    view->setChannelPair(0, 1);
    showKeys(99.5, 199.5);
    tools->updateNow();
    QCPCurve *curve = view->curve();
    // 99.5 to 199.5 takes in samples 100 to 199, and each gives one point.
    QCOMPARE(curve->data()->size(), 100);
    QCOMPARE(curve->data()->constBegin()->key, 100.0);
    QCOMPARE(curve->data()->constBegin()->value, 3 + 2 * std::sin(2 * pi * 100 / 100));

    // New samples and a live refresh: the view shows the newest window, the XY view with it.
    ChannelTable &table = channelTable();
    // Appended to the running store with indices and time stamps carried on, so the capture grows
    // to 1500 samples without a gap.
    for (qint64 i = records; i < records + 500; ++i) {
        const double values[2] = {double(i), 0.0};
        unsigned char body[16];
        std::memcpy(body, values, 16);
        table.store.appendRecord((1000 + 10 * i) * 1000, body); // 10 ms apart
    }
    m_window->refreshPoints = 200;
    m_window->showHSSData(false);
    plot()->replot();
    tools->updateNow();
    // constEnd() is one past the last point. The newest sample is 1499, and the curve fetched
    // before the refresh must now end there.
    QCOMPARE((curve->data()->constEnd() - 1)->key, double(records + 499));
    QVERIFY(view->captionText().endsWith(QStringLiteral("… %1").arg(records + 499)));
}

// The tests need widgets, so this main creates a QApplication. The moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAnalysisViews)
#include "tst_analysisviews.moc"
