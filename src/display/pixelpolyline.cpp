#include "pixelpolyline.h"

#include <QImage>
#include <QPaintEngine>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Far enough off any image that clamping a coordinate there changes no pixel drawn.
constexpr double Far = 1.0e7;

// A point on the raster engine's grid of 1/64 pixel (cut towards zero, as it does).
struct GridPoint
{
    qint64 x;
    qint64 y;
};

GridPoint gridPoint(const QPointF &p)
{
    return {qint64(std::trunc(qBound(-Far, p.x(), Far) * 64)),
            qint64(std::trunc(qBound(-Far, p.y(), Far) * 64))};
}

// The pixels of a polyline's segments, in drawing order, as the raster engine steps a
// 1-pixel line: a steep segment lights the rows whose centre it passes, each in the column
// its position (advanced from its top end in steps of 1/65536 pixel) is in; a flat one the
// columns whose centre it passes, each in one row. Where two segments meet, the engine caps a
// segment that turns back (up from a valley it lights the valley's row, down from a peak its
// position starts half a step back) and adds a pixel when the new segment's first pixel does
// not touch the last one's.
class SegmentRaster
{
public:
    explicit SegmentRaster(const QRect &clip)
        : m_clip(clip)
    {
    }

    // The next segment does not continue the last one (the line was cut or broken).
    void detach() { m_hasLast = false; }

    // Calls visit(column, firstRow, lastRow) for the pixels of a to b, columns in order.
    // capStart, capEnd: a reaches half a pixel further back, b half a pixel further on (the
    // ends of the line).
    template<typename Visit>
    void segment(const QPointF &from, const QPointF &to, bool capStart, bool capEnd, Visit visit)
    {
        const GridPoint a = gridPoint(from);
        const GridPoint b = gridPoint(to);
        const qint64 dx = b.x - a.x;
        const qint64 dy = b.y - a.y;
        if (qAbs(dx) < qAbs(dy))
            steep(a, b, capStart, capEnd, visit);
        else if (dx != 0)
            flat(a, b, capStart, capEnd, visit);
    }

private:
    enum Direction { None, Down, Up, Right, Left };
    struct Pixel
    {
        qint64 x;
        qint64 y;
    };

    // Whether the segment from first to last (its pixels, in drawing order) needs a pixel
    // before its first one; notes its last pixel and direction for the next segment.
    bool join(Direction dir, const Pixel &first, const Pixel &last, bool axisAligned)
    {
        bool fill = false;
        if (m_hasLast && !(first.x == m_last.x && first.y == m_last.y) && m_lastDir != dir) {
            fill =
                (axisAligned && m_lastAxisAligned && m_last.x != first.x && m_last.y != first.y) ||
                qAbs(m_last.x - first.x) > 1 || qAbs(m_last.y - first.y) > 1;
        }
        m_hasLast = true;
        m_last = last;
        m_lastDir = dir;
        m_lastAxisAligned = axisAligned;
        return fill;
    }

    template<typename Visit>
    void steep(const GridPoint &a, const GridPoint &b, bool capStart, bool capEnd, Visit visit)
    {
        const bool up = b.y < a.y;
        const GridPoint &top = up ? b : a;
        const GridPoint &bottom = up ? a : b;
        const Direction dir = up ? Up : Down;
        const bool turns = (m_lastDir == Up && dir == Down) || (m_lastDir == Down && dir == Up);
        const qint64 xinc = (bottom.x - top.x) * 65536 / (bottom.y - top.y);
        const bool endCapTop = up ? capEnd : capStart;
        const bool endCapBottom = up ? capStart : capEnd;
        const qint64 startY = endCapTop || (turns && !up) ? top.y - 32 : top.y;
        qint64 first = ((endCapTop ? startY : top.y) + 32) >> 6;
        qint64 end = (bottom.y + ((turns && up) || endCapBottom ? 64 : 32)) >> 6;
        if (first >= end)
            return;
        const qint64 x = top.x * 1024 - (startY != top.y ? xinc >> 1 : 0) +
            ((first * 64 + (xinc > 0 ? 32 : 0) - startY) * xinc >> 6);
        const qint64 firstRow = first;
        auto xAt = [&](qint64 row) { return x + (row - firstRow) * xinc; };
        Pixel p0 {xAt(first) >> 16, first};
        Pixel p1 {xAt(end - 1) >> 16, end - 1};
        if (up)
            std::swap(p0, p1);
        if (join(dir, p0, p1, qAbs(xinc) < (1 << 14))) {
            if (up)
                ++end;
            else
                --first;
        }
        const qint64 from = qMax<qint64>(first, m_clip.top());
        end = qMin<qint64>(end, m_clip.bottom() + 1);
        if (from >= end)
            return;
        if (xinc == 0) {
            visit(int(x >> 16), int(from), int(end - 1));
            return;
        }
        // The rows of each column the line passes, top down.
        m_pieces.clear();
        for (qint64 row = from; row < end;) {
            const qint64 column = xAt(row) >> 16;
            qint64 next;
            if (xinc > 0)
                next = firstRow + ((column + 1) * 65536 - x + xinc - 1) / xinc;
            else
                next = firstRow + (x - column * 65536) / -xinc + 1;
            next = qBound(row + 1, next, end);
            m_pieces.push_back({int(column), int(row), int(next - 1)});
            row = next;
        }
        // Left to right.
        if (xinc < 0)
            std::reverse(m_pieces.begin(), m_pieces.end());
        for (const Piece &p : m_pieces)
            visit(p.column, p.first, p.last);
    }

