/*
 * Drives a complete MainWindow through mouse clicks, keys, menu entries and actions, over made-up
 * captures in the global channel table. The window tests call show(), fill the table, let
 * setupGraphs() create the graphs and then refresh with showHSSData(); passing true stands for the
 * end of sampling. More samples added by appendRecords() reach the plot with the next refresh.
 * init() builds a new window for each test and cleanup() empties the table, which outlives the
 * window. The seconds tick test instead uses a store and a plain QCustomPlot of its own.
 */
#include "../app/scopeddatadirectory.h"
#include "display/graphcolors.h"
#include "display/layerwidget.h"
#include "display/plottools.h"
#include "display/secondsticker.h"
#include "display/waveformplot.h"
#include "mainwindow.h"
#include "plotgraphs.h"
#include "sampling/channeltable.h"

#include <qcustomplot.h>

#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QToolTip>
#include <QtEndian>
#include <QtTest>

#include <cstring>
#include <functional>

namespace {

using ValueFunction = std::function<double(int channel, qint64 index)>;

// Channel c's sample i: a ramp offset by 100 per channel.
double ramp(int channel, qint64 index)
{
    // Sample 250 of channel 1 is 50 + 100 = 150. Channels thus lie in separate bands, 0 to 99, 100
    // to 199 and so on, and their curves do not cover each other.
    return double(index % 100) + 100.0 * channel;
}

// Time of sample i in microseconds: 10 ms steps from 1 s on.
qint64 timestampOf(qint64 index)
{
    // Sample 3 is at 1030 ms, stored as 1030000.
    return (1000 + 10 * index) * 1000;
}

// Adds samples from up to, but not including, to. The table must already be set up with four-byte
// channels, because channel c is written as a little-endian integer at byte 4 * c; fractions of a
// value are dropped. Values and times depend on the index alone, so a capture can be continued by
// a second call that starts where the first ended.
void appendRecords(qint64 from, qint64 to, const ValueFunction &value = ramp)
{
    ChannelTable &table = channelTable();
    QByteArray body(table.store.bodyBytes(), 0);
    for (qint64 i = from; i < to; ++i) {
        for (int c = 0; c < table.channels.size(); ++c)
            qToLittleEndian<qint32>(qint32(value(c, i)), body.data() + 4 * c);
        table.store.appendRecord(timestampOf(i),
                                 reinterpret_cast<const unsigned char *>(body.constData()));
    }
}

// A capture of int channels named ch0, ch1, ... as the CSV import builds it.
void fillTable(int channels, qint64 count, const ValueFunction &value = ramp)
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    for (int c = 0; c < channels; ++c) {
        SampleChannel channel;
        channel.expression = QStringLiteral("ch%1").arg(c);
        channel.name = channel.expression;
        channel.type = TYPE_INT;
        channel.size = 4;
        table.channels << channel;
    }
    // Four bytes on top of the channel values: three channels give 16.
    table.recordSize = 4 + 4 * channels;
    // Comes after the channel list is complete and before the first record, since appendRecords()
    // takes the size of a record body from the store.
    table.beginCapture();
    appendRecords(0, count, value);
}

// Whether colour appears inside the plot's axis rectangle, off the legend (whose icons keep
// their colours).
bool shows(QCustomPlot *plot, QRgb colour)
{
    // Renders the widget into an image, so the result does not depend on what covers the window on
    // the screen. RGB32 gives opaque pixels that can be compared directly with the table's
    // colours.
    const QImage image = plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Two pixels are left out on each side to keep clear of the axis lines.
    const QRect area = plot->axisRect()->rect().adjusted(2, 2, -2, -2);
    const QRect legend = plot->legend->outerRect();
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (!legend.contains(x, y) && image.pixel(x, y) == colour)
                return true;
        }
    }
    return false;
}

