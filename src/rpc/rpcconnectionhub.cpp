/*
 * Serves line-based JSON requests from several clients on a local socket. Bytes go through a
 * client's line buffer in serve(), are parsed in handle() and routed in dispatch(): queries the
 * capture reader knows are answered at once, while the methods of RpcMethods are submitted and
 * answered later through a callback. Clients are kept under ids, and deferred steps look the id up
 * again, so work for a dropped client finds nothing and ends. A timer polls the run state and
 * writes changes to subscribers. close() takes all of this down and also runs from the destructor.
 */
#include "rpcconnectionhub.h"

#include "log.h"
#include "rpcmethods.h"
#include "rpcrequest.h"
#include "rpcrunstate.h"
#include "sampling/channeltable.h"

#include <QFile>
#include <QJsonArray>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <sys/stat.h>

constexpr int RpcConnectionHub::MaxRequestBytes;
constexpr int RpcConnectionHub::MaxQueuedCalls;
constexpr int RpcConnectionHub::MaxClients;
constexpr qint64 RpcConnectionHub::MaxUnreadBytes;
constexpr int RpcConnectionHub::LinesPerTurn;
constexpr int RpcConnectionHub::NotifyPollMs;

RpcConnectionHub::RpcConnectionHub(RpcMethods &methods, const ChannelTable &table,
                                   const RpcRunState &state)
    : m_methods(methods)
    , m_reader(table, state)
    , m_state(state)
{
}

RpcConnectionHub::~RpcConnectionHub()
{
    close();
}

QStringList RpcConnectionHub::methodNames()
{
    // These six are answered by the hub itself in dispatch(); the names appended below are passed
    // on to RpcMethods. A new method of the hub needs both an entry here and a branch there.
    QStringList names {QStringLiteral("describe"),  QStringLiteral("status"),
                       QStringLiteral("read"),      QStringLiteral("samples"),
                       QStringLiteral("subscribe"), QStringLiteral("unsubscribe")};
    names << RpcMethods::names();
    return names;
}

bool RpcConnectionHub::listen(const QString &path, QString &error)
{
    m_server = new QLocalServer(this);
    // Made with the user's rights alone from the start, not opened up and narrowed later.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    m_server->setMaxPendingConnections(MaxClients);
    if (!m_server->listen(path)) {
        error = QStringLiteral("cannot listen on %1: %2").arg(path, m_server->errorString());
        // Reset to null so that close() does not touch a server that never listened.
        delete m_server;
        m_server = nullptr;
        return false;
    }
    ::chmod(QFile::encodeName(path).constData(), 0600);
    connect(m_server, &QLocalServer::newConnection, this, &RpcConnectionHub::onNewConnection);
    m_notifyTimer = new QTimer(this);
    connect(m_notifyTimer, &QTimer::timeout, this, &RpcConnectionHub::notifySubscribers);
    m_notifyTimer->start(NotifyPollMs);
    // Polling starts from the present generation, so changes made before listening are not
    // announced.
    m_notifiedGeneration = m_state.snapshot().generation;
    return true;
}

void RpcConnectionHub::close()
{
    // Cleared first, so that a call finishing from here on returns before it uses the hub.
    m_alive->store(false);
    // A copy of the keys, because drop() removes entries from m_clients during the loop.
    const QList<quint64> ids = m_clients.keys();
    for (quint64 id : ids)
        drop(id);
    if (m_notifyTimer)
        m_notifyTimer->stop();
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
}

void RpcConnectionHub::onNewConnection()
{
    // One newConnection signal can stand for several waiting sockets, so the queue is emptied each
    // time.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        if (m_clients.size() >= MaxClients) {
            writeLog(QStringLiteral("RPC: a client was turned away: %1 clients are served\r\n")
                         .arg(MaxClients));
            // No request has been read at this point, hence the null id in the answer.
            socket->write(RpcRequest::errorLine(
                QJsonValue(QJsonValue::Null),
                RpcError(RpcError::Busy, QStringLiteral("too many clients"))));
            socket->disconnectFromServer();
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            continue;
        }
        // Ids only count up, so a late answer for a client that left cannot reach a newer one.
        const quint64 id = m_nextId++;
        auto *client = new Client;
        client->socket = socket;
        m_clients.insert(id, client);
        // The handlers capture the id and not the Client pointer, which drop() may have deleted by
        // the time they run.
        connect(socket, &QLocalSocket::readyRead, this, [this, id] { scheduleTurn(id); });
        // Answers the client reads make room for the requests it sent meanwhile.
        connect(socket, &QLocalSocket::bytesWritten, this, [this, id] { scheduleTurn(id); });
        connect(socket, &QLocalSocket::disconnected, this, [this, id] { drop(id); });
        // Data that came in before the connections above were made raises no further readyRead of
        // its own.
        if (socket->bytesAvailable() > 0)
            scheduleTurn(id);
    }
}

