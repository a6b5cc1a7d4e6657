#pragma once

#include <QtGlobal>

// Which records of a stream a triggered capture keeps and writes: the pre records before the
// trigger record, the trigger record and the samples - 1 records after it.
//
// A trigger counts only once pre records precede it, so that every triggered window holds
// pre + samples records (an oscilloscope arms once its pre-trigger memory is full). Until the
// trigger, only the newest pre records are needed; the caller releases the older ones, so the
// memory held stays bounded however long the wait.
class TriggerWindow
{
public:
    TriggerWindow(qint64 pre, qint64 samples);

    // Offers the record index as the trigger; true when it is taken (the first one with pre
    // records before it). Later offers are refused.
    bool offer(qint64 index);
    bool triggered() const { return m_trigger >= 0; }
    qint64 triggerIndex() const { return m_trigger; }

    // The first record still needed once recordCount records have arrived.
    qint64 keepFrom(qint64 recordCount) const;
    // The records to write, [first(), end()); meaningful once triggered.
    qint64 first() const { return m_trigger - m_pre; }
    qint64 end() const { return m_trigger + m_samples; }
    // True once recordCount records hold the whole window.
    bool complete(qint64 recordCount) const { return triggered() && recordCount >= end(); }

    qint64 pre() const { return m_pre; }
    qint64 samples() const { return m_samples; }

private:
    qint64 m_pre;
    qint64 m_samples;
    qint64 m_trigger = -1;
};
