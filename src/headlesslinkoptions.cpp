/*
 * Collects the link options of a command line one by one and merges them with the stored settings.
 * set() parses a value into its field and returns text for a bad one; check() judges the link name
 * afterwards, since set() stores it unexamined. The merging methods read an empty or 0 field as
 * not given. A refused number may already stand in its field, so the object is fit for merging
 * only after set() and check() returned empty strings.
 */
#include "headlesslinkoptions.h"

#include "sampling/linksettings.h"
#include "sampling/probelibrary.h"

#include <QFileInfo>

bool HeadlessLinkOptions::takesValue(const QString &arg)
{
    return arg == QLatin1String("--link") || arg == QLatin1String("--device") ||
        arg == QLatin1String("--speed") || arg == QLatin1String("--rate") ||
        arg == QLatin1String("--probe-library") || arg == QLatin1String("--gdb-server") ||
        arg == QLatin1String("--memory-budget");
}

QString HeadlessLinkOptions::set(const QString &arg, const QString &value)
{
    bool ok = true;
    if (arg == QLatin1String("--link")) {
        link = value;
    } else if (arg == QLatin1String("--device")) {
        device = value;
    } else if (arg == QLatin1String("--speed")) {
        speed = value.toInt(&ok);
        // Zero is refused as well as text like "4x": stored as 0, it would read as not given and
        // fall back to the stored speed.
        if (!ok || speed <= 0)
            return QStringLiteral("--speed needs a positive number of kHz, not ") + value;
    } else if (arg == QLatin1String("--rate")) {
        rate = value.toInt(&ok);
        if (!ok || !LinkSettings::isSamplingRate(rate))
            return QStringLiteral("--rate is 1000, 2000, 5000 or 10000, not ") + value;
    } else if (arg == QLatin1String("--probe-library")) {
        probeLibrary = value;
    } else if (arg == QLatin1String("--gdb-server")) {
        gdbServer = value;
    } else if (arg == QLatin1String("--memory-budget")) {
        memoryBudget = value.toDouble(&ok);
        if (!ok || !(memoryBudget > 0))
            return QStringLiteral("--memory-budget needs a positive number of MB, not ") + value;
    }
    return QString();
}

QString HeadlessLinkOptions::check() const
{
    if (!link.isEmpty() && link != ProbeLibrary::LinkTypeJLink &&
        link != ProbeLibrary::LinkTypeQemu && link != ProbeLibrary::LinkTypeGdb)
        return QStringLiteral("--link is jlink, qemu or gdb, not ") + link;
    return QString();
}

ProbeStartSettings HeadlessLinkOptions::startSettings(const StartupSettings &stored,
                                                      const QString &symbolFile) const
{
    ProbeStartSettings settings;
    settings.linkType = link.isEmpty() ? stored.linkType : link;
    settings.libraryPath = probeLibrary;
    settings.core = device.isEmpty() ? QString::fromLatin1(DefaultDevice) : device;
    settings.linkSpeed = speed > 0 ? speed : stored.linkSpeed;
    settings.samplingRate = rate > 0 ? rate : stored.samplingRate;
    settings.symbolFile = QFileInfo(symbolFile).absoluteFilePath();
    settings.gdbServer = gdbServer.isEmpty() ? stored.gdbServer : gdbServer;
    // The flag can only switch halting on; a stored true stays true whatever the command line
    // says.
    settings.gdbHalt = gdbHalt || stored.gdbHalt;
    return settings;
}

double HeadlessLinkOptions::memoryBudgetMB(const StartupSettings &stored) const
{
    return memoryBudget > 0 ? memoryBudget : stored.memoryBudgetMB;
}

bool HeadlessLinkOptions::rollingCapture(const StartupSettings &stored) const
{
    return rolling || stored.rollingCapture;
}