void RpcConnectionHub::scheduleTurn(quint64 id)
{
    Client *client = m_clients.value(id);
    // At most one turn per client is queued, however many signals arrive before it runs.
    if (!client || client->turnPending)
        return;
    client->turnPending = true;
    // Queued and not called directly, so that the turns of several clients alternate in the event
    // loop.
    QMetaObject::invokeMethod(
        this, [this, id] { serve(id); }, Qt::QueuedConnection);
}

void RpcConnectionHub::serve(quint64 id)
{
    Client *client = m_clients.value(id);
    if (!client)
        return;
    // Cleared before the work starts, so that a signal raised during this turn can queue the next
    // one.
    client->turnPending = false;
    int handled = 0;
    while (handled < LinesPerTurn) {
        // A client that does not read its answers is not read either, so its requests stay in
        // the system's buffer and it waits, not the server's memory.
        if (client->socket->bytesToWrite() > MaxUnreadBytes)
            return;
        QByteArray line;
        const RpcLineBuffer::Next next = client->lines.next(line);
        if (next == RpcLineBuffer::Next::None) {
            // Neither a complete line nor unread bytes are left. The partial line stays in the
            // buffer until readyRead brings the rest.
            if (client->socket->bytesAvailable() <= 0)
                return;
            client->lines.append(client->socket->read(MaxRequestBytes));
            continue;
        }
        // Blank and oversize lines count as well, so a flood of them cannot hold the turn beyond
        // LinesPerTurn.
        ++handled;
        if (next == RpcLineBuffer::Next::Oversize) {
            send(
                id,
                RpcRequest::errorLine(
                    QJsonValue(QJsonValue::Null),
                    RpcError(RpcError::InvalidRequest,
                             QStringLiteral("request longer than %1 bytes").arg(MaxRequestBytes))));
        } else if (!line.trimmed().isEmpty()) {
            handle(id, *client, line);
        }
        // Looked up again after each line: if the client was dropped meanwhile, the old pointer
        // would dangle.
        client = m_clients.value(id);
        if (!client)
            return;
    }
    // More may be waiting: after the other clients' turns.
    scheduleTurn(id);
}

void RpcConnectionHub::handle(quint64 id, Client &client, const QByteArray &line)
{
    RpcRequest request;
    RpcError error;
    // A line that cannot be parsed is answered at once and never reaches dispatch().
    if (!RpcRequest::parse(line, request, error)) {
        send(id, RpcRequest::errorLine(request.id, error));
        return;
    }
    dispatch(id, client, request);
}

