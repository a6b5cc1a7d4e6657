#pragma once

#include <QVector>
#include <QtGlobal>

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

// Reduces a run of samples with the consecutive keys firstKey, firstKey + 1, ... to at most
// four samples per pixel column (the integer part of the key's pixel position): the column's
// first sample, its minimum, its maximum and its last sample, in time order, each at its own
// key and with its own value, none twice. The line through them covers each column's whole
// value span, and neighbouring columns join through their real last-to-first segment. Drawn
// without antialiasing, it differs from the line through every sample only in single pixels
// that a vertical edge has beside it instead of on it (sideways by one pixel); the picture
// comparison of the plot tests holds it to that. The plot must draw the points as they are
// (no adaptive sampling of its own).
//
// A run of at most four samples per pixel column it spans, or a mapping of no width, is
// copied unchanged. keys and values are cleared and refilled (their capacity is kept).
// Returns false when the run was copied unchanged.
bool reduceToPixelColumns(const double *samples, qint64 count, qint64 firstKey,
                          const KeyPixelMapping &mapping, QVector<double> &keys,
                          QVector<double> &values);
