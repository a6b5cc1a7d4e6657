#pragma once

#include <QLineF>
#include <QPointF>
#include <QPolygonF>
#include <QString>

#include <optional>

// What the measurement overlay draws, computed apart from any painter so that it can be
// checked on its own. Coordinates are the overlay's pixels, which are the plot's pixels.
class MeasureGeometry
{
public:
    // The two measure modes (the overlay's measureMode).
    enum Mode {
        TimeMode = 0, // time between two sample columns, on the press row
        DataMode = 1, // difference between two values of the value axis, at the press column
    };

    // End bar length of the measuring arrows.
    static constexpr double ArrowSize = 12.0;

    // One measuring arrow: a dashed shaft, a filled head 10 pixels long and wide whose tip is
    // the end point, and a solid end bar of the given length across the tip.
    struct Arrow
    {
        QLineF shaft;
        QPolygonF head; // tip first
        QLineF endBar;
    };

    // The double arrow of a measurement and where its label's baseline starts.
    struct Measure
    {
        bool visible = false; // false while all four coordinates are 0 (nothing measured)
        QLineF toMin; // from the middle to the smaller coordinate
        QLineF toMax; // from the middle to the larger coordinate
        QPointF label; // start of the label's baseline
    };

    static Arrow arrow(double x1, double y1, double x2, double y2, double size);

    // The measurement between the press point and the point dragged to: in data mode a
    // vertical double arrow at the press column from the middle of the two rows, label 10
    // pixels right of the column; in time mode a horizontal one on the press row from the
    // middle of the two columns, label 10 pixels above the row. The middle is found in
    // integer division.
    static Measure measure(int mode, int pressX, int pressY, int moveX, int moveY);

    // Data label: the difference of the two value-axis coordinates as they are, without sign,
    // in printf's %g form like the tool tip's values (6 significant digits).
    static QString dataLabel(double pressValue, double moveValue);

    // Time label: the difference of two times in milliseconds without sign, with the decimals
    // it has down to the microsecond (timeTextMs), then " ms"; "—" when either end has no time
    // (no sample lies under it).
    static QString timeLabel(std::optional<double> pressTime, std::optional<double> moveTime);

    // The sample index under a key-axis coordinate, as the plot's tool tip counts it (its
    // floor, in double precision); -1 when that is negative, not a number or beyond any
    // capture.
    static qint64 sampleIndexAt(double key);

    // An axis coordinate truncated toward zero to an integer; clamped to the integer range,
    // 0 for a coordinate that is not a number.
    static int truncated(double coordinate);
};
