#pragma once

#include "probelink.h"
#include "samplechannel.h"

#include <QString>
#include <QVector>
#include <QtGlobal>

class ChannelTable;
class CHSSThread;

// Run control of one capture after a successful start: the sampling thread's life, the stop
// routine that waits for it and releases the probe, the reaction to a failed read, the MCU
// reset, and the texts of the status strip. Widget-free; the window (and later the command
// line) asks it and shows the results. Used from the GUI thread only.
class SamplingSession
{
public:
    // Target run state as the status strip shows it.
    struct TargetStatus
    {
        QString text; // "Unconnected", "Running", "Halted" or "Unknown"
        QString styleSheet; // the label's background for that state
    };

    // Pause between two looks at the sampling thread while stopSampling waits.
    static constexpr int StopPollMs = 10;

    SamplingSession(ChannelTable &table, ProbeLink &link);
    ~SamplingSession();
    SamplingSession(const SamplingSession &) = delete;
    SamplingSession &operator=(const SamplingSession &) = delete;

    // After a successful open: starts the probe's sampling of channels (ProbeLink::start).
    // The channels take the table's place only when the probe has taken them: on a failure the
    // probe has been closed and the table keeps the previous capture with its own channels and
    // record layout, so no one capture's names are ever paired with another's values.
    ProbeOutcome startCapture(const ProbeStartSettings &settings, QVector<SampleChannel> channels);

    // Clears the stop request and creates the sampling thread for the probe's read function:
    // the new, empty capture of the registered channels begins here. The caller connects the
    // thread's signals, then calls startThread(). Any earlier thread has ended by now.
    CHSSThread *createThread();
    // Starts the created thread. It counts as reading from here on, so a stop that comes
    // before its first statement still waits for it.
    void startThread();
    // The thread of the current or last capture; null before the first start.
    CHSSThread *thread() const { return m_thread; }

    // Stops the sampling thread if it reads (logging the wait), waits for it while keeping the
    // application's events processed, and closes the probe in every case.
    void stopSampling();
    // After the thread reported a read error and left its loop: closes the probe.
    void breakSampling();
    // Resets the target without halting it while the probe is connected (true); else nothing.
    bool resetTarget();

    // Samples of channel 0 so far; 0 without channels.
    qint64 sampleCount() const;
    // Gaps in the current or last capture's time stamps (records lost on the way), also after
    // its thread has ended; 0 before the first start.
    quint64 gapCount() const;

    // How far the emulated firmware's clock fell behind real time over the last second, in
    // per cent; -1 when the probe does not tell (every probe but the virtual target).
    int clockLagPercent() const;
    // More than this is shown in the status strip.
    static constexpr int ClockLagLimitPercent = 5;

    // The status strip's time and count, the gaps once there are any, and the firmware's clock
    // lag while it is beyond the limit: "HH:mm:ss, N", "HH:mm:ss, N, 丢失G处",
    // "HH:mm:ss, N, 丢失G处, 时钟慢L%".
    static QString statusText(double elapsedSeconds, qint64 samples, quint64 gaps,
                              int clockLagPercent = -1);
    // The strip's time and count for a capture read from a file: the time its stamps span
    // and its record count.
    static QString importedStatusText(const ChannelTable &table);
    // The run state: "Unconnected" while sampling is not active, else the probe's answer, with
    // IntrusiveSuffix while sampling stops the core (the GDB link's halting mode).
    TargetStatus targetStatus(bool samplingActive) const;
    static const QString IntrusiveSuffix;

    // The status strip's time and count: the whole seconds of elapsedSeconds as a time of day
    // "HH:mm:ss" (wrapping after 24 hours), ", ", and the sample count.
    static QString statusTimeText(double elapsedSeconds, qint64 samples);
    // The run state for an IsHalted result (taken as a signed 8-bit number).
    static TargetStatus targetStatusFor(bool samplingActive, int halted);

private:
    // Writes the capture's gap count to the log (the thread has ended).
    void logGaps() const;
    // Waits for the end of a finished thread's run and deletes it.
    void disposeThread();

    ChannelTable &m_table;
    ProbeLink &m_link;
    CHSSThread *m_thread = nullptr;
    quint64 m_lastGaps = 0; // gap count of the last thread, kept when it is disposed of
};
