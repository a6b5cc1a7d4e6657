/*
 * Does the arithmetic of a measurement: two drag points become a pair of lines with a label
 * position, each line becomes the parts of an arrow, and differences become label text. The
 * functions keep no state, so a result depends on the arguments alone. Index and time format come
 * from the helpers the tool tip uses, so both count and print alike.
 */
#include "measuregeometry.h"

#include "datatip.h"
#include "sampling/timetext.h"

#include <QtMath>

#include <cmath>
#include <limits>

namespace {

constexpr double headLength = 10.0; // shaft end to tip
constexpr double headHalfWidth = 5.0;
constexpr int labelOffset = 10; // label distance from the arrows

} // namespace

MeasureGeometry::Arrow MeasureGeometry::arrow(double x1, double y1, double x2, double y2,
                                              double size)
{
    // atan2(0, 0) is 0: an arrow of zero length points right.
    const double angle = std::atan2(y2 - y1, x2 - x1);
    const double cosA = std::cos(angle);
    const double sinA = std::sin(angle);
    // The shaft stops at the base of the head. From (0, 0) to (100, 0) it ends at (90, 0), the
    // head's corners are (90, 5) and (90, -5), and a size of 12 puts the end bar from (100, -6) to
    // (100, 6).
    const QPointF end(x2 - headLength * cosA, y2 - headLength * sinA);

    Arrow result;
    result.shaft = QLineF(QPointF(x1, y1), end);
    result.head << QPointF(x2, y2)
                << QPointF(end.x() - headHalfWidth * sinA, end.y() + headHalfWidth * cosA)
                << QPointF(end.x() + headHalfWidth * sinA, end.y() - headHalfWidth * cosA);
    const double half = size / 2;
    result.endBar = QLineF(QPointF(x2 + half * sinA, y2 - half * cosA),
                           QPointF(x2 - half * sinA, y2 + half * cosA));
    return result;
}

MeasureGeometry::Measure MeasureGeometry::measure(int mode, int pressX, int pressY, int moveX,
                                                  int moveY)
{
    Measure result;
    if (pressX == 0 && moveX == 0 && pressY == 0 && moveY == 0)
        return result;
    result.visible = true;
    if (mode == DataMode) {
        const int minY = qMin(pressY, moveY);
        const int maxY = qMax(pressY, moveY);
        // Rows 10 and 21 give 10 + 11 / 2 = 15, so the odd pixel goes to the larger side.
        const int midY = minY + (maxY - minY) / 2;
        result.toMin = QLineF(pressX, midY, pressX, minY);
        result.toMax = QLineF(pressX, midY, pressX, maxY);
        result.label = QPointF(pressX + labelOffset, midY);
    } else {
        const int minX = qMin(pressX, moveX);
        const int maxX = qMax(pressX, moveX);
        const int midX = minX + (maxX - minX) / 2;
        // Both lines start in the middle because arrow puts the head at the second point: the
        // heads then point outwards to the two ends.
        result.toMin = QLineF(midX, pressY, minX, pressY);
        result.toMax = QLineF(midX, pressY, maxX, pressY);
        result.label = QPointF(midX, pressY - labelOffset);
    }
    return result;
}

QString MeasureGeometry::dataLabel(double pressValue, double moveValue)
{
    return QString::asprintf("%g", std::fabs(moveValue - pressValue));
}

QString MeasureGeometry::timeLabel(std::optional<double> pressTime, std::optional<double> moveTime)
{
    // A time stamp alone is no duration.
    if (!pressTime || !moveTime)
        return QStringLiteral("—");
    // timeTextMs takes whole microseconds, and rounding removes the binary error of the
    // subtraction: 1020.1 and 1000 give 20100.
    return timeTextMs(qRound64(std::fabs(*moveTime - *pressTime) * 1000.0)) + QStringLiteral(" ms");
}

qint64 MeasureGeometry::sampleIndexAt(double key)
{
    const qint64 index = dataTipIndex(key);
    // The maximum is dataTipIndex's mark for a key too large, not an index; NaN arrives as the
    // minimum and is caught as negative.
    return index >= 0 && index < std::numeric_limits<qint64>::max() ? index : -1;
}

int MeasureGeometry::truncated(double coordinate)
{
    // NaN compares false with both limits and would otherwise reach the cast, which is undefined
    // for it.
    if (std::isnan(coordinate))
        return 0;
    if (coordinate >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (coordinate <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(coordinate);
}
