#include "waveformplot.h"

#include "channellegenditem.h"
#include "datatip.h"
#include "graphcolors.h"
#include "pixelcolumns.h"
#include "reducedgraph.h"
#include "sampling/channeltable.h"
#include "secondsticker.h"

#include <qcustomplot.h>

#include <QCursor>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QToolTip>

#include <algorithm>
#include <limits>

namespace {

bool hasValues(ValueType type)
{
    return isKnownValueType(type);
}

} // namespace

WaveformPlot::WaveformPlot(QCustomPlot *plot, QObject *parent)
    : QObject(parent)
    , m_plot(plot)
    , m_columns(std::make_shared<PixelColumns>())
{
    // Nothing is drawn on the overlay layer: sharing the plot's one paint buffer, it is not
    // cleared at each replot and blended over the picture at each paint for nothing.
    if (QCPLayer *overlay = plot->layer(QStringLiteral("overlay")))
        overlay->setMode(QCPLayer::lmLogical);
    m_zoomFactorH = plot->axisRect()->rangeZoomFactor(Qt::Horizontal);
    m_zoomFactorV = plot->axisRect()->rangeZoomFactor(Qt::Vertical);
    // Drag and wheel move both value axes; the right one is shown only when a channel uses it.
    plot->axisRect()->setRangeDragAxes({plot->xAxis}, {plot->yAxis, plot->yAxis2});
    plot->axisRect()->setRangeZoomAxes({plot->xAxis}, {plot->yAxis, plot->yAxis2});
    connect(plot->xAxis, QOverload<const QCPRange &>::of(&QCPAxis::rangeChanged), this,
            &WaveformPlot::viewChanged);
}

void WaveformPlot::setZoomFactors(double horizontal, double vertical)
{
    m_zoomFactorH = horizontal;
    m_zoomFactorV = vertical;
}

