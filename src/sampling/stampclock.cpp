#include "stampclock.h"

constexpr quint32 StampClock::DefaultUnitUs;

StampClock::StampClock(quint32 unitUs)
    : m_unitUs(unitUs == 0 ? DefaultUnitUs : unitUs)
{
}

qint64 StampClock::timeUs(quint32 stamp)
{
    if (m_hasPrevious) {
        // Modulo 2^32: the wrap is a small step forward, an older stamp a step back.
        m_counts += qint32(stamp - m_previous);
    } else {
        m_counts = stamp;
        m_hasPrevious = true;
    }
    m_previous = stamp;
    return m_counts * qint64(m_unitUs);
}

void StampClock::reset()
{
    m_hasPrevious = false;
    m_previous = 0;
    m_counts = 0;
}
