#pragma once

#include <qcustomplot.h>

#include <QObject>
#include <QPair>
#include <QVector>

#include <functional>
#include <memory>
#include <vector>

class ChannelTable;
class PixelColumns;
class ReducedGraph;
class QMouseEvent;
class QWheelEvent;

// The waveform plot's behaviour on a QCustomPlot: one graph per channel, the refresh from the
// capture store (the sliding window while sampling, the whole capture after a stop or an
// import), the data tool tip, the wheel-zoom direction and the selection link between legend
// and graphs. The plot's look at construction is set by its owner.
//
// Each channel is drawn by a ReducedGraph, which reads the samples its key range shows when it
// is drawn and reduces them to the pixel columns of the axis rectangle, so the plot draws a few
// thousand lines per graph whatever the window length. While sampling, each refresh copies the
// live windows (the value axis grows to take them in first); after a stop the graphs read the
// capture store itself. Graphs are drawn without antialiasing while sampling and with it once
// the capture is complete. Every refresh ends with one queued replot, so several refreshes
// within one pass of the event loop draw once.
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
    // The graph of channel (in channel table order); null past the last.
    ReducedGraph *graph(int channel) const;
    int graphCount() const { return m_graphs.size(); }

    // Redraws the graphs from table's capture. showAll false: the newest refreshPoints samples
    // (all of them while there are fewer, the value axis then growing to take them in);
    // showAll true: every sample. The key axis shows the newest window in both cases (the live
    // window instead while one is set, see setLiveWindow). Returns the sample count of channel
    // 0 the refresh used; 0 (nothing touched) when there are no channels or no samples.
    qint64 refresh(const ChannelTable &table, int refreshPoints, bool showAll);

    // Live refreshes show samples [first, end) instead of the newest window (a trigger's
    // window; first = end shows none yet), and the refresh after the stop keeps that key range.
    // setupGraphs and clearLiveWindow go back to following the newest samples.
    void setLiveWindow(qint64 first, qint64 end);
    void clearLiveWindow();
    bool hasLiveWindow() const { return m_fixedWindow; }

    // Shows the tool tip for plot pixel (x, y): time stamp, index and value under it (and the
    // right value axis' value, each named by its axis, while that axis is shown), then the
    // note's line for that key when a note is set and gives one. Returns the text shown, empty
    // when the pixel is outside the sampled indexes (0 ... count - 1).
    QString showDataTip(const ChannelTable &table, int x, int y);
    void setDataTipNote(std::function<QString(double key)> note) { m_tipNote = std::move(note); }

    // --- The view: what others read of it ---

    // The key range in view (sample indices).
    QCPRange keyRange() const { return m_plot->xAxis->range(); }
    // Paused: the picture stays while sampling goes on; the graphs carry every sample
    // captured up to the pause, so the user can scroll back through them.
    bool isPaused() const { return m_paused; }
    // Following: sampling runs and each refresh shows the newest window.
    bool isFollowing() const { return m_table && !m_wholeCapture && !m_paused; }
    // Hidden channels keep sampling and exporting; only their graphs are not drawn.
    bool channelVisible(int channel) const;
    QVector<int> visibleChannels() const;
    // Channels drawn against the right value axis.
    bool onRightAxis(int channel) const;

    // --- The view: what the plot tools change ---

    void setChannelVisible(int channel, bool visible);
    void setAllChannelsVisible(bool visible);
    void setPaused(bool paused);
    // Fits the key axis to the live window while following, else to the whole capture, and
    // each value axis to its visible channels' values in that key range.
    void fit();
    // Keeps the value axes fitted to the visible channels at every live refresh.
    void setAutoFitValueAxis(bool on);
    bool autoFitValueAxis() const { return m_autoFit; }
    // Labels the key axis with the seconds since the first sample (from the time stamps)
    // instead of sample indices.
    void setKeyAxisSeconds(bool on);
    bool keyAxisSeconds() const { return m_seconds; }
    // Draws channel against the right value axis (shown while any channel is on it).
    void setOnRightAxis(int channel, bool right);

signals:
    // The view changed: key range, pause, visible channels or value axes.
    void viewChanged();

public slots:
    // Sets what the plot's own wheel zoom does next: only the selected axis, or both.
    void onMouseWheel(QWheelEvent *event);
    // Selects the graph of every selected legend item.
    void onSelectionChangedByUser();
    // A double click on the plot's background fits the view (fit); elsewhere it changes
    // nothing.
    void onMouseDoubleClick(QMouseEvent *event);

private:
    void onGraphSelectionChanged(ReducedGraph *graph, const QCPDataSelection &selection);
    void setLiveDrawing(bool live);
    int drawnGraphs() const;
    // Samples of channel in [first, end) that the graph can show (none for an unknown type).
    qint64 samplesOf(int channel, qint64 first, qint64 end) const;
    void keepSelectionsWhole();
    // Lets each graph read the capture store: the samples [0, m_count).
    void readWholeCapture();
    void fitValueAxes();
    void updateLegendItem(int channel);

    bool m_paused = false;
    bool m_autoFit = false;
    bool m_seconds = false;
    int m_refreshPoints = 0; // the window length of the last live refresh
    qint64 m_liveLower = 0; // the live window's key range at the last live refresh
    qint64 m_liveUpper = 0;
    bool m_fixedWindow = false; // live refreshes show [m_fixedFirst, m_fixedEnd)
    qint64 m_fixedFirst = 0;
    qint64 m_fixedEnd = 0;
    std::function<QString(double key)> m_tipNote;

    QCustomPlot *m_plot;
    double m_zoomFactorH = 0.85;
    double m_zoomFactorV = 0.85;
    bool m_live = false; // graphs drawn without antialiasing
    const ChannelTable *m_table = nullptr; // the table the graphs show; none before a refresh
    qint64 m_count = 0; // samples of the capture the graphs show
    bool m_wholeCapture = false; // the whole capture (after a stop), not the live window
    QVector<ReducedGraph *> m_graphs; // channel i's graph at i; owned by the plot
    std::shared_ptr<PixelColumns> m_columns; // shared by the graphs, which show the same keys
    std::vector<std::vector<double>> m_windows; // each channel's live window
};