void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &pos)
{
    // On release no button is reported as held; for a press or move the left one is, so a move
    // counts as a drag. sendEvent() returns after the widget has handled the event, so its effect
    // can be checked at once.
    QMouseEvent event(type, pos, widget->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

// The text must match exactly, as the menu shows it. The action still belongs to the menu and dies
// with it; null means that the menu has no such entry.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class TestPlotTools : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void legendDoubleClickHidesAndShows();
    void legendMenuAndAllChannels();
    void pauseKeepsThePictureWhileSampling();
    void fitWholeCaptureAndLiveWindow();
    void autoFitFollowsTheValues();
    void keyAxisInSeconds();
    void secondsTicks_data();
    void secondsTicks();
    void exportPicture_data();
    void exportPicture();
    void rightAxisPerChannel();

private:
    void show();
    QPoint legendEntry(int channel) const;
    // Owned by the test and deleted in cleanup(). The plot, the WaveformPlot and the PlotTools are
    // found among its children, so those pointers are valid only while the window lives.
    MainWindow *w = nullptr;
    QCustomPlot *plot = nullptr;
    WaveformPlot *waveform = nullptr;
    PlotTools *tools = nullptr;
    ScopedDataDirectory *dir = nullptr;
};

void TestPlotTools::init()
{
    // Created before the window and deleted after it, so that it is in place for the window's
    // whole life.
    dir = new ScopedDataDirectory;
    w = new MainWindow;
    w->resize(1212, 739);
    plot = w->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    waveform = w->findChild<WaveformPlot *>();
    tools = w->findChild<PlotTools *>();
    QVERIFY(plot && waveform && tools);
}

void TestPlotTools::cleanup()
{
    // The window goes first, while the channels and samples that its graphs read are still there.
    delete w;
    w = nullptr;
    ChannelTable &table = channelTable();
    table.channels.clear();
    table.store.clear();
    delete dir;
    dir = nullptr;
}

void TestPlotTools::show()
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    // Lays out the axis rectangle and the legend, whose positions the tests turn into mouse
    // positions.
    plot->replot();
}

// Legend entries are in channel order, so the channel number is also the item index. The position
// is that of the last layout, so a replot is needed after the graphs are created.
QPoint TestPlotTools::legendEntry(int channel) const
{
    return plot->legend->item(channel)->outerRect().center();
}

void TestPlotTools::legendDoubleClickHidesAndShows()
{
    show();
    // More than the 150 samples filled in, so the whole capture fits into the live window.
    w->refreshPoints = 200;
    fillTable(3, 150);
    w->setupGraphs();
    w->showHSSData();
    // Room for the three bands, 0 to 299, so a colour missing from the picture means a hidden
    // graph and not one out of range.
    plot->yAxis->setRange(-10, 400);
    plot->replot();
    QVERIFY(shows(plot, graphColors[1]));

    // A single click still selects the graph.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, legendEntry(1));
    QVERIFY(!channelGraph(plot, 1)->selection().isEmpty());
    QVERIFY(waveform->channelVisible(1));

    // Click, double click and release follow each other as from a user. The entry is already
    // selected by the click above, so the checks below show that hiding takes the selection away.
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, legendEntry(1));
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, legendEntry(1));
    QTest::mouseRelease(plot, Qt::LeftButton, Qt::NoModifier, legendEntry(1));
    QVERIFY(!waveform->channelVisible(1));
    QCOMPARE(waveform->visibleChannels(), (QVector<int> {0, 2}));
    // Hidden, it is not selected, in the legend or as a graph.
    QVERIFY(!plot->legend->item(1)->selected());
    QVERIFY(channelGraph(plot, 1)->selection().isEmpty());
    plot->replot();
    // The legend area is skipped by shows(), so only the curve itself can be found here.
    QVERIFY(!shows(plot, graphColors[1]));
    QVERIFY(shows(plot, graphColors[0]));
    // The entry stays in the legend, greyed.
    QCOMPARE(plot->legend->itemCount(), 3);
    QVERIFY(plot->legend->item(1)->textColor() != plot->legend->textColor());

    // A hidden channel keeps sampling: the next refreshes carry its new samples.
    appendRecords(150, 260);
    w->showHSSData();
    // endSample() is one past the last sample, so after samples 0 to 259 it is 260.
    QCOMPARE(channelGraph(plot, 1)->endSample(), qint64(260));
    QCOMPARE(channelTable().sampleCount(1), qint64(260));
    QVERIFY(!waveform->channelVisible(1));

    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, legendEntry(1));
    QVERIFY(waveform->channelVisible(1));
    plot->replot();
    QVERIFY(shows(plot, graphColors[1]));
}

