/*
 * Turns a plot coordinate into a sample index, that index into channel 0's time stamp, and a time,
 * key and value into the tool tip text.
 */
#include "datatip.h"

#include "sampling/channeltable.h"
#include "sampling/timetext.h"

#include <cmath>
#include <limits>

qint64 dataTipIndex(double key)
{
    // NaN fails the negated comparison below as well and yields the minimum; -0.5 floors to -1,
    // not 0.
    const double index = std::floor(key);
    // Far outside any capture: saturate instead of overflowing the conversion.
    if (!(index > -9.0e18))
        return std::numeric_limits<qint64>::min();
    if (index >= 9.0e18)
        return std::numeric_limits<qint64>::max();
    return qint64(index);
}

std::optional<qint64> sampleTimeAt(const ChannelTable &table, double key)
{
    if (table.channels.isEmpty())
        return std::nullopt;
    const qint64 index = dataTipIndex(key);
    if (index < 0 || index >= table.sampleCount(0))
        return std::nullopt;
    return table.store.timeUs(index);
}

QString dataTipText(qint64 timeUs, double key, double value)
{
    // Converting NaN or infinity to an integer is undefined, so both show as 0.
    const qint64 x = std::isfinite(key) ? qint64(qBound(-9.0e18, key, 9.0e18)) : 0;
    return QStringLiteral("time=") + timeTextMs(timeUs) +
        QString::asprintf(" ms\r\nx=%lld\r\ny=%g", qlonglong(x), value);
}
