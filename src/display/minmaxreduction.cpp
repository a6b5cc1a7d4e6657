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

// The number of points from which the plot samples adaptively: twice the pixel span of the
// keys plus two.
qint64 adaptiveThreshold(const KeyPixelMapping &m, double firstKey, double lastKey)
{
    const double span = qAbs(m.keyToPixel(firstKey) - m.keyToPixel(lastKey));
    if (!(2 * span + 2 < double(std::numeric_limits<int>::max())))
        return std::numeric_limits<int>::max();
    return qint64(int(2 * span + 2));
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
    // A run of no more than two samples per column of the whole axis is left to the plot:
    // little to gain, and the plot keeps the samples themselves.
    if (mapping.width <= 0 || !(mapping.upper > mapping.lower) ||
        count <= 2 * qint64(mapping.width) ||
        count < adaptiveThreshold(mapping, double(firstKey), double(firstKey + count - 1))) {
        copyRun(samples, count, firstKey, keys, values);
        return false;
    }

    // The plot's clustering, step for step: a cluster is the run of samples whose keys lie
    // within one pixel from the pixel column the cluster's first sample falls in. The keys are
    // consecutive integers, so a cluster's end is found by arithmetic and its extremes by one
    // pass over a contiguous run.
    auto append = [&](double key, double value) {
        keys.append(key);
        values.append(value);
    };
    auto columnStart = [&](qint64 index) {
        return mapping.pixelToKey(int(mapping.keyToPixel(double(firstKey + index))));
    };
    double start = columnStart(0);
    const double epsilon = qAbs(start - mapping.pixelToKey(mapping.keyToPixel(start) + 1.0));
    double lastClusterEnd = start;
    qint64 clusterFirst = 0;
    qint64 clusterSize = 1;
    double minValue = samples[0];
    double maxValue = samples[0];
    qint64 i = 1;
    for (;;) {
        // First index whose key is not below start + epsilon.
        const double bound = std::ceil(start + epsilon) - double(firstKey);
        qint64 next = bound >= double(count) ? count : qMax(i, qint64(bound));
        for (qint64 j = i; j < next; ++j) {
            const double v = samples[j];
            if (v < minValue)
                minValue = v;
            else if (v > maxValue)
                maxValue = v;
        }
        clusterSize += next - i;
        if (next >= count)
            break;
        const double nextKey = double(firstKey + next);
        if (clusterSize >= 2) {
            if (lastClusterEnd < start - epsilon)
                append(start + epsilon * 0.2, samples[clusterFirst]);
            append(start + epsilon * 0.25, minValue);
            append(start + epsilon * 0.75, maxValue);
            if (nextKey > start + epsilon * 2)
                append(start + epsilon * 0.8, samples[next - 1]);
        } else {
            append(double(firstKey + clusterFirst), samples[clusterFirst]);
        }
        lastClusterEnd = double(firstKey + next - 1);
        minValue = maxValue = samples[next];
        clusterFirst = next;
        start = columnStart(next);
        clusterSize = 1;
        i = next + 1;
    }
    if (clusterSize >= 2) {
        if (lastClusterEnd < start - epsilon)
            append(start + epsilon * 0.2, samples[clusterFirst]);
        append(start + epsilon * 0.25, minValue);
        append(start + epsilon * 0.75, maxValue);
    } else {
        append(double(firstKey + clusterFirst), samples[clusterFirst]);
    }
    return true;
}
