#pragma once

#include "capturesummary.h"
#include "timestampgapcounter.h"

#include <vector>

class ChannelTable;

// Gathers the figures of a CaptureSummary piece by piece, for a reader that sees the records
// of a capture once each and then lets them go (a capture streamed to a file over hours).
// Ranges are added in order, each starting where the last one ended.
class CaptureSummaryBuilder
{
public:
    // The capture of table; its channel list is final. Its period and stamp unit are the
    // table's when the first range is added (the start has set them by then).
    explicit CaptureSummaryBuilder(const ChannelTable &table);

    // Takes the records [first, first + count) of the table's store.
    void add(qint64 first, qint64 count);
    // Records taken so far.
    qint64 records() const { return m_records; }

    CaptureSummary summary() const;

private:
    struct Figures
    {
        double minimum;
        double maximum;
        double sum = 0;
    };

    const ChannelTable &m_table;
    TimestampGapCounter m_gaps;
    qint64 m_records = 0;
    qint64 m_first = 0; // times in microseconds
    qint64 m_previous = 0;
    std::vector<Figures> m_figures; // per channel of the store with a known type
    std::vector<qint64> m_times;
    std::vector<double> m_values;
};
