/*
 * Runs a connection hub on a thread of its own and manages the socket file around it. start()
 * clears the path, moves the hub to the thread and has it listen there; stop() undoes this in
 * reverse, and the destructor calls it.
 */
#include "rpcserver.h"

#include "log.h"
#include "rpcconnectionhub.h"
#include "rpcsocketpath.h"

#include <QFile>
#include <QFileInfo>

RpcServer::RpcServer(RpcMethods &methods, const ChannelTable &table, const RpcRunState &state)
    : m_methods(methods)
    , m_table(table)
    , m_state(state)
{
    m_thread.setObjectName(QStringLiteral("rpc"));
}

RpcServer::~RpcServer()
{
    stop();
}

bool RpcServer::start(const QString &socketPath, QString &error)
{
    if (m_hub) {
        error = QStringLiteral("the server listens already on %1").arg(m_path);
        return false;
    }
    const bool byDefault = socketPath.isEmpty();
    const QString path =
        byDefault ? RpcSocketPath::defaultPath() : QFileInfo(socketPath).absoluteFilePath();
    if (byDefault && !RpcSocketPath::prepareFolder(QFileInfo(path).absolutePath(), error))
        return false;
    if (!RpcSocketPath::clearPath(path, error))
        return false;

    auto *hub = new RpcConnectionHub(m_methods, m_table, m_state);
    hub->moveToThread(&m_thread);
    m_thread.start();
    bool listening = false;
    // Blocks until the hub has listened on its own thread, which keeps the references to error and
    // listening valid. Calling this from the rpc thread itself would deadlock.
    QMetaObject::invokeMethod(
        hub, [hub, path, &error, &listening] { listening = hub->listen(path, error); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        // The thread has ended before the hub is deleted, so none of its events can still be
        // running.
        m_thread.quit();
        m_thread.wait();
        delete hub;
        return false;
    }
    m_hub = hub;
    m_path = path;
    m_newestLink = false;
    if (byDefault) {
        QString linkError;
        m_newestLink = RpcSocketPath::pointNewestAt(path, linkError);
        // Clients can still use the full path, so a missing link is logged and does not fail the
        // start.
        if (!m_newestLink)
            writeLog(QStringLiteral("RPC: %1\r\n").arg(linkError));
    }
    writeLog(QStringLiteral("RPC server listens on %1\r\n").arg(path));
    return true;
}

void RpcServer::stop()
{
    if (!m_hub)
        return;
    RpcConnectionHub *hub = m_hub;
    m_hub = nullptr;
    QMetaObject::invokeMethod(
        hub, [hub] { hub->close(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    delete hub;
    if (m_newestLink)
        RpcSocketPath::removeNewestIfAt(m_path);
    QFile::remove(m_path);
    writeLog(QStringLiteral("RPC server on %1 closed\r\n").arg(m_path));
}
