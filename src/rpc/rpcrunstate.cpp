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
    ++m_state.generation;
}

void RpcRunState::setGaps(quint64 gaps)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_state.gaps = gaps;
}

void RpcRunState::setSymbolFile(const QString &path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_state.symbolFile == path)
        return;
    m_state.symbolFile = path;
    ++m_state.generation;
}
