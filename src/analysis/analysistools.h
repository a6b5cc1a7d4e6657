#pragma once

#include "channelstatistics.h"
#include "samplerange.h"

#include <QObject>
#include <QVector>

#include <functional>

class AnalysisPanel;
class BackgroundWorker;
class ChannelTable;
class PlotCursors;
class QCustomPlot;
class QDockWidget;
class QMainWindow;
class QMenu;
class QTimer;
class FrequencyView;
class XYView;

// The "分析" menu and what it opens beside the waveform plot: the statistics table, the two
// cursors with their table of values, the spectrum and the XY view. Every view follows the plot:
// after each replot (a live refresh, a zoom, a drag) it looks again at the samples between the
// cursors, or in view when the cursors are off (the XY view: always those in view), at most every
// UpdateInterval ms. Statistics and spectra are computed on worker threads from the capture store.
class AnalysisTools : public QObject
{
    Q_OBJECT

public:
    static constexpr int UpdateInterval = 100; // ms

    AnalysisTools(QMainWindow *window, QCustomPlot *plot, ChannelTable &table);
    ~AnalysisTools() override;

    QMenu *menu() const { return m_menu; }
    PlotCursors *cursors() const { return m_cursors; }
    AnalysisPanel *statisticsPanel() const { return m_statisticsPanel; }
    AnalysisPanel *cursorPanel() const { return m_cursorPanel; }
    QDockWidget *statisticsDock() const { return m_statisticsDock; }
    QDockWidget *cursorDock() const { return m_cursorDock; }
    FrequencyView *spectrumView() const { return m_spectrumView; }
    QDockWidget *spectrumDock() const { return m_spectrumDock; }
    XYView *xyView() const { return m_xyView; }
    QDockWidget *xyDock() const { return m_xyDock; }

    // Whether the cursors may be dragged now (the view still, no measurement on).
    void setDragAllowed(std::function<bool()> allowed);
    // Whether channel i's graph is shown; the tables list only those. All by default.
    void setChannelShown(std::function<bool(int)> shown) { m_channelShown = std::move(shown); }

    // The samples the analyses look at now: between the cursors, else in view.
    SampleRange currentRange() const;
    // Ends the work running on the capture and waits for it: for whoever is about to reset or
    // replace the capture store.
    void cancelWork();
    // Looks at the current range at once rather than at the next interval.
    void updateNow();
    // Statistics or spectra are being computed or wait to be.
    bool statisticsPending() const;
    bool spectrumPending() const;

signals:
    // The statistics table shows the figures of a new computation.
    void statisticsShown();

private:
    void scheduleUpdate();
    void updateStatistics();
    void updateCursorTable();
    void updateSpectrum();
    void updateXY();
    QStringList channelNames() const;
    // A hidden dock at the bottom named "dock" + name, its menu entry "action_" + name.
    QDockWidget *addDock(const QString &title, QWidget *content, const QString &name);
    bool channelShown(int channel) const;
    QString channelName(int channel) const;

    QMainWindow *m_window;
    QCustomPlot *m_plot;
    ChannelTable &m_table;
    QMenu *m_menu;
    QTimer *m_updateTimer;
    PlotCursors *m_cursors;
    BackgroundWorker *m_statisticsWorker;
    AnalysisPanel *m_statisticsPanel;
    AnalysisPanel *m_cursorPanel;
    QDockWidget *m_statisticsDock;
    QDockWidget *m_cursorDock;
    BackgroundWorker *m_spectrumWorker;
    FrequencyView *m_spectrumView;
    QDockWidget *m_spectrumDock;
    XYView *m_xyView;
    QDockWidget *m_xyDock;
    std::function<bool(int)> m_channelShown;
    // The range and record count of the statistics shown or under way: the same again is not
    // computed twice (a stopped capture replotted by a cursor drag elsewhere).
    SampleRange m_statisticsRange;
    qint64 m_statisticsRecords = -1;
    bool m_spectrumOutdated = true; // channels, window or averaging changed since the last one
    SampleRange m_spectrumRange;
    qint64 m_spectrumRecords = -1;
};
