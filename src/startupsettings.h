#pragma once

#include <QString>

// The settings the main window takes from "Tenlarix.ini" when it starts.
struct StartupSettings
{
    int linkSpeed = 10000; // probe interface speed in kHz
    int refreshPoints = 2000; // samples shown while sampling runs
    QString linkType = QStringLiteral("jlink"); // which probe library to load
    QString gdbServer = QStringLiteral("localhost:3333"); // link type "gdb": HOST:PORT or a device
    bool gdbHalt = false; // link type "gdb": stop the core for every sample (intrusive)
};

// Reads iniPath when it exists. A missing file keeps the defaults above; a present file with a
// key that is missing, empty or not a decimal number gives 0 for that number (and "jlink" for
// a missing link type). "config/GdbServer" and "config/GdbHalt" keep their defaults when missing.
StartupSettings readStartupSettings(const QString &iniPath);
