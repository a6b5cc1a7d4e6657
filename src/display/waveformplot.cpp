#include "waveformplot.h"

#include "datatip.h"
#include "graphcolors.h"
#include "sampling/channeltable.h"

#include <qcustomplot.h>

#include <QCursor>
#include <QSignalBlocker>
#include <QToolTip>

#include <cmath>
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
{
    m_zoomFactorH = plot->axisRect()->rangeZoomFactor(Qt::Horizontal);
    m_zoomFactorV = plot->axisRect()->rangeZoomFactor(Qt::Vertical);
    connect(plot, &QCustomPlot::beforeReplot, this, &WaveformPlot::onBeforeReplot);
    m_keys.reserve(5000);
    m_values.reserve(5000);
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
    m_plot->clearGraphs();
    m_plot->xAxis->setRange(-5, 5);
    m_plot->yAxis->setRange(-5, 5);
    for (int i = 0; i < table.channels.size(); ++i) {
        QCPGraph *graph = m_plot->addGraph();
        graph->setName(table.channels.at(i).expression);
        const QColor chosen = table.channels.at(i).colour;
        graph->setPen(QPen(chosen.isValid() ? chosen : graphColor(i), 1, Qt::SolidLine));
        // The graphs receive points already reduced to pixel columns: sampled again, the line
        // would lose its joins between columns.
        graph->setAdaptiveSampling(false);
        graph->setAntialiased(!m_live);
        connect(graph, QOverload<const QCPDataSelection &>::of(&QCPGraph::selectionChanged), this,
                [this, graph](const QCPDataSelection &selection) {
                    onGraphSelectionChanged(graph, selection);
                });
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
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
    if (count >= points) {
        lower = count - points;
        upper = count - 1;
    }
    const bool growValueAxis = !showAll && count < points;

    setLiveDrawing(!showAll);
    m_plot->xAxis->setRange(double(lower), double(upper));
    m_table = &table;
    m_count = count;
    m_wholeCapture = showAll;
    if (showAll) {
        updateLayout();
        fillVisible(currentMapping());
    } else {
        // Read every window first: the value axis takes in the new values before the layout
        // that the reduction to pixel columns depends on is computed.
        const int graphs = drawnGraphs();
        if (m_windows.size() < size_t(graphs))
            m_windows.resize(size_t(graphs));
        m_windowFirst = lower;
        QCPRange valueRange = m_plot->yAxis->range();
        for (int i = 0; i < graphs; ++i) {
            std::vector<double> &window = m_windows[size_t(i)];
            const qint64 n = samplesOf(i, lower, count);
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
        }
        if (growValueAxis)
            m_plot->yAxis->setRange(valueRange);
        updateLayout();
        fillWindows(currentMapping());
    }
    keepSelectionsWhole();
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    return count;
}

int WaveformPlot::drawnGraphs() const
{
    return m_table ? qMin(m_table->channels.size(), m_plot->graphCount()) : 0;
}

qint64 WaveformPlot::samplesOf(int channel, qint64 first, qint64 end) const
{
    if (!hasValues(m_table->store.channelType(channel)))
        return 0;
    return qMax<qint64>(0, qMin(end, m_table->sampleCount(channel)) - first);
}

KeyPixelMapping WaveformPlot::currentMapping() const
{
    KeyPixelMapping mapping;
    mapping.lower = m_plot->xAxis->range().lower;
    mapping.upper = m_plot->xAxis->range().upper;
    mapping.left = m_plot->axisRect()->left();
    // A hidden plot has no layout worth reducing to; it gets the samples themselves.
    mapping.width = m_plot->isVisible() ? m_plot->axisRect()->width() : 0;
    return mapping;
}

void WaveformPlot::fillWindows(const KeyPixelMapping &mapping)
{
    const int graphs = qMin(drawnGraphs(), int(m_windows.size()));
    for (int i = 0; i < graphs; ++i) {
        const std::vector<double> &window = m_windows[size_t(i)];
        const qint64 end = m_windowFirst + qint64(window.size());
        const QPair<qint64, qint64> shown = shownSamples(mapping, m_windowFirst, end);
        reduceToPixelColumns(window.data() + (shown.first - m_windowFirst),
                             shown.second - shown.first, shown.first, mapping, m_keys, m_values);
        fillInPlace(m_plot->graph(i), m_keys, m_values);
    }
    noteDrawnView(mapping);
}

QPair<qint64, qint64> WaveformPlot::shownSamples(const KeyPixelMapping &mapping, qint64 first,
                                                 qint64 end)
{
    // The samples on the key range and one beyond each end (the plot draws the lines to them),
    // as the plot itself picks them from its data.
    const double lo = double(first);
    const double hi = double(end);
    const double begin = qMax(lo, qBound(lo, std::ceil(mapping.lower), hi) - 1);
    const double afterUpper = qBound(lo, std::floor(mapping.upper) + 1, hi);
    const qint64 from = qint64(begin);
    return qMakePair(from, qMax(from, qint64(qMin(hi, afterUpper + 1))));
}

void WaveformPlot::fillVisible(const KeyPixelMapping &mapping)
{
    const QPair<qint64, qint64> shown = shownSamples(mapping, 0, m_count);
    for (int i = 0; i < drawnGraphs(); ++i) {
        const qint64 n = samplesOf(i, shown.first, shown.second);
        m_window.resize(size_t(n));
        m_table->store.copyValues(i, shown.first, n, m_window.data());
        reduceToPixelColumns(m_window.data(), n, shown.first, mapping, m_keys, m_values);
        fillInPlace(m_plot->graph(i), m_keys, m_values);
    }
    noteDrawnView(mapping);
}

void WaveformPlot::onBeforeReplot()
{
    if (!m_table || m_count <= 0)
        return;
    // A drag, a zoom or a resize since the graphs were filled: refill them for the new view,
    // from the kept windows while sampling, from the capture after it. Unchanged ranges and
    // size keep the layout the graphs were filled for.
    if (m_plot->xAxis->range() == m_drawnX && m_plot->yAxis->range() == m_drawnY &&
        m_plot->viewport() == m_drawnViewport && (m_drawnMapping.width > 0 || !m_plot->isVisible()))
        return;
    updateLayout();
    const KeyPixelMapping mapping = currentMapping();
    if (mapping == m_drawnMapping)
        return;
    if (m_wholeCapture)
        fillVisible(mapping);
    else
        fillWindows(mapping);
    keepSelectionsWhole();
}

void WaveformPlot::noteDrawnView(const KeyPixelMapping &mapping)
{
    m_drawnMapping = mapping;
    m_drawnX = m_plot->xAxis->range();
    m_drawnY = m_plot->yAxis->range();
    m_drawnViewport = m_plot->viewport();
}

void WaveformPlot::keepSelectionsWhole()
{
    for (int i = 0; i < m_plot->graphCount(); ++i) {
        QCPGraph *graph = m_plot->graph(i);
        if (!graph->selection().isEmpty()) {
            // A selected graph stays selected as a whole; the legend already shows it.
            const QSignalBlocker blocker(graph);
            graph->setSelection(QCPDataSelection(QCPDataRange(0, graph->dataCount())));
        }
    }
}

void WaveformPlot::updateLayout()
{
    // What the plot does at the start of a replot: margins (tick label widths) and the axis
    // rectangle for the current ranges.
    QCPLayout *layout = m_plot->plotLayout();
    layout->update(QCPLayoutElement::upPreparation);
    layout->update(QCPLayoutElement::upMargins);
    layout->update(QCPLayoutElement::upLayout);
}

void WaveformPlot::setLiveDrawing(bool live)
{
    if (live == m_live)
        return;
    m_live = live;
    for (int i = 0; i < m_plot->graphCount(); ++i)
        m_plot->graph(i)->setAntialiased(!live);
}

void WaveformPlot::fillInPlace(QCPGraph *graph, const QVector<double> &keys,
                               const QVector<double> &values)
{
    QCPGraphDataContainer *data = graph->data().data();
    const int n = keys.size();
    if (n == 0) {
        data->clear();
        return;
    }
    const double beyond = std::numeric_limits<double>::infinity();
    if (data->size() < n)
        data->add(QVector<QCPGraphData>(n - data->size(), QCPGraphData(beyond, 0)), true);
    // Overwrite the stored points: the new ones first, then keys past the last new key, which
    // keeps the container sorted so its tail can be cut off without a search through it.
    QCPGraphDataContainer::iterator it = data->begin();
    const double *k = keys.constData();
    const double *v = values.constData();
    for (int i = 0; i < n; ++i, ++it) {
        it->key = k[i];
        it->value = v[i];
    }
    if (data->size() > n) {
        for (; it != data->end(); ++it)
            it->key = beyond;
        data->removeAfter(k[n - 1]);
    }
}

QString WaveformPlot::showDataTip(const ChannelTable &table, int x, int y)
{
    const double key = m_plot->xAxis->pixelToCoord(x);
    const double value = m_plot->yAxis->pixelToCoord(y);
    const std::optional<qint64> time = sampleTimeAt(table, key);
    if (!time)
        return QString();
    const QString text = dataTipText(*time, key, value);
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
        if (auto *graph = qobject_cast<QCPGraph *>(plottableItem->plottable()))
            graph->setSelection(QCPDataSelection(QCPDataRange(0, graph->dataCount())));
    }
}

void WaveformPlot::onMouseDoubleClick(QMouseEvent *) { }

void WaveformPlot::onGraphSelectionChanged(QCPGraph *graph, const QCPDataSelection &selection)
{
    for (int i = 0; i < m_plot->legend->itemCount(); ++i) {
        auto *item = qobject_cast<QCPPlottableLegendItem *>(m_plot->legend->item(i));
        if (item && item->plottable() == graph)
            item->setSelected(!selection.isEmpty());
    }
    m_plot->replot(QCustomPlot::rpRefreshHint);
}
