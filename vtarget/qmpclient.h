#pragma once

// A minimal client of QEMU's machine protocol (QMP): JSON objects, one per line, over a unix
// socket. It sends {"execute": NAME} commands one at a time and waits for their "return" or
// "error" reply; asynchronous event lines in between are skipped.

#include <functional>
#include <string>

namespace vtarget {

class QmpClient
{
public:
    QmpClient() = default;
    ~QmpClient();
    QmpClient(const QmpClient &) = delete;
    QmpClient &operator=(const QmpClient &) = delete;

    // Connects to the abstract unix socket `name`, retrying while `alive` returns true and
    // timeoutMs has not passed, then reads the greeting and leaves negotiation mode.
    bool connect(const std::string &name, const std::function<bool()> &alive, int timeoutMs);
    void disconnect();
    bool isConnected() const { return fd_ >= 0; }

    // Runs one command; true on a "return" reply, whose line goes to *reply if given.
    bool execute(const std::string &command, std::string *reply = nullptr, int timeoutMs = 3000);

    // The value of the first "key": "text" pair in a reply line, or an empty text.
    static std::string stringField(const std::string &line, const std::string &key);

private:
    bool readLine(std::string &line, int timeoutMs);

    int fd_ = -1;
    std::string pending_; // received bytes after the last complete line
};

} // namespace vtarget
