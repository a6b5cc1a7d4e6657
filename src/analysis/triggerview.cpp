#include "triggerview.h"

#include "sampling/capturestore.h"

#include <QtGlobal>

#include <cmath>

namespace {
// Samples converted per look, so that a late poll does not convert hours at once.
constexpr qint64 BlockSamples = 4096;
} // namespace

TriggerView::TriggerView(const Settings &settings, qint64 windowLength, qint64 armedFrom)
    : m_settings(settings)
    , m_window(qMax<qint64>(1, windowLength))
    , m_pre(qBound<qint64>(
          0, qint64(std::llround(qBound(0.0, settings.preShare, 1.0) * double(m_window))),
          m_window - 1))
    , m_detector(settings.edge, settings.level, settings.hysteresis)
{
    arm(qMax<qint64>(0, armedFrom));
}

void TriggerView::arm(qint64 from)
{
    m_detector.reset();
    m_scan = from;
    m_armedAt = from;
}

qint64 TriggerView::findTrigger(const CaptureStore &store, qint64 stored)
{
    while (m_scan < stored) {
        const qint64 first = m_scan;
        const qint64 count = qMin(BlockSamples, stored - first);
        m_values.resize(size_t(count));
        if (store.copyValues(m_settings.channel, first, count, m_values.data()) != count) {
            // Samples released from the store cannot be looked at: start after them.
            m_scan = stored;
            m_detector.reset();
            return -1;
        }
        qint64 done = 0;
        while (done < count) {
            const qint64 at = m_detector.feed(m_values.data() + done, count - done);
            if (at < 0) {
                done = count;
                break;
            }
            done += at + 1;
            const qint64 index = first + done - 1;
            if (index >= m_pre) {
                m_scan = index + 1;
                return index;
            }
        }
        m_scan = first + count;
    }
    return -1;
}

bool TriggerView::poll(const CaptureStore &store)
{
    const View before = m_view;
    const qint64 stored = store.recordCount();
    while (!m_finished) {
        if (m_pending < 0)
            m_pending = findTrigger(store, stored);
        if (m_pending < 0)
            break;
        const qint64 first = m_pending - m_pre;
        if (stored < first + m_window)
            break; // the window is still filling
        m_view = {first, first + m_window, m_pending};
        ++m_triggers;
        m_pending = -1;
        if (m_settings.mode == Mode::Single)
            m_finished = true;
        else
            arm(first + m_window);
    }
    // Auto: no trigger within two windows' time of being armed runs the view free.
    // A triggered window still filling then takes the view over once complete.
    if (m_settings.mode == Mode::Auto && !m_finished && stored - m_armedAt > 2 * m_window) {
        m_view = {qMax<qint64>(0, stored - m_window), stored, -1};
    }
    return !(m_view == before);
}
