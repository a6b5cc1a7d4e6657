/*
 * Accumulates capture figures over successive record ranges without keeping the records. Each
 * range is copied from the store in blocks: the time stamps feed the gap counter and the first and
 * last times, the values feed running minima, maxima and sums. Means and rates are worked out only
 * when a summary is asked for, so one can be taken between ranges.
 */
#include "capturesummarybuilder.h"

#include "channeltable.h"

#include <algorithm>
#include <limits>

namespace {

// Records read per block, so that a long range is summarised in bounded memory.
constexpr qint64 BlockRecords = 65536;

} // namespace

CaptureSummaryBuilder::CaptureSummaryBuilder(const ChannelTable &table)
    : m_table(table)
{
    const double infinity = std::numeric_limits<double>::infinity();
    // Starting from the infinities lets the first value replace both the minimum and the maximum.
    m_figures.assign(static_cast<size_t>(table.channels.size()), Figures {infinity, -infinity});
}

void CaptureSummaryBuilder::add(qint64 first, qint64 count)
{
    const CaptureStore &store = m_table.store;
    // Later ranges keep the same counter, so the step from one range to the next is checked too.
    if (m_records == 0)
        m_gaps = TimestampGapCounter(m_table.periodUs.load(), m_table.stampUnitUs.load());
    for (qint64 at = first; at < first + count; at += BlockRecords) {
        // For example, 150000 records are read as blocks of 65536, 65536 and 18928.
        const qint64 block = qMin(BlockRecords, first + count - at);
        m_times.resize(static_cast<size_t>(block));
        const qint64 n = store.copyTimesUs(at, block, m_times.data());
        for (qint64 k = 0; k < n; ++k) {
            const qint64 time = m_times[size_t(k)];
            // m_records grows only after a block, so the sum is 0 just for the first record of
            // all.
            if (m_records + k == 0)
                m_first = time;
            m_gaps.add(time);
            m_previous = time;
        }
        m_values.resize(static_cast<size_t>(n));
        for (int c = 0; c < int(m_figures.size()); ++c) {
            if (c >= store.channelCount() || store.channelType(c) == TYPE_UNKNOWN)
                continue;
            Figures &f = m_figures[size_t(c)];
            const qint64 got = store.copyValues(c, at, n, m_values.data());
            for (qint64 k = 0; k < got; ++k) {
                const double v = m_values[size_t(k)];
                f.minimum = std::min(f.minimum, v);
                f.maximum = std::max(f.maximum, v);
                f.sum += v;
            }
        }
        m_records += n;
        // A short copy means the store had no more records to give.
        if (n < block)
            break;
    }
}

CaptureSummary CaptureSummaryBuilder::summary() const
{
    const CaptureStore &store = m_table.store;
    CaptureSummary summary;
    summary.records = m_records;
    summary.irregularSteps = qint64(m_gaps.gaps());
    if (m_records > 1) {
        summary.durationSeconds = double(m_previous - m_first) / 1e6;
        // Between n records lie n - 1 steps: 1001 records over 1 s give 1000 records/s. Equal
        // first and last stamps leave the rate at 0.
        if (summary.durationSeconds > 0)
            summary.meanRate = double(m_records - 1) / summary.durationSeconds;
    }
    for (int c = 0; c < m_table.channels.size(); ++c) {
        CaptureSummary::ChannelFigures figures;
        figures.expression = m_table.channels.at(c).expression;
        const bool known = c < store.channelCount() && store.channelType(c) != TYPE_UNKNOWN;
        if (known && m_records > 0) {
            const Figures &f = m_figures[size_t(c)];
            figures.hasValues = true;
            figures.minimum = f.minimum;
            figures.maximum = f.maximum;
            figures.mean = f.sum / double(m_records);
        }
        summary.channels.append(figures);
    }
    return summary;
}
