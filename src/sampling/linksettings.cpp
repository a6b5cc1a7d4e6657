/*
 * Loads and saves the link and capture settings in an INI file and converts link speeds between a
 * plain kHz number and a label with a unit. Checking happens on reading: a number that is missing,
 * malformed or out of range gives way to its default, while writing stores the values as they are.
 * The memory budget's default and upper limit come from the machine's physical memory, so the same
 * file can give different results on two machines.
 */
#include "linksettings.h"

#include <QFileInfo>
#include <QSettings>

#include <algorithm>
#include <iterator>
#include <limits>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Reading and writing share these keys, so changing one makes values already saved under it fall
// back to their defaults.
const QString keyLinkType = QStringLiteral("config/LinkType");
const QString keyLinkSpeed = QStringLiteral("config/LinkSpeed");
const QString keyRefreshPoints = QStringLiteral("config/RefreshPoints");
const QString keySamplingRate = QStringLiteral("config/SamplingRate");
const QString keyGdbServer = QStringLiteral("config/GdbServer");
const QString keyGdbHalt = QStringLiteral("config/GdbHalt");
const QString keyMemoryBudget = QStringLiteral("config/MemoryBudget");
const QString keyRollingCapture = QStringLiteral("config/RollingCapture");

// The machine's total physical memory in bytes.
qint64 physicalMemoryBytes()
{
    // Stands in when the system does not tell its memory size; 4096 MB then leads to a default
    // budget of 2048 MB, unless the minimum is higher.
    const qint64 untold = qint64(4) * 1024 * 1024 * 1024; // a small machine's
#if defined(Q_OS_WIN)
    MEMORYSTATUSEX status {};
    // Windows requires the structure's size to be set before the call, which fails otherwise.
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? qint64(status.ullTotalPhys) : untold;
#else
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageBytes <= 0)
        return untold;
    // Widened before multiplying, because a 32-bit long would overflow from 2 GB on.
    return qint64(pages) * qint64(pageBytes);
#endif
}

} // namespace

// Before C++17 a static constexpr array needs this definition once it is bound to a reference, as
// std::begin does.
constexpr int LinkSettings::SamplingRates[];

bool LinkSettings::isSamplingRate(int rate)
{
    return std::find(std::begin(SamplingRates), std::end(SamplingRates), rate) !=
        std::end(SamplingRates);
}

// Half of the physical memory, but not below the minimum: 16384 MB give 8192.
int LinkSettings::defaultMemoryBudgetMB()
{
    return qMax(MinMemoryBudgetMB, maxMemoryBudgetMB() / 2);
}

int LinkSettings::maxMemoryBudgetMB()
{
    const qint64 megabytes = physicalMemoryBytes() / (1024 * 1024);
    // Bounded to the range of int before the cast, and never below the minimum, so minimum and
    // maximum always form a valid range.
    return int(qBound<qint64>(MinMemoryBudgetMB, megabytes, std::numeric_limits<int>::max()));
}

LinkSettings readLinkSettings(const QString &iniPath)
{
    LinkSettings result;
    if (!QFileInfo::exists(iniPath))
        return result;
    // Each key on its own: a file written by another part of the program (the symbol folder,
    // say) holds only some keys, and the others keep their starting values.
    const QSettings settings(iniPath, QSettings::IniFormat);
    const QString linkType = settings.value(keyLinkType, result.linkType).toString().trimmed();
    // A blank entry counts as missing. Any other text is taken over without a check against known
    // link types.
    if (!linkType.isEmpty())
        result.linkType = linkType;
    result.linkSpeed =
        QString::number(settingNumber(settings, keyLinkSpeed, LinkSettings::DefaultLinkSpeed,
                                      LinkSettings::MinLinkSpeed, LinkSettings::MaxLinkSpeed));
    result.refreshPoints = QString::number(
        settingNumber(settings, keyRefreshPoints, LinkSettings::DefaultRefreshPoints,
                      LinkSettings::MinRefreshPoints, LinkSettings::MaxRefreshPoints));
    // The range check comes first, then the list check; a number within the range but not among
    // the listed rates also becomes the default.
    const int rate = settingNumber(settings, keySamplingRate, LinkSettings::DefaultSamplingRate,
                                   LinkSettings::SamplingRates[0], 1000000);
    result.samplingRate = QString::number(
        LinkSettings::isSamplingRate(rate) ? rate : LinkSettings::DefaultSamplingRate);
    const QString server = settings.value(keyGdbServer).toString().trimmed();
    if (!server.isEmpty())
        result.gdbServer = server;
    // Only "1" switches this on; a missing key or a word such as "true" leaves it off.
    result.gdbHalt = settings.value(keyGdbHalt).toString().trimmed() == QLatin1String("1");
    // A budget beyond this machine's limit is replaced, not cut down: 20000 read on a machine with
    // 16384 MB becomes 8192.
    result.memoryBudget = QString::number(
        settingNumber(settings, keyMemoryBudget, LinkSettings::defaultMemoryBudgetMB(),
                      LinkSettings::MinMemoryBudgetMB, LinkSettings::maxMemoryBudgetMB()));
    result.rollingCapture =
        settings.value(keyRollingCapture).toString().trimmed() == QLatin1String("1");
    return result;
}

// Accepts decimal integers with surrounding blanks and does not clamp. The fallback is returned
// unchecked, so callers must pass one that suits them.
int settingNumber(const QSettings &settings, const QString &key, int fallback, int minimum,
                  int maximum)
{
    bool ok = false;
    const int value = settings.value(key, fallback).toString().trimmed().toInt(&ok, 10);
    return ok && value >= minimum && value <= maximum ? value : fallback;
}

bool writeLinkSettings(const QString &iniPath, const LinkSettings &values)
{
    QSettings settings(iniPath, QSettings::IniFormat);
    settings.setValue(keyLinkType, values.linkType);
    settings.setValue(keyLinkSpeed, values.linkSpeed);
    settings.setValue(keyRefreshPoints, values.refreshPoints);
    settings.setValue(keySamplingRate, values.samplingRate);
    settings.setValue(keyGdbServer, values.gdbServer);
    settings.setValue(keyGdbHalt, values.gdbHalt ? QStringLiteral("1") : QStringLiteral("0"));
    settings.setValue(keyMemoryBudget, values.memoryBudget);
    settings.setValue(keyRollingCapture,
                      values.rollingCapture ? QStringLiteral("1") : QStringLiteral("0"));
    // Forces the write now, so that the status below covers it; otherwise it could happen only
    // when the object is destroyed, after the result was returned.
    settings.sync();
    return settings.status() == QSettings::NoError;
}

// Works on the text alone: "500kHz" becomes "500" and "4MHz" becomes "4000". Units must be spelled
// exactly so; text without either passes through unchanged.
QString speedLabelToKHz(const QString &label)
{
    QString text = label;
    text.remove(QStringLiteral("kHz"), Qt::CaseSensitive);
    text.replace(QStringLiteral("MHz"), QStringLiteral("000"), Qt::CaseSensitive);
    return text;
}

// Switches to MHz from 1000 on, so "4000" gives "4MHz" and "500" gives "500kHz". Text that is not
// a number gives "0kHz".
QString speedKHzToLabel(const QString &kHz)
{
    bool ok = false;
    int value = kHz.toInt(&ok, 10);
    if (!ok)
        value = 0;
    if (value >= 1000)
        return QString::number(value / 1000) + QStringLiteral("MHz");
    return QString::number(value) + QStringLiteral("kHz");
}
