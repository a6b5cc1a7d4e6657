#pragma once

#include "minmaxreduction.h"

#include <QObject>
#include <QVector>

#include <vector>

class ChannelTable;
class QCPDataSelection;
class QCPGraph;
class QCustomPlot;
class QMouseEvent;
class QWheelEvent;

// The waveform plot's behaviour on a QCustomPlot: one graph per channel, the refresh from the
// capture store (the sliding window while sampling, the whole capture after a stop or an
// import), the data tool tip, the wheel-zoom direction and the selection link between legend
// and graphs. The plot's look at construction is set by its owner.
//
// While sampling, a channel's window is read straight from the capture store and reduced to
// its minimum and maximum per pixel column before it reaches the plot, so the plot draws a few
// thousand points per graph whatever the window length; graphs are drawn without antialiasing
// then and with it once the capture is complete. Every refresh ends with one queued replot, so
// several refreshes within one pass of the event loop draw once.
class WaveformPlot : public QObject
{
    Q_OBJECT

public:
    explicit WaveformPlot(QCustomPlot *plot, QObject *parent = nullptr);

    QCustomPlot *plot() const { return m_plot; }

    // The wheel-zoom factors the plot had when it was built; the wheel handler restores them.
    void setZoomFactors(double horizontal, double vertical);

    // Rebuilds the graphs for the channels of table: one per channel, named by its expression,
    // in its colour; both axes back to -5 ... 5.
    void setupGraphs(const ChannelTable &table);

    // Redraws the graphs from table's capture. showAll false: the newest refreshPoints samples
    // (all of them while there are fewer, the value axis then growing to take them in);
    // showAll true: every sample. The key axis shows the newest window in both cases. Returns
    // the sample count of channel 0 the refresh used; 0 (nothing touched) when there are no
    // channels or no samples.
    qint64 refresh(const ChannelTable &table, int refreshPoints, bool showAll);

    // Shows the tool tip for plot pixel (x, y): time stamp, index and value under it. Returns
    // the text shown, empty when the pixel is outside the sampled indexes (1 ... count - 1).
    QString showDataTip(const ChannelTable &table, int x, int y);

public slots:
    // Sets what the plot's own wheel zoom does next: only the selected axis, or both.
    void onMouseWheel(QWheelEvent *event);
    // Selects the graph of every selected legend item.
    void onSelectionChangedByUser();
    // A double click on the plot changes nothing.
    void onMouseDoubleClick(QMouseEvent *event);

private:
    void onGraphSelectionChanged(QCPGraph *graph, const QCPDataSelection &selection);
    void setLiveDrawing(bool live);
    // Replaces graph's data with keys/values in its existing storage.
    static void fillInPlace(QCPGraph *graph, const QVector<double> &keys,
                            const QVector<double> &values);
    // Replaces graph's data with samples first ... first + count - 1 of channel.
    void fillAll(QCPGraph *graph, const ChannelTable &table, int channel, qint64 first,
                 qint64 count);

    QCustomPlot *m_plot;
    double m_zoomFactorH = 0.85;
    double m_zoomFactorV = 0.85;
    bool m_live = false; // graphs drawn without antialiasing
    std::vector<double> m_window; // one channel's window as read from the store
    QVector<double> m_keys; // the reduced window handed to the plot
    QVector<double> m_values;
};
