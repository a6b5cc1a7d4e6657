#pragma once

#include <QObject>

#include <functional>

class QCustomPlot;
class QCPItemStraightLine;
class QCPItemText;
class QMouseEvent;

// Two vertical cursors on the waveform plot, each pinned to a sample index (so they stay on
// their samples while the view scrolls or zooms). The mouse drags one when the owner allows it
// (the view still: stopped or paused, and no measurement on); the drag snaps to whole samples
// and keeps within the capture.
class PlotCursors : public QObject
{
    Q_OBJECT

public:
    // Pixels either side of a cursor line where a press grabs it.
    static constexpr int GrabDistance = 5;

    PlotCursors(QCustomPlot *plot, QObject *parent = nullptr);
    ~PlotCursors() override;

    // Decides for every press whether a cursor may be dragged.
    void setDragAllowed(std::function<bool()> allowed) { m_dragAllowed = std::move(allowed); }
    // The samples of the capture: a cursor is kept in 0 ... samples - 1.
    void setSampleCount(std::function<qint64()> count) { m_sampleCount = std::move(count); }

    bool isShown() const { return m_shown; }
    // Shows both cursors at a third and two thirds of the key range in view, or hides them.
    void setShown(bool shown);
    qint64 index(int cursor) const { return m_index[cursor]; }
    void setIndex(int cursor, qint64 index);
    bool isDragging() const { return m_dragged >= 0; }

signals:
    // A cursor was placed, dragged, shown or hidden.
    void changed();

private:
    void onMousePress(QMouseEvent *event);
    void onMouseMove(QMouseEvent *event);
    void onMouseRelease(QMouseEvent *event);
    // The cursor whose line is within GrabDistance of pixel column x, or -1.
    int cursorAt(double x) const;
    qint64 clampIndex(qint64 index) const;
    void place(int cursor);

    QCustomPlot *m_plot;
    QCPItemStraightLine *m_line[2] = {};
    QCPItemText *m_label[2] = {};
    qint64 m_index[2] = {0, 0};
    bool m_shown = false;
    int m_dragged = -1;
    bool m_rangeDragWasOn = false;
    std::function<bool()> m_dragAllowed = [] { return true; };
    std::function<qint64()> m_sampleCount = [] { return qint64(0); };
};
