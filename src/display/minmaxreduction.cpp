/*
 * Cuts a run of samples down to what a line plot can show. shownSampleRange picks the part of the
 * run that the key range needs, and reduceToPixelColumns either copies a run or walks its pixel
 * columns and keeps the few samples that give each column its shape. Keys are sample numbers:
 * sample i of a run lies at firstKey + i.
 */
#include "minmaxreduction.h"

#include <cmath>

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

QPair<qint64, qint64> shownSampleRange(const KeyPixelMapping &mapping, qint64 first, qint64 end)
{
    const double lo = double(first);
    const double hi = double(end);
    // For keys 10.5 to 20.2 of samples [0, 100), begin is 11 - 1 = 10 and the end 21 + 1 = 22, so
    // samples 10 to 21 are taken. Bounding in double first keeps huge axis limits from overflowing
    // the conversion.
    const double begin = qMax(lo, qBound(lo, std::ceil(mapping.lower), hi) - 1);
    const double afterUpper = qBound(lo, std::floor(mapping.upper) + 1, hi);
    const qint64 from = qint64(begin);
    return qMakePair(from, qMax(from, qint64(qMin(hi, afterUpper + 1))));
}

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
    // With 2 columns, 8 samples are copied and 9 are reduced.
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
    forEachPixelColumn(samples, count, firstKey, mapping, [&](const PixelColumn &c) {
        // A column of NaN alone has no extremes; standing in its first sample leaves just its
        // first and last, so the gap remains.
        const qint64 minIndex = c.min < 0 ? c.first : c.min;
        const qint64 maxIndex = c.max < 0 ? c.first : c.max;
        // Of the extreme that comes first, its last occurrence before the other one: a step
        // between the two is drawn where it lies, not slanted across the column.
        qint64 early = qMin(minIndex, maxIndex);
        const qint64 late = qMax(minIndex, maxIndex);
        const double earlyValue = samples[early];
        // Values 1 1 1 5 move the minimum from index 0 to 2, so 0, 2 and 3 are kept.
        for (qint64 j = late - 1; j > early; --j) {
            if (samples[j] == earlyValue) {
                early = j;
                break;
            }
        }
        // The four indices never decrease in this order, so comparing neighbours is enough to drop
        // duplicates.
        append(c.first);
        if (early != c.first)
            append(early);
        if (late != early)
            append(late);
        if (c.last != late)
            append(c.last);
    });
    return true;
}
