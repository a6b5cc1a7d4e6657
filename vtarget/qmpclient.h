#pragma once

// A minimal client of QEMU's machine protocol (QMP): JSON objects, one per line, over a unix
// socket, read with Qt's JSON parser. Each command carries an id that QEMU repeats in its reply, so
// a reply that comes too late (QEMU was stopped) is recognised and skipped later instead of being
// taken for the answer to the next command: a command without an answer leaves the connection
// usable. Asynchronous event lines are handed to an event handler.

#include <QJsonObject>

#include <functional>
#include <string>

namespace vtarget {

class QmpClient
{
public:
    enum class Result {
        Ok, // the command's "return" reply came
        Error, // QEMU answered with an "error" reply
        NoAnswer, // nothing within the time given; the connection stays open
        Broken, // the connection failed or was closed; it has been disconnected
    };

    QmpClient() = default;
    ~QmpClient();
    QmpClient(const QmpClient &) = delete;
    QmpClient &operator=(const QmpClient &) = delete;

    // Connects to the abstract unix socket `name`, retrying while `alive` returns true and
    // timeoutMs has not passed, then reads the greeting and leaves negotiation mode.
    bool connect(const std::string &name, const std::function<bool()> &alive, int timeoutMs);
    void disconnect();
    bool isConnected() const { return fd_ >= 0; }

    // Called with every event ({"event": ...}) read on the way.
    void setEventHandler(std::function<void(const QJsonObject &event)> handler)
    {
        eventHandler_ = std::move(handler);
    }

    // Runs one command with its arguments and waits up to timeoutMs for its reply, whose
    // "return" value goes to *reply if given. Error replies are logged.
    Result execute(const std::string &command, QJsonValue *reply, int timeoutMs,
                   const QJsonObject &arguments = QJsonObject());

    // Waits up to timeoutMs for any message from QEMU (a late reply, an event): Ok if one came.
    Result waitForMessage(int timeoutMs);

private:
    // The next JSON object from QEMU; a line that is not one is logged and skipped.
    Result readMessage(QJsonObject &message, int timeoutMs);

    int fd_ = -1;
    std::string pending_; // received bytes after the last complete line
    unsigned long long nextId_ = 1;
    std::function<void(const QJsonObject &)> eventHandler_;
};

} // namespace vtarget
