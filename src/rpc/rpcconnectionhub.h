#pragma once

#include "rpccapturereader.h"
#include "rpclinebuffer.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class QLocalServer;
class QLocalSocket;
class QTimer;
class RpcMethods;
class RpcRunState;
struct RpcRequest;

// The server's side of the connections, on the server's own thread: accepts clients, reads
// their lines, answers the reads (status, read, samples) and the server's own calls itself,
// hands the calls that act on the program to RpcMethods on its thread, and writes answers and
// run-state notifications back. Bad input of any kind gets an error answer; a client that
// floods it is slowed down or refused, never the others.
class RpcConnectionHub : public QObject
{
    Q_OBJECT

public:
    // Longest request line.
    static constexpr int MaxRequestBytes = 65536;
    // Calls of one client that may wait for RpcMethods; more get a Busy error.
    static constexpr int MaxQueuedCalls = 16;
    // Clients served at once; more are turned away.
    static constexpr int MaxClients = 16;
    // Unread answers a client may leave behind before its further requests are left unread.
    static constexpr qint64 MaxUnreadBytes = 4 * 1024 * 1024;
    // Lines of one client handled before the others get their turn.
    static constexpr int LinesPerTurn = 64;
    // How often subscribers' run state is compared with the published one.
    static constexpr int NotifyPollMs = 20;

    RpcConnectionHub(RpcMethods &methods, const ChannelTable &table, const RpcRunState &state);
    ~RpcConnectionHub() override;

    // On the hub's thread: listens on path (cleared before); false with error set.
    bool listen(const QString &path, QString &error);
    // On the hub's thread: closes every connection and the socket.
    void close();

    // Every method the server answers.
    static QStringList methodNames();

private:
    struct Client
    {
        QLocalSocket *socket = nullptr;
        RpcLineBuffer lines {MaxRequestBytes};
        int queuedCalls = 0;
        bool subscribed = false;
        quint64 subscribedAt = 0; // the state's generation when it subscribed
        bool turnPending = false;
        std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
    };

    void onNewConnection();
    void serve(quint64 id);
    void scheduleTurn(quint64 id);
    void handle(quint64 id, Client &client, const QByteArray &line);
    void dispatch(quint64 id, Client &client, const RpcRequest &request);
    void send(quint64 id, const QByteArray &line);
    void drop(quint64 id);
    void notifySubscribers();

    RpcMethods &m_methods;
    RpcCaptureReader m_reader;
    const RpcRunState &m_state;
    QLocalServer *m_server = nullptr;
    QTimer *m_notifyTimer = nullptr;
    QHash<quint64, Client *> m_clients;
    quint64 m_nextId = 1;
    quint64 m_notifiedGeneration = 0;
    // Shared with the answers RpcMethods sends back: cleared when the hub closes.
    std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);
};
