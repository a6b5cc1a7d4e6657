#include "secondsticker.h"

#include "sampling/capturestore.h"

#include <cmath>

namespace {

// The first record in [first, last] whose time is at least timeUs, or last + 1; the records'
// times rise.
qint64 firstAtOrAfter(const CaptureStore &store, qint64 first, qint64 last, qint64 timeUs)
{
    qint64 low = first;
    qint64 high = last + 1;
    while (low < high) {
        const qint64 middle = low + (high - low) / 2;
        if (store.timeUs(middle) < timeUs)
            low = middle + 1;
        else
            high = middle;
    }
    return low;
}

// Decimals that show every multiple of step (a round step of 1, 2, 2.5 or 5 times a power of
// ten, at least a microsecond) exactly; also those of a time in whole microseconds.
int decimalsOf(double step)
{
    int decimals = 0;
    while (decimals < 6 && std::abs(step - std::round(step)) > 1e-9 * std::max(1.0, step)) {
        step *= 10;
        ++decimals;
    }
    return decimals;
}

} // namespace

QVector<double> SecondsTicker::createTickVector(double, const QCPRange &range)
{
    m_tickSeconds.clear();
    const CaptureStore *store = m_store ? m_store() : nullptr;
    if (!store)
        return {};
    const qint64 readable = store->firstReadableRecord();
    const qint64 last = qMin(store->recordCount() - 1, qint64(std::floor(qMin(range.upper, 9e18))));
    const qint64 first = qMax(readable, qint64(std::ceil(qMax(range.lower, -9e18))));
    if (first > last)
        return {};
    const qint64 originUs = store->timeUs(readable);
    const double fromSeconds = double(store->timeUs(first) - originUs) * 1e-6;
    const double toSeconds = double(store->timeUs(last) - originUs) * 1e-6;
    if (!(toSeconds > fromSeconds)) {
        // One record in view, or records of one time: a tick at the first.
        m_decimals = decimalsOf(fromSeconds);
        m_tickSeconds.insert(double(first), fromSeconds);
        return {double(first)};
    }
    // The default ticker's choice of a round step (1, 2, 2.5, 5 x 10^n) for the span of times.
    const double step = qMax(1e-6, getTickStep(QCPRange(fromSeconds, toSeconds)));
    m_decimals = decimalsOf(step);
    QVector<double> ticks;
    for (double k = std::ceil(fromSeconds / step - 1e-9); k * step <= toSeconds + 1e-9 * step;
         k += 1) {
        const double seconds = k * step;
        const qint64 targetUs = originUs + qint64(std::llround(seconds * 1e6));
        const qint64 after = firstAtOrAfter(*store, first, last, targetUs);
        if (after > last)
            break;
        double key = double(after);
        const qint64 afterUs = store->timeUs(after);
        if (after > first && afterUs > targetUs) {
            // Between the record before and this one, where the time passes the tick's.
            const qint64 beforeUs = store->timeUs(after - 1);
            key = double(after - 1) + double(targetUs - beforeUs) / double(afterUs - beforeUs);
        }
        ticks.append(key);
        m_tickSeconds.insert(key, seconds);
    }
    return ticks;
}

QVector<QString> SecondsTicker::createLabelVector(const QVector<double> &ticks,
                                                  const QLocale &locale, QChar, int)
{
    QVector<QString> labels;
    labels.reserve(ticks.size());
    for (double tick : ticks) {
        const auto seconds = m_tickSeconds.constFind(tick);
        labels.append(seconds == m_tickSeconds.constEnd()
                          ? QString()
                          : locale.toString(*seconds, 'f', m_decimals));
    }
    return labels;
}

int SecondsTicker::getSubTickCount(double)
{
    // The ticks are not evenly spaced in keys where the sampling had gaps.
    return 0;
}
