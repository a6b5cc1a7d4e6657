/*
 * One flag, set at the first failed write and not cleared again, keeps each later call silent.
 */
#include "settingswritenotice.h"

#include "log.h"

#include <QDir>

QString SettingsWriteNotice::noticeFor(bool written, const QString &iniPath)
{
    if (written || m_told)
        return QString();
    m_told = true;
    writeLog(QStringLiteral("Settings file cannot be written: %1\r\n").arg(iniPath));
    return QStringLiteral("设置文件无法写入，设置不会保存：%1")
        .arg(QDir::toNativeSeparators(iniPath));
}
