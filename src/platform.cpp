#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QTextCodec>

#if defined(Q_OS_WIN)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

QMutex overrideMutex;
QString dataDirOverride;

QString executablePath()
{
#if defined(Q_OS_LINUX)
    // Works before (and without) a QCoreApplication.
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString target = self.symLinkTarget();
    if (!target.isEmpty())
        return target;
#endif
    if (QCoreApplication::instance())
        return QCoreApplication::applicationFilePath();
    return QString();
}

bool isWritableDirectory(const QString &dir)
{
    if (dir.isEmpty())
        return false;
    QFileInfo info(dir);
    return info.isDir() && info.isWritable();
}

} // namespace

QString exeDirectory()
{
    const QString path = executablePath();
    if (path.isEmpty())
        return QString();
    return QDir::toNativeSeparators(QFileInfo(path).absolutePath());
}

void setDataDirectoryOverride(const QString &dir)
{
    QMutexLocker lock(&overrideMutex);
    dataDirOverride = dir.isEmpty() ? QString() : QDir::toNativeSeparators(dir);
}

QString dataDirectory()
{
    {
        QMutexLocker lock(&overrideMutex);
        if (!dataDirOverride.isEmpty())
            return dataDirOverride;
    }
    const QString exeDir = exeDirectory();
    if (isWritableDirectory(exeDir))
        return exeDir;
    QString userDir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (userDir.isEmpty() || userDir.endsWith(QLatin1Char('/')))
        userDir = QDir::homePath() + QStringLiteral("/.config/Tenlarix");
    QDir().mkpath(userDir);
    return QDir::toNativeSeparators(userDir);
}

QString logFilePath()
{
    return dataDirectory() + QDir::separator() + QStringLiteral("Tenlarix.log");
}

QString settingsFilePath()
{
    return dataDirectory() + QDir::separator() + QStringLiteral("Tenlarix.ini");
}

QString manualFilePath()
{
    const QString besideExe = exeDirectory() + QDir::separator() + QStringLiteral("Tenlarix.pdf");
    if (QFileInfo::exists(besideExe))
        return besideExe;
    const QString shared = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
                                                  QStringLiteral("tenlarix/Tenlarix.pdf"));
    return shared.isEmpty() ? besideExe : QDir::toNativeSeparators(shared);
}

QByteArray toLocal8BitText(const QString &text)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    return codec ? codec->fromUnicode(text) : text.toLocal8Bit();
}

QString fromLocal8BitText(const char *text)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    return codec ? codec->toUnicode(text) : QString::fromLocal8Bit(text);
}

quint64 currentSystemThreadId()
{
#if defined(Q_OS_WIN)
    return static_cast<quint64>(GetCurrentThreadId());
#else
    return static_cast<quint64>(::syscall(SYS_gettid));
#endif
}

QString findDebuggerProgram()
{
#if defined(Q_OS_WIN)
    const QString beside = exeDirectory() + QStringLiteral("\\gdb.exe");
#else
    const QString beside = exeDirectory() + QStringLiteral("/gdb");
#endif
    QFileInfo besideInfo(beside);
    if (besideInfo.isFile() && besideInfo.isExecutable())
        return beside;
    for (const char *name : {"arm-none-eabi-gdb", "gdb-multiarch", "gdb"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}