void TestPlotTools::legendMenuAndAllChannels()
{
    show();
    fillTable(3, 100);
    w->setupGraphs();
    w->showHSSData(true);
    plot->replot();

    // The caller owns the menu. A new one is built for each request, because its entries depend on
    // the channel's state: the entry that hides a visible channel becomes one that shows a hidden
    // channel.
    QScopedPointer<QMenu> menu(tools->contextMenu(legendEntry(2)));
    QAction *hide = actionNamed(menu.data(), QStringLiteral("隐藏通道"));
    QVERIFY(hide);
    QVERIFY(actionNamed(menu.data(), QStringLiteral("使用右侧纵轴")));
    hide->trigger();
    QVERIFY(!waveform->channelVisible(2));
    // Deletes the previous menu together with its actions, so hide must not be used from here on.
    menu.reset(tools->contextMenu(legendEntry(2)));
    QAction *showAgain = actionNamed(menu.data(), QStringLiteral("显示通道"));
    QVERIFY(showAgain);
    showAgain->trigger();
    QVERIFY(waveform->channelVisible(2));

    // Off the legend: the plot's own menu.
    menu.reset(tools->contextMenu(plot->axisRect()->rect().center()));
    QVERIFY(actionNamed(menu.data(), QStringLiteral("暂停视图")));
    QVERIFY(actionNamed(menu.data(), QStringLiteral("导出图片...")));

    // Covers the three channels at once, whatever their state before.
    tools->hideAllAction()->trigger();
    QVERIFY(waveform->visibleChannels().isEmpty());
    tools->showAllAction()->trigger();
    QCOMPARE(waveform->visibleChannels(), (QVector<int> {0, 1, 2}));
}

void TestPlotTools::pauseKeepsThePictureWhileSampling()
{
    show();
    auto *note = w->findChild<QLabel *>(QStringLiteral("labelViewPaused"));
    QVERIFY(note);
    QVERIFY(!note->isVisible());
    w->refreshPoints = 500;
    fillTable(2, 1000);
    w->setupGraphs();
    w->showHSSData();
    // Of 1000 samples the newest 500 are in view: keys 500 to 999.
    QCOMPARE(waveform->keyRange(), QCPRange(500, 999));
    QVERIFY(waveform->isFollowing());

    tools->pauseAction()->trigger();
    QVERIFY(waveform->isPaused());
    QVERIFY(!waveform->isFollowing());
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("视图已暂停"));
    // Sampling goes on; the picture stays.
    appendRecords(1000, 1600);
    w->showHSSData();
    QCOMPARE(waveform->keyRange(), QCPRange(500, 999));
    // While paused the graph spans the capture from its first sample to the moment of the pause,
    // not just the window in view. That is what makes scrolling back possible.
    QCOMPARE(channelGraph(plot, 0)->firstSample(), qint64(0));
    QCOMPARE(channelGraph(plot, 0)->endSample(), qint64(1000));
    // Scrolled back to the start of the capture: the first samples are drawn.
    plot->xAxis->setRange(0, 100);
    plot->replot();
    QVERIFY(!channelGraph(plot, 0)->drawnPoints().isEmpty());
    // The leftmost drawn point is at or before key 1, so the curve starts with the first samples
    // and not at the old window.
    QVERIFY(channelGraph(plot, 0)->drawnPoints().first().x() <= plot->xAxis->coordToPixel(1));

    // Following again: the newest window at once.
    QTest::keyClick(w, Qt::Key_P);
    QVERIFY(!waveform->isPaused());
    QVERIFY(!note->isVisible());
    // The capture now has 1600 samples, so the window of 500 starts at 1100. The samples that came
    // in during the pause are there without another showHSSData().
    QCOMPARE(waveform->keyRange(), QCPRange(1100, 1599));
    QCOMPARE(channelGraph(plot, 0)->endSample(), qint64(1600));

    // Stopped while paused: the whole capture, the view where it was.
    tools->pauseAction()->trigger();
    // A range unlike the live window, so that a jump caused by the stop would show.
    plot->xAxis->setRange(10, 60);
    appendRecords(1600, 1700);
    w->showHSSData(true);
    QVERIFY(!waveform->isPaused());
    QVERIFY(!note->isVisible());
    QCOMPARE(waveform->keyRange(), QCPRange(10, 60));
    QCOMPARE(channelGraph(plot, 0)->endSample(), qint64(1700));
}

