/*
 * Adds statistics, cursor, spectrum and XY docks to the main window and keeps the open ones in
 * step with the plot. Replots and cursor changes start a timer, which ends in updateNow().
 * Statistics and spectra cover currentRange() and are computed by background workers that read the
 * capture store by reference; a second function then fills the widgets. The cursor table and the
 * XY plot are updated directly. cancelWork() has to end the jobs before the store is destroyed or
 * replaced.
 */
#include "analysistools.h"

#include "analysispanel.h"
#include "backgroundworker.h"
#include "capturetimes.h"
#include "copyabletable.h"
#include "frequencyview.h"
#include "plotcursors.h"
#include "sampling/channeltable.h"
#include "statisticscalculator.h"
#include "xyview.h"

#include <qcustomplot.h>

#include <QDockWidget>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QThread>
#include <QTimer>

#include <memory>

namespace {

// The dock is open (its menu entry ticked), also while the toggle that opens it is still
// being handled, before the dock has been shown.
bool isOpen(const QDockWidget *dock)
{
    return dock->toggleViewAction()->isChecked();
}

} // namespace

AnalysisTools::AnalysisTools(QMainWindow *window, QCustomPlot *plot, ChannelTable &table)
    : QObject(window)
    , m_window(window)
    , m_plot(plot)
    , m_table(table)
    , m_menu(new QMenu(QStringLiteral("分析"), window))
    , m_updateTimer(new QTimer(this))
    , m_cursors(new PlotCursors(plot, this))
    , m_statisticsWorker(new BackgroundWorker(this))
    , m_statisticsPanel(new AnalysisPanel)
    , m_cursorPanel(new AnalysisPanel)
    , m_spectrumWorker(new BackgroundWorker(this))
    , m_spectrumView(new FrequencyView)
    , m_xyView(new XYView)
{
    m_updateTimer->setSingleShot(true);
    m_updateTimer->setInterval(UpdateInterval);
    connect(m_updateTimer, &QTimer::timeout, this, &AnalysisTools::updateNow);
    connect(plot, &QCustomPlot::afterReplot, this, &AnalysisTools::scheduleUpdate);

    // A callback and not a number, because the record count changes as the capture grows.
    m_cursors->setSampleCount([this] { return m_table.store.recordCount(); });
    connect(m_cursors, &PlotCursors::changed, this, &AnalysisTools::scheduleUpdate);

    m_menu->setObjectName(QStringLiteral("menuAnalysis"));
    m_statisticsDock =
        addDock(QStringLiteral("统计"), m_statisticsPanel, QStringLiteral("Statistics"));
    m_cursorDock = addDock(QStringLiteral("光标"), m_cursorPanel, QStringLiteral("Cursors"));
    // The cursors are on while their table is.
    connect(m_cursorDock->toggleViewAction(), &QAction::toggled, m_cursors, &PlotCursors::setShown);
    m_spectrumDock = addDock(QStringLiteral("频谱"), m_spectrumView, QStringLiteral("Spectrum"));
    m_xyDock = addDock(QStringLiteral("XY图"), m_xyView, QStringLiteral("XY"));
    // The pictures beside the plot rather than below it, where the tables are.
    window->addDockWidget(Qt::RightDockWidgetArea, m_spectrumDock);
    window->addDockWidget(Qt::RightDockWidgetArea, m_xyDock);
    connect(m_spectrumView, &FrequencyView::settingsChanged, this, [this] {
        // A new setting changes neither the range nor the record count, so without this flag
        // updateSpectrum() would return early.
        m_spectrumOutdated = true;
        updateNow();
    });
    // updateXY() does not compare with what it showed last, so it needs no such flag.
    connect(m_xyView, &XYView::settingsChanged, this, &AnalysisTools::updateXY);
    m_statisticsPanel->caption()->setText(QStringLiteral("没有数据。"));
    m_cursorPanel->caption()->setText(QStringLiteral("没有数据。"));
}

AnalysisTools::~AnalysisTools()
{
    // The jobs hold references to the store, so they are ended before the members go.
    cancelWork();
}

QDockWidget *AnalysisTools::addDock(const QString &title, QWidget *content, const QString &name)
{
    auto *dock = new QDockWidget(title, m_window);
    // QMainWindow::saveState() and restoreState() match docks by object name, so these names must
    // be unique and stay the same. "Statistics" gives "dockStatistics" and "action_Statistics".
    dock->setObjectName(QStringLiteral("dock") + name);
    dock->toggleViewAction()->setObjectName(QStringLiteral("action_") + name);
    dock->setWidget(content);
    dock->setAllowedAreas(Qt::AllDockWidgetAreas);
    m_window->addDockWidget(Qt::BottomDockWidgetArea, dock);
    dock->hide();
    m_menu->addAction(dock->toggleViewAction());
    // updateNow() skips closed docks, so one that opens may hold old content and is refreshed at
    // once.
    connect(dock->toggleViewAction(), &QAction::toggled, this, [this](bool on) {
        if (on)
            updateNow();
    });
    return dock;
}

