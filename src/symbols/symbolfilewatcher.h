#pragma once

#include <QDateTime>
#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

// Notices when a symbol file changes on disk and reports it once the file has stayed unchanged
// for a settling time, so that a file still being written by the linker is not read half done.
// A rebuild usually replaces the file (a new file under the old name), which a watch on the
// file alone loses: the folder is watched too.
class SymbolFileWatcher : public QObject
{
    Q_OBJECT

public:
    static constexpr int DefaultSettleMs = 1000;

    explicit SymbolFileWatcher(QObject *parent = nullptr);

    // Watches path (an empty path: nothing).
    void watch(const QString &path);
    QString path() const { return m_path; }
    void setSettleMs(int ms) { m_timer.setInterval(ms); }

signals:
    // The file changed and has since stayed unchanged for the settling time.
    void fileSettled(const QString &path);

private:
    void onChanged();
    void onTimeout();
    // Size and modification time of the file now; null time when it does not exist.
    QPair<qint64, QDateTime> stamp() const;

    QFileSystemWatcher m_watcher;
    QTimer m_timer;
    QString m_path;
    QPair<qint64, QDateTime> m_loaded; // the file as last loaded or reported
    QPair<qint64, QDateTime> m_seen; // the file at the last change
};
