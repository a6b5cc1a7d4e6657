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

// Reduces a run of samples with the consecutive keys firstKey, firstKey + 1, ... to the points
// the plot's adaptive sampling would draw for them: per pixel column its minimum and maximum
// (plus the first and last sample where a column stands apart from its neighbours). The plot
// draws the reduced points as they are, so the picture is the one the plot draws from every
// sample, while it receives about two points per pixel column instead of the whole window.
//
// A run the plot would draw without adaptive sampling (fewer than about two samples per pixel
// column of the run), or of no more than two samples per pixel column of the whole axis, is
// copied unchanged. keys and values are cleared and refilled (their capacity is
// kept). Returns false when the run was copied unchanged.
bool reduceToPixelColumns(const double *samples, qint64 count, qint64 firstKey,
                          const KeyPixelMapping &mapping, QVector<double> &keys,
                          QVector<double> &values);
