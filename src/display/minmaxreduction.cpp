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

void reduceToPixelColumns(const double *samples, qint64 count, qint64 firstKey,
                          const KeyPixelMapping &mapping, QVector<double> &keys,
                          QVector<double> &values, int maxPointsPerColumn)
{
    keys.clear();
    values.clear();
    const double span = mapping.upper - mapping.lower;
    if (count <= 0)
        return;
    if (mapping.width <= 0 || !(span > 0) || count <= qint64(maxPointsPerColumn) * mapping.width) {
        copyRun(samples, count, firstKey, keys, values);
        return;
    }

    const double scale = mapping.width / span;
    auto columnOf = [&](qint64 index) {
        return std::floor(mapping.left + (double(firstKey + index) - mapping.lower) * scale);
    };
    auto push = [&](qint64 index) {
        keys.append(double(firstKey + index));
        values.append(samples[index]);
    };

    qint64 first = 0;
    double column = columnOf(0);
    qint64 minIndex = 0, maxIndex = 0;
    auto flush = [&](qint64 last) {
        // The column's points in key order, each once.
        qint64 lo = qMin(minIndex, maxIndex);
        qint64 hi = qMax(minIndex, maxIndex);
        push(first);
        if (lo != first)
            push(lo);
        if (hi != lo && hi != first)
            push(hi);
        if (last != hi && last != first)
            push(last);
    };
    for (qint64 i = 1; i < count; ++i) {
        const double c = columnOf(i);
        if (c != column) {
            flush(i - 1);
            first = minIndex = maxIndex = i;
            column = c;
            continue;
        }
        const double v = samples[i];
        // NaN compares false both ways and never becomes a column's extreme.
        if (v < samples[minIndex])
            minIndex = i;
        if (v > samples[maxIndex])
            maxIndex = i;
    }
    flush(count - 1);
}