void TestPlotTools::fitWholeCaptureAndLiveWindow()
{
    show();
    w->refreshPoints = 300;
    // Channel 2 far larger than the others; hidden, it does not count in the fit.
    fillTable(3, 1000, [](int c, qint64 i) { return c == 2 ? 1e6 : double(i % 100) + 10 * c; });
    w->setupGraphs();
    w->showHSSData();
    waveform->setChannelVisible(2, false);
    // Both axes are moved far from the data, so the ranges checked below can only come from the
    // fit.
    plot->xAxis->setRange(5, 8);
    plot->yAxis->setRange(-1, 1);

    // While sampling: the live window.
    QTest::keyClick(w, Qt::Key_F);
    QCOMPARE(waveform->keyRange(), QCPRange(700, 999));
    // Channel 0 goes down to 0 and channel 1 up to 99 + 10 = 109. An upper end below 200 shows
    // that the hidden channel's 1e6 was left out.
    QVERIFY(plot->yAxis->range().contains(0) && plot->yAxis->range().contains(109));
    QVERIFY(plot->yAxis->range().upper < 200);

    // Stopped: the whole capture.
    w->showHSSData(true);
    tools->fitAction()->trigger();
    QCOMPARE(waveform->keyRange(), QCPRange(0, 999));
    QVERIFY(plot->yAxis->range().upper < 200);

    // A double click on the background fits too; one on a legend entry does not.
    plot->xAxis->setRange(5, 8);
    plot->replot();
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, legendEntry(0));
    QCOMPARE(waveform->keyRange(), QCPRange(5, 8));
    // The click goes near the top of the value range, five pixels below its end, away from the
    // middle where the curves run.
    QPoint background = plot->axisRect()->rect().center();
    background.setY(int(plot->yAxis->coordToPixel(plot->yAxis->range().upper)) + 5);
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, background);
    QCOMPARE(waveform->keyRange(), QCPRange(0, 999));
}

void TestPlotTools::autoFitFollowsTheValues()
{
    show();
    w->refreshPoints = 100;
    fillTable(1, 200, [](int, qint64 i) { return double(i); });
    w->setupGraphs();
    w->showHSSData();
    tools->autoFitAction()->trigger();
    QVERIFY(waveform->autoFitValueAxis());
    appendRecords(200, 300, [](int, qint64 i) { return 5000.0 + i; });
    w->showHSSData();
    // The window holds samples 200 to 299 with the values 5200 to 5299. The earlier values, up to
    // 199, have left it, so they must not pull the lower end down.
    QVERIFY(plot->yAxis->range().contains(5299));
    QVERIFY(plot->yAxis->range().lower > 4000); // fitted to the window, not only enlarged
    tools->autoFitAction()->trigger();
    QVERIFY(!waveform->autoFitValueAxis());
    // With automatic fitting off, a range set by hand has to survive a refresh, although the new
    // values start at 9300.
    plot->yAxis->setRange(0, 1);
    appendRecords(300, 310, [](int, qint64 i) { return 9000.0 + i; });
    w->showHSSData();
    QCOMPARE(plot->yAxis->range(), QCPRange(0, 1));
}

