#pragma once

#include <QtGlobal>

#include <vector>

class CaptureStore;

// The times of a capture's records in seconds, from the time stamps the records carry, so that
// rates and frequencies hold for imported captures too.
class CaptureTimes
{
public:
    // The store keeps each record's time in microseconds, unwrapped.
    static constexpr double SecondsPerMicrosecond = 1e-6;

    // The times of records [first, first + count) clipped to the stored ones, relative to the
    // first of them (which is 0).
    static std::vector<double> seconds(const CaptureStore &store, qint64 first, qint64 count);
    // Seconds from record a to record b (negative when b comes first).
    static double between(const CaptureStore &store, qint64 a, qint64 b);
};
