#pragma once

#include "analysis/triggerview.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class ChannelTable;
class QAbstractButton;
class QAction;
class QCPItemStraightLine;
class QLabel;
class QMainWindow;
class QStandardItemModel;
class TriggerBar;
class WaveformPlot;

// The live trigger in the window: the "触发" tool bar and its menu entry, the trigger's state in
// the status strip, and what the trigger does to the plot while sampling runs. TriggerView
// decides which window of the capture the plot shows; this unit feeds it the capture at each
// live refresh, hands its window to the plot, marks the level (a dashed line on the channel's
// value axis) and the trigger sample (a vertical line), adds the offset from the trigger to the
// plot's tool tip and, in single mode, ends the capture through the window's stop button.
//
// The channel list follows the ticked rows of the variable tree (watch expressions included)
// while no capture runs, and the channels of the capture while one runs. When the chosen
// channel goes away, the trigger is turned off and says so. The store keeps every sample
// whatever the trigger does.
class TriggerTools : public QObject
{
    Q_OBJECT

public:
    TriggerTools(QMainWindow *window, WaveformPlot *plot, ChannelTable &table,
                 QStandardItemModel *tree, QAbstractButton *stopButton, QWidget *statusNeighbour);
    ~TriggerTools() override;

    TriggerBar *bar() const { return m_bar; }
    QAction *onAction() const;
    QLabel *stateLabel() const { return m_state; }
    // The trigger following the running capture; null while off or no capture runs (after
    // the end of a capture: the one that followed it).
    const TriggerView *view() const { return m_view.get(); }
    QString lastMessage() const { return m_message; }

    // The window's hooks: a capture started (its graphs set up), a live refresh is about to
    // draw, the capture ended. windowLength is the live window's sample count.
    void captureStarted(int windowLength);
    void beforeRefresh(int windowLength);
    void captureEnded();
    // The plot's graphs were set up for another capture (a start, an import): the marks and
    // the tool tip's offset of the previous one go.
    void graphsRebuilt();

    // The tool tip's line for key: the offset from the trigger sample in samples, and in
    // milliseconds when the time stamps give it; empty without a triggered window in view.
    QString tipNote(double key) const;

signals:
    void message(const QString &text);

private:
    void onChanged();
    // A new TriggerView from the controls, armed at the capture's newest sample.
    void rearm();
    void updateChannels();
    QStringList tickedExpressions() const;
    void turnOff(const QString &reason);
    void updateMarks();
    void updateState();
    void say(const QString &text);

    WaveformPlot *m_plot;
    ChannelTable &m_table;
    QStandardItemModel *m_tree;
    QAbstractButton *m_stop;
    TriggerBar *m_bar;
    QLabel *m_state;
    QCPItemStraightLine *m_levelLine;
    QCPItemStraightLine *m_positionLine;
    std::unique_ptr<TriggerView> m_view;
    bool m_sampling = false;
    bool m_stopping = false; // single mode asked the window to stop
    bool m_channelsQueued = false;
    int m_window = 0;
    QString m_message;
};
