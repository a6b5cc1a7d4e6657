/*
 * Sums up a capture and turns the figures into report text. The whole record range goes through a
 * CaptureSummaryBuilder in a single add, and the text is made from the finished figures alone,
 * without the table.
 */
#include "capturesummary.h"

#include "capturesummarybuilder.h"
#include "channeltable.h"

CaptureSummary CaptureSummary::of(const ChannelTable &table)
{
    CaptureSummaryBuilder builder(table);
    // The count is read once, so records appended after this call stay out of the summary.
    builder.add(0, table.store.recordCount());
    return builder.summary();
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
