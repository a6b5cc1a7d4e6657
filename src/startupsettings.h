#pragma once

#include "sampling/linksettings.h"

#include <QString>

// The settings the main window and the headless capture take from "Tenlarix.ini" when they
// start.
struct StartupSettings
{
    int linkSpeed = LinkSettings::DefaultLinkSpeed; // probe interface speed in kHz
    int refreshPoints = LinkSettings::DefaultRefreshPoints; // samples shown while sampling runs
    int samplingRate = LinkSettings::DefaultSamplingRate; // records per second
    QString linkType = QStringLiteral("jlink"); // which probe library to load
    QString gdbServer = QStringLiteral("localhost:3333"); // link type "gdb": HOST:PORT or a device
    bool gdbHalt = false; // link type "gdb": stop the core for every sample (intrusive)
    int memoryBudgetMB = LinkSettings::defaultMemoryBudgetMB(); // what the capture may hold
    bool rollingCapture = false; // at the budget: drop the oldest records instead of stopping
};

// Reads iniPath as the settings window does (readLinkSettings): a missing file, and any key
// that is missing, not a decimal number or out of its range, keeps the starting value above.
StartupSettings readStartupSettings(const QString &iniPath);
