#pragma once

#include <QObject>

class MainWindow;
class SymbolFileWatcher;

// Follows a rebuilt firmware: when the loaded symbol file changes on disk and has settled, the
// window loads it again, at once when no capture runs, else after the stop. The load keeps the
// watch list by expression (a moved variable is sampled at its new address; one that vanished
// or changed type is reported), and a load that fails keeps the working tree; the next change
// tries again.
class FirmwareFollower : public QObject
{
    Q_OBJECT

public:
    explicit FirmwareFollower(MainWindow *window);

    // The symbol file now loaded (watched from now on).
    void symbolFileLoaded(const QString &path);
    // A capture ended: a change noticed meanwhile is loaded now.
    void captureEnded();

    SymbolFileWatcher *watcher() const { return m_watcher; }
    // A change waits for the end of the capture.
    bool reloadPending() const { return m_pending; }

private:
    void onFileSettled(const QString &path);

    MainWindow *m_window;
    SymbolFileWatcher *m_watcher;
    bool m_pending = false;
};
