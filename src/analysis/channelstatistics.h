#pragma once

#include <QtGlobal>

#include <cmath>
#include <limits>

// The figures of one channel over a range of samples, as the statistics table shows them.
// Standard deviation and RMS are those of the samples themselves (divided by n, not n - 1).
struct ChannelStatistics
{
    qint64 count = 0; // samples looked at; every figure below is NaN when 0
    double minimum = std::numeric_limits<double>::quiet_NaN();
    double maximum = std::numeric_limits<double>::quiet_NaN();
    double mean = std::numeric_limits<double>::quiet_NaN();
    double rms = std::numeric_limits<double>::quiet_NaN();
    double standardDeviation = std::numeric_limits<double>::quiet_NaN();
    double peakToPeak = std::numeric_limits<double>::quiet_NaN();
    // Hz, from the rising crossings of the mean; NaN unless the range holds at least two full
    // periods.
    double frequency = std::numeric_limits<double>::quiet_NaN();

    // Hysteresis of the mean crossings, as a share of the peak-to-peak value: a crossing counts
    // only after the signal has been below mean - share * peak-to-peak, so noise riding on a
    // slow edge does not count twice.
    static constexpr double CrossingHysteresis = 0.05;
};
