#pragma once

// A minimal client of QEMU's machine protocol (QMP): JSON objects, one per line, over a unix
// socket. Each command carries an id that QEMU repeats in its reply, so a reply that comes too
// late (QEMU was stopped) is recognised and skipped later instead of being taken for the answer
// to the next command: a command without an answer leaves the connection usable. Asynchronous
// event lines are handed to an event handler.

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

    // Called with every event line ({"event": ...}) read on the way.
    void setEventHandler(std::function<void(const std::string &line)> handler)
    {
        eventHandler_ = std::move(handler);
    }

    // Runs one command and waits up to timeoutMs for its reply, whose line goes to *reply if
    // given. Error replies are logged.
    Result execute(const std::string &command, std::string *reply, int timeoutMs);

    // Waits up to timeoutMs for any line from QEMU (a late reply, an event): Ok if one came.
    Result waitForLine(int timeoutMs);

    // The value of the first "key": "text" pair in a reply line, or an empty text.
    static std::string stringField(const std::string &line, const std::string &key);

private:
    Result readLine(std::string &line, int timeoutMs);

    int fd_ = -1;
    std::string pending_; // received bytes after the last complete line
    unsigned long long nextId_ = 1;
    std::function<void(const std::string &)> eventHandler_;
};

} // namespace vtarget
