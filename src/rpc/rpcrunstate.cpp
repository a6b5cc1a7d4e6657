/*
 * Keeps one shared state under a mutex and hands out copies, so readers hold no reference into it.
 * Setters that change a value call noteChange(), which numbers the new state and files it for
 * changesAfter().
 */
#include "rpcrunstate.h"

RpcRunState::Snapshot RpcRunState::snapshot() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

void RpcRunState::setRunning(bool running, const QString &link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.running == running && m_state.link == link)
        return;
    m_state.running = running;
    m_state.link = link;
    noteChange();
}

void RpcRunState::setGaps(quint64 gaps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Leaves generation and history alone: a growing gap count would otherwise push the real state
    // changes out of the history.
    m_state.gaps = gaps;
}

void RpcRunState::setSymbolFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.symbolFile == path)
        return;
    m_state.symbolFile = path;
    noteChange();
}

void RpcRunState::noteChange()
{
    // Numbered before it is stored: after 70 changes the history holds generations 7 to 70.
    ++m_state.generation;
    m_history.push_back(m_state);
    if (m_history.size() > size_t(HistoryLength))
        m_history.pop_front();
}

QVector<RpcRunState::Snapshot> RpcRunState::changesAfter(quint64 generation) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QVector<Snapshot> changes;
    for (const Snapshot &s : m_history) {
        if (s.generation > generation)
            changes << s;
    }
    return changes;
}