    template<typename Visit>
    void flat(const GridPoint &a, const GridPoint &b, bool capStart, bool capEnd, Visit visit)
    {
        const bool left = b.x < a.x;
        const GridPoint &l = left ? b : a;
        const GridPoint &r = left ? a : b;
        const qint64 yinc = (r.y - l.y) * 65536 / (r.x - l.x);
        const bool capLeft = left ? capEnd : capStart;
        const bool capRight = left ? capStart : capEnd;
        const qint64 startX = capLeft ? l.x - 32 : l.x;
        qint64 first = (startX + 32) >> 6;
        qint64 end = (r.x + (capRight ? 64 : 32)) >> 6;
        if (first >= end)
            return;
        const qint64 y = l.y * 1024 - (capLeft ? yinc >> 1 : 0) +
            ((first * 64 + (yinc > 0 ? 32 : 0) - startX) * yinc >> 6);
        const qint64 firstColumn = first;
        auto rowAt = [&](qint64 c) { return int((y + (c - firstColumn) * yinc) >> 16); };
        Pixel p0 {first, rowAt(first)};
        Pixel p1 {end - 1, rowAt(end - 1)};
        if (left)
            std::swap(p0, p1);
        if (join(left ? Left : Right, p0, p1, qAbs(yinc) < (1 << 14))) {
            if (left)
                ++end;
            else
                --first;
        }
        const qint64 from = qMax<qint64>(first, m_clip.left());
        end = qMin<qint64>(end, m_clip.right() + 1);
        for (qint64 c = from; c < end; ++c)
            visit(int(c), rowAt(c), rowAt(c));
    }

    struct Piece
    {
        int column;
        int first;
        int last;
    };
    QRect m_clip;
    std::vector<Piece> m_pieces;
    bool m_hasLast = false;
    Pixel m_last {0, 0};
    Direction m_lastDir = None;
    bool m_lastAxisAligned = false;
};

// Cuts the segment from a to b to bounds (x then y, each end in turn, as the raster engine
// does before it steps a line: where a long line is cut decides the columns of its rows).
// False when nothing of it is left; endCut tells whether b was moved.
bool cutToBounds(QPointF &a, QPointF &b, const QRectF &bounds, bool &endCut)
{
    const double xmin = bounds.left();
    const double xmax = bounds.right();
    const double ymin = bounds.top();
    const double ymax = bounds.bottom();
    double x1 = a.x(), y1 = a.y(), x2 = b.x(), y2 = b.y();
    endCut = false;
    if (x1 < xmin) {
        if (x2 <= xmin)
            return false;
        y1 += (y2 - y1) / (x2 - x1) * (xmin - x1);
        x1 = xmin;
    } else if (x1 > xmax) {
        if (x2 >= xmax)
            return false;
        y1 += (y2 - y1) / (x2 - x1) * (xmax - x1);
        x1 = xmax;
    }
    if (x2 < xmin) {
        y2 += (y2 - y1) / (x2 - x1) * (xmin - x2);
        x2 = xmin;
        endCut = true;
    } else if (x2 > xmax) {
        y2 += (y2 - y1) / (x2 - x1) * (xmax - x2);
        x2 = xmax;
        endCut = true;
    }
    if (y1 < ymin) {
        if (y2 <= ymin)
            return false;
        x1 += (x2 - x1) / (y2 - y1) * (ymin - y1);
        y1 = ymin;
    } else if (y1 > ymax) {
        if (y2 >= ymax)
            return false;
        x1 += (x2 - x1) / (y2 - y1) * (ymax - y1);
        y1 = ymax;
    }
    if (y2 < ymin) {
        x2 += (x2 - x1) / (y2 - y1) * (ymin - y2);
        y2 = ymin;
        endCut = true;
    } else if (y2 > ymax) {
        x2 += (x2 - x1) / (y2 - y1) * (ymax - y2);
        y2 = ymax;
        endCut = true;
    }
    a = QPointF(x1, y1);
    b = QPointF(x2, y2);
    return true;
}

