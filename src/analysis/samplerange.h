#pragma once

#include <QtGlobal>

// A run of sample indices of the capture, [first, first + count): the samples an analysis
// looks at.
struct SampleRange
{
    qint64 first = 0;
    qint64 count = 0;

    bool isEmpty() const { return count <= 0; }
    qint64 last() const { return first + count - 1; }

    // The samples whose keys lie in the key axis range [lower, upper], of a capture of samples.
    static SampleRange inView(double lower, double upper, qint64 samples);
    // The samples from cursor index a to cursor index b, both included, in either order.
    static SampleRange between(qint64 a, qint64 b, qint64 samples);
};
