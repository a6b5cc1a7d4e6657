/*
 * Draws a curve of samples whose index is their key, as a polyline of at most four points per
 * pixel column. setSamples sets the index range and the reader that fetches values; draw takes a
 * snapshot of the key axis, finds the samples in view, lets buildLine reduce them to points and
 * breaks, and paints each unbroken stretch. selectTest runs the same reduction on the few columns
 * near the cursor, so it measures against the line as drawn. Every read is handed the one buffer
 * m_scratch, so a pointer from one read should not be used after the next.
 */
#include "reducedgraph.h"

#include "pixelcolumns.h"
#include "pixelpolyline.h"

#include <algorithm>
#include <cmath>

namespace {

// A value axis' coordToPixel, its arithmetic inlined for a linear vertical axis (the same
// operations in the same order, so the same pixels); other axes are asked.
class ValuePixels
{
public:
    // Copies the axis' range and rectangle once, so an object serves only while these stay the
    // same; buildLine makes a new one for each call.
    explicit ValuePixels(const QCPAxis *axis)
        : m_axis(axis)
        , m_inline(axis->orientation() == Qt::Vertical && axis->scaleType() == QCPAxis::stLinear)
        , m_reversed(axis->rangeReversed())
        , m_lower(axis->range().lower)
        , m_upper(axis->range().upper)
        , m_size(axis->range().size())
        , m_bottom(axis->axisRect()->bottom())
        , m_height(axis->axisRect()->height())
    {
    }

    double operator()(double value) const
    {
        if (!m_inline)
            return m_axis->coordToPixel(value);
        // With bottom 299, height 300 and range 0 to 10, the value 2 lands at 299 - 0.2 * 300 =
        // 239; on a reversed axis at 299 - 0.8 * 300 = 59.
        if (!m_reversed)
            return m_bottom - (value - m_lower) / m_size * m_height;
        return m_bottom - (m_upper - value) / m_size * m_height;
    }

private:
    const QCPAxis *m_axis;
    bool m_inline;
    bool m_reversed;
    double m_lower;
    double m_upper;
    double m_size;
    int m_bottom;
    int m_height;
};

} // namespace

// Each graph starts with column boundaries of its own; setPixelColumns can replace them with an
// object shared between graphs.
ReducedGraph::ReducedGraph(QCPAxis *keyAxis, QCPAxis *valueAxis)
    : QCPAbstractPlottable(keyAxis, valueAxis)
    , m_columns(std::make_shared<PixelColumns>())
{
    setSelectable(QCP::stWhole);
    m_points.reserve(4096);
}

ReducedGraph::~ReducedGraph() = default;

void ReducedGraph::setPixelColumns(std::shared_ptr<PixelColumns> columns)
{
    // A null pointer is ignored, because buildLine uses m_columns without testing it.
    if (columns)
        m_columns = std::move(columns);
}

// The range is [first, end). An end below first is raised to it (100 and 40 give 100 and 100), so
// the range is empty rather than negative.
void ReducedGraph::setSamples(qint64 first, qint64 end, Reader reader)
{
    m_first = first;
    m_end = qMax(first, end);
    m_reader = std::move(reader);
}

void ReducedGraph::clearSamples()
{
    m_first = m_end = 0;
    m_reader = nullptr;
}

// Cuts the request to the samples there are and copies them, so the result does not depend on
// m_scratch. With samples [100, 200), asking for 50 to 120 gives the 20 values from 100 on.
std::vector<double> ReducedGraph::sampleValues(qint64 from, qint64 to) const
{
    from = qMax(from, m_first);
    to = qMin(to, m_end);
    if (to <= from || !m_reader)
        return {};
    const double *values = m_reader(from, to - from, m_scratch);
    return std::vector<double>(values, values + (to - from));
}

// Dereferences the key axis untested; draw and selectTest check it first.
KeyPixelMapping ReducedGraph::keyMapping() const
{
    KeyPixelMapping mapping;
    const QCPAxis *axis = mKeyAxis.data();
    mapping.lower = axis->range().lower;
    mapping.upper = axis->range().upper;
    mapping.left = axis->axisRect()->left();
    mapping.width = axis->axisRect()->width();
    return mapping;
}

