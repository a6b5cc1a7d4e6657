#pragma once

#include <QString>
#include <QThread>

class ChannelTable;
class RpcConnectionHub;
class RpcMethods;
class RpcRunState;

// The JSON-RPC server: one JSON object per line each way on a Unix domain socket, served on a
// thread of its own (see RpcConnectionHub), so that reads of the capture never wait for the
// thread that runs the program's actions (RpcMethods). Made and used on that thread.
class RpcServer
{
public:
    RpcServer(RpcMethods &methods, const ChannelTable &table, const RpcRunState &state);
    ~RpcServer();
    RpcServer(const RpcServer &) = delete;
    RpcServer &operator=(const RpcServer &) = delete;

    // Listens on socketPath, or on RpcSocketPath::defaultPath() (with the newest link beside
    // it) when it is empty. False with error set when the socket cannot be made.
    bool start(const QString &socketPath, QString &error);
    // Closes every connection, removes the socket (and the newest link while it points at it).
    void stop();

    bool isListening() const { return m_hub != nullptr; }
    QString socketPath() const { return m_path; }

private:
    RpcMethods &m_methods;
    const ChannelTable &m_table;
    const RpcRunState &m_state;
    QThread m_thread;
    RpcConnectionHub *m_hub = nullptr;
    QString m_path;
    bool m_newestLink = false;
};
