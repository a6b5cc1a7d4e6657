/*
 * Chooses the socket's path and prepares the file system for it. A server on the default path
 * calls prepareFolder(), then clearPath(), and once it listens pointNewestAt(); removeNewestIfAt()
 * takes the link away at the end. The checks work on the encoded bytes of a path with POSIX calls,
 * and failures are returned as text with the system's reason where there is one.
 */
#include "rpcsocketpath.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Before C++17 a static constexpr member needs this definition as soon as it is bound to a
// reference.
constexpr int RpcSocketPath::MaxPathBytes;

namespace {

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QString RpcSocketPath::defaultFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime + QStringLiteral("/tenlarix");
    // The temporary folder is shared between users, so the user id keeps their folders apart.
    return QDir::tempPath() + QStringLiteral("/tenlarix-%1").arg(getuid());
}

QString RpcSocketPath::defaultPath()
{
    return defaultFolder() +
        QStringLiteral("/tenlarix-%1.sock").arg(QCoreApplication::applicationPid());
}

QString RpcSocketPath::newestLink(const QString &folder)
{
    return folder + QStringLiteral("/tenlarix.sock");
}

bool RpcSocketPath::prepareFolder(const QString &folder, QString &error)
{
    const QByteArray path = QFile::encodeName(folder);
    // mkdir makes only the last folder of the path, so its parent must exist. An existing entry is
    // no error yet; the checks below decide about it.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        error = QStringLiteral("cannot create %1: %2").arg(folder, systemError());
        return false;
    }
    struct stat st = {};
    // lstat looks at the entry itself; stat would follow a link and report the folder behind it.
    if (::lstat(path.constData(), &st) != 0) {
        error = QStringLiteral("cannot read %1: %2").arg(folder, systemError());
        return false;
    }
    // Someone else's folder, or a link planted in the user's place, would let others reach the
    // socket or replace it.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        error = QStringLiteral("%1 is not a folder of this user's own").arg(folder);
        return false;
    }
    // An existing folder may be open wider: 0755 differs from 0700 and is narrowed here.
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.constData(), 0700) != 0) {
        error = QStringLiteral("cannot make %1 private: %2").arg(folder, systemError());
        return false;
    }
    return true;
}

bool RpcSocketPath::clearPath(const QString &path, QString &error)
{
    const QByteArray bytes = QFile::encodeName(path);
    // Counted in encoded bytes, not characters, since one character may take several: 107 bytes
    // pass, 108 do not.
    if (bytes.size() > MaxPathBytes) {
        error = QStringLiteral("the socket path %1 is longer than %2 bytes")
                    .arg(path)
                    .arg(MaxPathBytes);
        return false;
    }
    struct stat st = {};
    if (::lstat(bytes.constData(), &st) != 0)
        return true;
    if (!S_ISSOCK(st.st_mode)) {
        error = QStringLiteral("%1 exists and is not a socket").arg(path);
        return false;
    }
    // The file alone does not tell whether its server still runs, so a connection is tried for up
    // to half a second. Only when none comes about is the file removed.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(500)) {
        error = QStringLiteral("a server listens on %1 already").arg(path);
        return false;
    }
    // What is left of a server that ended without cleaning up.
    if (::unlink(bytes.constData()) != 0) {
        error = QStringLiteral("cannot remove the old socket %1: %2").arg(path, systemError());
        return false;
    }
    return true;
}

bool RpcSocketPath::pointNewestAt(const QString &socketPath, QString &error)
{
    const QFileInfo info(socketPath);
    const QString link = newestLink(info.absolutePath());
    const QString aside = link + QStringLiteral(".%1").arg(QCoreApplication::applicationPid());
    // The new link is made under a name with this process's id and then renamed over the old one,
    // so clients find either the old link or the new one, never none. A leftover of that name
    // would make symlink fail, so it goes first.
    const QByteArray asideBytes = QFile::encodeName(aside);
    ::unlink(asideBytes.constData());
    // Relative, so the link stays right when the folder is reached another way.
    if (::symlink(QFile::encodeName(info.fileName()).constData(), asideBytes.constData()) != 0 ||
        ::rename(asideBytes.constData(), QFile::encodeName(link).constData()) != 0) {
        error = QStringLiteral("cannot point %1 at %2: %3").arg(link, socketPath, systemError());
        ::unlink(asideBytes.constData());
        return false;
    }
    return true;
}

void RpcSocketPath::removeNewestIfAt(const QString &socketPath)
{
    const QFileInfo info(socketPath);
    const QString link = newestLink(info.absolutePath());
    // symLinkTarget() gives an absolute path although the link is stored as a relative one, so the
    // two compare. A server started later has pointed the link at its own socket, and then it
    // stays.
    if (QFileInfo(link).symLinkTarget() == info.absoluteFilePath())
        QFile::remove(link);
}
