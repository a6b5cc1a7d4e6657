/*
 * Keeps two sample indices and draws each as a dashed vertical line with a number beside it. A
 * drag runs through the three mouse handlers: the press picks a cursor and suspends the plot's
 * range drag, each move goes through setIndex(), and the release restores the interaction. Every
 * index passes clampIndex() before it is stored, and place() then brings the line and its label to
 * it.
 */
#include "plotcursors.h"

#include <qcustomplot.h>

#include <cmath>

namespace {

const QColor cursorColours[2] = {QColor(220, 40, 40), QColor(30, 120, 220)};

} // namespace

PlotCursors::PlotCursors(QCustomPlot *plot, QObject *parent)
    : QObject(parent)
    , m_plot(plot)
{
    for (int c = 0; c < 2; ++c) {
        m_line[c] = new QCPItemStraightLine(plot);
        m_line[c]->setPen(QPen(cursorColours[c], 1.5, Qt::DashLine));
        m_line[c]->setSelectable(false);
        m_label[c] = new QCPItemText(plot);
        m_label[c]->setText(QString::number(c + 1));
        m_label[c]->setColor(cursorColours[c]);
        m_label[c]->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        // The label's x is a key, so it moves with its sample, while its y is a fraction of the
        // axis rect, so it stays at the top whatever the value range.
        m_label[c]->position->setTypeX(QCPItemPosition::ptPlotCoords);
        m_label[c]->position->setTypeY(QCPItemPosition::ptAxisRectRatio);
        m_label[c]->setSelectable(false);
        m_line[c]->setVisible(false);
        m_label[c]->setVisible(false);
    }
    connect(plot, &QCustomPlot::mousePress, this, &PlotCursors::onMousePress);
    connect(plot, &QCustomPlot::mouseMove, this, &PlotCursors::onMouseMove);
    connect(plot, &QCustomPlot::mouseRelease, this, &PlotCursors::onMouseRelease);
}

PlotCursors::~PlotCursors() = default; // the plot owns the items

void PlotCursors::setShown(bool shown)
{
    // Only the change from hidden to shown picks new positions; a repeated call keeps the cursors
    // where they are. A view from 0 to 900 puts them at 300 and 600.
    if (shown && !m_shown) {
        const QCPRange view = m_plot->xAxis->range();
        m_index[0] = clampIndex(qRound64(view.lower + view.size() / 3));
        m_index[1] = clampIndex(qRound64(view.lower + view.size() * 2 / 3));
    }
    m_shown = shown;
    for (int c = 0; c < 2; ++c) {
        m_line[c]->setVisible(shown);
        m_label[c]->setVisible(shown);
        place(c);
    }
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    emit changed();
}

void PlotCursors::setIndex(int cursor, qint64 index)
{
    m_index[cursor] = clampIndex(index);
    place(cursor);
    m_plot->replot(QCustomPlot::rpQueuedReplot);
    emit changed();
}

void PlotCursors::place(int cursor)
{
    const double key = double(m_index[cursor]);
    // Two points with the same key make the line vertical; their values 0 and 1 only give it a
    // direction, as a straight line item has no ends.
    m_line[cursor]->point1->setCoords(key, 0);
    m_line[cursor]->point2->setCoords(key, 1);
    m_label[cursor]->position->setCoords(key, 0.0);
}

qint64 PlotCursors::clampIndex(qint64 index) const
{
    // An empty capture would give an upper bound of -1; the inner qMax() makes it 0, so the index
    // is 0 then.
    return qBound<qint64>(0, index, qMax<qint64>(0, m_sampleCount() - 1));
}

int PlotCursors::cursorAt(double x) const
{
    int nearest = -1;
    // The half pixel lets a line at exactly GrabDistance pass the strict comparison. With lines at
    // pixels 97 and 104, a press at 100 takes the first, 3 pixels away against 4; on a tie the
    // first cursor wins.
    double best = GrabDistance + 0.5;
    for (int c = 0; c < 2; ++c) {
        const double distance = std::abs(m_plot->xAxis->coordToPixel(double(m_index[c])) - x);
        if (distance < best) {
            best = distance;
            nearest = c;
        }
    }
    return nearest;
}

void PlotCursors::onMousePress(QMouseEvent *event)
{
    if (!m_shown || event->button() != Qt::LeftButton || !m_dragAllowed())
        return;
    const int cursor = cursorAt(event->localPos().x());
    if (cursor < 0)
        return;
    m_dragged = cursor;
    // The plot reads its interactions after this signal: without range drag the press moves
    // the cursor instead of the view.
    m_rangeDragWasOn = m_plot->interactions().testFlag(QCP::iRangeDrag);
    m_plot->setInteraction(QCP::iRangeDrag, false);
}

void PlotCursors::onMouseMove(QMouseEvent *event)
{
    // Without a drag the move only sets the mouse pointer's shape, under the same conditions a
    // left press has to meet.
    if (m_dragged < 0) {
        const bool grabbable = m_shown && m_dragAllowed() && cursorAt(event->localPos().x()) >= 0;
        if (grabbable)
            m_plot->setCursor(Qt::SizeHorCursor);
        else
            m_plot->unsetCursor();
        return;
    }
    // Far off the capture the key would not fit an integer: bound it first.
    const double key =
        qBound(-1.0, m_plot->xAxis->pixelToCoord(event->localPos().x()), double(m_sampleCount()));
    setIndex(m_dragged, qRound64(key));
}

void PlotCursors::onMouseRelease(QMouseEvent *)
{
    if (m_dragged < 0)
        return;
    // Releasing any button ends the drag. Range drag returns to the state saved at the press, so
    // it stays off if it was off before.
    m_dragged = -1;
    m_plot->setInteraction(QCP::iRangeDrag, m_rangeDragWasOn);
}
