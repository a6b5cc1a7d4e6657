#pragma once

#include "rpcerror.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>

class RpcRunState;
class RpcTarget;
class QTimer;

// The calls that act on the program (load, variables, resolve, start, stop, write, reset,
// export), run on the thread of the target's objects, one at a time in the order they came.
// A call whose client left before its turn is dropped: it never started. A call that started
// runs to its end whatever the client does.
class RpcMethods : public QObject
{
    Q_OBJECT

public:
    struct Call
    {
        QString method;
        QJsonObject params;
        // Receives the result or the error; called on this object's thread.
        std::function<void(const QJsonValue &result, const RpcError &error)> done;
        // Set by the server when the client has gone.
        std::shared_ptr<std::atomic<bool>> abandoned;
    };

    // Pause between two publications of the run state (link state and gaps change without a
    // call).
    static constexpr int StatePollMs = 200;
    // Most expressions a start samples.
    static constexpr int MaxExpressions = 256;

    RpcMethods(RpcTarget &target, RpcRunState &state, QObject *parent = nullptr);

    // The methods served here.
    static QStringList names();

    // Queues call from any thread.
    void submit(Call call);
    // Writes the target's run state into the published one.
    void publishState();

private:
    void runQueued();
    QJsonValue run(const QString &method, const QJsonObject &params, RpcError &error);
    QJsonValue load(const QJsonObject &params, RpcError &error);
    QJsonValue variables(const QJsonObject &params, RpcError &error);
    QJsonValue resolve(const QJsonObject &params, RpcError &error);
    QJsonValue start(const QJsonObject &params, RpcError &error);
    QJsonValue stop(const QJsonObject &params, RpcError &error);
    QJsonValue write(const QJsonObject &params, RpcError &error);
    QJsonValue reset(const QJsonObject &params, RpcError &error);
    QJsonValue exportCapture(const QJsonObject &params, RpcError &error);
    bool needSymbols(RpcError &error) const;

    RpcTarget &m_target;
    RpcRunState &m_state;
    std::deque<Call> m_queue;
    bool m_running = false;
    QTimer *m_stateTimer;
};
