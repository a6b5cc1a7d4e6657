#pragma once

#include "display/reducedgraph.h"

#include <qcustomplot.h>

#include <QVector>

// The waveform plot's graph of channel i (plottable i of the plot).
inline ReducedGraph *channelGraph(QCustomPlot *plot, int i)
{
    return qobject_cast<ReducedGraph *>(plot->plottable(i));
}

// The keys (sample indices) of the samples a graph carries.
inline QVector<double> graphKeys(const ReducedGraph *graph)
{
    QVector<double> keys;
    for (qint64 i = graph->firstSample(); i < graph->endSample(); ++i)
        keys << double(i);
    return keys;
}

// The values of the samples a graph carries.
inline QVector<double> graphValues(const ReducedGraph *graph)
{
    const std::vector<double> v = graph->sampleValues(graph->firstSample(), graph->endSample());
    return QVector<double>(v.begin(), v.end());
}
