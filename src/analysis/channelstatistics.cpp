#include "channelstatistics.h"

#include <algorithm>

namespace {

// Time at which the line from (t0, v0) to (t1, v1) reaches level.
double crossingTime(double t0, double v0, double t1, double v1, double level)
{
    if (v1 == v0)
        return t1;
    return t0 + (t1 - t0) * (level - v0) / (v1 - v0);
}

// Lanes of the summing loops: independent partial sums let the processor overlap the
// additions instead of waiting for each one (a capture of a million samples per channel).
constexpr int Lanes = 4;

struct Sums
{
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sum = 0;
    double squares = 0;
    qint64 count = 0;
};

// Minimum, maximum, sum and sum of squares of values[0 .. n), assuming every value is a number
// (a NaN makes the sum NaN, which the caller notices).
Sums sumsOfNumbers(const double *values, qint64 n)
{
    double mn[Lanes], mx[Lanes], s[Lanes], q[Lanes];
    for (int k = 0; k < Lanes; ++k) {
        mn[k] = std::numeric_limits<double>::infinity();
        mx[k] = -mn[k];
        s[k] = q[k] = 0;
    }
    qint64 i = 0;
    for (; i + Lanes <= n; i += Lanes) {
        for (int k = 0; k < Lanes; ++k) {
            const double v = values[i + k];
            mn[k] = v < mn[k] ? v : mn[k];
            mx[k] = v > mx[k] ? v : mx[k];
            s[k] += v;
            q[k] += v * v;
        }
    }
    for (; i < n; ++i) {
        const double v = values[i];
        mn[0] = v < mn[0] ? v : mn[0];
        mx[0] = v > mx[0] ? v : mx[0];
        s[0] += v;
        q[0] += v * v;
    }
    Sums sums;
    for (int k = 0; k < Lanes; ++k) {
        sums.minimum = std::min(sums.minimum, mn[k]);
        sums.maximum = std::max(sums.maximum, mx[k]);
        sums.sum += s[k];
        sums.squares += q[k];
    }
    sums.count = n;
    return sums;
}

// The same, leaving out the values that are not numbers.
Sums sumsSkippingNaN(const double *values, qint64 n)
{
    Sums sums;
    for (qint64 i = 0; i < n; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        sums.minimum = std::min(sums.minimum, v);
        sums.maximum = std::max(sums.maximum, v);
        sums.sum += v;
        sums.squares += v * v;
        ++sums.count;
    }
    return sums;
}

// Sum of (v - mean)^2 over the numbers of values[0 .. n).
double deviations(const double *values, qint64 n, double mean, bool skipNaN)
{
    double d[Lanes] = {};
    qint64 i = 0;
    if (!skipNaN) {
        for (; i + Lanes <= n; i += Lanes) {
            for (int k = 0; k < Lanes; ++k) {
                const double e = values[i + k] - mean;
                d[k] += e * e;
            }
        }
    }
    for (; i < n; ++i) {
        const double e = values[i] - mean;
        if (!std::isnan(e))
            d[0] += e * e;
    }
    return d[0] + d[1] + d[2] + d[3];
}

} // namespace

ChannelStatistics ChannelStatistics::compute(const double *values, const double *seconds,
                                             qint64 count)
{
    ChannelStatistics result;
    Sums sums = sumsOfNumbers(values, qMax<qint64>(count, 0));
    const bool skipNaN = std::isnan(sums.sum);
    if (skipNaN)
        sums = sumsSkippingNaN(values, count);
    result.count = sums.count;
    if (sums.count == 0)
        return result;
    const double n = double(sums.count);
    const double mean = sums.sum / n;
    result.minimum = sums.minimum;
    result.maximum = sums.maximum;
    result.mean = mean;
    result.peakToPeak = sums.maximum - sums.minimum;
    result.rms = std::sqrt(sums.squares / n);
    // The deviations from the mean are summed apart from the squares above, which would lose
    // the digits of a small ripple on a large offset.
    result.standardDeviation = std::sqrt(deviations(values, count, mean, skipNaN) / n);

    // Rising crossings of the mean, each armed by a sample below the hysteresis band and placed
    // between the two samples around it.
    const double low = mean - CrossingHysteresis * result.peakToPeak;
    bool armed = false;
    int crossings = 0;
    double firstCrossing = 0;
    double lastCrossing = 0;
    qint64 previous = -1;
    for (qint64 i = 0; i < count; ++i) {
        const double v = values[i];
        if (v < low) {
            armed = true;
        } else if (armed && v >= mean && previous >= 0) {
            armed = false;
            const double t = crossingTime(seconds[previous], values[previous], seconds[i], v, mean);
            if (crossings == 0)
                firstCrossing = t;
            lastCrossing = t;
            ++crossings;
        }
        if (!std::isnan(v))
            previous = i;
    }
    // Three rising crossings bound two full periods.
    if (crossings >= 3 && lastCrossing > firstCrossing)
        result.frequency = double(crossings - 1) / (lastCrossing - firstCrossing);
    return result;
}
