#pragma once

#include "rpcerror.h"

#include <QJsonObject>

class ChannelTable;
class RpcRunState;

// The calls a script makes most often, answered on the server's thread from the capture store
// and the published run state, so they never wait for the GUI thread (which may be drawing or
// blocked in a probe call): status, the newest value of a channel, and samples from an index.
class RpcCaptureReader
{
public:
    // Most samples one call returns.
    static constexpr qint64 MaxSamplesPerCall = 10000;

    RpcCaptureReader(const ChannelTable &table, const RpcRunState &state);

    QJsonObject status(const QJsonObject &params, RpcError &error) const;
    QJsonObject newest(const QJsonObject &params, RpcError &error) const;
    QJsonObject samples(const QJsonObject &params, RpcError &error) const;

    // A record's time in milliseconds (fractions where the link stamps finer than that).
    static double timestampMs(qint64 timeUs);

private:
    // The channel that index or expression names, or -1 with error set. Called with the
    // table's layout held.
    int channelIndex(int index, const QString &expression, RpcError &error) const;

    const ChannelTable &m_table;
    const RpcRunState &m_state;
};
