#pragma once

#include "analysis/triggerdetector.h"
#include "analysis/triggerwindow.h"

#include <vector>

class CaptureOutput;
class CaptureStore;

// The headless capture's trigger: looks at every new record of one channel for the trigger
// and tells the output which records to write. Until the trigger only the newest pre records
// are kept; then the window around it is written and the capture is done.
class TriggeredCapture
{
public:
    TriggeredCapture(int channel, const TriggerDetector &detector, const TriggerWindow &window);

    // Looks at the records of store that arrived since the last call, moves the output's
    // bounds accordingly and writes what is due; false once a write has failed.
    bool poll(const CaptureStore &store, CaptureOutput &output);

    bool triggered() const { return m_window.triggered(); }
    // The whole window is written.
    bool done() const { return m_done; }
    const TriggerWindow &window() const { return m_window; }

private:
    int m_channel;
    TriggerDetector m_detector;
    TriggerWindow m_window;
    std::vector<double> m_values;
    bool m_done = false;
};
