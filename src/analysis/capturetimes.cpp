/*
 * Turns the store's integer microsecond stamps into seconds, subtracting before converting so that
 * large stamps lose no digits.
 */
#include "capturetimes.h"

#include "sampling/capturestore.h"

std::vector<double> CaptureTimes::seconds(const CaptureStore &store, qint64 first, qint64 count)
{
    std::vector<qint64> times(static_cast<size_t>(qMax<qint64>(count, 0)));
    times.resize(size_t(store.copyTimesUs(first, count, times.data())));
    std::vector<double> result(times.size());
    // Stamps 5000 and 5250 give 0 and 0.00025; result[0] is already 0, and an empty range skips
    // the loop.
    for (size_t i = 1; i < times.size(); ++i)
        result[i] = double(times[i] - times[0]) * SecondsPerMicrosecond;
    return result;
}

double CaptureTimes::between(const CaptureStore &store, qint64 a, qint64 b)
{
    return double(store.timeUs(b) - store.timeUs(a)) * SecondsPerMicrosecond;
}
