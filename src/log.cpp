#include "log.h"

#include "platform.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QStringList>
#include <QtDebug>

#include <atomic>
#include <cstdio>

namespace {

// Guards the whole of one writeLog call, so prefix and message of a line stay together.
QMutex &logMutex()
{
    static QMutex mutex;
    return mutex;
}

// The log file stays open between lines (opening and closing it for every line cost more than
// the writing). It is unbuffered: each line reaches the system with one write call, so a crash
// loses nothing already logged. A different log path (another data directory) reopens it.
struct OpenLog
{
    QFile file;
    QString path;
    // The log's path as last worked out, and the data directory override it was worked out
    // under. Working it out looks at the executable's folder on disk (several system calls);
    // a symbol load logs tens of thousands of lines. A new override is followed at the next
    // line, and a failed write works the path out afresh.
    bool pathKnown = false;
    QString pathOverride;
    QString knownPath;
};

OpenLog &openLog()
{
    static OpenLog log;
    return log;
}

// Under logMutex: the open log file for path, or null when it cannot be opened.
QFile *logFileFor(const QString &path)
{
    OpenLog &log = openLog();
    if (log.file.isOpen() && log.path == path)
        return &log.file;
    log.file.close();
    log.path = path;
    log.file.setFileName(path);
    if (!log.file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        qDebug() << QStringLiteral("无法打开文件:") << log.file.errorString();
        return nullptr;
    }
    return &log.file;
}

std::atomic<bool> logEnabled {true};
std::atomic<bool> logEcho {false};

} // namespace

QString logLinePrefix(quint64 threadId, const QDateTime &time)
{
    return QStringLiteral("%1: [%2] ")
        .arg(QString::number(threadId, 16), 4, QLatin1Char('0'))
        .arg(time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz")));
}

void setLogEnabled(bool enabled)
{
    logEnabled = enabled;
}

void setLogEcho(bool enabled)
{
    logEcho = enabled;
}

bool writeLog(const QString &message)
{
    return writeLogLines({message});
}

bool writeLogLines(const QStringList &messages)
{
    if (logEcho) {
        QMutexLocker lock(&logMutex());
        for (const QString &message : messages) {
            QString line = message;
            line.remove(QLatin1Char('\r'));
            std::fputs(toLocal8BitText(line).constData(), stderr);
        }
        std::fflush(stderr);
    }
    if (!logEnabled || messages.isEmpty())
        return true;
    const QString override = dataDirectoryOverride();
    QMutexLocker lock(&logMutex());
    OpenLog &log = openLog();
    if (!log.pathKnown || log.pathOverride != override) {
        log.knownPath = logFilePath();
        log.pathOverride = override;
        log.pathKnown = true;
    }
    QFile *file = logFileFor(log.knownPath);
    if (!file) {
        log.pathKnown = false;
        return false;
    }
    // Prefixes and messages in one write.
    const QString prefix = logLinePrefix(currentSystemThreadId(), QDateTime::currentDateTime());
    QString text;
    for (const QString &message : messages) {
        text += prefix;
        text += message;
    }
    const QByteArray line = toLocal8BitText(text);
    const qint64 written = file->write(line);
    if (written != line.size()) {
        // Opened afresh for the next line: the file may have gone away under us.
        file->close();
        log.pathKnown = false;
        return false;
    }
    return true;
}

void clearLog()
{
    QMutexLocker lock(&logMutex());
    openLog().file.close();
    openLog().pathKnown = false;
    QFile file(logFilePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}
