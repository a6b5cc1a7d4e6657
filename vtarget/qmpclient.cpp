/*
 * Speaks QMP with QEMU over an abstract unix socket: connect() opens the link and gets it ready
 * for commands, execute() sends one JSON line and waits for the reply with the same id. Reading
 * goes through readMessage(), which cuts the bytes in pending_ into lines and hands events to the
 * handler on the calling thread. A timeout leaves fd_ and pending_ as they are, so a later call
 * can pick up the late reply; a failed connection ends in disconnect(), which resets both. Nothing
 * is locked here, so calls must come from one thread at a time.
 */
#include "qmpclient.h"

#include "vtlog.h"

#include <QJsonDocument>
#include <QJsonValue>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vtarget {

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 because the result goes to poll(), where a negative time means waiting without end.
// Fractions are cut off: 1.9 ms left gives 1.
int remainingMs(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// Ids are texts with a prefix of their own.
QString idText(unsigned long long id)
{
    return QStringLiteral("tlx-%1").arg(id);
}

// The compact form contains no line breaks, which the framing of one object per line depends on.
std::string compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

QmpClient::~QmpClient()
{
    disconnect();
}

// timeoutMs bounds the retries. The greeting and the capabilities step each get what is left plus
// one second, so a QEMU that opened its socket just before the deadline can still answer: with
// 15000 given and 14990 used, the greeting may take 1010 ms.
bool QmpClient::connect(const std::string &name, const std::function<bool()> &alive, int timeoutMs)
{
    disconnect();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // The leading zero takes one byte of sun_path; the copy below relies on this check.
    if (name.size() + 1 > sizeof address.sun_path) {
        logError("QMP socket name too long");
        return false;
    }
    // Abstract socket: a leading zero byte, then the name; no file in the file system.
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    // The length must end with the name: in an abstract address every counted byte is part of the
    // name, so sizeof address would name a different socket.
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) {
            logError("cannot create the QMP socket: %s", strerror(errno));
            return false;
        }
        if (::connect(fd_, reinterpret_cast<const sockaddr *>(&address), length) == 0) {
            break;
        }
        // QEMU may not have opened its socket yet. Each try closes its descriptor and makes a new
        // one, so the retries leak none.
        disconnect();
        if (!alive() || Clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    QJsonObject greeting;
    if (readMessage(greeting, remainingMs(deadline) + 1000) != Result::Ok ||
        !greeting.contains(QLatin1String("QMP"))) {
        logError("no QMP greeting from QEMU");
        disconnect();
        return false;
    }
    // QEMU takes no other commands until this one has ended the negotiation.
    if (execute("qmp_capabilities", nullptr, remainingMs(deadline) + 1000) != Result::Ok) {
        disconnect();
        return false;
    }
    return true;
}

void QmpClient::disconnect()
{
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // Leftover bytes belong to the old connection and would spoil the first line of the next one.
    pending_.clear();
}

QmpClient::Result QmpClient::execute(const std::string &command, QJsonValue *reply, int timeoutMs,
                                     const QJsonObject &arguments)
{
    if (fd_ < 0) {
        return Result::Broken;
    }
    const QString id = idText(nextId_++);
    QJsonObject requestObject {{QStringLiteral("execute"), QString::fromStdString(command)},
                               {QStringLiteral("id"), id}};
    if (!arguments.isEmpty()) {
        requestObject.insert(QStringLiteral("arguments"), arguments);
    }
    const std::string request = compact(requestObject) + "\n";
    size_t sent = 0;
    while (sent < request.size()) {
        // send() may take only part of the request, so the loop goes on from `sent`. MSG_NOSIGNAL
        // turns a closed peer into an error here instead of a SIGPIPE.
        const ssize_t n = send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            logError("QMP %s: %s", command.c_str(), strerror(errno));
            disconnect();
            return Result::Broken;
        }
        sent += size_t(n);
    }

    // Fixed once, so messages skipped in the loop use up the same time instead of restarting it.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    QJsonObject message;
    for (;;) {
        const Result result = readMessage(message, remainingMs(deadline));
        if (result != Result::Ok) {
            return result;
        }
        if (message.value(QLatin1String("id")).toString() != id) {
            // An event, or the late reply to an earlier command: not this command's reply.
            continue;
        }
        if (message.contains(QLatin1String("return"))) {
            if (reply) {
                *reply = message.value(QLatin1String("return"));
            }
            return Result::Ok;
        }
        const QString description = message.value(QLatin1String("error"))
                                        .toObject()
                                        .value(QLatin1String("desc"))
                                        .toString();
        logError("QMP %s: %s", command.c_str(), qPrintable(description));
        return Result::Error;
    }
}

QmpClient::Result QmpClient::waitForMessage(int timeoutMs)
{
    if (fd_ < 0) {
        return Result::Broken;
    }
    QJsonObject message;
    return readMessage(message, timeoutMs);
}

QmpClient::Result QmpClient::readMessage(QJsonObject &message, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Lines already received are served before the socket is polled: one recv() that brought
        // three lines serves three calls, even with a timeout of 0.
        const size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            const std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            QJsonParseError error {};
            const QJsonDocument document =
                QJsonDocument::fromJson(QByteArray::fromStdString(line), &error);
            if (!document.isObject()) {
                if (line.find_first_not_of(" \t\r") != std::string::npos) {
                    logError("QMP: not a JSON object (%s): %.200s", qPrintable(error.errorString()),
                             line.c_str());
                }
                continue;
            }
            message = document.object();
            if (eventHandler_ && message.contains(QLatin1String("event"))) {
                eventHandler_(message);
            }
            return Result::Ok;
        }
        pollfd p {fd_, POLLIN, 0};
        const int ready = poll(&p, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            disconnect();
            return Result::Broken;
        }
        // A half-received line stays in pending_ and is completed by a later call.
        if (ready == 0) {
            return Result::NoAnswer;
        }
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        // 0 means that QEMU closed its end.
        if (n <= 0) {
            disconnect();
            return Result::Broken;
        }
        pending_.append(buffer, size_t(n));
    }
}

} // namespace vtarget