// Appends points in key order, and to breaks the index of the first point after each gap. Both
// axes must exist, and [from, to) must lie within the graph's samples.
void ReducedGraph::buildLine(const KeyPixelMapping &mapping, qint64 from, qint64 to,
                             QVector<QPointF> &points, QVector<int> &breaks) const
{
    if (to <= from || !m_reader || mapping.width <= 0 || !(mapping.upper > mapping.lower))
        return;
    const double *samples = m_reader(from, to - from, m_scratch);
    const ValuePixels valueToPixel(mValueAxis.data());
    // Neighbouring starts bound one column, in absolute indices, while samples[0] is sample from.
    // With from 1000 and starts 1000, 1004, 1010 the columns are [0, 4) and [4, 10) in samples.
    const std::vector<qint64> &starts = m_columns->starts(mapping, from, to);
    points.reserve(points.size() + 4 * int(starts.size()));
    // The line runs through each column's first sample, its extremes and its last sample;
    // a sample that is not a number breaks it.
    auto lineTo = [&](qint64 i) {
        const double v = samples[i];
        if (!std::isfinite(v)) {
            // Several bad samples in a row record one break. Three points, two bad samples and two
            // more points give breaks {3}: stretches [0, 3) and [3, 5).
            if (breaks.isEmpty() || breaks.last() != points.size())
                breaks.append(points.size());
            return;
        }
        points.append(QPointF(mapping.keyToPixel(double(from + i)), valueToPixel(v)));
    };
    for (size_t k = 0; k + 1 < starts.size(); ++k) {
        const PixelColumn c = reducePixelColumn(samples, starts[k] - from, starts[k + 1] - from);
        // A negative index means the column has no such extreme; its first sample stands in, and
        // lineTo breaks the line there if that is not finite.
        const qint64 minIndex = c.min < 0 ? c.first : c.min;
        const qint64 maxIndex = c.max < 0 ? c.first : c.max;
        // Of the extreme that comes first, its last occurrence before the other one: a step
        // between the two is drawn where it lies, not slanted across the column.
        qint64 early = qMin(minIndex, maxIndex);
        const qint64 late = qMax(minIndex, maxIndex);
        // For values 0 0 0 9 9 with the minimum at 0 and the maximum at 3, early moves from 0 to
        // 2, and the step is drawn from 2 to 3.
        for (qint64 j = late - 1; j > early; --j) {
            if (samples[j] == samples[early]) {
                early = j;
                break;
            }
        }
        // The order first, early, late, last keeps x from decreasing, as PixelPolyline::draw
        // requires. The comparisons leave out repeats, so a column of one sample adds one point.
        lineTo(c.first);
        if (early != c.first)
            lineTo(early);
        if (late != early)
            lineTo(late);
        if (c.last != late)
            lineTo(c.last);
    }
}

void ReducedGraph::draw(QCPPainter *painter)
{
    m_points.clear();
    m_breaks.clear();
    if (!mKeyAxis || !mValueAxis || m_end <= m_first)
        return;
    const KeyPixelMapping mapping = keyMapping();
    const QPair<qint64, qint64> shown = shownSampleRange(mapping, m_first, m_end);
    buildLine(mapping, shown.first, shown.second, m_points, m_breaks);
    if (m_points.size() < 2)
        return;
    applyDefaultAntialiasingHint(painter);
    // The pen has to be set before the width test below, which reads it back from the painter.
    if (selected() && mSelectionDecorator)
        mSelectionDecorator->applyPen(painter);
    else
        painter->setPen(mPen);
    // On screen a 1-pixel pen is drawn cosmetic, as the plot's own graphs do: the same pixels,
    // much faster.
    if (!painter->modes().testFlag(QCPPainter::pmVectorized) &&
        qFuzzyCompare(painter->pen().widthF(), 1.0)) {
        // Changes a copy set on the painter only, so mPen keeps its width.
        QPen pen = painter->pen();
        pen.setWidth(0);
        painter->setPen(pen);
    }
    // Pen and brush are settled before target() is asked, since its answer depends on the
    // painter's pen.
    painter->setBrush(Qt::NoBrush);
    // Straight into the image where a plain line can be drawn so (on screen and in pictures
    // saved as pixels), else through the painter (PDF, antialiased, wide pens).
    QImage *image = PixelPolyline::target(painter);
    // One line per stretch between samples that are not a number; one in all as a rule.
    int start = 0;
    // Runs one step past the breaks to paint the last stretch: 5 points with breaks {3} give [0,
    // 3) and [3, 5). A stretch of fewer than two points has no line and is skipped.
    for (int i = 0; i <= m_breaks.size(); ++i) {
        const int end = i < m_breaks.size() ? m_breaks.at(i) : m_points.size();
        if (end - start >= 2) {
            if (image)
                PixelPolyline::draw(painter, *image, m_points.constData() + start, end - start);
            else
                painter->drawPolyline(m_points.constData() + start, end - start);
        }
        start = end;
    }
}

void ReducedGraph::drawLegendIcon(QCPPainter *painter, const QRectF &rect) const
{
    applyDefaultAntialiasingHint(painter);
    painter->setPen(mPen);
    const double y = rect.top() + rect.height() / 2.0;
    painter->drawLine(QLineF(rect.left(), y, rect.right() + 5, y));
}

