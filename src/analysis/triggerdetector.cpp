/*
 * Implements the rule as one state machine for both edges: each keeps its own armed flag whichever
 * edge is selected, and the selection only decides what is reported. The array overload feeds the
 * single-sample one, so the state carries over from call to call.
 */
#include "triggerdetector.h"

#include <cmath>

TriggerDetector::TriggerDetector(Edge edge, double level, double hysteresis)
    : m_edge(edge)
    , m_level(level)
    , m_hysteresis(std::fabs(hysteresis))
{
}

bool TriggerDetector::feed(double value)
{
    // Counted before the NaN test, so a skipped sample still takes up an index.
    ++m_position;
    if (std::isnan(value))
        return false;
    const bool rising = m_edge != Edge::Falling;
    const bool falling = m_edge != Edge::Rising;
    bool fired = false;
    // Firing and arming regions do not overlap (H >= 0), so the order of the tests is free.
    if (m_risingArmed && value >= m_level) {
        m_risingArmed = false;
        fired = rising;
    } else if (value < m_level - m_hysteresis) {
        m_risingArmed = true;
    }
    if (m_fallingArmed && value <= m_level) {
        m_fallingArmed = false;
        fired = fired || falling;
    } else if (value > m_level + m_hysteresis) {
        m_fallingArmed = true;
    }
    return fired;
}

qint64 TriggerDetector::feed(const double *values, qint64 count)
{
    for (qint64 i = 0; i < count; ++i) {
        if (feed(values[i]))
            return i;
    }
    return -1;
}

void TriggerDetector::reset()
{
    m_risingArmed = false;
    m_fallingArmed = false;
    m_position = 0;
}
