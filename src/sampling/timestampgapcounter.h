#pragma once

#include <QtGlobal>

// Counts the gaps in the time stamps of a high-speed-sampling stream: steps from one record's
// stamp to the next that are larger than one sampling period, which means records were lost on
// the way (the probe dropped them, or missed periods). It works from the stamps alone, so it
// holds for every probe.
//
// Stamps are 32-bit milliseconds that wrap around; a step is taken modulo 2^32, so the wrap from
// 0xFFFFFFFF to 0 is a step of one millisecond. With periods shorter than a millisecond the
// stamps repeat and then step by one; that is no gap. A stamp that goes back (other than by the
// wrap) counts as a gap too: the stream lost its order there.
class TimestampGapCounter
{
public:
    explicit TimestampGapCounter(quint32 periodUs = 1000);

    // Takes the next record's stamp.
    void add(quint32 timestamp);
    // Forgets every stamp and count; the period stays.
    void reset();

    quint64 gaps() const { return m_gaps; }
    // Milliseconds of stamps missing in the gaps that go forward: for each, its step less one
    // period (rounded up to whole milliseconds).
    quint64 missingMs() const { return m_missingMs; }
    quint32 periodUs() const { return m_periodUs; }

private:
    quint32 m_periodUs;
    quint32 m_allowedStepMs; // largest step that is no gap
    bool m_hasPrevious = false;
    quint32 m_previous = 0;
    quint64 m_gaps = 0;
    quint64 m_missingMs = 0;
};