void TestPlotTools::keyAxisInSeconds()
{
    show();
    fillTable(1, 1000);
    w->setupGraphs();
    w->showHSSData(true);
    plot->xAxis->setRange(0, 999);
    tools->secondsAction()->trigger();
    QVERIFY(waveform->keyAxisSeconds());
    QVERIFY(plot->xAxis->ticker().dynamicCast<SecondsTicker>());
    plot->replot();
    // Sample i is 10 ms after sample i - 1, 9.99 s in view: a tick every second at sample 100 i.
    const QVector<double> ticks = plot->xAxis->tickVector();
    const QVector<QString> labels = plot->xAxis->tickVectorLabels();
    // Sample 200 is stamped 3 s and the first record 1 s. The label is therefore 2, as seconds
    // count from the first record.
    QVERIFY2(ticks.contains(200), qPrintable(QString::number(ticks.value(2))));
    QCOMPARE(labels.at(ticks.indexOf(200)), QStringLiteral("2"));
    QCOMPARE(plot->xAxis->label(), QStringLiteral("时间 (s)"));

    // Triggering the action again switches back to sample numbers, so the same tick now reads 200.
    tools->secondsAction()->trigger();
    plot->replot();
    QCOMPARE(plot->xAxis->tickVectorLabels().at(plot->xAxis->tickVector().indexOf(200)),
             QStringLiteral("200"));
}

// Each row: records at times given in microseconds, a key range, and the ticks and labels the
// seconds axis shows there.
void TestPlotTools::secondsTicks_data()
{
    QTest::addColumn<QVector<qint64>>("timesUs");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<QVector<double>>("ticks");
    QTest::addColumn<QStringList>("labels");

    // Builds count stamps at a constant distance: every(3, 0, 1000) gives 0, 1000 and 2000
    // microseconds.
    auto every = [](qint64 count, qint64 firstUs, qint64 stepUs) {
        QVector<qint64> times;
        for (qint64 i = 0; i < count; ++i)
            times << firstUs + i * stepUs;
        return times;
    };
    // 1 kHz, 10 s from a first stamp of 5 s: every two seconds from the first record.
    QTest::newRow("1 kHz, whole capture") << every(10001, 5000000, 1000) << 0.0 << 10000.0
                                          << QVector<double> {0, 2000, 4000, 6000, 8000, 10000}
                                          << QStringList {"0", "2", "4", "6", "8", "10"};
    // 10 kHz, 20 ms in view from 1 s on: steps of 5 ms, three decimals.
    QTest::newRow("10 kHz, 20 ms") << every(20000, 0, 100) << 10000.0 << 10200.0
                                   << QVector<double> {10000, 10050, 10100, 10150, 10200}
                                   << QStringList {"1.000", "1.005", "1.010", "1.015", "1.020"};
    // A gap of 2.5 s after sample 4 (1 s apart before and after): the tick of 6 s lies between
    // samples 4 (4 s) and 5 (6.5 s), 0.8 of the way; the tick of 8 s half-way between samples
    // 6 (7.5 s) and 7 (8.5 s).
    QTest::newRow("gap") << QVector<qint64> {0,       1000000, 2000000, 3000000,
                                             4000000, 6500000, 7500000, 8500000}
                         << 0.0 << 7.0 << QVector<double> {0, 2, 4, 4.8, 6.5}
                         << QStringList {"0", "2", "4", "6", "8"};
    // Beyond the capture on both sides: ticks only where records are.
    QTest::newRow("wider than the capture")
        << every(3, 0, 1000000) << -100.0 << 100.0 << QVector<double> {0, 0.5, 1, 1.5, 2}
        << QStringList {"0.0", "0.5", "1.0", "1.5", "2.0"};
    // Records exist at keys 0 to 2 only, so the range from 5 to 9 has no time to show and gets no
    // ticks.
    QTest::newRow("no record in view")
        << every(3, 0, 1000) << 5.0 << 9.0 << QVector<double> {} << QStringList {};
    // Only key 1 is in view, with no second record to measure a step against. It gets the single
    // tick, labelled with its time of 1 ms.
    QTest::newRow("one record in view")
        << every(3, 0, 1000) << 0.5 << 1.5 << QVector<double> {1} << QStringList {"0.001"};
}

