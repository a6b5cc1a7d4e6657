/*
 * Keeps a control connection to a running QEMU on a worker thread and tracks whether the core is
 * halted. command() queues a request and waits; run() takes requests in order, executes them
 * through client_ and wakes the caller through finish(). With no request due it sends query-status
 * as a heartbeat. link_ decides what the worker does: it serves requests while Answering, just
 * listens while Silent, and once Lost waits for stop(). mutex_ guards quit_, the queue and the
 * results in the requests; start() and stop() use client_ themselves only while the worker is not
 * running.
 */
#include "qemucontrol.h"

#include "vtlog.h"

#include <QJsonValue>

#include <chrono>
#include <cstdio>

namespace vtarget {

namespace {

using Clock = std::chrono::steady_clock;

// Slice of the wait for a silent QEMU, so that a stop request is seen soon.
constexpr int silentSliceMs = 50;
// How long a broken connection to a running QEMU is tried again before it counts as lost.
constexpr int reconnectForMs = 5000;

// The state letter of process `pid` from /proc (R, S, T for stopped, ...), or 0.
char processState(pid_t pid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", int(pid));
    FILE *file = std::fopen(path, "r");
    if (!file) {
        return 0;
    }
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, file);
    std::fclose(file);
    // The command name in parentheses may contain blanks: the state follows the last ')'.
    const std::string text(line, n);
    // Searched from the end because the name may itself contain a ')'. In "42 (a) b) T 1" the last
    // one is at 8 and the state at 10, past the blank.
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

bool isRunningStatus(const QJsonValue &reply)
{
    // A reply without a status gives an empty string here and so counts as not running.
    return reply.toObject().value(QLatin1String("status")).toString() == QLatin1String("running");
}

} // namespace

QemuControl::QemuControl()
{
    client_.setEventHandler([this](const QJsonObject &event) { onEvent(event); });
}

QemuControl::~QemuControl()
{
    // With a wait of 0 no quit command is sent, so destroying the object does not ask QEMU to end.
    stop(0);
}

bool QemuControl::start(const std::string &name, pid_t pid, std::function<bool()> alive,
                        int timeoutMs)
{
    stop(0);
    socketName_ = name;
    pid_ = pid;
    alive_ = std::move(alive);
    QJsonValue status;
    // The first query proves that QEMU answers and supplies the initial run state. Each of the two
    // steps is given the full timeoutMs, so together they can take longer than that.
    if (!client_.connect(socketName_, alive_, timeoutMs) ||
        client_.execute("query-status", &status, timeoutMs) != QmpClient::Result::Ok) {
        client_.disconnect();
        return false;
    }
    // The run state is set before link_ becomes Answering, as runState() reports it from then on.
    halted_ = isRunningStatus(status) ? 0 : 1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = false;
    }
    link_ = Link::Answering;
    thread_ = std::thread(&QemuControl::run, this);
    return true;
}

bool QemuControl::stop(int quitWaitMs)
{
    if (thread_.joinable()) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    // Requests the worker had not taken are failed now, or their callers would wait out their
    // whole time.
    failPending();
    bool quitAnswered = false;
    // The worker has been joined, so client_ can be used from this thread. A link that is silent
    // or lost is not asked to quit, which would only use up the wait.
    if (link_ == Link::Answering && client_.isConnected() && quitWaitMs > 0) {
        quitAnswered = client_.execute("quit", nullptr, quitWaitMs) == QmpClient::Result::Ok;
    }
    client_.disconnect();
    link_ = Link::Down;
    return quitAnswered;
}

int8_t QemuControl::runState() const
{
    // While the link is silent or lost, halted_ may be out of date, so the state counts as
    // unknown.
    if (link_ != Link::Answering) {
        return -1;
    }
    return int8_t(halted_.load());
}

bool QemuControl::command(const std::string &name, int waitMs, const QJsonObject &arguments,
                          QJsonValue *reply)
{
    if (link_ != Link::Answering) {
        return false;
    }
    // Shared, because the caller may give up after waitMs while the queue or the worker still
    // holds the request. Giving up does not withdraw it: the command may still be carried out
    // later.
    auto request = std::make_shared<Request>();
    request->command = name;
    request->arguments = arguments;
    std::unique_lock<std::mutex> lock(mutex_);
    // Tested under the same lock as the push. stop() sets quit_ before it clears the queue, so a
    // request is either refused here or failed there.
    if (quit_) {
        return false;
    }
    requests_.push_back(request);
    wake_.notify_all();
    // All callers wait on the same condition, so each checks its own request.
    answered_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return request->done; });
    if (reply && request->done) {
        *reply = request->reply;
    }
    return request->done && request->ok;
}

void QemuControl::finish(const std::shared_ptr<Request> &request, bool ok, const QJsonValue &reply)
{
    // A heartbeat has no request, and nobody waits for its result.
    if (!request) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        request->done = true;
        request->ok = ok;
        request->reply = reply;
    }
    answered_.notify_all();
}

