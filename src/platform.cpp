/*
 * Answers where the program finds and keeps its files, and wraps a few operating system calls.
 * Every folder starts from the running executable's path: a data folder found relative to it marks
 * an installed layout, and that decides between keeping files beside the executable and using a
 * per-user folder. An override, guarded by a mutex, comes before both. Nothing else is cached, so
 * each call works the folder out again and may create it on the way.
 */
#include "platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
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

// The install folders relative to the installed executable's folder, from the build's install
// rules (for example "../share/tenlarix" and "../lib/tenlarix").
#if !defined(TENLARIX_RELATIVE_DATADIR) || !defined(TENLARIX_RELATIVE_PROBEDIR)
#error "TENLARIX_RELATIVE_DATADIR and TENLARIX_RELATIVE_PROBEDIR come from the build"
#endif

namespace {

// Guards dataDirOverride, which is read and written only with this mutex held.
QMutex overrideMutex;
QString dataDirOverride;

QString executablePath()
{
#if defined(Q_OS_LINUX)
    // Works before (and without) a QCoreApplication.
    QFileInfo self(QStringLiteral("/proc/self/exe"));
    // The kernel's link names the running binary itself, whatever argv[0] or the working directory
    // say.
    const QString target = self.symLinkTarget();
    if (!target.isEmpty())
        return target;
#endif
    // applicationFilePath() needs an application object, so without one the path stays unknown and
    // the callers get an empty string.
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

QString besideExecutable(const char *relative)
{
    // For an executable in /opt/t/bin and "../share/tenlarix", the joined
    // /opt/t/bin/../share/tenlarix is cleaned to /opt/t/share/tenlarix. cleanPath() works on the
    // text alone, so the result need not exist.
    const QString exeDir = exeDirectory();
    if (exeDir.isEmpty())
        return QString();
    return QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(exeDir) +
                                                    QLatin1Char('/') + QLatin1String(relative)));
}

// A per-user folder from an XDG base-directory variable (which must hold an absolute path to
// count), else HOME plus the default; "Tenlarix" below it, created on first use.
QString userFolder(const char *variable, const QString &defaultBelowHome)
{
    QString base = QFile::decodeName(qgetenv(variable));
    // An unset or empty variable counts as relative too. With XDG_STATE_HOME unset and the home
    // folder /home/user, the log folder becomes /home/user/.local/state/Tenlarix.
    if (!QDir::isAbsolutePath(base))
        base = QDir::homePath() + QLatin1Char('/') + defaultBelowHome;
    const QString dir = QDir::cleanPath(base + QStringLiteral("/Tenlarix"));
    QDir().mkpath(dir);
    return QDir::toNativeSeparators(dir);
}

// The folder beside the executable when the program keeps its files there (not installed,
// folder writable); empty otherwise.
QString writableExecutableFolder()
{
    // The layout is tested before the write permission, so an installed program never uses its bin
    // folder, even when it may write there.
    const QString exeDir = exeDirectory();
    if (!isInstalledLayout() && isWritableDirectory(exeDir))
        return exeDir;
    return QString();
}

QString overrideDirectory()
{
    // The copy is made while the lock is held; the caller then works on its own string.
    QMutexLocker lock(&overrideMutex);
    return dataDirOverride;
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

QString dataDirectoryOverride()
{
    return overrideDirectory();
}

QString installedDataDirectory()
{
    return besideExecutable(TENLARIX_RELATIVE_DATADIR);
}

QString installedProbeLibraryDirectory()
{
    return besideExecutable(TENLARIX_RELATIVE_PROBEDIR);
}

bool isInstalledLayout()
{
    // Only the data folder decides; the probe library folder is not looked at. An unknown
    // executable directory counts as not installed.
    const QString dataDir = installedDataDirectory();
    return !dataDir.isEmpty() && QFileInfo(dataDir).isDir();
}

QString dataDirectory()
{
    // The order is the rule: override, then the executable's own folder, then the user's folder.
    // The override is returned as it was set, without being created or checked here.
    const QString forced = overrideDirectory();
    if (!forced.isEmpty())
        return forced;
    const QString beside = writableExecutableFolder();
    if (!beside.isEmpty())
        return beside;
#if defined(Q_OS_LINUX)
    return userFolder("XDG_CONFIG_HOME", QStringLiteral(".config"));
#else
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
        QStringLiteral("/Tenlarix");
    QDir().mkpath(dir);
    return QDir::toNativeSeparators(dir);
#endif
}

QString logDirectory()
{
    const QString forced = overrideDirectory();
    if (!forced.isEmpty())
        return forced;
    const QString beside = writableExecutableFolder();
    if (!beside.isEmpty())
        return beside;
#if defined(Q_OS_LINUX)
    return userFolder("XDG_STATE_HOME", QStringLiteral(".local/state"));
#else
    // Without a separate state folder the log shares the settings folder; dataDirectory() repeats
    // the two checks above with the same outcome.
    return dataDirectory();
#endif
}

QString logFilePath()
{
    return logDirectory() + QDir::separator() + QStringLiteral("Tenlarix.log");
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
    // Only the install this executable belongs to: a manual installed elsewhere on the machine
    // may be another version's.
    if (isInstalledLayout())
        return installedDataDirectory() + QDir::separator() + QStringLiteral("Tenlarix.pdf");
    // Reached when no manual was found, so the caller gets the expected path and must check that
    // the file exists.
    return besideExe;
}

QByteArray toLocal8BitText(const QString &text)
{
    QTextCodec *codec = QTextCodec::codecForLocale();
    // codecForLocale() may return null; Qt's own local conversion then takes over.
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
    // Goes through syscall() because not every C library offers a gettid() wrapper.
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
    // isFile() keeps a folder named gdb from being taken for the program.
    if (!isInstalledLayout() && besideInfo.isFile() && besideInfo.isExecutable())
        return beside;
    // The first hit wins, so plain gdb is used only when neither of the two before it is on PATH.
    for (const char *name : {"arm-none-eabi-gdb", "gdb-multiarch", "gdb"}) {
        const QString found = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!found.isEmpty())
            return found;
    }
    return QString();
}
