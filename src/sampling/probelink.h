#pragma once

#include "probelibrary.h"

#include <QString>
#include <QStringList>

class ChannelTable;

// What a start needs to know about the link.
struct ProbeStartSettings
{
    QString linkType; // ProbeLibrary::LinkTypeJLink (also when empty), LinkTypeQemu or LinkTypeGdb
    QString libraryPath; // a probe library to use instead of the link type's; empty: by type
    QString core; // core name for the device command, such as "Cortex-M3"
    QString symbolFile; // firmware the virtual target runs; its RAM sections for link type "gdb"
    QString gdbServer = QStringLiteral("localhost:3333"); // "HOST:PORT" or a serial device
    bool gdbHalt = false; // link type "gdb": stop the core for each sampling round (intrusive)
    qint32 linkSpeed = 10000; // interface speed in kHz
    int samplingRate = 1000; // records per second asked of the probe

    // The sampling period in microseconds for samplingRate (1000 for a rate below 1).
    quint32 periodUs() const { return samplingRate > 0 ? quint32(1000000 / samplingRate) : 1000; }
};

// Result of a step of the start; a failure carries the title and text of the warning box
// the window shows.
struct ProbeOutcome
{
    enum Result {
        Ok, // the step succeeded
        OpenFailed, // library missing or probe not opened; nothing to close
        ConnectFailed, // no target; the probe has been closed
        HssStartFailed, // sampling refused; the probe has been closed
        CapsFailed, // the sampling capabilities could not be read; the probe has been closed
        RateRefused, // the rate is above the probe's maximum; the probe has been closed
    };
    Result result = Ok;
    int code = 0; // the probe's result for ConnectFailed and HssStartFailed
    QString title; // warning box title
    QString text; // warning box text
    int registeredChannels = 0; // blocks registered for sampling (start only)
    int droppedChannels = 0; // channels removed from the table beyond the probe's block limit
    QStringList droppedNames; // names of those channels, in table order

    bool ok() const { return result == Ok; }
};

// Opens the probe, connects to the target and starts high-speed sampling of the channel
// table, writing every step to the diagnostic log; closes the probe. It owns the probe
// library; the sampling thread, the status query and the value writes call the library's
// functions() directly. Used from the GUI thread; blocks while the probe answers.
class ProbeLink
{
public:
    // Most blocks registered with the probe, whatever it reports.
    static constexpr int MaxBlocks = 100;
    // Sampling period in microseconds at the default rate: one record per millisecond.
    static constexpr int PeriodUs = 1000;

    ProbeLink() = default;
    ProbeLink(const ProbeLink &) = delete;
    ProbeLink &operator=(const ProbeLink &) = delete;

    ProbeLibrary &library() { return m_library; }
    // The loaded library's functions; null while no library is loaded.
    const ProbeFunctions *functions() const;

    // Logs the open separator line, loads the probe library (settings.libraryPath, else the
    // link type's) and opens the probe. On failure nothing is left to close.
    ProbeOutcome open(const ProbeStartSettings &settings);

    // After a successful open: selects the device (and, for the virtual target, its
    // firmware), connects, logs the target's status, lets a halted core run, registers one
    // block per channel (up to the probe's block limit and MaxBlocks) and starts sampling at
    // settings.samplingRate, which must not exceed the maximum frequency the probe reports.
    // Sets table.recordSize, table.periodUs and table.stampUnitUs. Channels beyond the block limit
    // are removed from the table once sampling has started, so that every channel in it receives a
    // sample per record. On a connect, capability or sampling failure the probe is closed and the
    // table keeps its channels. Failed device commands, interface selection and run-state queries
    // are logged.
    ProbeOutcome start(const ProbeStartSettings &settings, ChannelTable &table);

    // Closes the probe when a library is loaded (harmless when it is not open).
    void close();

    // True from a successful open until close or a failed start closes the probe: the time
    // in which the target may be sampled and written, and a capture must not be replaced.
    bool isOpen() const { return m_open; }
    // True from a start in the GDB link's halting mode until close: sampling stops the core.
    bool isIntrusive() const { return m_open && m_intrusive; }

    // The name the start's messages give the link: "JLINK" for the vendor's probe (also for an
    // empty or unknown type), "QEMU" for the virtual target, "GDB" for the GDB-server link.
    static QString linkName(const QString &linkType);

    // Text of a negative result of the sampling start; empty for codes without one.
    static QString hssStartErrorText(int code);
    // The warning of a start refused because the probe samples at most maxFrequency records
    // per second.
    static QString rateRefusedText(int rate, quint32 maxFrequency);
    // The warning shown once when the probe took fewer blocks than there are channels.
    static QString droppedChannelsText(int registered, const QStringList &names);

private:
    ProbeLibrary m_library;
    bool m_open = false;
    bool m_intrusive = false;
};
