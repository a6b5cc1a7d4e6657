#pragma once

#include "io/workspace.h"

#include <QObject>
#include <QStringList>

#include <functional>

class MainWindow;

// Workspaces in the window: "打开工作区..." and "保存工作区..." in the file menu, the watch list
// each symbol file had last time (restored when it is loaded again), and the window's own
// size, core and display base from one run to the next. None of it writes the settings file:
// a workspace's link settings hold for the session that opened it.
class WorkspaceActions : public QObject
{
    Q_OBJECT

public:
    // Adds the menu entries and restores the window's size, core and display base.
    explicit WorkspaceActions(MainWindow *window);

    // The window as a workspace: its symbol file, the rows ticked in the tree followed by the
    // watched expressions, display and link settings.
    Workspace current() const;
    // Ticks the rows of the tree that hold the expressions and adds the others to the watch
    // list through the debugger. Returns the rows that did not resolve, each with its reason.
    QStringList applyRows(const QVector<Workspace::Row> &rows);

    // Opens the workspace file: loads its symbol file and applies its rows, display and link
    // settings. A failure or rows that no longer resolve are told in a warning box.
    bool openWorkspace(const QString &path);
    bool saveWorkspace(const QString &path);

    // Keeps the watch list of the symbol file now loaded in the configuration folder, and
    // restores it after that symbol file has been loaded again.
    void rememberWatchList();
    void restoreWatchList();
    // Keeps the window's size, core and display base.
    void saveWindowState();

    // When set, asked for a file name instead of the file dialog (tests): save is true for
    // "保存工作区...". An empty answer cancels.
    std::function<QString(bool save)> fileDialogHook;

    // The file that keeps the window's size, core and display base, beside the settings file.
    static QString windowStatePath();

private:
    void onOpenTriggered();
    void onSaveTriggered();
    void warn(const QString &text) const;

    MainWindow *m_window;
    bool m_opening = false; // a workspace supplies the rows of the load it asks for
};
