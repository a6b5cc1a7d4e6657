#pragma once

#include "minmaxreduction.h"

#include <qcustomplot.h>

#include <QObject>
#include <QPair>
#include <QVector>

#include <vector>

class ChannelTable;
class QMouseEvent;
class QWheelEvent;

// The waveform plot's behaviour on a QCustomPlot: one graph per channel, the refresh from the
// capture store (the sliding window while sampling, the whole capture after a stop or an
// import), the data tool tip, the wheel-zoom direction and the selection link between legend
// and graphs. The plot's look at construction is set by its owner.
//
// A channel's samples (the live window, or the part of the whole capture the key axis shows)
// are read straight from the capture store and reduced to at most four points per pixel column
// before they reach the plot (reduceToPixelColumns), so the plot draws a few thousand points
// per graph whatever the window length, without adaptive sampling of its own. Graphs are drawn
// without antialiasing while sampling and with it once the capture is complete. Every refresh ends
// with one queued replot, so several refreshes within one pass of the event loop draw once.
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
    // the text shown, empty when the pixel is outside the sampled indexes (0 ... count - 1).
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
    void onBeforeReplot();
    void setLiveDrawing(bool live);
    // Lays the plot out for its current ranges, as the next replot will.
    void updateLayout();
    KeyPixelMapping currentMapping() const;
    int drawnGraphs() const;
    // Samples of channel in [first, end) that the graph can show (none for an unknown type).
    qint64 samplesOf(int channel, qint64 first, qint64 end) const;
    // Fills the graphs from the kept live windows, reduced for mapping.
    void fillWindows(const KeyPixelMapping &mapping);
    // Fills the graphs from the capture: the samples mapping's key range shows, reduced.
    void fillVisible(const KeyPixelMapping &mapping);
    void keepSelectionsWhole();
    // Notes the view the graphs were just filled for.
    void noteDrawnView(const KeyPixelMapping &mapping);
    // The samples [from, to) of [first, end) that the plot would draw for mapping's key range.
    static QPair<qint64, qint64> shownSamples(const KeyPixelMapping &mapping, qint64 first,
                                              qint64 end);
    // Replaces graph's data with keys/values in its existing storage.
    static void fillInPlace(QCPGraph *graph, const QVector<double> &keys,
                            const QVector<double> &values);

    QCustomPlot *m_plot;
    double m_zoomFactorH = 0.85;
    double m_zoomFactorV = 0.85;
    bool m_live = false; // graphs drawn without antialiasing
    const ChannelTable *m_table = nullptr; // the table the graphs show; none before a refresh
    qint64 m_count = 0; // samples of the capture the graphs show
    bool m_wholeCapture = false; // the whole capture (after a stop), not the live window
    qint64 m_windowFirst = 0; // sample index of the live windows' first samples
    std::vector<std::vector<double>> m_windows; // each channel's live window
    std::vector<double> m_window; // the shown part of one channel of the whole capture
    KeyPixelMapping m_drawnMapping; // the key axis layout the graphs were filled for
    QCPRange m_drawnX; // the ranges and the plot's viewport they were filled with
    QCPRange m_drawnY;
    QRect m_drawnViewport;
    QVector<double> m_keys; // the reduced window handed to the plot
    QVector<double> m_values;
};
