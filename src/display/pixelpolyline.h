#pragma once

#include <QColor>
#include <QPointF>
#include <QRect>

class QImage;
class QPainter;

// Paints a line one pixel wide, without antialiasing and in an opaque colour, by writing its
// pixels into the image a painter paints on: the pixels Qt's raster engine lights for the same
// polyline, gathered into one vertical run per pixel column.
//
// The engine hands a steep line to its blending pixel by pixel, and the segments of a reduced
// waveform (several in each pixel column) light their rows several times over; on a plot of
// many noisy channels that is most of a refresh. Here each column's run is written once.
// Where the engine's result depends on more than a segment and its neighbour it may differ
// by a pixel drawn one pixel over: after a segment shorter than a pixel that lights nothing,
// the engine starts the next one where that one started, here at its own point.
class PixelPolyline
{
public:
    // The image painter draws into, when the line can be written into it: a 32-bit raster
    // image not shared with another, no transformation but a translation by whole pixels, no
    // antialiasing, full opacity, source-over composition, a solid opaque pen at most one pixel
    // wide. Null otherwise (draw through the painter then).
    static QImage *target(QPainter *painter);

    // Paints the line through points [0, count) (device-independent pixels of painter, x not
    // decreasing) into image, which target(painter) gave, in the painter's pen colour and
    // within its clip.
    static void draw(QPainter *painter, QImage &image, const QPointF *points, int count);
};