// Writes vertical runs of pixels of one colour, clipped.
class RunWriter
{
public:
    RunWriter(QImage &image, const QRect &clip, QRgb colour)
        : m_bits(image.bits())
        , m_stride(image.bytesPerLine())
        , m_clip(clip)
        , m_colour(colour | 0xff000000u)
    {
    }

    // Rows [top, bottom] of column x.
    void run(int x, int top, int bottom) const
    {
        if (top > bottom || x < m_clip.left() || x > m_clip.right())
            return;
        top = qMax(top, m_clip.top());
        bottom = qMin(bottom, m_clip.bottom());
        uchar *p = m_bits + qptrdiff(top) * m_stride + qptrdiff(x) * 4;
        for (int y = top; y <= bottom; ++y, p += m_stride)
            *reinterpret_cast<QRgb *>(p) = m_colour;
    }

private:
    uchar *m_bits;
    qsizetype m_stride;
    QRect m_clip;
    QRgb m_colour;
};

} // namespace

QImage *PixelPolyline::target(QPainter *painter)
{
    if (!painter || !painter->isActive() || painter->testRenderHint(QPainter::Antialiasing))
        return nullptr;
    QPaintEngine *engine = painter->paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return nullptr;
    auto *image = static_cast<QImage *>(engine->paintDevice());
    // Written to in place: a shared image would be copied away from under the painter.
    if (!image->isDetached() || image->devicePixelRatio() != 1.0)
        return nullptr;
    const QImage::Format format = image->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        return nullptr;
    const QTransform t = painter->deviceTransform();
    if (t.type() > QTransform::TxTranslate || t.dx() != std::floor(t.dx()) ||
        t.dy() != std::floor(t.dy()))
        return nullptr;
    const QPen pen = painter->pen();
    if (pen.style() != Qt::SolidLine || pen.brush().style() != Qt::SolidPattern ||
        pen.color().alpha() != 255 || pen.widthF() > 1.0)
        return nullptr;
    if (painter->opacity() != 1.0 ||
        painter->compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    if (painter->hasClipping() && painter->clipRegion().rectCount() > 1)
        return nullptr;
    return image;
}

void PixelPolyline::draw(QPainter *painter, QImage &image, const QPointF *points, int count)
{
    if (count < 2)
        return;
    const QTransform t = painter->deviceTransform();
    const QPointF offset(t.dx(), t.dy());
    const QRect clip =
        (painter->hasClipping()
             ? painter->clipBoundingRect().toAlignedRect().translated(int(t.dx()), int(t.dy()))
             : image.rect())
            .intersected(image.rect());
    if (clip.isEmpty())
        return;
    const RunWriter out(image, clip, painter->pen().color().rgb());
    SegmentRaster raster(clip);

    // The pixels of one column are gathered into one run (they are connected) and written
    // when the line has moved on to the next column.
    int column = std::numeric_limits<int>::min();
    int top = 0;
    int bottom = -1;
    auto take = [&](int x, int first, int last) {
        if (x == column) {
            top = qMin(top, first);
            bottom = qMax(bottom, last);
        } else if (x > column) {
            out.run(column, top, bottom);
            column = x;
            top = first;
            bottom = last;
        } else {
            out.run(x, first, last); // a step back by the engine's rounding
        }
    };
    // The engine cuts lines to a pixel around the image.
    const QRectF bounds(QPointF(image.rect().left() - 1, image.rect().top() - 1),
                        QPointF(image.rect().right() + 2, image.rect().bottom() + 2));
    // The line's own ends are capped unless the pen says flat.
    const bool caps = painter->pen().capStyle() != Qt::FlatCap;
    for (int i = 1; i < count; ++i) {
        QPointF a = points[i - 1] + offset;
        QPointF b = points[i] + offset;
        bool endCut = false;
        if (!cutToBounds(a, b, bounds, endCut)) {
            raster.detach();
            continue;
        }
        if (endCut)
            raster.detach();
        raster.segment(a, b, i == 1 && caps, i + 1 == count && caps, take);
    }
    out.run(column, top, bottom);
}
