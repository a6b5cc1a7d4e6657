/*
 * Sends requests as one compact JSON object per line and matches answers to them by id. call()
 * numbers and sends a request, then answerTo() takes lines from readLine() until the id fits.
 * Received bytes collect in m_buffer, so a line may arrive in pieces, or several at once.
 */
#pragma once

// A JSON-RPC client on a plain Unix socket for the server's tests, usable from any thread.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Waiting for an answer keeps the calling
// thread's Qt events going when asked to (the program's calls run there in these tests).
class RpcLineClient
{
public:
    explicit RpcLineClient(const QString &path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        const QByteArray bytes = QFile::encodeName(path);
        std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RpcLineClient() { close(); }
    bool connected() const { return m_connected; }
    void close()
    {
        // Setting m_fd to -1 makes a second call harmless, as when the destructor follows an
        // explicit close().
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }
    bool send(const QByteArray &bytes)
    {
        qint64 done = 0;
        while (done < bytes.size()) {
            // send() may accept just part of the bytes, so the loop continues from done.
            // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that
            // would end the test.
            const ssize_t n =
                ::send(m_fd, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // The next line, or false after timeoutMs or at the end of the connection.
    bool readLine(QByteArray &line, int timeoutMs, bool processEvents)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            // Buffered lines are handed out before the timeout and the socket are looked at, so
            // they can still be read after close().
            const int end = m_buffer.indexOf('\n');
            if (end >= 0) {
                line = m_buffer.left(end);
                m_buffer.remove(0, end + 1);
                return true;
            }
            if (clock.elapsed() > timeoutMs || m_fd < 0)
                return false;
            if (processEvents)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            pollfd p = {m_fd, POLLIN, 0};
            // The wait is short when events are processed, so the event loop gets its turn again
            // after 2 ms.
            if (::poll(&p, 1, processEvents ? 2 : 20) > 0) {
                char chunk[65536];
                const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    return false;
                m_buffer.append(chunk, int(n));
            }
        }
    }
    QJsonObject call(const QString &method, const QJsonObject &params = QJsonObject(),
                     bool processEvents = true, int timeoutMs = 10000)
    {
        const int id = ++m_lastId;
        QJsonObject request {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
        if (!params.isEmpty())
            request.insert("params", params);
        send(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
        return answerTo(id, processEvents, timeoutMs);
    }
    // The timeout applies to a single line and starts anew after each one. Answers with another id
    // are dropped, so await them in the order they arrive.
    QJsonObject answerTo(int id, bool processEvents = true, int timeoutMs = 10000)
    {
        QByteArray line;
        while (readLine(line, timeoutMs, processEvents)) {
            const QJsonObject answer = QJsonDocument::fromJson(line).object();
            if (!answer.contains("id"))
                notifications << answer;
            else if (answer.value("id").toInt() == id)
                return answer;
        }
        return {};
    }
    QList<QJsonObject> notifications;

private:
    int m_fd = -1;
    bool m_connected = false;
    QByteArray m_buffer;
    int m_lastId = 0;
};

// The error code of an answer; 0 for a result.
inline int errorCode(const QJsonObject &answer)
{
    // Missing keys convert to an empty object and then to 0, so the empty object returned after a
    // timeout gives 0 as well.
    return answer.value("error").toObject().value("code").toInt();
}
