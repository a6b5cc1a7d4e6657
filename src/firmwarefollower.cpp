/*
 * Passes a settled change of the watched symbol file to the window as a new load, or notes it in
 * one flag while a capture or load runs, for captureEnded to replay.
 */
#include "firmwarefollower.h"

#include "log.h"
#include "mainwindow.h"
#include "symbols/symbolfilewatcher.h"
#include "symbols/symbolloader.h"

#include <QFileInfo>

FirmwareFollower::FirmwareFollower(MainWindow *window)
    : QObject(window)
    , m_window(window)
    , m_watcher(new SymbolFileWatcher(this))
{
    connect(m_watcher, &SymbolFileWatcher::fileSettled, this, &FirmwareFollower::onFileSettled);
}

void FirmwareFollower::symbolFileLoaded(const QString &path)
{
    if (QFileInfo(path).absoluteFilePath() != m_watcher->path())
        m_watcher->watch(path);
}

void FirmwareFollower::captureEnded()
{
    if (!m_pending)
        return;
    // Cleared before the call, because onFileSettled sets it again when a load is still running.
    m_pending = false;
    onFileSettled(m_watcher->path());
}

void FirmwareFollower::onFileSettled(const QString &path)
{
    if (m_window->samplingActive || m_window->symbolLoader()->isLoading()) {
        m_pending = true;
        return;
    }
    writeLog(QStringLiteral("Symbol file changed on disk, loading it again: %1\r\n").arg(path));
    m_window->loadSymbolFile(path);
}
