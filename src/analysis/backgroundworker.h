#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <thread>

// Runs one piece of work at a time on a thread of its own and calls its completion on the
// thread this object lives in (the GUI thread), so that heavy analysis never holds up the
// window. While a work runs, a newer submission waits; a still newer one replaces it, so a
// stream of requests (one per refresh) computes only the newest when it falls behind.
class BackgroundWorker : public QObject
{
    Q_OBJECT

public:
    // The work reads cancelled now and then and returns early once it is set.
    using Work = std::function<void(const std::atomic<bool> &cancelled)>;

    explicit BackgroundWorker(QObject *parent = nullptr);
    ~BackgroundWorker() override;

    void submit(Work work, std::function<void()> done);
    // Asks the running work to end, drops the waiting one and waits for the thread; no
    // completion of either is called. For whoever is about to change what the work reads.
    void cancelAndWait();
    bool isBusy() const { return m_busy; }

private:
    void start(Work work, std::function<void()> done);
    void finish(quint64 generation);

    std::thread m_thread;
    std::atomic<bool> m_cancelled {false};
    bool m_busy = false;
    quint64 m_generation = 0; // counts started works: a late completion of a cancelled one is
                              // recognised and ignored
    std::function<void()> m_done;
    Work m_waitingWork;
    std::function<void()> m_waitingDone;
};
