#pragma once

#include <QtGlobal>

#include <vector>

class CaptureStore;

// The times of a capture's records in seconds, from the time stamps the records carry, so that
// rates and frequencies hold for imported captures too.
class CaptureTimes
{
public:
    // Seconds one time-stamp unit stands for.
    static constexpr double SecondsPerTick = 1e-3;

    // The times of records [first, first + count) clipped to the stored ones, relative to the
    // first of them (which is 0). A time stamp that wraps around keeps counting up.
    static std::vector<double> seconds(const CaptureStore &store, qint64 first, qint64 count);
    // Seconds from record a to record b (negative when b comes first), for records less than
    // one wrap-around of the time stamp apart.
    static double between(const CaptureStore &store, qint64 a, qint64 b);
};
