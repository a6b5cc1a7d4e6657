#pragma once

#include <QWidget>

class MainWindow;
class QPainter;

// The measurement overlay: a child of the plot widget that covers it exactly and follows its
// size, so its pixel coordinates are the plot's. It paints only the measurement and leaves
// the plot visible everywhere else. While it is shown it takes the mouse presses and drags
// over the plot: a press sets the start point, a drag the end point, and the measurement
// between them is drawn (time between two sample columns, or the difference of two values).
// A child widget rather than a translucent window of its own: without a compositing window
// manager such a window is an opaque rectangle over the plot, and on Wayland a client cannot
// place it over the plot.
class LayerWidget : public QWidget
{
    Q_OBJECT

public:
    // Creates the overlay as a child of plot (the waveform plot's QCustomPlot), covering it.
    LayerWidget(MainWindow *owner, QWidget *plot);
    ~LayerWidget() override;

    // Forgets the measurement (all four coordinates 0) and repaints.
    void clearPoints();

    // Shows the overlay in the given mode (MeasureGeometry::Mode) with no measurement, or,
    // with on false, forgets the measurement and hides it.
    void setMeasuring(bool on, int mode);

    // The label of the measurement drawn: in data mode the difference of the value-axis
    // coordinates of the press and drag rows; in time mode the time between the samples
    // under the press and drag columns (channel 0 of the process-wide channel table), "—"
    // when no sample lies under one of them. While the plot shows its right value axis, the
    // data label gives the difference on each axis, named by its axis.
    QString measureLabel() const;

    // Draws one measuring arrow from (x1, y1) to (x2, y2) in red: dashed shaft, filled head,
    // solid end bar of length size across the tip. Leaves the solid red pen on the painter.
    void drawArrow(QPainter *painter, double x1, double y1, double x2, double y2, double size);

    int pressX = 0; // where a mouse button was last pressed, in the overlay's pixels
    int pressY = 0;
    int moveX = 0; // where the mouse was last dragged to
    int moveY = 0;
    MainWindow *owner = nullptr; // the main window that created it
    int measureMode = 1; // MeasureGeometry::Mode: 0 time, 1 data

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