void AnalysisTools::setDragAllowed(std::function<bool()> allowed)
{
    m_cursors->setDragAllowed(std::move(allowed));
}

bool AnalysisTools::channelShown(int channel) const
{
    // As long as no filter is set, every channel counts as shown.
    return !m_channelShown || m_channelShown(channel);
}

QString AnalysisTools::channelName(int channel) const
{
    // An index past the end of the table's list is shown as its number: with 5 channels listed,
    // index 7 is called "7". The index must not be negative.
    if (channel >= m_table.channels.size())
        return QString::number(channel);
    const SampleChannel &c = m_table.channels[channel];
    return c.expression.isEmpty() ? c.name : c.expression;
}

SampleRange AnalysisTools::currentRange() const
{
    const qint64 records = m_table.store.recordCount();
    // Visible cursors take precedence over the view, so zooming does not change the range while
    // they are shown.
    if (m_cursors->isShown())
        return SampleRange::between(m_cursors->index(0), m_cursors->index(1), records);
    const QCPRange view = m_plot->xAxis->range();
    return SampleRange::inView(view.lower, view.upper, records);
}

// Waits for both workers, so that on return their jobs no longer read the store. The -1 matches no
// real record count: the next update computes again even for an unchanged range, as a cancelled
// job may not have shown its figures.
void AnalysisTools::cancelWork()
{
    m_statisticsWorker->cancelAndWait();
    m_statisticsRecords = -1;
    m_spectrumWorker->cancelAndWait();
    m_spectrumRecords = -1;
}

bool AnalysisTools::statisticsPending() const
{
    return m_statisticsWorker->isBusy();
}

bool AnalysisTools::spectrumPending() const
{
    return m_spectrumWorker->isBusy();
}

QStringList AnalysisTools::channelNames() const
{
    // Hidden channels are listed too, so that the position of a name is its channel index;
    // updateSpectrum() uses the chosen entries as such indexes.
    QStringList names;
    for (int c = 0; c < m_table.store.channelCount(); ++c)
        names << channelName(c);
    return names;
}

void AnalysisTools::scheduleUpdate()
{
    // A running timer is left alone. Restarting it on each call would put the update off for as
    // long as replots come faster than UpdateInterval; this way a steady stream of them still gets
    // regular updates.
    if (!m_updateTimer->isActive())
        m_updateTimer->start();
}

void AnalysisTools::updateNow()
{
    // This run also serves an update that was still waiting for the timer.
    m_updateTimer->stop();
    if (isOpen(m_statisticsDock))
        updateStatistics();
    if (isOpen(m_cursorDock))
        updateCursorTable();
    if (isOpen(m_spectrumDock))
        updateSpectrum();
    if (isOpen(m_xyDock))
        updateXY();
}

void AnalysisTools::updateStatistics()
{
    const SampleRange range = currentRange();
    const qint64 records = m_table.store.recordCount();
    // With the same range and record count, the figures shown or being computed still hold, so
    // replots that change neither cost nothing.
    if (range.first == m_statisticsRange.first && range.count == m_statisticsRange.count &&
        records == m_statisticsRecords)
        return;
    // Noted before the job has finished, so that calls in the meantime do not submit the same work
    // again.
    m_statisticsRange = range;
    m_statisticsRecords = records;
    // Shared by the two functions below: the first fills it, the second reads it, and it lives
    // until both are gone.
    auto result = std::make_shared<QVector<ChannelStatistics>>();
    const CaptureStore &store = m_table.store;
    const int threads = qMax(1, QThread::idealThreadCount());
    // The captured `store` refers to m_table.store itself and not to the local name, so it stays
    // valid after this method returns. The second function touches widgets, which Qt allows only
    // on the GUI thread.
    m_statisticsWorker->submit(
        [result, &store, range, threads](const std::atomic<bool> &cancelled) {
            *result =
                StatisticsCalculator::compute(store, range.first, range.count, threads, &cancelled);
        },
        [this, result, range] {
            const QStringList headers = {QStringLiteral("变量"),   QStringLiteral("最小值"),
                                         QStringLiteral("最大值"), QStringLiteral("平均值"),
                                         QStringLiteral("RMS"),    QStringLiteral("标准差"),
                                         QStringLiteral("峰峰值"), QStringLiteral("频率(Hz)")};
            QVector<QStringList> rows;
            for (int c = 0; c < result->size(); ++c) {
                // Hidden channels are computed as well and dropped only here, so c remains the
                // channel index within the result.
                if (!channelShown(c))
                    continue;
                const ChannelStatistics &s = result->at(c);
                rows << QStringList {channelName(c),
                                     AnalysisPanel::figure(s.minimum),
                                     AnalysisPanel::figure(s.maximum),
                                     AnalysisPanel::figure(s.mean),
                                     AnalysisPanel::figure(s.rms),
                                     AnalysisPanel::figure(s.standardDeviation),
                                     AnalysisPanel::figure(s.peakToPeak),
                                     AnalysisPanel::figure(s.frequency)};
            }
            m_statisticsPanel->table()->setRows(headers, rows);
            m_statisticsPanel->caption()->setText(
                range.isEmpty() ? QStringLiteral("范围内没有样本。")
                                : QStringLiteral("样本 %1 … %2（%3个，%4）")
                                      .arg(range.first)
                                      .arg(range.last())
                                      .arg(range.count)
                                      .arg(m_cursors->isShown() ? QStringLiteral("光标之间")
                                                                : QStringLiteral("视图内")));
            // Emitted last, when both table and caption show the new figures.
            emit statisticsShown();
        });
}

