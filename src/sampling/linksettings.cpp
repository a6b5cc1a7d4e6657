#include "linksettings.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const QString keyLinkType = QStringLiteral("config/LinkType");
const QString keyLinkSpeed = QStringLiteral("config/LinkSpeed");
const QString keyRefreshPoints = QStringLiteral("config/RefreshPoints");
const QString keySamplingRate = QStringLiteral("config/SamplingRate");
const QString keyGdbServer = QStringLiteral("config/GdbServer");
const QString keyGdbHalt = QStringLiteral("config/GdbHalt");

} // namespace

LinkSettings readLinkSettings(const QString &iniPath)
{
    LinkSettings result;
    if (!QFileInfo::exists(iniPath))
        return result;
    QSettings settings(iniPath, QSettings::IniFormat);
    result.linkType = settings.value(keyLinkType).toString();
    result.linkSpeed = settings.value(keyLinkSpeed).toString();
    result.refreshPoints = settings.value(keyRefreshPoints).toString();
    result.samplingRate = settings.value(keySamplingRate).toString();
    const QString server = settings.value(keyGdbServer).toString().trimmed();
    if (!server.isEmpty())
        result.gdbServer = server;
    result.gdbHalt = settings.value(keyGdbHalt).toString().trimmed() == QLatin1String("1");
    return result;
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
    settings.sync();
    return settings.status() == QSettings::NoError;
}

QString speedLabelToKHz(const QString &label)
{
    QString text = label;
    text.remove(QStringLiteral("kHz"), Qt::CaseSensitive);
    text.replace(QStringLiteral("MHz"), QStringLiteral("000"), Qt::CaseSensitive);
    return text;
}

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
