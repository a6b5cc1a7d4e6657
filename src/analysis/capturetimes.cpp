#include "capturetimes.h"

#include "sampling/capturestore.h"

std::vector<double> CaptureTimes::seconds(const CaptureStore &store, qint64 first, qint64 count)
{
    std::vector<quint32> stamps(static_cast<size_t>(qMax<qint64>(count, 0)));
    stamps.resize(size_t(store.copyTimestamps(first, count, stamps.data())));
    std::vector<double> result(stamps.size());
    quint64 ticks = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        ticks += quint32(stamps[i] - stamps[i - 1]); // unsigned difference: wrap-around counts on
        result[i] = double(ticks) * SecondsPerTick;
    }
    return result;
}

double CaptureTimes::between(const CaptureStore &store, qint64 a, qint64 b)
{
    if (b < a)
        return -between(store, b, a);
    return double(quint32(store.timestamp(b) - store.timestamp(a))) * SecondsPerTick;
}