void AnalysisTools::updateCursorTable()
{
    const CaptureStore &store = m_table.store;
    const qint64 records = store.recordCount();
    const qint64 a = m_cursors->index(0);
    const qint64 b = m_cursors->index(1);
    // Clears the table as well, so that old values do not stay when the capture is empty or the
    // cursors are off.
    if (records <= 0 || !m_cursors->isShown()) {
        m_cursorPanel->table()->setRows({}, {});
        m_cursorPanel->caption()->setText(QStringLiteral("没有数据。"));
        return;
    }
    const QStringList headers = {QStringLiteral("变量"), QStringLiteral("光标1"),
                                 QStringLiteral("光标2"), QStringLiteral("差值(2-1)")};
    QVector<QStringList> rows;
    for (int c = 0; c < store.channelCount(); ++c) {
        // A channel whose values are 0 wide has nothing to copy.
        if (!channelShown(c) || store.valueWidth(c) == 0)
            continue;
        double va = 0;
        double vb = 0;
        store.copyValues(c, a, 1, &va);
        store.copyValues(c, b, 1, &vb);
        // The difference keeps its sign: 2.5 at the first cursor and 1 at the second give -1.5.
        rows << QStringList {channelName(c), AnalysisPanel::figure(va), AnalysisPanel::figure(vb),
                             AnalysisPanel::figure(vb - va)};
    }
    m_cursorPanel->table()->setRows(headers, rows);
    // The time between the cursors from the records' time stamps.
    const double between = CaptureTimes::between(store, a, b);
    m_cursorPanel->caption()->setText(QStringLiteral("光标1：样本 %1　光标2：样本 %2　Δt = %3 s")
                                          .arg(a)
                                          .arg(b)
                                          .arg(AnalysisPanel::figure(between)));
}

void AnalysisTools::updateSpectrum()
{
    // Done before the early return, so the list of channels follows the store even when the
    // spectra need no new computation.
    m_spectrumView->setChannels(channelNames());
    const SampleRange range = currentRange();
    const qint64 records = m_table.store.recordCount();
    if (!m_spectrumOutdated && range.first == m_spectrumRange.first &&
        range.count == m_spectrumRange.count && records == m_spectrumRecords)
        return;
    m_spectrumOutdated = false;
    m_spectrumRange = range;
    m_spectrumRecords = records;
    // The choices are copied out of the view here, because the worker must not touch a widget.
    const QVector<int> channels = m_spectrumView->chosenChannels();
    QStringList names;
    for (int c : channels)
        names << channelName(c);
    const FrequencyAnalyser::Window window = m_spectrumView->window();
    const int segment = m_spectrumView->segmentLength();
    auto spectra = std::make_shared<QVector<FrequencyAnalyser::Spectrum>>();
    const CaptureStore &store = m_table.store;
    m_spectrumWorker->submit(
        [spectra, &store, range, channels, window, segment](const std::atomic<bool> &cancelled) {
            // The rate from the time stamps: the mean step over the range.
            const std::vector<double> seconds =
                CaptureTimes::seconds(store, range.first, range.count);
            // The buffer and the copies below go by the number of stamps received and not by
            // range.count, so that times and values have the same length.
            const qint64 n = qint64(seconds.size());
            // 1001 stamps ending at 0.5 s make 1000 steps and a rate of 2000 Hz. A single sample
            // or no elapsed time gives 0 instead of a division by zero.
            const double rate = n > 1 && seconds.back() > 0 ? double(n - 1) / seconds.back() : 0;
            std::vector<double> values(static_cast<size_t>(n));
            for (int c : channels) {
                // Looked at before each channel, so a cancel during this loop waits for one
                // channel at most.
                if (cancelled)
                    return;
                // The one buffer is reused for each channel, so memory does not grow with the
                // number chosen.
                store.copyValues(c, range.first, n, values.data());
                *spectra << FrequencyAnalyser::compute(values.data(), n, rate, window, segment);
            }
        },
        [this, spectra, names, range] {
            // Names and spectra were both filled in the order of the chosen channels, so they
            // match by position.
            if (names.isEmpty())
                m_spectrumView->showNothing(QStringLiteral("请选择变量。"));
            else
                m_spectrumView->showSpectra(names, *spectra, range);
        });
}

void AnalysisTools::updateXY()
{
    m_xyView->setChannels(channelNames());
    // Takes the range in view even while the cursors are shown, unlike currentRange().
    const QCPRange view = m_plot->xAxis->range();
    m_xyView->showSamples(m_table.store,
                          SampleRange::inView(view.lower, view.upper, m_table.store.recordCount()));
}
