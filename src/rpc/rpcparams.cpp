/*
 * Checks a call's JSON parameters one name at a time and converts them for the caller. The public
 * readers hand their type check to read(), which records the name and deals with absence and
 * earlier failures; the check then fills the output or goes through fail(). Since the first error
 * is kept, a caller can chain its reads and look at error() once. finish() must come last, because
 * it compares the object's keys with the names recorded until then.
 */
#include "rpcparams.h"

#include <QJsonArray>

#include <cmath>

RpcParams::RpcParams(const QJsonObject &params)
    : m_params(params)
{
}

bool RpcParams::fail(const QString &message)
{
    // A later failure keeps the first message; the constant false lets a reader end with "return
    // fail(...)".
    if (!m_error.isError())
        m_error = RpcError(RpcError::InvalidParams, message);
    return false;
}

bool RpcParams::missing(const QString &name, bool required)
{
    return required ? fail(QStringLiteral("missing parameter ") + name) : !m_error.isError();
}

template<typename Read> bool RpcParams::read(const QString &name, bool required, Read read)
{
    m_known << name;
    if (m_error.isError())
        return false;
    // Undefined means the key is absent. An explicit null is a value, so it reaches the type check
    // and is refused there, even for an optional parameter.
    const QJsonValue v = m_params.value(name);
    if (v.isUndefined())
        return missing(name, required);
    return read(v);
}

bool RpcParams::text(const QString &name, QString &value, bool required)
{
    return read(name, required, [&](const QJsonValue &v) {
        if (!v.isString())
            return fail(name + QStringLiteral(" must be a string"));
        value = v.toString();
        return true;
    });
}

bool RpcParams::integer(const QString &name, qint64 &value, qint64 minimum, qint64 maximum,
                        bool required)
{
    return read(name, required, [&](const QJsonValue &v) {
        // JSON has one number type, so integers are told by value: 3.0 is read as 3, while 2.5
        // differs from its floor 2 and is refused.
        const double d = v.toDouble(std::nan(""));
        if (!v.isDouble() || !std::isfinite(d) || d != std::floor(d))
            return fail(name + QStringLiteral(" must be an integer"));
        if (d < double(minimum) || d > double(maximum))
            return fail(
                QStringLiteral("%1 must lie in [%2, %3]").arg(name).arg(minimum).arg(maximum));
        value = qint64(d);
        return true;
    });
}

bool RpcParams::boolean(const QString &name, bool &value, bool required)
{
    return read(name, required, [&](const QJsonValue &v) {
        if (!v.isBool())
            return fail(name + QStringLiteral(" must be true or false"));
        value = v.toBool();
        return true;
    });
}

bool RpcParams::texts(const QString &name, QStringList &value, int maxCount, bool required)
{
    return read(name, required, [&](const QJsonValue &v) {
        if (!v.isArray())
            return fail(name + QStringLiteral(" must be an array of strings"));
        const QJsonArray array = v.toArray();
        if (array.size() > maxCount)
            return fail(QStringLiteral("%1 holds more than %2 entries").arg(name).arg(maxCount));
        // Collected aside, so value keeps its default when a later entry turns out not to be a
        // string.
        QStringList list;
        for (const QJsonValue &entry : array) {
            if (!entry.isString())
                return fail(name + QStringLiteral(" must be an array of strings"));
            list << entry.toString();
        }
        value = list;
        return true;
    });
}

bool RpcParams::valueText(const QString &name, QString &value, bool required)
{
    return read(name, required, [&](const QJsonValue &v) {
        if (v.isString()) {
            value = v.toString();
            return true;
        }
        if (!v.isDouble())
            return fail(name + QStringLiteral(" must be a number or a string"));
        // 5 and 5.0 are the same double here and both give "5"; 0.5 differs from its floor and
        // takes the other branch.
        const double d = v.toDouble();
        // Whole numbers as integers (a decimal point is refused by integer variables); others in
        // the shortest form that reads back as the same double.
        if (d == std::floor(d) && std::fabs(d) < 9007199254740992.0)
            value = QString::number(qint64(d));
        else
            value = QString::number(d, 'g', 17);
        return true;
    });
}

bool RpcParams::channel(const QString &name, int &index, QString &expression)
{
    return read(name, true, [&](const QJsonValue &v) {
        // Both outputs are reset first, so index -1 tells the caller that expression holds the
        // channel.
        index = -1;
        expression.clear();
        if (v.isString()) {
            expression = v.toString();
            return true;
        }
        const double d = v.toDouble(-1.0);
        // The upper bound keeps the cast to int in range; whether such a channel exists is not
        // checked here.
        if (!v.isDouble() || d != std::floor(d) || d < 0 || d > 1e6)
            return fail(name + QStringLiteral(" must be a channel index or an expression"));
        index = int(d);
        return true;
    });
}

bool RpcParams::finish()
{
    if (m_error.isError())
        return false;
    for (auto it = m_params.begin(); it != m_params.end(); ++it) {
        if (!m_known.contains(it.key()))
            return fail(QStringLiteral("unknown parameter ") + it.key());
    }
    return true;
}
