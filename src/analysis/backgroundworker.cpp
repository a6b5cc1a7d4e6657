/*
 * Each work gets its own thread, which posts finish back to the object's thread through a queued
 * call; finish joins it, calls the completion and starts the waiting work. Only m_cancelled is
 * touched by both threads, so the other members need no lock as long as submit and cancelAndWait
 * are called on the object's thread.
 */
#include "backgroundworker.h"

#include <QMetaObject>

BackgroundWorker::BackgroundWorker(QObject *parent)
    : QObject(parent)
{
}

BackgroundWorker::~BackgroundWorker()
{
    cancelAndWait();
}

void BackgroundWorker::submit(Work work, std::function<void()> done)
{
    if (m_busy) {
        m_waitingWork = std::move(work);
        m_waitingDone = std::move(done);
        return;
    }
    start(std::move(work), std::move(done));
}

void BackgroundWorker::cancelAndWait()
{
    m_waitingWork = nullptr;
    m_waitingDone = nullptr;
    if (!m_busy)
        return;
    m_cancelled = true;
    if (m_thread.joinable())
        m_thread.join();
    m_busy = false;
    m_done = nullptr;
}

void BackgroundWorker::start(Work work, std::function<void()> done)
{
    m_busy = true;
    m_cancelled = false;
    m_done = std::move(done);
    const quint64 generation = ++m_generation;
    m_thread = std::thread([this, work = std::move(work), generation] {
        work(m_cancelled);
        QMetaObject::invokeMethod(
            this, [this, generation] { finish(generation); }, Qt::QueuedConnection);
    });
}

void BackgroundWorker::finish(quint64 generation)
{
    // With work 1 cancelled and work 2 started, a queued finish(1) finds m_generation at 2 and
    // must not join the new thread.
    if (generation != m_generation || !m_busy)
        return; // a cancelled work's completion
    m_thread.join();
    m_busy = false;
    // Moved out first, since done may call submit, which sets m_done anew.
    std::function<void()> done = std::move(m_done);
    m_done = nullptr;
    if (done)
        done();
    if (m_waitingWork && !m_busy) {
        Work work = std::move(m_waitingWork);
        m_waitingWork = nullptr;
        start(std::move(work), std::move(m_waitingDone));
        m_waitingDone = nullptr;
    }
}
