/*
 * Turns bursts of file system notices into one signal per finished change. Each notice records the
 * file's size and time and restarts a single-shot timer; when it runs out, the file is compared
 * with that record and with the last reported state.
 */
#include "symbolfilewatcher.h"

#include <QFileInfo>

SymbolFileWatcher::SymbolFileWatcher(QObject *parent)
    : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(DefaultSettleMs);
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, &SymbolFileWatcher::onChanged);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &SymbolFileWatcher::onChanged);
    connect(&m_timer, &QTimer::timeout, this, &SymbolFileWatcher::onTimeout);
}

void SymbolFileWatcher::watch(const QString &path)
{
    if (!m_watcher.files().isEmpty())
        m_watcher.removePaths(m_watcher.files());
    if (!m_watcher.directories().isEmpty())
        m_watcher.removePaths(m_watcher.directories());
    m_timer.stop();
    m_path = path.isEmpty() ? QString() : QFileInfo(path).absoluteFilePath();
    if (m_path.isEmpty())
        return;
    // The folder is watched even when the file does not exist yet, so its creation is noticed.
    m_watcher.addPath(QFileInfo(m_path).absolutePath());
    m_watcher.addPath(m_path);
    m_loaded = stamp();
}

QPair<qint64, QDateTime> SymbolFileWatcher::stamp() const
{
    const QFileInfo info(m_path);
    if (!info.exists())
        return {-1, QDateTime()};
    return {info.size(), info.lastModified()};
}

void SymbolFileWatcher::onChanged()
{
    if (m_path.isEmpty())
        return;
    // A replaced file is a new file: watch it again under its name.
    if (!m_watcher.files().contains(m_path) && QFileInfo::exists(m_path))
        m_watcher.addPath(m_path);
    m_seen = stamp();
    // Starting a running timer restarts it: with 1000 ms, notices at 0 and 600 ms lead to a
    // timeout at about 1600 ms.
    m_timer.start();
}

void SymbolFileWatcher::onTimeout()
{
    const QPair<qint64, QDateTime> now = stamp();
    if (now != m_seen) {
        // Still being written: wait another settling time.
        m_seen = now;
        m_timer.start();
        return;
    }
    if (now.first < 0 || now == m_loaded)
        return; // gone (a rebuild in progress), or a change in the folder only
    // Stored before the signal, so a later notice without a real change is not reported again.
    m_loaded = now;
    emit fileSettled(m_path);
}
