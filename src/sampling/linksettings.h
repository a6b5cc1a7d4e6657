#pragma once

#include <QString>

class QSettings;

// The link and sampling settings as the settings window shows and stores them: four texts
// under the group "config" of "Tenlarix.ini", and the GDB-server link's server and halting mode.
// This is the one place that knows the keys, their starting values and the range of each
// number; every reader of the file goes through it.
struct LinkSettings
{
    // Starting values and accepted ranges of the two numbers the program uses.
    static constexpr int DefaultLinkSpeed = 10000; // kHz
    static constexpr int MinLinkSpeed = 1;
    static constexpr int MaxLinkSpeed = 100000;
    static constexpr int DefaultRefreshPoints = 2000;
    static constexpr int MinRefreshPoints = 100;
    static constexpr int MaxRefreshPoints = 100000;
    static constexpr int DefaultSamplingRate = 1000; // samples per second
    // The rates the settings window offers, in samples per second; the start refuses one the
    // probe cannot sample at.
    static constexpr int SamplingRates[] = {1000, 2000, 5000, 10000};
    static bool isSamplingRate(int rate);
    // The memory budget of a capture, in MB (MiB): half the machine's memory by default, at
    // most all of it (beyond that the machine would swap).
    static int defaultMemoryBudgetMB();
    static int maxMemoryBudgetMB();
    static constexpr int MinMemoryBudgetMB = 1;

    QString linkType = QStringLiteral("jlink"); // probe library: "jlink" or "qemu"
    QString linkSpeed = QString::number(DefaultLinkSpeed); // probe interface speed, kHz
    QString refreshPoints = QString::number(DefaultRefreshPoints); // samples of the live plot
    QString samplingRate = QString::number(DefaultSamplingRate); // samples per second
    QString gdbServer = QStringLiteral("localhost:3333"); // link "gdb": HOST:PORT or a device
    bool gdbHalt = false; // link "gdb": stop the core for every sample (intrusive)
    QString memoryBudget = QString::number(defaultMemoryBudgetMB()); // MB the capture may hold
    bool rollingCapture = false; // at the budget: drop the oldest records instead of stopping

    bool operator==(const LinkSettings &other) const
    {
        return linkType == other.linkType && linkSpeed == other.linkSpeed &&
            refreshPoints == other.refreshPoints && samplingRate == other.samplingRate &&
            gdbServer == other.gdbServer && gdbHalt == other.gdbHalt &&
            memoryBudget == other.memoryBudget && rollingCapture == other.rollingCapture;
    }
};

// Reads iniPath. A key that is missing, empty, not a decimal number or out of its range (for
// the sampling rate: not one of SamplingRates) keeps its starting value above, whether or not the
// file holds other keys; a missing file gives the starting values throughout. Numbers come back in
// their plain decimal form. The GDB server keeps its default when missing or empty; the halting
// mode and the rolling capture are on for "1" only.
LinkSettings readLinkSettings(const QString &iniPath);

// The number stored under key when it is a decimal number in [minimum, maximum]; fallback
// otherwise (missing key included).
int settingNumber(const QSettings &settings, const QString &key, int fallback, int minimum,
                  int maximum);

// Stores the four texts under "config/LinkType", "config/LinkSpeed", "config/RefreshPoints"
// and "config/SamplingRate", in that order, then "config/GdbServer" and "config/GdbHalt"
// ("1" or "0"), "config/MemoryBudget" (MB) and "config/RollingCapture" ("1" or "0"), creating
// the file when it is missing. Other keys
// of the file stay. Returns false when the file could not be written.
bool writeLinkSettings(const QString &iniPath, const LinkSettings &settings);

// Speed label of the window to the stored kHz text: every "kHz" deleted, then every "MHz"
// replaced by "000" ("50MHz" gives "50000", "500kHz" gives "500").
QString speedLabelToKHz(const QString &label);

// Stored kHz text to the speed label: whole MHz from 1000 kHz on, kHz below ("4000" gives
// "4MHz", "1500" gives "1MHz", "500" gives "500kHz"); a text that is no number counts as 0.
QString speedKHzToLabel(const QString &kHz);
