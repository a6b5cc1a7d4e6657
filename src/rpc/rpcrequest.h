#pragma once

#include "rpcerror.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One JSON-RPC 2.0 request as read from a line, and the lines the server writes back.
struct RpcRequest
{
    QJsonValue id; // string, number or null; undefined for a notification (no answer)
    QString method;
    QJsonObject params; // named parameters; absent params read as an empty object

    bool isNotification() const { return id.isUndefined(); }

    // Reads line into request. On a failure error says why and request.id holds the id when
    // one could be read (else null, as the protocol answers unreadable requests).
    static bool parse(const QByteArray &line, RpcRequest &request, RpcError &error);

    // The answer lines, each a compact JSON object ending in "\n".
    static QByteArray resultLine(const QJsonValue &id, const QJsonValue &result);
    static QByteArray errorLine(const QJsonValue &id, const RpcError &error);
    static QByteArray notificationLine(const QString &method, const QJsonObject &params);
};
