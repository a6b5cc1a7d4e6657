#pragma once

#include "sampling/probelink.h"
#include "startupsettings.h"

#include <QString>

// The link options of the headless commands (capture and serve): what their command lines say
// about the probe and the capture's memory budget, and the start settings they make with the
// settings file's values for what the command line leaves out, as the window does with its
// settings.
struct HeadlessLinkOptions
{
    // The core the window offers first: the device when none is given.
    static constexpr const char *DefaultDevice = "Cortex-M0";

    QString link; // empty: from the settings
    QString device; // empty: DefaultDevice
    int speed = 0; // kHz; 0: from the settings
    int rate = 0; // records per second; 0: from the settings
    QString probeLibrary; // a probe library to load instead of the link type's
    QString gdbServer; // empty: from the settings
    bool gdbHalt = false;
    double memoryBudget = 0; // MB; 0: from the settings
    bool rolling = false; // or the settings' rolling capture

    // Whether arg is one of these options that takes a value (--link, --device, --speed,
    // --rate, --probe-library, --gdb-server, --memory-budget); --gdb-halt and --rolling take
    // none.
    static bool takesValue(const QString &arg);
    // Takes arg's value; returns the usage error's text, or an empty string.
    QString set(const QString &arg, const QString &value);
    // The text of an error in the options taken together, or an empty string.
    QString check() const;

    // The start settings for sampling symbolFile's variables: the options given, the rest from
    // stored.
    ProbeStartSettings startSettings(const StartupSettings &stored,
                                     const QString &symbolFile) const;
    // The capture's memory budget in MB: the one given, or stored's.
    double memoryBudgetMB(const StartupSettings &stored) const;
    // Whether the capture rolls at its budget: if the command line or stored says so.
    bool rollingCapture(const StartupSettings &stored) const;
};
