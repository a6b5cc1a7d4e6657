#pragma once

#include "rpcerror.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Reads a call's named parameters with their types, and refuses the rest: the first missing,
// mistyped or unknown parameter becomes the call's "invalid params" error, and every later
// read returns false.
class RpcParams
{
public:
    explicit RpcParams(const QJsonObject &params);

    // Each read: true when the parameter was read into value, or is absent and optional (value
    // keeps its default).
    bool text(const QString &name, QString &value, bool required = true);
    bool integer(const QString &name, qint64 &value, qint64 minimum, qint64 maximum,
                 bool required = true);
    bool boolean(const QString &name, bool &value, bool required = true);
    bool texts(const QString &name, QStringList &value, int maxCount, bool required = true);
    // A number or a text, as a text: what a value cell would hold.
    bool valueText(const QString &name, QString &value, bool required = true);
    // A channel: its index (an integer) or its expression (a text).
    bool channel(const QString &name, int &index, QString &expression);

    // After the reads: refuses parameters no read asked for. False on any failure.
    bool finish();

    const RpcError &error() const { return m_error; }

private:
    bool fail(const QString &message);
    bool missing(const QString &name, bool required);
    // What every reader does first: name counts as known; an earlier error or an absent
    // parameter ends the reading (see missing), else read(value) decides.
    template<typename Read> bool read(const QString &name, bool required, Read read);

    QJsonObject m_params;
    QStringList m_known;
    RpcError m_error;
};
