#pragma once

#include <QtGlobal>

// Turns the 32-bit time stamps of a link's records into 64-bit record times in microseconds.
//
// The time model of a capture: every link stamps its records with a 32-bit count in a unit of
// its own, which it names (TLX_HSS_GetStampUnit: microseconds per count; milliseconds when the
// library does not say, as the vendor's probe). The stamps wrap (after 49.7 days in
// milliseconds, 71.6 minutes in microseconds); this clock follows them across the wrap, taking
// each step modulo 2^32 as a signed number, so a stamp that goes back stays a step back. The
// first stamp's own value is kept (times are not moved to start at 0), so a file written from
// a millisecond link reads back with the stamps it had.
class StampClock
{
public:
    // Unit of a library that does not name one: the vendor's millisecond stamps.
    static constexpr quint32 DefaultUnitUs = 1000;

    explicit StampClock(quint32 unitUs = DefaultUnitUs);

    // Time of the next record, whose stamp is stamp.
    qint64 timeUs(quint32 stamp);
    // Forgets the stamps so far; the unit stays.
    void reset();

    quint32 unitUs() const { return m_unitUs; }

private:
    quint32 m_unitUs;
    bool m_hasPrevious = false;
    quint32 m_previous = 0;
    qint64 m_counts = 0; // unwrapped stamp of the previous record
};
