/*
 * Collects the error texts a probe library reports, from whichever thread it calls on, in one
 * mutex-guarded list without duplicates. Taking the list empties it, so a reason is handed out
 * once.
 */
#include "probeerrors.h"

#include "log.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

// Function-local statics are built on first use, and the language makes that construction safe
// when two threads arrive together.
QMutex &errorsMutex()
{
    static QMutex mutex;
    return mutex;
}

QStringList &gathered()
{
    static QStringList reasons;
    return reasons;
}

} // namespace

void ProbeErrors::collect(const char *text)
{
    // A null text counts as empty, and blank texts are dropped before logging.
    const QString reason = QString::fromLocal8Bit(text ? text : "").trimmed();
    if (reason.isEmpty())
        return;
    writeLog(QStringLiteral("Probe error: ") + reason + QStringLiteral("\r\n"));
    QMutexLocker lock(&errorsMutex());
    // A library that repeats itself (a read failing on every call) is told once.
    if (!gathered().contains(reason))
        gathered().append(reason);
}

QStringList ProbeErrors::take()
{
    QMutexLocker lock(&errorsMutex());
    QStringList reasons;
    reasons.swap(gathered());
    return reasons;
}

QString ProbeErrors::appendTo(const QString &text)
{
    const QStringList reasons = take();
    if (reasons.isEmpty())
        return text;
    QString result = text;
    if (!result.isEmpty() && !result.endsWith(QLatin1Char('\n')))
        result += QStringLiteral("\r\n");
    return result + reasons.join(QStringLiteral("\r\n"));
}
