#pragma once

#include "triggerdetector.h"

#include <vector>

class CaptureStore;

// The window's trigger: decides which window of the capture the live plot shows, the way an
// oscilloscope's trigger does, looking at every sample of one channel as it arrives (never at
// the reduced picture, so a spike of one sample triggers). The store keeps every sample; the
// trigger only chooses the view and, in single mode, when the capture is to end.
//
// A triggered window is windowLength samples with the trigger sample at index pre within it
// (pre = the pre-trigger share of the window, at most windowLength - 1); a trigger counts only
// once pre samples precede it. A window is shown once all its samples have arrived; the
// trigger is then re-armed at the sample after the window, so triggers inside a shown window
// are not taken (the window is its own hold-off).
// - Normal: the view holds the newest complete triggered window until the next one.
// - Auto: as normal, but when no trigger has come within two windows' time of samples since
//   the trigger was armed, the view runs free (the newest windowLength samples) until one does.
// - Single: the first complete triggered window is held and finished() turns true.
class TriggerView
{
public:
    enum class Mode { Auto, Normal, Single };

    struct Settings
    {
        int channel = 0;
        TriggerDetector::Edge edge = TriggerDetector::Edge::Rising;
        double level = 0;
        double hysteresis = 0;
        double preShare = 0.5; // 0 ... 1 of the window before the trigger sample
        Mode mode = Mode::Auto;
    };

    // What the plot shows: samples [first, end); trigger is the trigger sample's index, -1 when
    // the view runs free or nothing is shown yet (first = end = 0).
    struct View
    {
        qint64 first = 0;
        qint64 end = 0;
        qint64 trigger = -1;
        bool operator==(const View &o) const
        {
            return first == o.first && end == o.end && trigger == o.trigger;
        }
    };

    // Armed at sample armedFrom: triggers before it are not taken (a trigger re-armed while
    // sampling runs does not show edges of the past); samples before it still fill the
    // pre-trigger part of a window.
    TriggerView(const Settings &settings, qint64 windowLength, qint64 armedFrom = 0);

    // Looks at the samples of store that arrived since the last call, from the armed position
    // on; returns true when the view changed.
    bool poll(const CaptureStore &store);
    View view() const { return m_view; }
    // Single mode: a triggered window is complete and held; the capture may end.
    bool finished() const { return m_finished; }
    // Triggered windows shown since construction.
    qint64 triggerCount() const { return m_triggers; }

    const Settings &settings() const { return m_settings; }
    qint64 windowLength() const { return m_window; }
    qint64 pre() const { return m_pre; }

private:
    // Scans from m_scan up to stored; returns the trigger index found (with enough samples
    // before it), or -1 with m_scan at stored.
    qint64 findTrigger(const CaptureStore &store, qint64 stored);
    void arm(qint64 from);

    Settings m_settings;
    qint64 m_window;
    qint64 m_pre;
    TriggerDetector m_detector;
    std::vector<double> m_values;
    qint64 m_scan = 0; // next sample to look at
    qint64 m_armedAt = 0; // where the trigger was last armed
    qint64 m_pending = -1; // a trigger whose window is not complete yet
    View m_view;
    bool m_finished = false;
    qint64 m_triggers = 0;
};
