#pragma once

// Run control of the emulator over QMP, on a thread of its own, so that no caller ever waits for
// QEMU longer than it chooses to. The thread asks for the run state every heartbeatMs and keeps
// the answer, which is what the run-state query returns at once. Commands (stop, cont,
// system_reset) are handed to the thread; the caller waits for the answer up to a time of its
// own choice, holding no lock.
//
// When QEMU leaves a command unanswered for answerTimeoutMs (its process was stopped, or it
// hangs), the link turns silent: the run state is unknown, commands fail at once, and the
// thread waits for QEMU to speak again. The late reply brings the link back; nothing has to be
// reconnected. If the connection itself breaks while QEMU still runs, the thread connects
// again; only when that fails, or QEMU has ended, is the link lost for good.

#include "qmpclient.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace vtarget {

class QemuControl
{
public:
    enum class Link {
        Down, // not started, or stopped
        Answering, // QEMU answers its commands
        Silent, // a command went unanswered; waiting for QEMU to speak again
        Lost, // QEMU has ended, or its control connection cannot be made again
    };

    // Time QEMU has to answer a command before the link counts as silent.
    static constexpr int answerTimeoutMs = 500;
    // Period of the run-state query while QEMU answers.
    static constexpr int heartbeatMs = 100;

    QemuControl();
    ~QemuControl();
    QemuControl(const QemuControl &) = delete;
    QemuControl &operator=(const QemuControl &) = delete;

    // Connects to the QMP socket `name` of the QEMU process `pid` (waiting up to timeoutMs while
    // `alive` holds), reads the run state and starts the thread. False (and logged by the
    // caller) if QEMU never answered.
    bool start(const std::string &name, pid_t pid, std::function<bool()> alive, int timeoutMs);
    // Ends the thread. If QEMU still answers and quitWaitMs > 0, asks it to quit first; true if
    // it acknowledged that.
    bool stop(int quitWaitMs);

    Link link() const { return link_; }
    // 0 running, 1 halted, -1 unknown (QEMU does not answer, or the link is not up).
    int8_t runState() const;
    // Runs a QMP command through the thread and waits up to waitMs for its answer, whose
    // "return" value goes to *reply if given; false if QEMU refused it, did not answer in time,
    // or the link is not answering.
    bool command(const std::string &name, int waitMs, const QJsonObject &arguments = QJsonObject(),
                 QJsonValue *reply = nullptr);

private:
    struct Request
    {
        std::string command;
        QJsonObject arguments;
        QJsonValue reply;
        bool done = false;
        bool ok = false;
    };

    void run();
    void finish(const std::shared_ptr<Request> &request, bool ok,
                const QJsonValue &reply = QJsonValue());
    void failPending();
    void goSilent();
    void reconnect();
    bool quitRequested();
    void onEvent(const QJsonObject &message);

    QmpClient client_; // used by the thread while it runs, by start and stop otherwise
    std::string socketName_;
    pid_t pid_ = -1;
    std::function<bool()> alive_;
    std::thread thread_;

    std::mutex mutex_; // guards requests_ and quit_, and the requests' results
    std::condition_variable wake_; // a request came, or quit
    std::condition_variable answered_; // a request is done
    std::deque<std::shared_ptr<Request>> requests_;
    bool quit_ = true; // no thread to take requests

    std::atomic<Link> link_ {Link::Down};
    std::atomic<int> halted_ {0}; // run state of the last answer: 1 halted, 0 running
    std::chrono::steady_clock::time_point silentSince_;
};

} // namespace vtarget