// Returns the distance in pixels from pos to the nearest drawn segment, or -1 when there is none
// to measure.
double ReducedGraph::selectTest(const QPointF &pos, bool onlySelectable, QVariant *details) const
{
    if ((onlySelectable && mSelectable == QCP::stNone) || m_end <= m_first)
        return -1;
    if (!mKeyAxis || !mValueAxis)
        return -1;
    if (!mKeyAxis->axisRect()->rect().contains(pos.toPoint()) &&
        !mParentPlot->interactions().testFlag(QCP::iSelectPlottablesBeyondAxisRect))
        return -1;
    // The lines drawn near pos: those of the samples a few columns either side.
    const KeyPixelMapping mapping = keyMapping();
    if (mapping.width <= 0 || !(mapping.upper > mapping.lower))
        return -1;
    // With a tolerance of 8 the reach is 10, so a click at x 200 looks at the samples between
    // pixels 190 and 210.
    const double reach = mParentPlot->selectionTolerance() + 2;
    const KeyPixelMapping near {mapping.pixelToKey(pos.x() - reach),
                                mapping.pixelToKey(pos.x() + reach), pos.x() - reach,
                                int(2 * reach)};
    const QPair<qint64, qint64> shown = shownSampleRange(near, m_first, m_end);
    QVector<QPointF> points;
    QVector<int> breaks;
    // Reduced for the plot's own columns, as drawn.
    buildLine(mapping, shown.first, shown.second, points, breaks);
    // Distances stay squared until the return. A segment ending at a break index would bridge a
    // gap that is not drawn, so it is left out.
    double best = std::numeric_limits<double>::max();
    const QCPVector2D p(pos);
    for (int i = 1; i < points.size(); ++i) {
        if (!breaks.contains(i))
            best = qMin(best, p.distanceSquaredToLine(points.at(i - 1), points.at(i)));
    }
    if (best == std::numeric_limits<double>::max())
        return -1;
    // The selection covers the whole graph and counts from 0, not from m_first.
    if (details)
        details->setValue(QCPDataSelection(QCPDataRange(0, int(sampleCount()))));
    return std::sqrt(best);
}

QCPRange ReducedGraph::getKeyRange(bool &foundRange, QCP::SignDomain inSignDomain) const
{
    foundRange = false;
    if (m_end <= m_first)
        return QCPRange();
    // Keys are whole numbers, so the positive ones start at 1 and the negative ones end at -1.
    // Samples [0, 100) give 0 to 99, or 1 to 99 for positive keys; for negative keys upper falls
    // to -1, below lower, and nothing is found.
    QCPRange range(double(m_first), double(m_end - 1));
    if (inSignDomain == QCP::sdPositive)
        range.lower = qMax(range.lower, 1.0);
    else if (inSignDomain == QCP::sdNegative)
        range.upper = qMin(range.upper, -1.0);
    foundRange = range.lower <= range.upper;
    return range;
}

QCPRange ReducedGraph::getValueRange(bool &foundRange, QCP::SignDomain inSignDomain,
                                     const QCPRange &inKeyRange) const
{
    foundRange = false;
    qint64 from = m_first;
    qint64 to = m_end;
    // A default range, 0 to 0, means no limit on the keys.
    if (inKeyRange != QCPRange()) {
        // Turns the inclusive key range into a half-open one: 2.3 to 7.8 gives from 3 and to 8,
        // the samples 3 to 7. The bounds of 9.0e18 keep very distant limits within qint64 before
        // the conversion.
        from = qMax(from, qint64(std::ceil(qMax(inKeyRange.lower, -9.0e18))));
        to = qMin(to, qint64(std::floor(qMin(inKeyRange.upper, 9.0e18))) + 1);
    }
    if (to <= from || !m_reader)
        return QCPRange();
    // Starting at plus and minus infinity leaves lower above upper if no sample qualifies, which
    // is how foundRange becomes false.
    double lower = std::numeric_limits<double>::infinity();
    double upper = -lower;
    const qint64 step = 65536;
    // Reads in blocks, so m_scratch need not hold the whole range: 150000 samples come as 65536,
    // 65536 and 18928.
    for (qint64 at = from; at < to; at += step) {
        const qint64 n = qMin(step, to - at);
        const double *values = m_reader(at, n, m_scratch);
        for (qint64 i = 0; i < n; ++i) {
            const double v = values[i];
            if (!std::isfinite(v) || (inSignDomain == QCP::sdPositive && v <= 0) ||
                (inSignDomain == QCP::sdNegative && v >= 0))
                continue;
            lower = qMin(lower, v);
            upper = qMax(upper, v);
        }
    }
    foundRange = lower <= upper;
    return foundRange ? QCPRange(lower, upper) : QCPRange();
}
