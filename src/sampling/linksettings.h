#pragma once

#include <QString>

// The link and sampling settings as the settings window shows and stores them: four texts
// under the group "config" of "Tenlarix.ini", and the GDB-server link's server and halting mode.
struct LinkSettings
{
    QString linkType = QStringLiteral("jlink"); // probe library: "jlink" or "qemu"
    QString linkSpeed = QStringLiteral("10000"); // probe interface speed, kHz
    QString refreshPoints = QStringLiteral("3000"); // samples shown while sampling runs
    QString samplingRate = QStringLiteral("1000"); // samples per second
    QString gdbServer = QStringLiteral("localhost:3333"); // link "gdb": HOST:PORT or a device
    bool gdbHalt = false; // link "gdb": stop the core for every sample (intrusive)

    bool operator==(const LinkSettings &other) const
    {
        return linkType == other.linkType && linkSpeed == other.linkSpeed &&
            refreshPoints == other.refreshPoints && samplingRate == other.samplingRate &&
            gdbServer == other.gdbServer && gdbHalt == other.gdbHalt;
    }
};

// Reads iniPath as the settings window does. A missing file gives the defaults above; an
// existing file gives each key's stored text, an empty text for a missing key (the GDB server
// keeps its default; the halting mode is on for "1" only).
LinkSettings readLinkSettings(const QString &iniPath);

// Stores the four texts under "config/LinkType", "config/LinkSpeed", "config/RefreshPoints"
// and "config/SamplingRate", in that order, then "config/GdbServer" and "config/GdbHalt"
// ("1" or "0"), creating the file when it is missing. Other keys
// of the file stay. Returns false when the file could not be written.
bool writeLinkSettings(const QString &iniPath, const LinkSettings &settings);

// Speed label of the window to the stored kHz text: every "kHz" deleted, then every "MHz"
// replaced by "000" ("50MHz" gives "50000", "500kHz" gives "500").
QString speedLabelToKHz(const QString &label);

// Stored kHz text to the speed label: whole MHz from 1000 kHz on, kHz below ("4000" gives
// "4MHz", "1500" gives "1MHz", "500" gives "500kHz"); a text that is no number counts as 0.
QString speedKHzToLabel(const QString &kHz);