// Either fills result or error and answers at the end, or hands the call to RpcMethods and
// returns, leaving the answer to the callback.
void RpcConnectionHub::dispatch(quint64 id, Client &client, const RpcRequest &request)
{
    const QString &method = request.method;
    RpcError error;
    QJsonValue result;
    if (method == QLatin1String("status")) {
        result = m_reader.status(request.params, error);
    } else if (method == QLatin1String("read")) {
        result = m_reader.newest(request.params, error);
    } else if (method == QLatin1String("samples")) {
        result = m_reader.samples(request.params, error);
    } else if (method == QLatin1String("describe")) {
        QJsonObject object;
        object.insert(QStringLiteral("name"), QStringLiteral("tenlarix"));
        object.insert(QStringLiteral("version"), QStringLiteral(TENLARIX_VERSION));
        object.insert(QStringLiteral("methods"), QJsonArray::fromStringList(methodNames()));
        object.insert(QStringLiteral("notifications"),
                      QJsonArray::fromStringList({QStringLiteral("runState")}));
        result = object;
    } else if (method == QLatin1String("subscribe") || method == QLatin1String("unsubscribe")) {
        if (!request.params.isEmpty()) {
            error = RpcError(RpcError::InvalidParams,
                             QStringLiteral("unknown parameter ") + request.params.keys().first());
        } else {
            client.subscribed = method == QLatin1String("subscribe");
            // Told the changes that come after, not those made before it asked.
            client.subscribedAt = m_state.snapshot().generation;
            QJsonObject object;
            object.insert(QStringLiteral("subscribed"), client.subscribed);
            result = object;
        }
    } else if (RpcMethods::names().contains(method)) {
        // Bounds the calls one client can have outstanding. The counter goes up here and comes
        // down when the call's answer returns to the hub.
        if (client.queuedCalls >= MaxQueuedCalls) {
            error = RpcError(RpcError::Busy,
                             QStringLiteral("%1 calls of this client wait already; wait for "
                                            "their answers")
                                 .arg(MaxQueuedCalls));
        } else {
            ++client.queuedCalls;
            RpcMethods::Call call;
            call.method = method;
            call.params = request.params;
            // The flag is shared with the call, so drop() can mark it abandoned after it was
            // submitted.
            call.abandoned = client.gone;
            const QJsonValue requestId = request.id;
            const bool answer = !request.isNotification();
            // Captured by value as a shared pointer, so the flag can still be read when the hub
            // itself no longer exists.
            std::shared_ptr<std::atomic<bool>> alive = m_alive;
            call.done = [this, id, requestId, answer, alive](const QJsonValue &value,
                                                             const RpcError &failure) {
                if (!alive->load())
                    return;
                QByteArray line = failure.isError() ? RpcRequest::errorLine(requestId, failure)
                                                    : RpcRequest::resultLine(requestId, value);
                // Posted to the hub's own thread, because m_clients and the sockets have no lock
                // and belong to that thread.
                QMetaObject::invokeMethod(
                    this,
                    [this, id, answer, line = std::move(line)] {
                        if (Client *c = m_clients.value(id)) {
                            // Done for notifications too; otherwise each one would use up a place
                            // under MaxQueuedCalls for good.
                            --c->queuedCalls;
                            if (answer)
                                send(id, line);
                        }
                    },
                    Qt::QueuedConnection);
            };
            m_methods.submit(std::move(call));
            return;
        }
    } else {
        error = RpcError(RpcError::MethodNotFound, QStringLiteral("no method ") + method);
    }
    // A notification gets no answer, not even when it failed.
    if (request.isNotification())
        return;
    send(id,
         error.isError() ? RpcRequest::errorLine(request.id, error)
                         : RpcRequest::resultLine(request.id, result));
}

void RpcConnectionHub::send(quint64 id, const QByteArray &line)
{
    Client *client = m_clients.value(id);
    if (!client)
        return;
    client->socket->write(line);
}

void RpcConnectionHub::drop(quint64 id)
{
    // Taken out of the map first, so a second drop() for the same id finds nothing and the Client
    // is deleted once.
    Client *client = m_clients.take(id);
    if (!client)
        return;
    // Its calls that have not begun never will.
    client->gone->store(true);
    // Disconnected before abort(), whose disconnected signal would otherwise lead back into
    // drop().
    client->socket->disconnect(this);
    client->socket->abort();
    // Deferred, because drop() may be running inside one of this socket's own signals.
    client->socket->deleteLater();
    delete client;
}

void RpcConnectionHub::notifySubscribers()
{
    // Fetches the changes since the last poll, not just the latest state, so a short stop and
    // restart between two polls can reach subscribers as separate notifications.
    const QVector<RpcRunState::Snapshot> changes = m_state.changesAfter(m_notifiedGeneration);
    if (changes.isEmpty())
        return;
    // Moved forward even when nobody subscribes, so old changes do not pile up for a later poll.
    m_notifiedGeneration = changes.last().generation;
    for (const RpcRunState::Snapshot &state : changes) {
        QJsonObject params;
        params.insert(QStringLiteral("running"), state.running);
        params.insert(QStringLiteral("link"), state.link);
        params.insert(QStringLiteral("symbolFile"), state.symbolFile);
        // The line is built once per change and the same bytes go to each subscriber.
        const QByteArray line = RpcRequest::notificationLine(QStringLiteral("runState"), params);
        for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
            if (it.value()->subscribed && state.generation > it.value()->subscribedAt)
                it.value()->socket->write(line);
        }
    }
}
