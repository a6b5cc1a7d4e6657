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

// Extremes and sums of the values that are numbers. The sums are of value - shift, shift being
// a value of the range: the variance then keeps the digits of a small ripple on a large offset,
// which sum(v^2) / n - mean^2 would lose.
struct Sums
{
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double shift = 0;
    double sum = 0; // of value - shift
    double squares = 0; // of (value - shift)^2
    qint64 count = 0;
};

// One lane of the summing loop.
struct Lane
{
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sum = 0;
    double squares = 0;

    void add(double v, double shift)
    {
        minimum = v < minimum ? v : minimum;
        maximum = v > maximum ? v : maximum;
        const double d = v - shift;
        sum += d;
        squares += d * d;
    }
};

// Assumes every value is a number; a NaN makes the sums NaN, which the caller notices. Four
// lanes in separate variables (not an array, which the compiler would keep in memory).
Sums sumsOfNumbers(const double *values, qint64 n, double shift)
{
    Lane a, b, c, d;
    qint64 i = 0;
    for (; i + 4 <= n; i += 4) {
        a.add(values[i], shift);
        b.add(values[i + 1], shift);
        c.add(values[i + 2], shift);
        d.add(values[i + 3], shift);
    }
    for (; i < n; ++i)
        a.add(values[i], shift);
    Sums sums;
    sums.shift = shift;
    for (const Lane &lane : {a, b, c, d}) {
        sums.minimum = std::min(sums.minimum, lane.minimum);
        sums.maximum = std::max(sums.maximum, lane.maximum);
        sums.sum += lane.sum;
        sums.squares += lane.squares;
    }
    sums.count = n;
    return sums;
}

Sums sumsSkippingNaN(const double *values, qint64 n, double shift)
{
    Sums sums;
    sums.shift = shift;
    for (qint64 i = 0; i < n; ++i) {
        const double v = values[i];
        if (std::isnan(v))
            continue;
        sums.minimum = std::min(sums.minimum, v);
        sums.maximum = std::max(sums.maximum, v);
        const double d = v - shift;
        sums.sum += d;
        sums.squares += d * d;
        ++sums.count;
    }
    return sums;
}

} // namespace

ChannelStatistics ChannelStatistics::compute(const double *values, const double *seconds,
                                             qint64 count)
{
    ChannelStatistics result;
    count = qMax<qint64>(count, 0);
    const double *firstNumber =
        std::find_if(values, values + count, [](double v) { return !std::isnan(v); });
    if (firstNumber == values + count)
        return result;
    const double shift = *firstNumber;
    Sums sums = sumsOfNumbers(values, count, shift);
    if (std::isnan(sums.sum))
        sums = sumsSkippingNaN(values, count, shift);
    result.count = sums.count;
    const double n = double(sums.count);
    const double offset = sums.sum / n;
    const double mean = shift + offset;
    const double variance = std::max(0.0, sums.squares / n - offset * offset);
    result.minimum = sums.minimum;
    result.maximum = sums.maximum;
    result.mean = mean;
    result.peakToPeak = sums.maximum - sums.minimum;
    result.standardDeviation = std::sqrt(variance);
    result.rms = std::sqrt(mean * mean + variance);

    // Rising crossings of the mean, each armed by a sample below the hysteresis band and placed
    // between the sample that reaches the mean and the last number before it. A NaN compares
    // false both ways: it neither arms nor fires. The two inner loops are plain searches, as
    // crossings are rare among the samples.
    const double low = mean - CrossingHysteresis * result.peakToPeak;
    int crossings = 0;
    double firstCrossing = 0;
    double lastCrossing = 0;
    qint64 i = 0;
    while (true) {
        while (i < count && !(values[i] < low))
            ++i;
        while (i < count && !(values[i] >= mean))
            ++i;
        if (i >= count)
            break;
        // values[i - 1] ... is below the mean; the first number before i brackets the crossing.
        qint64 before = i - 1;
        while (before >= 0 && std::isnan(values[before]))
            --before;
        const double t = crossingTime(seconds[before], values[before], seconds[i], values[i], mean);
        if (crossings == 0)
            firstCrossing = t;
        lastCrossing = t;
        ++crossings;
    }
    // Three rising crossings bound two full periods.
    if (crossings >= 3 && lastCrossing > firstCrossing)
        result.frequency = double(crossings - 1) / (lastCrossing - firstCrossing);
    return result;
}
