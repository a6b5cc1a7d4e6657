/*
 * Translates between lines of text and JSON-RPC messages. parse() takes one line through a fixed
 * order of checks and fills method and params only when all of them pass; the id is settled early,
 * so that the errors found after it can be answered under the caller's id. The three line builders
 * go the other way and share line(), which ends each message.
 */
#include "rpcrequest.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace {

QByteArray line(const QJsonObject &object)
{
    // Compact output has no line breaks of its own, and those inside strings are escaped, so the
    // "\n" added here is the only one and marks the end of the message.
    QByteArray bytes = QJsonDocument(object).toJson(QJsonDocument::Compact);
    bytes.append('\n');
    return bytes;
}

} // namespace

bool RpcRequest::parse(const QByteArray &line, RpcRequest &request, RpcError &error)
{
    request = RpcRequest();
    // Null rather than undefined: a request that fails is then not taken for a notification, even
    // when it carried no id.
    request.id = QJsonValue(QJsonValue::Null);
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        error = RpcError(RpcError::ParseError,
                         QStringLiteral("parse error: ") + parseError.errorString());
        return false;
    }
    if (document.isArray()) {
        error = RpcError(RpcError::InvalidRequest,
                         QStringLiteral("batches are not served: send one request a line"));
        return false;
    }
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1String("id"));
    const bool idUsable = id.isUndefined() || id.isNull() || id.isString() || id.isDouble();
    if (idUsable && !id.isUndefined())
        request.id = id;
    if (!idUsable) {
        error = RpcError(RpcError::InvalidRequest,
                         QStringLiteral("id must be a string, a number or null"));
        return false;
    }
    // An absent member compares as undefined and is refused too, as is the number 2.0 in place of
    // the text.
    if (object.value(QLatin1String("jsonrpc")) != QJsonValue(QStringLiteral("2.0"))) {
        error = RpcError(RpcError::InvalidRequest, QStringLiteral("jsonrpc must be \"2.0\""));
        return false;
    }
    const QJsonValue method = object.value(QLatin1String("method"));
    if (!method.isString() || method.toString().isEmpty()) {
        error = RpcError(RpcError::InvalidRequest, QStringLiteral("method must be a string"));
        return false;
    }
    const QJsonValue params = object.value(QLatin1String("params"));
    // Positional parameters (an array) and an explicit null are refused; only leaving params out
    // stands for none.
    if (!params.isUndefined() && !params.isObject()) {
        error = RpcError(RpcError::InvalidParams,
                         QStringLiteral("params must be an object of named parameters"));
        return false;
    }
    // A misspelt member such as "parms" is refused here; otherwise the method would run as if it
    // had been given no parameters.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        if (key != QLatin1String("jsonrpc") && key != QLatin1String("id") &&
            key != QLatin1String("method") && key != QLatin1String("params")) {
            error = RpcError(RpcError::InvalidRequest, QStringLiteral("unknown member ") + key);
            return false;
        }
    }
    request.id = id; // undefined for a notification
    request.method = method.toString();
    request.params = params.toObject();
    return true;
}

// id must not be undefined: QJsonObject drops a key whose value is undefined, and the line would
// go out without it. The same holds for result.
QByteArray RpcRequest::resultLine(const QJsonValue &id, const QJsonValue &result)
{
    QJsonObject object;
    object.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    object.insert(QStringLiteral("id"), id);
    object.insert(QStringLiteral("result"), result);
    return line(object);
}

QByteArray RpcRequest::errorLine(const QJsonValue &id, const RpcError &error)
{
    QJsonObject body;
    body.insert(QStringLiteral("code"), error.code);
    body.insert(QStringLiteral("message"), error.message);
    if (!error.data.isUndefined())
        body.insert(QStringLiteral("data"), error.data);
    QJsonObject object;
    object.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    // An undefined id would vanish from the object, while an error answer has to carry one, so it
    // becomes null.
    object.insert(QStringLiteral("id"), id.isUndefined() ? QJsonValue(QJsonValue::Null) : id);
    object.insert(QStringLiteral("error"), body);
    return line(object);
}

QByteArray RpcRequest::notificationLine(const QString &method, const QJsonObject &params)
{
    QJsonObject object;
    object.insert(QStringLiteral("jsonrpc"), QStringLiteral("2.0"));
    object.insert(QStringLiteral("method"), method);
    object.insert(QStringLiteral("params"), params);
    return line(object);
}
