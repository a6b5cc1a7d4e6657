#pragma once

#include <QString>
#include <QVector>
#include <QtGlobal>

#include <deque>
#include <mutex>

// What the server tells about the program's state without asking the GUI thread: written by the
// thread that runs the program's actions (the GUI thread in the window) whenever it changes,
// read by the server's thread for status calls and run-state notifications.
class RpcRunState
{
public:
    struct Snapshot
    {
        bool running = false; // a capture is being sampled
        QString link = QStringLiteral("Unconnected"); // the status strip's run state text
        quint64 gaps = 0; // time-stamp gaps of the current or last capture
        QString symbolFile; // the symbol file loaded last; empty: none
        quint64 generation = 0; // counts the changes of running, link and symbolFile
    };

    Snapshot snapshot() const;
    // The states after each change since generation, oldest first (the newest
    // HistoryLength at most): a poll between two changes would see only the later one, and a
    // short capture's start would go untold.
    QVector<Snapshot> changesAfter(quint64 generation) const;
    static constexpr int HistoryLength = 64;
    void setRunning(bool running, const QString &link);
    void setGaps(quint64 gaps);
    void setSymbolFile(const QString &path);

private:
    mutable std::mutex m_mutex;
    Snapshot m_state;
    std::deque<Snapshot> m_history; // the state after each of the last changes
    void noteChange(); // with m_mutex held
};
