#include "startupsettings.h"

#include <QFileInfo>
#include <QSettings>

namespace {

int decimalOrZero(const QSettings &settings, const QString &key)
{
    bool ok = false;
    const int value = settings.value(key).toString().toInt(&ok, 10);
    return ok ? value : 0;
}

} // namespace

StartupSettings readStartupSettings(const QString &iniPath)
{
    StartupSettings result;
    if (!QFileInfo::exists(iniPath))
        return result;
    QSettings settings(iniPath, QSettings::IniFormat);
    result.linkSpeed = decimalOrZero(settings, QStringLiteral("config/LinkSpeed"));
    result.refreshPoints = decimalOrZero(settings, QStringLiteral("config/RefreshPoints"));
    const QString linkType = settings.value(QStringLiteral("config/LinkType")).toString().trimmed();
    if (!linkType.isEmpty())
        result.linkType = linkType;
    const QString gdbServer =
        settings.value(QStringLiteral("config/GdbServer")).toString().trimmed();
    if (!gdbServer.isEmpty())
        result.gdbServer = gdbServer;
    result.gdbHalt =
        settings.value(QStringLiteral("config/GdbHalt")).toString().trimmed() == QLatin1String("1");
    return result;
}