void WaveformPlot::setupGraphs(const ChannelTable &table)
{
    m_table = nullptr;
    m_count = 0;
    m_windows.clear();
    m_graphs.clear();
    m_plot->clearPlottables();
    m_paused = false;
    m_fixedWindow = false;
    m_plot->xAxis->setRange(-5, 5);
    m_plot->yAxis->setRange(-5, 5);
    m_plot->yAxis2->setRange(-5, 5);
    m_plot->yAxis2->setVisible(false);
    for (int i = 0; i < table.channels.size(); ++i) {
        auto *graph = new ReducedGraph(m_plot->xAxis, m_plot->yAxis);
        graph->setName(table.channels.at(i).expression);
        const QColor chosen = table.channels.at(i).colour;
        graph->setPen(QPen(chosen.isValid() ? chosen : graphColor(i), 1, Qt::SolidLine));
        graph->setAntialiased(!m_live);
        graph->setPixelColumns(m_columns);
        // The legend entry keeps a picture of itself (laid out and drawn once, not at every
        // refresh).
        graph->removeFromLegend();
        m_plot->legend->addItem(new ChannelLegendItem(m_plot->legend, graph));
        connect(graph, QOverload<const QCPDataSelection &>::of(&ReducedGraph::selectionChanged),
                this, [this, graph](const QCPDataSelection &selection) {
                    onGraphSelectionChanged(graph, selection);
                });
        m_graphs.push_back(graph);
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    emit viewChanged();
}

ReducedGraph *WaveformPlot::graph(int channel) const
{
    return channel >= 0 && channel < m_graphs.size() ? m_graphs.at(channel) : nullptr;
}

qint64 WaveformPlot::refresh(const ChannelTable &table, int refreshPoints, bool showAll)
{
    if (table.channels.isEmpty())
        return 0;
    const qint64 count = table.sampleCount(0);
    if (count <= 0)
        return 0;
    const qint64 points = refreshPoints;
    qint64 lower = 0;
    qint64 upper = points;
    qint64 end = count; // the live window's samples end here
    // After the stop a triggered window stays in view; one that shows nothing does not.
    if (m_fixedWindow && (!showAll || m_fixedEnd > m_fixedFirst)) {
        lower = m_fixedFirst;
        // An empty window keeps a window's width on the key axis.
        upper =
            m_fixedEnd > m_fixedFirst ? m_fixedEnd - 1 : m_fixedFirst + qMax<qint64>(1, points) - 1;
        end = qMin(count, m_fixedEnd);
    } else if (count >= points) {
        lower = count - points;
        upper = count - 1;
    }
    const bool growValueAxis = !showAll && count < points;
    if (m_paused && !showAll && m_table == &table)
        return count; // the picture stays; sampling and the value cells go on

    setLiveDrawing(!showAll);
    const bool keepView = m_paused && showAll;
    if (keepView) {
        // Stopped while paused: the view stays where the user looks, over the whole capture.
        m_paused = false;
    } else {
        m_plot->xAxis->setRange(double(lower), double(upper));
    }
    m_table = &table;
    m_count = count;
    m_wholeCapture = showAll;
    if (showAll)
        m_fixedWindow = false; // the capture ended: the next one follows its newest samples
    const int graphs = drawnGraphs();
    if (showAll) {
        // The graphs read the part of the capture they show when they are drawn.
        m_windows.clear();
        readWholeCapture();
    } else {
        m_refreshPoints = refreshPoints;
        m_liveLower = lower;
        m_liveUpper = upper;
        // The live windows are copied now: the value axis takes in the new values before the
        // graphs are drawn.
        if (m_windows.size() < size_t(graphs))
            m_windows.resize(size_t(graphs));
        QCPRange valueRange = m_plot->yAxis->range();
        for (int i = 0; i < graphs; ++i) {
            std::vector<double> &window = m_windows[size_t(i)];
            const qint64 n = samplesOf(i, lower, end);
            window.resize(size_t(n));
            table.store.copyValues(i, lower, n, window.data());
            if (growValueAxis) {
                // Only enlarged, as rescaling the axis to each graph with onlyEnlarge does.
                for (double v : window) {
                    if (v < valueRange.lower)
                        valueRange.lower = v;
                    else if (v > valueRange.upper)
                        valueRange.upper = v;
                }
            }
            m_graphs[i]->setSamples(
                lower, lower + n,
                [this, i, lower](qint64 from, qint64 count, std::vector<double> &scratch) {
                    const std::vector<double> *window =
                        size_t(i) < m_windows.size() ? &m_windows[size_t(i)] : nullptr;
                    if (window && from >= lower && from - lower + count <= qint64(window->size()))
                        return window->data() + (from - lower);
                    // The window went away (a new capture) before the graph was given new
                    // samples: nothing to draw.
                    scratch.assign(size_t(count), std::numeric_limits<double>::quiet_NaN());
                    return static_cast<const double *>(scratch.data());
                });
        }
        if (growValueAxis && !m_autoFit)
            m_plot->yAxis->setRange(valueRange);
        if (m_autoFit)
            fitValueAxes();
    }
    keepSelectionsWhole();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    if (keepView)
        emit viewChanged();
    return count;
}

void WaveformPlot::readWholeCapture()
{
    const ChannelTable *table = m_table;
    for (int i = 0; i < drawnGraphs(); ++i) {
        m_graphs[i]->setSamples(
            0, samplesOf(i, 0, m_count),
            [table, i](qint64 from, qint64 n, std::vector<double> &scratch) {
                scratch.resize(size_t(n));
                // Records a rolling capture dropped are not drawn; the
                // kept ones after them are.
                const qint64 skip = qBound<qint64>(0, table->store.firstReadableRecord() - from, n);
                const qint64 read = skip +
                    qMax<qint64>(0,
                                 table->store.copyValues(i, from + skip, n - skip,
                                                         scratch.data() + skip));
                std::fill(scratch.begin(), scratch.begin() + skip,
                          std::numeric_limits<double>::quiet_NaN());
                std::fill(scratch.begin() + read, scratch.end(),
                          std::numeric_limits<double>::quiet_NaN());
                return scratch.data();
            });
    }
}

void WaveformPlot::setLiveWindow(qint64 first, qint64 end)
{
    m_fixedWindow = true;
    m_fixedFirst = qMax<qint64>(0, first);
    m_fixedEnd = qMax(m_fixedFirst, end);
}

void WaveformPlot::clearLiveWindow()
{
    m_fixedWindow = false;
}

bool WaveformPlot::channelVisible(int channel) const
{
    const ReducedGraph *g = graph(channel);
    return g && g->visible();
}

QVector<int> WaveformPlot::visibleChannels() const
{
    QVector<int> channels;
    for (int i = 0; i < m_graphs.size(); ++i) {
        if (m_graphs.at(i)->visible())
            channels << i;
    }
    return channels;
}

bool WaveformPlot::onRightAxis(int channel) const
{
    const ReducedGraph *g = graph(channel);
    return g && g->valueAxis() == m_plot->yAxis2;
}

void WaveformPlot::setChannelVisible(int channel, bool visible)
{
    ReducedGraph *g = graph(channel);
    if (!g || g->visible() == visible)
        return;
    g->setVisible(visible);
    if (!visible && g->selected()) {
        g->setSelection(QCPDataSelection());
    }
    updateLegendItem(channel);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    emit viewChanged();
}

void WaveformPlot::setAllChannelsVisible(bool visible)
{
    for (int i = 0; i < m_graphs.size(); ++i)
        setChannelVisible(i, visible);
}

void WaveformPlot::updateLegendItem(int channel)
{
    ReducedGraph *g = graph(channel);
    QCPPlottableLegendItem *item = m_plot->legend->itemWithPlottable(g);
    if (!item)
        return;
    // A hidden channel's entry stays in the legend, greyed, so it can be shown again.
    item->setTextColor(g->visible() ? m_plot->legend->textColor() : QColor(160, 160, 160));
    QFont font = m_plot->legend->font();
    font.setItalic(!g->visible());
    item->setFont(font);
}

void WaveformPlot::setPaused(bool paused)
{
    if (paused == m_paused)
        return;
    if (paused) {
        if (!isFollowing())
            return; // nothing to freeze: the view already stands still
        m_paused = true;
        // Everything captured so far, for scrolling back; the key range stays.
        readWholeCapture();
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    } else {
        m_paused = false;
        if (m_table && !m_wholeCapture)
            refresh(*m_table, m_refreshPoints, false);
    }
    emit viewChanged();
}

void WaveformPlot::fit()
{
    if (!m_table || m_count <= 0)
        return;
    if (isFollowing())
        m_plot->xAxis->setRange(double(m_liveLower), double(m_liveUpper));
    else
        m_plot->xAxis->setRange(0, double(qMax<qint64>(1, m_count - 1)));
    fitValueAxes();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    emit viewChanged();
}

void WaveformPlot::fitValueAxes()
{
    const QCPRange keys = m_plot->xAxis->range();
    for (QCPAxis *axis : {m_plot->yAxis, m_plot->yAxis2}) {
        bool any = false;
        QCPRange range;
        for (ReducedGraph *g : qAsConst(m_graphs)) {
            if (!g->visible() || g->valueAxis() != axis)
                continue;
            bool found = false;
            const QCPRange r = g->getValueRange(found, QCP::sdBoth, keys);
            if (!found)
                continue;
            if (any)
                range.expand(r);
            else
                range = r;
            any = true;
        }
        if (!any)
            continue;
        // A margin so the extremes do not sit on the frame; a flat line gets a span of its own.
        const double span = range.size() > 0 ? range.size() : qMax(1.0, qAbs(range.center()));
        axis->setRange(range.lower - span * 0.05, range.upper + span * 0.05);
    }
}

void WaveformPlot::setAutoFitValueAxis(bool on)
{
    if (on == m_autoFit)
        return;
    m_autoFit = on;
    if (on && isFollowing()) {
        fitValueAxes();
        m_plot->replot(QCustomPlot::rpQueuedReplot);
    }
    emit viewChanged();
}

void WaveformPlot::setKeyAxisSeconds(bool on)
{
    if (on == m_seconds)
        return;
    m_seconds = on;
    if (on) {
        QSharedPointer<SecondsTicker> ticker(new SecondsTicker);
        ticker->setStore([this]() -> const CaptureStore * {
            return m_table && !m_table->channels.isEmpty() ? &m_table->store : nullptr;
        });
        m_plot->xAxis->setTicker(ticker);
        m_plot->xAxis->setLabel(QStringLiteral("时间 (s)"));
    } else {
        m_plot->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new QCPAxisTicker));
        m_plot->xAxis->setLabel(QString());
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    emit viewChanged();
}

