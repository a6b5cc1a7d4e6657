#pragma once

#include <QPair>
#include <QVector>
#include <QtGlobal>

#include <cmath>
#include <limits>

// How keys map to pixels on a plot's key axis: linear, left to right, as the plot computes it.
struct KeyPixelMapping
{
    double lower = 0; // key range shown
    double upper = 0;
    double left = 0; // pixel position of the axis rectangle's left edge
    int width = 0; // axis rectangle width in pixels; 0 or less: not laid out, no reduction

    double keyToPixel(double key) const { return (key - lower) / (upper - lower) * width + left; }
    double pixelToKey(double pixel) const
    {
        return (pixel - left) / double(width) * (upper - lower) + lower;
    }
    bool operator==(const KeyPixelMapping &o) const
    {
        return lower == o.lower && upper == o.upper && left == o.left && width == o.width;
    }
};

// One pixel column of a run of samples: the indices (into the run) of its first and last
// sample and of its minimum and maximum by their first occurrence. A column whose samples are
// all not a number has min and max -1.
struct PixelColumn
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 min = -1;
    qint64 max = -1;
};

// The end of the pixel column (the integer part of the key's pixel position) that sample
// first of the run with the consecutive keys firstKey, firstKey + 1, ... (count samples) is in:
// the index of the first sample past it, or count. mapping must be laid out (width > 0,
// upper > lower).
inline qint64 pixelColumnEnd(qint64 first, qint64 count, qint64 firstKey,
                             const KeyPixelMapping &mapping)
{
    auto columnOf = [&](qint64 index) {
        return std::floor(mapping.keyToPixel(double(firstKey + index)));
    };
    // The keys are consecutive integers, so the end is found by arithmetic, then checked
    // against the same mapping sample by sample.
    const double column = columnOf(first);
    const double bound = std::ceil(mapping.pixelToKey(column + 1)) - double(firstKey);
    qint64 end = count;
    if (!(bound >= double(count)))
        end = bound > double(first + 1) ? qint64(bound) : first + 1;
    while (end < count && columnOf(end) <= column)
        ++end;
    while (end - 1 > first && columnOf(end - 1) > column)
        --end;
    return end;
}

// The pixel column of the samples [first, end) (indices into samples).
inline PixelColumn reducePixelColumn(const double *samples, qint64 first, qint64 end)
{
    PixelColumn c;
    c.first = first;
    c.last = end - 1;
    double minValue = std::numeric_limits<double>::infinity();
    double maxValue = -minValue;
    for (qint64 j = first; j < end; ++j) {
        const double v = samples[j];
        if (v < minValue) {
            minValue = v;
            c.min = j;
        }
        if (v > maxValue) {
            maxValue = v;
            c.max = j;
        }
    }
    return c;
}

// Calls visit(const PixelColumn &) for each pixel column (the integer part of the key's pixel
// position) that the run of samples with the consecutive keys firstKey, firstKey + 1, ... has
// samples in, left to right. mapping must be laid out (width > 0, upper > lower).
template<typename Visit>
void forEachPixelColumn(const double *samples, qint64 count, qint64 firstKey,
                        const KeyPixelMapping &mapping, Visit visit)
{
    for (qint64 first = 0; first < count;) {
        const qint64 end = pixelColumnEnd(first, count, firstKey, mapping);
        visit(reducePixelColumn(samples, first, end));
        first = end;
    }
}

// The samples [from, to) of the samples [first, end) that a line plot shows for mapping's key
// range: those on the range and one beyond each end (the line runs on to them).
QPair<qint64, qint64> shownSampleRange(const KeyPixelMapping &mapping, qint64 first, qint64 end);

// Reduces a run of samples with the consecutive keys firstKey, firstKey + 1, ... to at most
// four samples per pixel column (the integer part of the key's pixel position): the column's
// first sample, its minimum, its maximum and its last sample, in time order, each at its own
// key and with its own value, none twice. The line through them covers each column's whole
// value span, and neighbouring columns join through their real last-to-first segment. Drawn
// without antialiasing, it differs from the line through every sample only in single pixels
// that a vertical edge has beside it instead of on it (sideways by one pixel); the picture
// comparison of the plot tests holds it to that.
//
// A run of at most four samples per pixel column it spans, or a mapping of no width, is
// copied unchanged. keys and values are cleared and refilled (their capacity is kept).
// Returns false when the run was copied unchanged.
bool reduceToPixelColumns(const double *samples, qint64 count, qint64 firstKey,
                          const KeyPixelMapping &mapping, QVector<double> &keys,
                          QVector<double> &values);