void QemuControl::failPending()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Just the requests still queued: the one being executed has left the queue and is
        // completed by run().
        for (const std::shared_ptr<Request> &request : requests_) {
            request->done = true;
            request->ok = false;
        }
        requests_.clear();
    }
    answered_.notify_all();
}

bool QemuControl::quitRequested()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return quit_;
}

void QemuControl::onEvent(const QJsonObject &message)
{
    // The run state changes between two queries when something else stops or resumes the core.
    const QString event = message.value(QLatin1String("event")).toString();
    if (event == QLatin1String("STOP")) {
        halted_ = 1;
    } else if (event == QLatin1String("RESUME")) {
        halted_ = 0;
    }
}

void QemuControl::goSilent()
{
    // Set before the queue is failed, so that callers arriving later are turned away by command().
    link_ = Link::Silent;
    silentSince_ = Clock::now();
    failPending();
    const char state = processState(pid_);
    // T is a process stopped by a signal, t one stopped by a tracer.
    if (state == 'T' || state == 't') {
        logError("QEMU's process is stopped and does not answer: the sampled memory stands still "
                 "until it runs again");
    } else {
        logError("QEMU has not answered for %d ms: the sampled memory may stand still until it "
                 "answers again",
                 answerTimeoutMs);
    }
}

void QemuControl::reconnect()
{
    // The link counts as silent during the attempts, so commands are refused and the run state is
    // unknown.
    link_ = Link::Silent;
    failPending();
    const Clock::time_point giveUp = Clock::now() + std::chrono::milliseconds(reconnectForMs);
    while (!quitRequested() && alive_() && Clock::now() < giveUp) {
        if (client_.connect(socketName_, alive_, 200)) {
            logInfo("QMP connection to QEMU made again");
            link_ = Link::Answering;
            return;
        }
        // A pause between attempts that stop() can cut short.
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return quit_; });
    }
    if (quitRequested()) {
        // The link stays Silent here; stop() sets it to Down after the join.
        return;
    }
    link_ = Link::Lost;
    if (alive_()) {
        logError("QEMU runs, but its control connection cannot be made again");
    } else {
        logError("QEMU has ended");
    }
}

void QemuControl::run()
{
    Clock::time_point nextQuery = Clock::now() + std::chrono::milliseconds(heartbeatMs);
    for (;;) {
        const Link link = link_;
        std::shared_ptr<Request> request;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (link == Link::Answering) {
                // Wakes for a request, a stop or the time of the next heartbeat. A silent link
                // does not wait here, since waitForMessage() below does the waiting.
                wake_.wait_until(lock, nextQuery, [this] { return quit_ || !requests_.empty(); });
            } else if (link == Link::Lost) {
                wake_.wait(lock, [this] { return quit_; });
            }
            if (quit_) {
                break;
            }
            if (link == Link::Answering && !requests_.empty()) {
                request = requests_.front();
                requests_.pop_front();
            }
        }

        if (link == Link::Silent) {
            // No new command goes to a silent QEMU; a message arriving from it is the sign that it
            // is back.
            switch (client_.waitForMessage(silentSliceMs)) {
            case QmpClient::Result::Ok: {
                const double seconds =
                    std::chrono::duration<double>(Clock::now() - silentSince_).count();
                logInfo("QEMU answers again after %.1f s", seconds);
                link_ = Link::Answering;
                nextQuery = Clock::now(); // the run state at once
                break;
            }
            case QmpClient::Result::Broken:
                reconnect();
                break;
            default:
                if (!alive_()) {
                    link_ = Link::Lost;
                    logError("QEMU has ended");
                }
                break;
            }
            continue;
        }

        const std::string command = request ? request->command : std::string("query-status");
        QJsonValue reply;
        // This can block for up to answerTimeoutMs, and a stop() called meanwhile waits in its
        // join until it returns.
        switch (client_.execute(command, &reply, answerTimeoutMs,
                                request ? request->arguments : QJsonObject())) {
        case QmpClient::Result::Ok:
            // halted_ is updated before finish(), so a caller whose stop or cont succeeded finds
            // the new state in runState() unless something has changed it since.
            if (command == "query-status") {
                halted_ = isRunningStatus(reply) ? 0 : 1;
            } else if (command == "stop") {
                halted_ = 1;
            } else if (command == "cont") {
                halted_ = 0;
            }
            finish(request, true, reply);
            break;
        case QmpClient::Result::Error:
            // An error is still an answer: only this request fails and the link stays as it is.
            finish(request, false);
            break;
        case QmpClient::Result::NoAnswer:
            finish(request, false);
            if (alive_()) {
                goSilent();
            } else {
                link_ = Link::Lost;
            }
            break;
        case QmpClient::Result::Broken:
            // The caller is released first, as reconnecting can go on for seconds.
            finish(request, false);
            reconnect();
            break;
        }
        // Requests do not move the next heartbeat, so frequent commands cannot keep putting it
        // off; one that is overdue runs as soon as the queue is empty.
        if (!request) {
            nextQuery = Clock::now() + std::chrono::milliseconds(heartbeatMs);
        }
    }
}

} // namespace vtarget
