#include "minmaxreduction.h"

#include <cmath>
#include <limits>

namespace {

void copyRun(const double *samples, qint64 count, qint64 firstKey, QVector<double> &keys,
             QVector<double> &values)
{
    keys.resize(int(count));
    values.resize(int(count));
    double *k = keys.data();
    double *v = values.data();
    for (qint64 i = 0; i < count; ++i) {
        k[i] = double(firstKey + i);
        v[i] = samples[i];
    }
}

} // namespace

bool reduceToPixelColumns(const double *samples, qint64 count, qint64 firstKey,
                          const KeyPixelMapping &mapping, QVector<double> &keys,
                          QVector<double> &values)
{
    keys.clear();
    values.clear();
    if (count <= 0)
        return false;
    auto columnOf = [&](qint64 index) {
        return std::floor(mapping.keyToPixel(double(firstKey + index)));
    };
    const bool laidOut = mapping.width > 0 && mapping.upper > mapping.lower;
    const double columns = laidOut ? columnOf(count - 1) - columnOf(0) + 1 : 0;
    // Not laid out, or no more points than the reduction would keep: the samples themselves.
    if (!laidOut || !(double(count) > 4 * columns)) {
        copyRun(samples, count, firstKey, keys, values);
        return false;
    }

    auto append = [&](qint64 index) {
        keys.append(double(firstKey + index));
        values.append(samples[index]);
    };
    qint64 first = 0;
    while (first < count) {
        // The column's end: the first sample past it. The keys are consecutive integers, so it
        // is found by arithmetic, then checked against the same mapping sample by sample.
        const double column = columnOf(first);
        const double bound = std::ceil(mapping.pixelToKey(column + 1)) - double(firstKey);
        qint64 end = count;
        if (!(bound >= double(count)))
            end = bound > double(first + 1) ? qint64(bound) : first + 1;
        while (end < count && columnOf(end) <= column)
            ++end;
        while (end - 1 > first && columnOf(end - 1) > column)
            --end;

        // Extremes by their first occurrence; a sample that is not a number has none.
        qint64 minIndex = first;
        qint64 maxIndex = first;
        double minValue = std::numeric_limits<double>::infinity();
        double maxValue = -minValue;
        for (qint64 j = first; j < end; ++j) {
            const double v = samples[j];
            if (v < minValue) {
                minValue = v;
                minIndex = j;
            }
            if (v > maxValue) {
                maxValue = v;
                maxIndex = j;
            }
        }
        // Of the extreme that comes first, its last occurrence before the other one: a step
        // between the two is drawn where it lies, not slanted across the column.
        qint64 early = qMin(minIndex, maxIndex);
        const qint64 late = qMax(minIndex, maxIndex);
        const double earlyValue = samples[early];
        for (qint64 j = late - 1; j > early; --j) {
            if (samples[j] == earlyValue) {
                early = j;
                break;
            }
        }
        append(first);
        if (early != first)
            append(early);
        if (late != early)
            append(late);
        if (end - 1 != late)
            append(end - 1);
        first = end;
    }
    return true;
}
