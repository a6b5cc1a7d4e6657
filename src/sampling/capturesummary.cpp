#include "capturesummary.h"

#include "channeltable.h"
#include "timestampgapcounter.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace {

// Records read per block, so that a long capture is summarised in bounded memory.
constexpr qint64 BlockRecords = 65536;

} // namespace

CaptureSummary CaptureSummary::of(const ChannelTable &table, quint32 periodUs)
{
    const CaptureStore &store = table.store;
    CaptureSummary summary;
    summary.records = store.recordCount();

    std::vector<quint32> stamps(static_cast<size_t>(BlockRecords));
    TimestampGapCounter gaps(periodUs);
    quint32 first = 0;
    quint32 previous = 0;
    for (qint64 at = 0; at < summary.records; at += BlockRecords) {
        const qint64 n = store.copyTimestamps(at, BlockRecords, stamps.data());
        for (qint64 k = 0; k < n; ++k) {
            const quint32 stamp = stamps[size_t(k)];
            if (at + k == 0)
                first = stamp;
            gaps.add(stamp);
            previous = stamp;
        }
    }
    summary.irregularSteps = qint64(gaps.gaps());
    if (summary.records > 1) {
        summary.durationSeconds = double(quint32(previous - first)) / 1000.0;
        if (summary.durationSeconds > 0)
            summary.meanRate = double(summary.records - 1) / summary.durationSeconds;
    }

    std::vector<double> values(static_cast<size_t>(BlockRecords));
    for (int c = 0; c < table.channels.size(); ++c) {
        ChannelFigures figures;
        figures.expression = table.channels.at(c).expression;
        const bool known = c < store.channelCount() && store.channelType(c) != TYPE_UNKNOWN;
        if (known && summary.records > 0) {
            double minimum = std::numeric_limits<double>::infinity();
            double maximum = -minimum;
            double sum = 0;
            for (qint64 at = 0; at < summary.records; at += BlockRecords) {
                const qint64 n = store.copyValues(c, at, BlockRecords, values.data());
                for (qint64 k = 0; k < n; ++k) {
                    const double v = values[size_t(k)];
                    minimum = std::min(minimum, v);
                    maximum = std::max(maximum, v);
                    sum += v;
                }
            }
            figures.hasValues = true;
            figures.minimum = minimum;
            figures.maximum = maximum;
            figures.mean = sum / double(summary.records);
        }
        summary.channels.append(figures);
    }
    return summary;
}

QStringList CaptureSummary::lines() const
{
    QStringList lines;
    lines << QStringLiteral("records: %1").arg(records)
          << QStringLiteral("duration: %1 s").arg(durationSeconds, 0, 'f', 3)
          << QStringLiteral("mean rate: %1 records/s").arg(meanRate, 0, 'f', 1)
          << QStringLiteral("irregular time steps: %1").arg(irregularSteps);
    for (const ChannelFigures &channel : channels) {
        if (!channel.hasValues) {
            lines << QStringLiteral("%1: no values").arg(channel.expression);
            continue;
        }
        lines << QStringLiteral("%1: min %2, max %3, mean %4")
                     .arg(channel.expression)
                     .arg(channel.minimum, 0, 'g', 10)
                     .arg(channel.maximum, 0, 'g', 10)
                     .arg(channel.mean, 0, 'g', 10);
    }
    return lines;
}
