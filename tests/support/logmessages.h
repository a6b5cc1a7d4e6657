#pragma once

#include "platform.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringList>

// The messages of the diagnostic log without their thread and time prefixes, split at the
// "\r\n" line ends; a message written without a line end stays as the last entry.
inline QStringList logMessages()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression prefix(
        QStringLiteral("^[0-9a-f]{4,}: \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
    QStringList messages = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    if (!messages.isEmpty() && messages.last().isEmpty())
        messages.removeLast();
    for (QString &message : messages)
        message.remove(prefix);
    return messages;
}
