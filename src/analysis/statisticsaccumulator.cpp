#include "statisticsaccumulator.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

struct BlockSums
{
    double minimum = std::numeric_limits<double>::infinity();
    double maximum = -std::numeric_limits<double>::infinity();
    double sum = 0;
    double squares = 0;
    qint64 count = 0;
};

// Two doubles, one SSE register: the summing loop works on pairs of samples.
typedef double Pair __attribute__((vector_size(16)));
typedef long PairMask __attribute__((vector_size(16)));

// Sample i of a run of little-endian values of type T, as a double.
template<typename T> inline double valueAt(const unsigned char *data, qint64 i)
{
    T value;
    std::memcpy(&value, data + i * qint64(sizeof(T)), sizeof(T));
    return double(qFromLittleEndian(value));
}

// Samples i and i + 1 as a pair.
template<typename T> inline Pair pairAt(const unsigned char *data, qint64 i)
{
    return Pair {valueAt<T>(data, i), valueAt<T>(data, i + 1)};
}

// Only floating-point samples can be NaN.
template<typename T> constexpr bool mayBeNaN()
{
    return std::numeric_limits<T>::has_quiet_NaN;
}

// Four lanes of pairs: eight samples a step, in registers that do not wait on each other.
struct PairLanes
{
    Pair minimum[4];
    Pair maximum[4];
    Pair sum[4] = {};
    Pair squares[4] = {};
};

// Assumes every value is a number; a NaN makes the sum NaN, which the caller notices. The order
// of additions differs from a plain loop's only in the last digits.
template<typename T> BlockSums sumsOfNumbers(const unsigned char *data, qint64 n, double shift)
{
    const double inf = std::numeric_limits<double>::infinity();
    const Pair shifts = {shift, shift};
    PairLanes lanes;
    for (int l = 0; l < 4; ++l) {
        lanes.minimum[l] = Pair {inf, inf};
        lanes.maximum[l] = Pair {-inf, -inf};
    }
    qint64 i = 0;
    for (; i + 8 <= n; i += 8) {
        for (int l = 0; l < 4; ++l) {
            const Pair v = pairAt<T>(data, i + 2 * l);
            lanes.minimum[l] = v < lanes.minimum[l] ? v : lanes.minimum[l];
            lanes.maximum[l] = v > lanes.maximum[l] ? v : lanes.maximum[l];
            const Pair d = v - shifts;
            lanes.sum[l] += d;
            lanes.squares[l] += d * d;
        }
    }
    BlockSums sums;
    for (int l = 0; l < 4; ++l) {
        for (int k = 0; k < 2; ++k) {
            sums.minimum = std::min(sums.minimum, lanes.minimum[l][k]);
            sums.maximum = std::max(sums.maximum, lanes.maximum[l][k]);
            sums.sum += lanes.sum[l][k];
            sums.squares += lanes.squares[l][k];
        }
    }
    for (; i < n; ++i) {
        const double v = valueAt<T>(data, i);
        sums.minimum = std::min(sums.minimum, v);
        sums.maximum = std::max(sums.maximum, v);
        const double d = v - shift;
        sums.sum += d;
        sums.squares += d * d;
    }
    sums.count = n;
    return sums;
}

