#include "waveformplot.h"

#include "datatip.h"
#include "graphcolors.h"
#include "sampling/channeltable.h"

#include <qcustomplot.h>

#include <QCursor>
#include <QSignalBlocker>
#include <QToolTip>

#include <limits>

namespace {

// Samples read from the store per step when the whole capture is drawn.
constexpr qint64 CopyStep = 65536;

bool hasValues(ValueType type)
{
    return type >= TYPE_UINT8 && type <= TYPE_DOUBLE;
}

} // namespace

WaveformPlot::WaveformPlot(QCustomPlot *plot, QObject *parent)
    : QObject(parent)
    , m_plot(plot)
{
    m_zoomFactorH = plot->axisRect()->rangeZoomFactor(Qt::Horizontal);
    m_zoomFactorV = plot->axisRect()->rangeZoomFactor(Qt::Vertical);
    // Thin solid pens drawn as one polyline instead of segment by segment: the same pixels.
    plot->setPlottingHint(QCP::phFastPolylines, true);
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
    m_plot->clearGraphs();
    m_plot->xAxis->setRange(-5, 5);
    m_plot->yAxis->setRange(-5, 5);
    for (int i = 0; i < table.channels.size(); ++i) {
        QCPGraph *graph = m_plot->addGraph();
        graph->setName(table.channels.at(i).expression);
        graph->setPen(QPen(graphColor(i), 1, Qt::SolidLine));
        graph->setAdaptiveSampling(true);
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
    const qint64 first = showAll ? 0 : lower;
    const bool growValueAxis = !showAll && count < points;

    setLiveDrawing(!showAll);
    m_plot->xAxis->setRange(double(lower), double(upper));
    KeyPixelMapping mapping;
    mapping.lower = m_plot->xAxis->range().lower;
    mapping.upper = m_plot->xAxis->range().upper;
    mapping.left = m_plot->axisRect()->left();
    mapping.width = m_plot->axisRect()->width();

    const int graphs = qMin(table.channels.size(), m_plot->graphCount());
    for (int i = 0; i < graphs; ++i) {
        QCPGraph *graph = m_plot->graph(i);
        const qint64 channelCount = qMin(count, table.sampleCount(i));
        const qint64 n =
            hasValues(table.store.channelType(i)) ? qMax<qint64>(0, channelCount - first) : 0;
        if (showAll) {
            fillAll(graph, table, i, first, n);
        } else {
            m_window.resize(size_t(n));
            table.store.copyValues(i, first, n, m_window.data());
            reduceToPixelColumns(m_window.data(), n, first, mapping, m_keys, m_values);
            fillInPlace(graph, m_keys, m_values);
        }
        if (!graph->selection().isEmpty()) {
            // Keep a selected graph selected as a whole; the legend already shows it.
            const QSignalBlocker blocker(graph);
            graph->setSelection(QCPDataSelection(QCPDataRange(0, graph->dataCount())));
        }
        if (growValueAxis)
            graph->rescaleAxes(true);
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    return count;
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

void WaveformPlot::fillAll(QCPGraph *graph, const ChannelTable &table, int channel, qint64 first,
                           qint64 count)
{
    graph->data()->clear();
    if (count <= 0)
        return;
    QVector<QCPGraphData> points(static_cast<int>(count));
    QCPGraphData *out = points.data();
    m_window.resize(size_t(qMin(count, CopyStep)));
    for (qint64 done = 0; done < count;) {
        const qint64 step = qMin(CopyStep, count - done);
        const qint64 got = table.store.copyValues(channel, first + done, step, m_window.data());
        for (qint64 k = 0; k < got; ++k, ++out) {
            out->key = double(first + done + k);
            out->value = m_window[size_t(k)];
        }
        if (got < step) {
            points.resize(int(done + got));
            break;
        }
        done += step;
    }
    // The keys are the sample indexes, ascending: no sort needed; the container shares the
    // vector's storage instead of copying it.
    graph->data()->set(points, true);
}

QString WaveformPlot::showDataTip(const ChannelTable &table, int x, int y)
{
    const double key = m_plot->xAxis->pixelToCoord(x);
    const double value = m_plot->yAxis->pixelToCoord(y);
    if (table.channels.isEmpty())
        return QString();
    const qint64 index = dataTipIndex(key);
    if (index <= 0 || index >= table.sampleCount(0))
        return QString();
    const QString text = dataTipText(table.store.timestamp(index), key, value);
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
