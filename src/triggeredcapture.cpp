/*
 * Feeds one channel's stored records to a trigger detector in blocks and turns the window's answer
 * into bounds for the output. Each poll first searches, then sets both bounds, then writes, so the
 * write already sees a trigger found in the same call. The detector's position carries the search
 * from one poll to the next.
 */
#include "triggeredcapture.h"

#include "captureoutput.h"
#include "sampling/capturestore.h"

namespace {
// Records converted per look, so that a late poll does not convert hours at once.
constexpr qint64 BlockRecords = 4096;
} // namespace

TriggeredCapture::TriggeredCapture(int channel, const TriggerDetector &detector,
                                   const TriggerWindow &window)
    : m_channel(channel)
    , m_detector(detector)
    , m_window(window)
{
    m_detector.reset();
}

bool TriggeredCapture::poll(const CaptureStore &store, CaptureOutput &output)
{
    const qint64 stored = store.recordCount();
    while (!m_window.triggered() && m_detector.position() < stored) {
        const qint64 first = m_detector.position();
        const qint64 count = qMin(BlockRecords, stored - first);
        m_values.resize(size_t(count));
        store.copyValues(m_channel, first, count, m_values.data());
        const double *values = m_values.data();
        qint64 done = 0;
        while (done < count) {
            const qint64 at = m_detector.feed(values + done, count - done);
            if (at < 0)
                break;
            // feed counts from the pointer it was given: with first 4096, done 0 and a result of
            // 9, done becomes 10 and record 4105 is offered. If the window does not take it,
            // feeding goes on with the next record.
            done += at + 1;
            if (m_window.offer(first + done - 1))
                break;
        }
    }
    output.skipTo(m_window.keepFrom(stored));
    if (m_window.triggered())
        output.stopAt(m_window.end());
    else
        output.stopAt(0); // nothing is written before the trigger
    if (!output.writeNew())
        return false;
    m_done = m_window.complete(stored);
    return true;
}
