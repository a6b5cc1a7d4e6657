#pragma once

#include <QtGlobal>

// Counts the gaps in the record times of a high-speed-sampling stream: steps from one record's
// time to the next that are too long for one sampling period, which means records were lost on
// the way (the probe dropped them, or missed periods). It works from the times alone, so it
// holds for every probe.
//
// Times are microseconds (StampClock) from stamps of stampUnitUs. A step is a gap when it is
// longer than one and a half periods (a late but present record is no loss) and longer than
// one period rounded up to the stamp unit: with stamps coarser than the period (millisecond
// stamps at 10 kHz) the times repeat and then step by one unit, which is no gap. A time that
// goes back counts as a gap too: the stream lost its order there.
class TimestampGapCounter
{
public:
    explicit TimestampGapCounter(quint32 periodUs = 1000, quint32 stampUnitUs = 1000);

    // Takes the next record's time.
    void add(qint64 timeUs);
    // Forgets every time and count; the period stays.
    void reset();

    quint64 gaps() const { return m_gaps; }
    // Microseconds of records missing in the gaps that go forward: for each, its step less
    // what one period takes in stamps.
    quint64 missingUs() const { return m_missingUs; }
    quint32 periodUs() const { return m_periodUs; }

private:
    quint32 m_periodUs;
    qint64 m_quantumUs; // one period as the stamps show it: rounded up to whole stamp units
    qint64 m_allowedStepUs; // largest step that is no gap
    bool m_hasPrevious = false;
    qint64 m_previous = 0;
    quint64 m_gaps = 0;
    quint64 m_missingUs = 0;
};
