#pragma once

#include <QJsonValue>
#include <QString>

// A JSON-RPC 2.0 error: the protocol's own codes and the program's (-32000 and below).
struct RpcError
{
    enum Code {
        None = 0,
        ParseError = -32700, // the line is not JSON
        InvalidRequest = -32600, // not a request object, a batch, or a line over the size limit
        MethodNotFound = -32601,
        InvalidParams = -32602, // a missing, unknown or mistyped parameter
        InternalError = -32603,
        Busy = -32000, // too many calls of this client wait for their turn
        NoSymbols = -32001, // no symbol file is loaded
        BadExpression = -32002, // the expression names no sampleable variable
        ProbeFailed = -32003, // the probe did not open, connect or start sampling
        NotSampling = -32004, // the call needs a running capture (or a connected target)
        WriteRefused = -32005, // the value does not convert or fit; nothing was written
        WriteFailed = -32006, // the probe reported the write as failed
        FileError = -32007, // a file could not be read or written
        SamplingRuns = -32008, // the call needs sampling to be stopped
        NoSuchChannel = -32009, // the channel is not in the capture
        NoSamples = -32010, // the capture holds no sample yet
        LoadFailed = -32011, // the debugger could not load the symbol file
    };

    int code = None;
    QString message;
    QJsonValue data; // details where there are any (undefined: none)

    RpcError() = default;
    RpcError(int c, const QString &m, const QJsonValue &d = QJsonValue(QJsonValue::Undefined))
        : code(c)
        , message(m)
        , data(d)
    {
    }
    bool isError() const { return code != None; }
};