template<typename T> BlockSums sumsSkippingNaN(const unsigned char *data, qint64 n, double shift)
{
    BlockSums sums;
    for (qint64 i = 0; i < n; ++i) {
        const double v = valueAt<T>(data, i);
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

// The first index from i on whose value passes test (a comparison with a level that is false
// for NaN), or n. Eight samples are compared at a time until one of them passes.
template<typename T, typename Test>
qint64 findFirst(const unsigned char *data, qint64 i, qint64 n, Test test)
{
    for (; i + 8 <= n; i += 8) {
        PairMask any = {};
        for (int l = 0; l < 4; ++l)
            any |= test(pairAt<T>(data, i + 2 * l));
        if (any[0] | any[1])
            break;
    }
    for (; i < n; ++i) {
        if (test(valueAt<T>(data, i)))
            break;
    }
    return i;
}

// Time at which the line from (t0, v0) to (t1, v1) reaches level.
double crossingTime(double t0, double v0, double t1, double v1, double level)
{
    if (v1 == v0)
        return t1;
    return t0 + (t1 - t0) * (level - v0) / (v1 - v0);
}

// Calls f with a value of the C++ type that stores samples of type (double for the others).
template<typename F> void withStorageType(ValueType type, F f)
{
    switch (type) {
    case TYPE_UINT8:
        f(quint8());
        break;
    case TYPE_UINT16:
        f(quint16());
        break;
    case TYPE_UINT32:
        f(quint32());
        break;
    case TYPE_CHAR:
        f(qint8());
        break;
    case TYPE_SHORT:
        f(qint16());
        break;
    case TYPE_INT:
        f(qint32());
        break;
    case TYPE_FLOAT:
        f(float());
        break;
    case TYPE_INT64:
        f(qint64());
        break;
    case TYPE_UINT64:
        f(quint64());
        break;
    default:
        f(double());
        break;
    }
}

} // namespace

StatisticsAccumulator::StatisticsAccumulator(ValueType type)
    : m_type(isKnownValueType(type) ? type : TYPE_DOUBLE)
{
}

void StatisticsAccumulator::addSums(const unsigned char *data, qint64 n)
{
    withStorageType(m_type, [&](auto t) { addSumsOf<decltype(t)>(data, n); });
}

void StatisticsAccumulator::addCrossings(const unsigned char *data, qint64 firstIndex, qint64 n)
{
    withStorageType(m_type, [&](auto t) { addCrossingsOf<decltype(t)>(data, firstIndex, n); });
}

template<typename T> void StatisticsAccumulator::addSumsOf(const unsigned char *data, qint64 n)
{
    if (n <= 0)
        return;
    if (!m_haveShift) {
        qint64 first = 0;
        while (first < n && std::isnan(valueAt<T>(data, first)))
            ++first;
        if (first == n)
            return;
        m_shift = valueAt<T>(data, first);
        m_haveShift = true;
    }
    BlockSums sums = sumsOfNumbers<T>(data, n, m_shift);
    if (mayBeNaN<T>() && std::isnan(sums.sum))
        sums = sumsSkippingNaN<T>(data, n, m_shift);
    m_minimum = std::min(m_minimum, sums.minimum);
    m_maximum = std::max(m_maximum, sums.maximum);
    m_sum += sums.sum;
    m_squares += sums.squares;
    m_count += sums.count;
}

bool StatisticsAccumulator::startCrossings()
{
    m_result = ChannelStatistics();
    m_result.count = m_count;
    if (m_count == 0)
        return false;
    const double n = double(m_count);
    const double offset = m_sum / n;
    const double mean = m_shift + offset;
    const double variance = std::max(0.0, m_squares / n - offset * offset);
    m_result.minimum = m_minimum;
    m_result.maximum = m_maximum;
    m_result.mean = mean;
    m_result.peakToPeak = m_maximum - m_minimum;
    m_result.standardDeviation = std::sqrt(variance);
    m_result.rms = std::sqrt(mean * mean + variance);

    m_low = mean - ChannelStatistics::CrossingHysteresis * m_result.peakToPeak;
    m_armed = false;
    m_crossings = 0;
    // Three samples at least: one below the band, one reaching the mean, and a period more.
    return m_count >= 3 && m_result.peakToPeak > 0;
}

template<typename T>
void StatisticsAccumulator::addCrossingsOf(const unsigned char *data, qint64 firstIndex, qint64 n)
{
    if (n <= 0)
        return;
    const double mean = m_result.mean;
    const double low = m_low;
    // A NaN compares false both ways: it neither arms nor fires. Crossings are rare among the
    // samples: between them the loop only searches.
    const auto isBelowBand = [low](auto v) { return v < low; };
    const auto reachesMean = [mean](auto v) { return v >= mean; };
    qint64 i = 0;
    while (i < n) {
        if (!m_armed) {
            i = findFirst<T>(data, i, n, isBelowBand);
            if (i == n)
                break;
            m_armed = true;
        }
        i = findFirst<T>(data, i, n, reachesMean);
        if (i == n)
            break;
        // The first number before i is below the mean and brackets the crossing; it is in
        // this block or is the last number of an earlier one (arming took a number, so there
        // is one).
        qint64 before = i - 1;
        while (mayBeNaN<T>() && before >= 0 && std::isnan(valueAt<T>(data, before)))
            --before;
        Crossing crossing;
        crossing.after = firstIndex + i;
        crossing.valueAfter = valueAt<T>(data, i);
        if (before >= 0) {
            crossing.before = firstIndex + before;
            crossing.valueBefore = valueAt<T>(data, before);
        } else {
            crossing.before = m_lastNumberIndex;
            crossing.valueBefore = m_lastNumber;
        }
        if (m_crossings == 0)
            m_firstCrossing = crossing;
        m_lastCrossing = crossing;
        ++m_crossings;
        m_armed = false;
    }
    for (qint64 k = n - 1; k >= 0; --k) {
        const double v = valueAt<T>(data, k);
        if (!std::isnan(v)) {
            m_lastNumberIndex = firstIndex + k;
            m_lastNumber = v;
            break;
        }
    }
}

void StatisticsAccumulator::finishCrossings(const std::function<qint64(qint64)> &timeUs)
{
    // Three rising crossings bound two full periods. Only the first and the last crossing's
    // times count, so only their samples' times are looked up.
    if (m_crossings < 3)
        return;
    const double mean = m_result.mean;
    auto at = [&timeUs, mean](const Crossing &c) {
        return crossingTime(double(timeUs(c.before)), c.valueBefore, double(timeUs(c.after)),
                            c.valueAfter, mean);
    };
    const double spanUs = at(m_lastCrossing) - at(m_firstCrossing);
    if (spanUs > 0)
        m_result.frequency = double(m_crossings - 1) / (spanUs * 1e-6);
}
