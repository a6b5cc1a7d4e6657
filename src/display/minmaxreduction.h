#pragma once

#include <QVector>
#include <QtGlobal>

// How sample keys map to pixel columns of a plot's key axis: the same linear mapping the plot
// uses (pixel = left + (key - lower) / (upper - lower) * width), columns cut by truncation.
struct KeyPixelMapping
{
    double lower = 0; // key range shown
    double upper = 0;
    double left = 0; // pixel position of the axis rectangle's left edge
    int width = 0; // axis rectangle width in pixels; 0 or less: no reduction
};

// Reduces a run of samples with the consecutive keys firstKey, firstKey + 1, ... to at most
// four points per pixel column: the first, the smallest, the largest and the last sample of
// the column, in key order. A line through the reduced points covers the same pixels as a line
// through all of them (every column keeps its extent and its joins to both neighbours), so
// the picture stays the same while the plot gets only a few thousand points.
//
// A run that already has no more than maxPointsPerColumn points per column on average is
// copied unchanged. keys and values are cleared and refilled (their capacity is kept).
void reduceToPixelColumns(const double *samples, qint64 count, qint64 firstKey,
                          const KeyPixelMapping &mapping, QVector<double> &keys,
                          QVector<double> &values, int maxPointsPerColumn = 4);
