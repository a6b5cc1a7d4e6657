#include "timestampgapcounter.h"

TimestampGapCounter::TimestampGapCounter(quint32 periodUs, quint32 stampUnitUs)
    : m_periodUs(qMax<quint32>(periodUs, 1))
{
    const qint64 unit = qMax<quint32>(stampUnitUs, 1);
    // Stamps of a period p step by whole units, at most p rounded up to a unit.
    m_quantumUs = qMax<qint64>((m_periodUs + unit - 1) / unit * unit, m_periodUs);
    m_allowedStepUs = qMax<qint64>(m_quantumUs, m_periodUs + m_periodUs / 2);
}

void TimestampGapCounter::add(qint64 timeUs)
{
    if (m_hasPrevious) {
        const qint64 step = timeUs - m_previous;
        if (step < 0) {
            ++m_gaps; // out of order: says nothing about the time missing
        } else if (step > m_allowedStepUs) {
            ++m_gaps;
            m_missingUs += quint64(step - m_quantumUs);
        }
    }
    m_previous = timeUs;
    m_hasPrevious = true;
}

void TimestampGapCounter::reset()
{
    m_hasPrevious = false;
    m_previous = 0;
    m_gaps = 0;
    m_missingUs = 0;
}
