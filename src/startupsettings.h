#pragma once

#include <QString>

// The settings the main window takes from "Tenlarix.ini" when it starts.
struct StartupSettings
{
    int linkSpeed = 10000; // probe interface speed in kHz
    int refreshPoints = 2000; // samples shown while sampling runs
    QString linkType = QStringLiteral("jlink"); // which probe library to load
};

// Reads iniPath when it exists. A missing file keeps the defaults above; a present file with a
// key that is missing, empty or not a decimal number gives 0 for that number (and "jlink" for
// a missing link type).
StartupSettings readStartupSettings(const QString &iniPath);
