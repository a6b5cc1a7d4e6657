/*
 * Turns a key range or two cursor indices into a run of samples clipped to the capture, with a
 * count of 0 when none is left.
 */
#include "samplerange.h"

#include <cmath>

namespace {

SampleRange clipped(qint64 first, qint64 last, qint64 samples)
{
    first = qMax<qint64>(first, 0);
    last = qMin(last, samples - 1);
    SampleRange range;
    if (last >= first) {
        range.first = first;
        range.count = last - first + 1;
    }
    return range;
}

} // namespace

SampleRange SampleRange::inView(double lower, double upper, qint64 samples)
{
    // Written as a negation so that a NaN bound is rejected too.
    if (!(upper >= lower) || samples <= 0)
        return {};
    // Far outside the capture the keys would not fit an integer: clip them first.
    const double limit = double(samples);
    lower = qBound(-1.0, lower, limit);
    upper = qBound(-1.0, upper, limit);
    // Rounding inwards keeps only samples inside the range: 2.3 to 5.7 gives 3 to 5.
    return clipped(qint64(std::ceil(lower)), qint64(std::floor(upper)), samples);
}

SampleRange SampleRange::between(qint64 a, qint64 b, qint64 samples)
{
    return clipped(qMin(a, b), qMax(a, b), samples);
}
