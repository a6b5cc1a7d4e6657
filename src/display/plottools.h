#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

class QAction;
class QCPAbstractLegendItem;
class QCPLegend;
class QLabel;
class QMainWindow;
class QMenu;
class QMouseEvent;
class QPoint;
class WaveformPlot;

// The waveform plot's tools in the window: the "波形" menu and the plot's context menus
// (pause the view, fit, auto fit of the value axis, seconds on the key axis, show or hide
// channels, right value axis per channel, picture export), the legend's double click (shows
// or hides a channel) and the status strip's pause note. The view itself is WaveformPlot's.
class PlotTools : public QObject
{
    Q_OBJECT

public:
    PlotTools(WaveformPlot *plot, QMainWindow *window, QWidget *statusNeighbour);

    QAction *pauseAction() const { return m_pause; }
    QAction *fitAction() const { return m_fit; }
    QAction *autoFitAction() const { return m_autoFit; }
    QAction *secondsAction() const { return m_seconds; }
    QAction *showAllAction() const { return m_showAll; }
    QAction *hideAllAction() const { return m_hideAll; }
    QAction *exportAction() const { return m_export; }

    // The context menu for plot pixel pos: a legend entry's (its channel shown or hidden, on
    // the right axis or not, all shown or hidden) or the plot's own. The caller owns it.
    QMenu *contextMenu(const QPoint &pos);

    // Saves the plot's picture at size (pixels; PDF in points of the same numbers): PNG or
    // PDF by the file name's extension (".png" added to a name without one). Returns false
    // and says why in the status line's text when it cannot be written.
    bool exportPicture(const QString &path, const QSize &size);
    // The file and size dialogs of the export action; tests answer them here instead.
    std::function<QString()> askExportPath;
    std::function<QSize(const QSize &proposed)> askExportSize;
    QString lastMessage() const { return m_message; }

signals:
    void message(const QString &text);

private:
    // The view actions of the 波形 menu, also the plot's context menu away from a legend entry.
    void addViewActions(QMenu *menu) const;
    void onLegendDoubleClick(QCPLegend *legend, QCPAbstractLegendItem *item, QMouseEvent *event);
    void onContextMenuRequested(const QPoint &pos);
    void onExportTriggered();
    void updateFromView();
    // The channel of the legend entry at plot pixel pos, or -1.
    int legendChannelAt(const QPoint &pos) const;
    int channelOfItem(QCPAbstractLegendItem *item) const;
    QString askPath();
    QSize askSize(const QSize &proposed);

    WaveformPlot *m_plot;
    QMainWindow *m_window;
    QLabel *m_pausedNote = nullptr;
    QAction *m_pause;
    QAction *m_fit;
    QAction *m_autoFit;
    QAction *m_seconds;
    QAction *m_showAll;
    QAction *m_hideAll;
    QAction *m_export;
    QString m_message;
};
