#include "log.h"

#include "platform.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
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
    if (logEcho) {
        QMutexLocker lock(&logMutex());
        QString line = message;
        line.remove(QLatin1Char('\r'));
        std::fputs(toLocal8BitText(line).constData(), stderr);
        std::fflush(stderr);
    }
    if (!logEnabled)
        return true;
    QMutexLocker lock(&logMutex());
    QFile file(logFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        qDebug() << QStringLiteral("无法打开文件:") << file.errorString();
        return false;
    }
    const QByteArray prefix =
        toLocal8BitText(logLinePrefix(currentSystemThreadId(), QDateTime::currentDateTime()));
    const QByteArray body = toLocal8BitText(message);
    file.write(prefix);
    const qint64 written = file.write(body);
    file.close();
    return written == body.size() && file.error() == QFileDevice::NoError;
}

void clearLog()
{
    QFile file(logFilePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.close();
}
