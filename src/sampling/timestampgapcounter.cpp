#include "timestampgapcounter.h"

TimestampGapCounter::TimestampGapCounter(quint32 periodUs)
    : m_periodUs(qMax<quint32>(periodUs, 1))
    // Stamps of a period p ms step by floor((k + 1) p) - floor(k p), at most ceil(p).
    , m_allowedStepMs(qMax<quint32>((m_periodUs + 999) / 1000, 1))
{
}

void TimestampGapCounter::add(quint32 timestamp)
{
    if (m_hasPrevious) {
        const quint32 step = timestamp - m_previous; // modulo 2^32: the wrap is a small step
        if (step > m_allowedStepMs) {
            ++m_gaps;
            // A step of half the range or more is a stamp that went back.
            if (step < 0x80000000u)
                m_missingMs += step - m_allowedStepMs;
        }
    }
    m_previous = timestamp;
    m_hasPrevious = true;
}

void TimestampGapCounter::reset()
{
    m_hasPrevious = false;
    m_previous = 0;
    m_gaps = 0;
    m_missingMs = 0;
}
