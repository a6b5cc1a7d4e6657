#pragma once

#include "channelstatistics.h"
#include "sampling/valuetype.h"

#include <QtGlobal>

#include <functional>

// Gathers one channel's statistics from consecutive runs of its samples in two passes: the
// first pass gives extremes, mean and spread, the second (which needs the mean) the crossings
// of the mean that give the frequency. The samples are read as the capture store keeps them
// (little-endian values of their type, converted in registers), so a long range is never
// copied out as doubles.
//
//     StatisticsAccumulator a(type);
//     for each run: a.addSums(data, n);
//     a.startCrossings();
//     for each run again, in order: a.addCrossings(data, firstIndex, n);
//     a.finishCrossings(timeOfRecord);
//     ChannelStatistics s = a.result();
//
// Samples that are not numbers are left out of every figure.
class StatisticsAccumulator
{
public:
    // type: a known value type (TYPE_DOUBLE for values already converted).
    explicit StatisticsAccumulator(ValueType type = TYPE_DOUBLE);

    // First pass: the next n samples at data, valueTypeByteCount(type) bytes each.
    void addSums(const unsigned char *data, qint64 n);
    // Ends the first pass. Returns false when no crossing can be found (too few numbers or a
    // flat signal): the second pass may then be skipped.
    bool startCrossings();
    // Second pass: the next n samples again; firstIndex is the first one's record index.
    void addCrossings(const unsigned char *data, qint64 firstIndex, qint64 n);
    // Ends the second pass; timeUs gives a record's time in microseconds from its index.
    void finishCrossings(const std::function<qint64(qint64)> &timeUs);

    ChannelStatistics result() const { return m_result; }

private:
    template<typename T> void addSumsOf(const unsigned char *data, qint64 n);
    template<typename T>
    void addCrossingsOf(const unsigned char *data, qint64 firstIndex, qint64 n);

    ValueType m_type;
    // Running sums of value - m_shift, m_shift being the first number: the variance then keeps
    // the digits of a small ripple on a large offset, which sum(v^2) / n - mean^2 would lose.
    double m_shift = 0;
    bool m_haveShift = false;
    double m_minimum = std::numeric_limits<double>::infinity();
    double m_maximum = -std::numeric_limits<double>::infinity();
    double m_sum = 0;
    double m_squares = 0;
    qint64 m_count = 0;

    ChannelStatistics m_result;

    // Second pass: rising crossings of the mean, each armed by a number below the hysteresis
    // band and placed between the sample reaching the mean and the last number before it.
    struct Crossing
    {
        qint64 before = 0;
        double valueBefore = 0;
        qint64 after = 0;
        double valueAfter = 0;
    };
    double m_low = 0;
    bool m_armed = false;
    qint64 m_lastNumberIndex = 0; // the last number of the blocks so far
    double m_lastNumber = 0;
    int m_crossings = 0;
    Crossing m_firstCrossing;
    Crossing m_lastCrossing;
};
