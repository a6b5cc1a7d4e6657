/*
 * Holds the first acceptable trigger and derives the oldest record needed: untriggered, with pre
 * 100 and 250 records, that is 150.
 */
#include "triggerwindow.h"

TriggerWindow::TriggerWindow(qint64 pre, qint64 samples)
    : m_pre(qMax<qint64>(0, pre))
    , m_samples(qMax<qint64>(1, samples))
{
}

bool TriggerWindow::offer(qint64 index)
{
    if (triggered() || index < m_pre)
        return false;
    m_trigger = index;
    return true;
}

qint64 TriggerWindow::keepFrom(qint64 recordCount) const
{
    if (triggered())
        return first();
    return qMax<qint64>(0, recordCount - m_pre);
}