void TestPlotTools::secondsTicks()
{
    QFETCH(QVector<qint64>, timesUs);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(QVector<double>, ticks);
    QFETCH(QStringList, labels);

    CaptureStore store;
    // One channel of one byte is enough, since only the time stamps matter to the ticker.
    store.reset({TYPE_UINT8}, {1});
    const unsigned char body = 0;
    for (qint64 t : timesUs)
        store.appendRecord(t, &body);
    QCustomPlot customPlot;
    customPlot.resize(800, 300);
    QSharedPointer<SecondsTicker> ticker(new SecondsTicker);
    // The ticker asks for the store through this function. The store is declared before the plot
    // and so outlives both the plot and the ticker.
    ticker->setStore([&store] { return &store; });
    customPlot.xAxis->setTicker(ticker);
    customPlot.xAxis->setRange(lower, upper);
    // Ticks and labels are computed during a replot, so they can be read only afterwards.
    customPlot.replot();
    const QVector<double> shown = customPlot.xAxis->tickVector();
    // The sizes are compared first because the loop below indexes both lists. Positions
    // interpolated between two records, such as 4.8, are then compared with a small tolerance.
    QCOMPARE(shown.size(), ticks.size());
    for (int i = 0; i < ticks.size(); ++i)
        QVERIFY2(std::abs(shown.at(i) - ticks.at(i)) < 1e-9,
                 qPrintable(QStringLiteral("tick %1 at %2").arg(i).arg(shown.at(i))));
    QCOMPARE(QStringList(customPlot.xAxis->tickVectorLabels().toList()), labels);
}

void TestPlotTools::exportPicture_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("written");
    QTest::newRow("png") << "shot.png"
                         << "shot.png";
    QTest::newRow("pdf") << "shot.pdf"
                         << "shot.pdf";
    // A name without an extension is written as PNG, with the extension added.
    QTest::newRow("no extension") << "shot"
                                  << "shot.png";
}

void TestPlotTools::exportPicture()
{
    QFETCH(QString, name);
    QFETCH(QString, written);
    show();
    fillTable(2, 500);
    w->setupGraphs();
    w->showHSSData(true);
    QTemporaryDir folder;
    QSize proposed;
    // Both questions to the user are answered in code, so the export runs without waiting for
    // input. The functions refer to local variables and are called only while this test runs.
    tools->askExportPath = [&] { return folder.filePath(name); };
    tools->askExportSize = [&](const QSize &size) {
        proposed = size;
        return QSize(1000, 480);
    };
    tools->exportAction()->trigger();
    // The size offered to the user is that of the plot on the screen; the picture must still get
    // the 1000 by 480 that was answered.
    QCOMPARE(proposed, plot->size());
    const QString file = folder.filePath(written);
    QVERIFY(QFileInfo::exists(file));
    auto *status = w->findChild<QLabel *>(QStringLiteral("labelStatus"));
    QVERIFY(status->text().contains(file));
    if (written.endsWith(QLatin1String(".png"))) {
        const QImage image(file);
        QCOMPARE(image.size(), QSize(1000, 480));
    } else {
        QFile pdf(file);
        QVERIFY(pdf.open(QIODevice::ReadOnly));
        // For a PDF only the signature at the start of the file is checked, as it has no pixel
        // size to compare.
        QVERIFY(pdf.read(5) == "%PDF-");
    }
    // The screen's own size is unchanged.
    QCOMPARE(plot->viewport().size(), plot->size());
}

