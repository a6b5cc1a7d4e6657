/*
 * Lets the user drag out a measurement over a plot and paints it with its label. The press and
 * move handlers store pixel positions; paintEvent hands them with the mode to MeasureGeometry,
 * draws the two arrows it gets back and then writes the text from measureLabel, which converts the
 * same pixels to axis coordinates. All four coordinates at 0 stand for no measurement, so clearing
 * and resizing simply zero them.
 */
#include "layerwidget.h"

#include "datatip.h"
#include "measuregeometry.h"
#include "sampling/channeltable.h"

#include <qcustomplot.h>

#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

LayerWidget::LayerWidget(MainWindow *owner, QWidget *plot)
    : QWidget(plot)
    , owner(owner)
{
    // Nothing is filled: the plot shows through wherever no measurement is drawn.
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(plot->rect());
    // A child widget does not follow its parent's size by itself; eventFilter does that from the
    // plot's resize events.
    plot->installEventFilter(this);
}

LayerWidget::~LayerWidget() = default;

void LayerWidget::clearPoints()
{
    pressX = 0;
    pressY = 0;
    moveX = 0;
    moveY = 0;
    update();
}

void LayerWidget::setMeasuring(bool on, int mode)
{
    // Cleared before the mode changes, so points dragged in the previous mode are not painted in
    // the new one.
    clearPoints();
    if (!on) {
        hide();
        return;
    }
    measureMode = mode;
    setGeometry(parentWidget()->rect());
    // Child widgets the plot gained later would otherwise lie above the overlay and take the mouse
    // there.
    raise();
    show();
}

bool LayerWidget::eventFilter(QObject *watched, QEvent *event)
{
    // Follow the plot's size, so the overlay keeps covering it exactly.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(QRect(QPoint(0, 0), static_cast<QResizeEvent *>(event)->size()));
    // The resize is not consumed, so the plot still handles it itself.
    return QWidget::eventFilter(watched, event);
}

void LayerWidget::resizeEvent(QResizeEvent *event)
{
    // The points are plot pixels; after a resize they no longer mark the same samples.
    pressX = 0;
    pressY = 0;
    moveX = 0;
    moveY = 0;
    QWidget::resizeEvent(event);
}

void LayerWidget::mousePressEvent(QMouseEvent *event)
{
    // No repaint is requested here; it waits for the first move, when both ends belong to the same
    // drag.
    pressX = qRound(event->localPos().x());
    pressY = qRound(event->localPos().y());
    event->accept();
}

void LayerWidget::mouseMoveEvent(QMouseEvent *event)
{
    // QWidget leaves mouse tracking off unless told otherwise, so moves arrive only while a button
    // is held.
    moveX = qRound(event->localPos().x());
    moveY = qRound(event->localPos().y());
    event->accept();
    update();
}

// Releases, double clicks and the wheel stay with the overlay: passed on, they would select
// or zoom the plot under a measurement.
void LayerWidget::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
}

void LayerWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
}

void LayerWidget::wheelEvent(QWheelEvent *event)
{
    event->accept();
}

void LayerWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const MeasureGeometry::Measure measure =
        MeasureGeometry::measure(measureMode, pressX, pressY, moveX, moveY);
    if (!measure.visible)
        return;

    drawArrow(&painter, measure.toMin.x1(), measure.toMin.y1(), measure.toMin.x2(),
              measure.toMin.y2(), MeasureGeometry::ArrowSize);
    drawArrow(&painter, measure.toMax.x1(), measure.toMax.y1(), measure.toMax.x2(),
              measure.toMax.y2(), MeasureGeometry::ArrowSize);

    const QString label = measureLabel();
    // In the pen drawArrow leaves: solid red, width 1.
    painter.drawText(measure.label, label);
}

QString LayerWidget::measureLabel() const
{
    // Under a parent that is no QCustomPlot there are no axes to convert with: the label is empty,
    // while the arrows are still drawn.
    auto *plot = qobject_cast<QCustomPlot *>(parentWidget());
    if (!plot)
        return QString();
    if (measureMode == MeasureGeometry::DataMode) {
        // Each row is converted before subtracting, so the difference also holds on an axis whose
        // scale is not linear.
        const QString left = MeasureGeometry::dataLabel(plot->yAxis->pixelToCoord(pressY),
                                                        plot->yAxis->pixelToCoord(moveY));
        if (!plot->yAxis2->visible())
            return left;
        // Channels on two value axes: the difference on each, named by its axis.
        return left + QStringLiteral(" (左轴) / ") +
            MeasureGeometry::dataLabel(plot->yAxis2->pixelToCoord(pressY),
                                       plot->yAxis2->pixelToCoord(moveY)) +
            QStringLiteral(" (右轴)");
    }
    const ChannelTable &table = channelTable();
    auto timeAt = [&](int x) -> std::optional<double> {
        const std::optional<qint64> t = sampleTimeAt(table, plot->xAxis->pixelToCoord(x));
        // Microseconds to the milliseconds timeLabel expects: 1020100 becomes 1020.1.
        return t ? std::optional<double>(double(*t) / 1000.0) : std::nullopt;
    };
    return MeasureGeometry::timeLabel(timeAt(pressX), timeAt(moveX));
}

void LayerWidget::drawArrow(QPainter *painter, double x1, double y1, double x2, double y2,
                            double size)
{
    const QColor red(255, 0, 0);
    const MeasureGeometry::Arrow arrow = MeasureGeometry::arrow(x1, y1, x2, y2, size);
    QPen pen(red, 1.0, Qt::DashLine, Qt::RoundCap);
    painter->setPen(pen);
    painter->drawLine(arrow.shaft);
    // Without an outline the head keeps its exact size; the dashed pen would widen it and break up
    // its edge.
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(red, Qt::SolidPattern));
    painter->drawPolygon(arrow.head, Qt::OddEvenFill);
    pen.setStyle(Qt::SolidLine);
    painter->setPen(pen);
    painter->drawLine(arrow.endBar);
}