void WaveformPlot::setOnRightAxis(int channel, bool right)
{
    ReducedGraph *g = graph(channel);
    if (!g || onRightAxis(channel) == right)
        return;
    const bool rightWasShown = m_plot->yAxis2->visible();
    g->setValueAxis(right ? m_plot->yAxis2 : m_plot->yAxis);
    bool anyRight = false;
    for (int i = 0; i < m_graphs.size(); ++i)
        anyRight = anyRight || onRightAxis(i);
    m_plot->yAxis2->setVisible(anyRight);
    m_plot->yAxis2->setTicks(anyRight);
    m_plot->yAxis2->setTickLabels(anyRight);
    if (anyRight && !rightWasShown) {
        // The right axis starts fitted to what it carries.
        bool found = false;
        const QCPRange r = g->getValueRange(found, QCP::sdBoth, m_plot->xAxis->range());
        if (found) {
            const double span = r.size() > 0 ? r.size() : qMax(1.0, qAbs(r.center()));
            m_plot->yAxis2->setRange(r.lower - span * 0.05, r.upper + span * 0.05);
        }
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    emit viewChanged();
}

int WaveformPlot::drawnGraphs() const
{
    return m_table ? qMin(m_table->channels.size(), m_graphs.size()) : 0;
}

qint64 WaveformPlot::samplesOf(int channel, qint64 first, qint64 end) const
{
    if (!hasValues(m_table->store.channelType(channel)))
        return 0;
    return qMax<qint64>(0, qMin(end, m_table->sampleCount(channel)) - first);
}

void WaveformPlot::keepSelectionsWhole()
{
    for (ReducedGraph *graph : qAsConst(m_graphs)) {
        if (!graph->selection().isEmpty()) {
            // A selected graph stays selected as a whole; the legend already shows it.
            const QSignalBlocker blocker(graph);
            graph->setSelection(QCPDataSelection(QCPDataRange(0, int(graph->sampleCount()))));
        }
    }
}

void WaveformPlot::setLiveDrawing(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    for (ReducedGraph *graph : qAsConst(m_graphs))
        graph->setAntialiased(!live);
}

QString WaveformPlot::showDataTip(const ChannelTable &table, int x, int y)
{
    const double key = m_plot->xAxis->pixelToCoord(x);
    const double value = m_plot->yAxis->pixelToCoord(y);
    const std::optional<qint64> time = sampleTimeAt(table, key);
    if (!time)
        return QString();
    QString text = dataTipText(*time, key, value);
    if (m_plot->yAxis2->visible()) {
        // Two value axes: each value says which one it is read on.
        text += QStringLiteral(" (左轴)\r\ny2=") +
            QString::asprintf("%g", m_plot->yAxis2->pixelToCoord(y)) + QStringLiteral(" (右轴)");
    }
    const QString note = m_tipNote ? m_tipNote(key) : QString();
    if (!note.isEmpty())
        text += QStringLiteral("\r\n") + note;
    QToolTip::showText(QCursor::pos(), text, m_plot);
    return text;
}

void WaveformPlot::onMouseWheel(QWheelEvent *)
{
    QCPAxisRect *rect = m_plot->axisRect();
    if (m_plot->xAxis->selectedParts().testFlag(QCPAxis::spAxis)) {
        rect->setRangeZoom(m_plot->xAxis->orientation());
        rect->setRangeZoomFactor(m_zoomFactorH, 1.0);
    } else if (m_plot->yAxis->selectedParts().testFlag(QCPAxis::spAxis)) {
        rect->setRangeZoom(m_plot->yAxis->orientation());
        rect->setRangeZoomFactor(1.0, m_zoomFactorV);
    } else {
        rect->setRangeZoom(Qt::Horizontal | Qt::Vertical);
        rect->setRangeZoomFactor(m_zoomFactorH, m_zoomFactorV);
    }
}

void WaveformPlot::onSelectionChangedByUser()
{
    for (QCPAbstractLegendItem *item : m_plot->legend->selectedItems()) {
        auto *plottableItem = qobject_cast<QCPPlottableLegendItem *>(item);
        if (!plottableItem)
            continue;
        auto *graph = qobject_cast<ReducedGraph *>(plottableItem->plottable());
        if (!graph)
            continue;
        // A hidden channel is not selected (the click of a double click that hides it).
        if (!graph->visible()) {
            plottableItem->setSelected(false);
            continue;
        }
        graph->setSelection(QCPDataSelection(QCPDataRange(0, int(graph->sampleCount()))));
    }
}

void WaveformPlot::onMouseDoubleClick(QMouseEvent *event)
{
    // Only the background: a double click on a legend entry shows or hides its channel, one
    // on a line or an axis changes nothing.
    const QPointF pos = event->localPos();
    if (!m_plot->axisRect()->rect().contains(pos.toPoint()))
        return;
    if (m_plot->legend->visible() && m_plot->legend->outerRect().contains(pos.toPoint()))
        return;
    if (m_plot->plottableAt(pos, false))
        return;
    fit();
}

void WaveformPlot::onGraphSelectionChanged(ReducedGraph *graph, const QCPDataSelection &selection)
{
    for (int i = 0; i < m_plot->legend->itemCount(); ++i) {
        auto *item = qobject_cast<QCPPlottableLegendItem *>(m_plot->legend->item(i));
        if (item && item->plottable() == graph)
            item->setSelected(!selection.isEmpty());
    }
    m_plot->replot(QCustomPlot::rpRefreshHint);
}