void TestPlotTools::rightAxisPerChannel()
{
    show();
    // Channel 0 stays within 0 to 9 and channel 1 within 100000 to 100099, so one axis could not
    // show the course of both.
    fillTable(2, 100, [](int c, qint64 i) { return c == 1 ? 100000.0 + i : double(i % 10); });
    w->setupGraphs();
    w->showHSSData(true);
    plot->xAxis->setRange(0, 99);
    plot->replot();
    QVERIFY(!plot->yAxis2->visible());

    QScopedPointer<QMenu> menu(tools->contextMenu(legendEntry(1)));
    QAction *right = actionNamed(menu.data(), QStringLiteral("使用右侧纵轴"));
    QVERIFY(right && !right->isChecked());
    right->trigger();
    QVERIFY(waveform->onRightAxis(1));
    QCOMPARE(channelGraph(plot, 1)->valueAxis(), plot->yAxis2);
    QVERIFY(plot->yAxis2->visible());
    // Moving the channel also brings its values into the right axis's range, without a separate
    // fit.
    QVERIFY(plot->yAxis2->range().contains(100050));
    // Fit treats each axis by its own channels.
    tools->fitAction()->trigger();
    // Channel 1 no longer stretches the left axis, and channel 0 does not pull the right one down
    // to 0.
    QVERIFY(plot->yAxis->range().upper < 100);
    QVERIFY(plot->yAxis2->range().lower > 90000);

    // The tool tip names the axis of each value.
    plot->replot();
    // Key 50.5 lies in the middle of sample 50, so rounding to whole pixels does not lead to a
    // neighbouring sample.
    const QPoint at(int(plot->xAxis->coordToPixel(50.5)), int(plot->yAxis->coordToPixel(5)));
    w->showDataTip(at.x(), at.y());
    const QString tip = QToolTip::text();
    QVERIFY2(tip.contains(QStringLiteral("(左轴)")) && tip.contains(QStringLiteral("y2=")) &&
                 tip.contains(QStringLiteral("(右轴)")),
             qPrintable(tip));

    // So does the value measurement: the difference on each axis.
    QAction *measureData = w->findChild<QAction *>(QStringLiteral("action_MesureData"));
    measureData->trigger();
    LayerWidget *layer = w->layerWidget;
    // A vertical drag from row 100 to row 300. The expected text converts the same two rows on
    // each axis, start minus end, and so relies on the layer and the plot sharing their rows.
    sendMouse(layer, QEvent::MouseButtonPress, QPoint(200, 100));
    sendMouse(layer, QEvent::MouseMove, QPoint(200, 300));
    sendMouse(layer, QEvent::MouseButtonRelease, QPoint(200, 300));
    const QString both =
        QString::asprintf("%g", plot->yAxis->pixelToCoord(100) - plot->yAxis->pixelToCoord(300)) +
        QStringLiteral(" (左轴) / ") +
        QString::asprintf("%g", plot->yAxis2->pixelToCoord(100) - plot->yAxis2->pixelToCoord(300)) +
        QStringLiteral(" (右轴)");
    QCOMPARE(layer->measureLabel(), both);
    // Switches the measurement off again before the legend menu and the tool tip are used.
    measureData->trigger();

    // Built anew so that its check mark reflects the current axis. Triggering the entry puts the
    // channel back on the left, and with no channel left on it the right axis disappears.
    menu.reset(tools->contextMenu(legendEntry(1)));
    right = actionNamed(menu.data(), QStringLiteral("使用右侧纵轴"));
    QVERIFY(right->isChecked());
    right->trigger();
    QVERIFY(!plot->yAxis2->visible());
    w->showDataTip(at.x(), at.y());
    QVERIFY(!QToolTip::text().contains(QStringLiteral("右轴")));
}

QTEST_MAIN(TestPlotTools)
#include "tst_plottools.moc"
