/*
 * Carries the window's state to and from files: workspaces the user names, one kept for a symbol
 * file, and an ini file for size, core and display base. current gathers a Workspace from the
 * window and the watch panel; applyRows puts its rows back, looking in the tree first and asking
 * the resolver second. openWorkspace loads the symbol file before applying rows, because both
 * lookups depend on its symbols, and m_opening keeps restoreWatchList out of that load. Widgets
 * are found by object name, so they must exist before the constructor runs.
 */
#include "workspaceactions.h"

#include "mainwindow.h"
#include "platform.h"
#include "sampling/checkedchannels.h"
#include "symbols/variableresolver.h"
#include "symbols/variabletreebuilder.h"
#include "watchpanel.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QSettings>
#include <QStandardItemModel>
#include <QTreeView>

namespace {

QStandardItemModel *treeModel(MainWindow *window)
{
    auto *tree = window->findChild<QTreeView *>(QStringLiteral("treeView"));
    return tree ? qobject_cast<QStandardItemModel *>(tree->model()) : nullptr;
}

QComboBox *combo(MainWindow *window, const char *name)
{
    return window->findChild<QComboBox *>(QLatin1String(name));
}

} // namespace

WorkspaceActions::WorkspaceActions(MainWindow *window)
    : QObject(window)
    , m_window(window)
{
    if (auto *menu = window->findChild<QMenu *>(QStringLiteral("menu0"))) {
        // The new entries go in front of the menu's last action, giving open, save, separator,
        // last. In an empty menu last is null and QMenu appends them instead.
        QAction *last = menu->actions().isEmpty() ? nullptr : menu->actions().last();
        auto *open = new QAction(QStringLiteral("打开工作区..."), menu);
        open->setObjectName(QStringLiteral("action_OpenWorkspace"));
        auto *save = new QAction(QStringLiteral("保存工作区..."), menu);
        save->setObjectName(QStringLiteral("action_SaveWorkspace"));
        menu->insertAction(last, open);
        menu->insertAction(last, save);
        menu->insertSeparator(last);
        connect(open, &QAction::triggered, this, &WorkspaceActions::onOpenTriggered);
        connect(save, &QAction::triggered, this, &WorkspaceActions::onSaveTriggered);
    }

    const QSettings state(windowStatePath(), QSettings::IniFormat);
    const QSize size = state.value(QStringLiteral("window/size")).toSize();
    // Without a stored size the value converts to an invalid QSize, and the window keeps the size
    // it has.
    if (size.isValid())
        window->resize(size);
    QComboBox *core = combo(window, "comboBoxMCUCore");
    // A stored core that the box does not offer gives -1, and the present choice stays.
    const int coreIndex =
        core ? core->findText(state.value(QStringLiteral("window/core")).toString()) : -1;
    if (coreIndex >= 0)
        core->setCurrentIndex(coreIndex);
    // Index 0 is hexadecimal and 1 decimal, as in openWorkspace. Anything other than "dec",
    // including no stored value, selects hexadecimal.
    if (QComboBox *base = combo(window, "comboBoxHexDec"))
        base->setCurrentIndex(
            state.value(QStringLiteral("window/base")).toString() == QLatin1String("dec") ? 1 : 0);
}

QString WorkspaceActions::windowStatePath()
{
    return dataDirectory() + QStringLiteral("/Tenlarix-window.ini");
}

void WorkspaceActions::saveWindowState()
{
    QSettings state(windowStatePath(), QSettings::IniFormat);
    state.setValue(QStringLiteral("window/size"), m_window->size());
    if (QComboBox *core = combo(m_window, "comboBoxMCUCore"))
        state.setValue(QStringLiteral("window/core"), core->currentText());
    state.setValue(QStringLiteral("window/base"),
                   m_window->showHex ? QStringLiteral("hex") : QStringLiteral("dec"));
}

// Rows come in two runs: ticked tree rows, marked as not typed, then the watch list in its own
// order, marked as typed. With a and b ticked and a list of b and an unticked c, the rows are a,
// b, c.
Workspace WorkspaceActions::current() const
{
    Workspace w;
    w.symbolFile = m_window->symbolFilePath;
    const WatchList &list = m_window->watchPanel()->watchList();
    QVector<SampleChannel> ticked;
    collectCheckedChannels(treeModel(m_window), QModelIndex(), ticked);
    for (const SampleChannel &channel : ticked) {
        // An expression that the watch list holds is left to the loop below, which keeps its typed
        // mark; otherwise it could be written twice.
        if (list.indexOf(channel.expression) < 0)
            w.rows << Workspace::Row {channel.expression, channel.colour, true, false};
    }
    // Unticked entries are written too, since the list itself is to come back and not only what is
    // being sampled.
    for (const WatchEntry &entry : list.entries())
        w.rows << Workspace::Row {entry.expression, entry.colour, entry.checked, true};
    w.showHex = m_window->showHex;
    w.windowPoints = m_window->refreshPoints;
    w.linkType = m_window->linkType;
    w.linkSpeed = m_window->linkSpeed;
    if (QComboBox *core = combo(m_window, "comboBoxMCUCore"))
        w.core = core->currentText();
    w.gdbServer = m_window->gdbServer;
    w.gdbHalt = m_window->gdbHalt;
    return w;
}

// Sorts the rows into those the tree can show and those that need the resolver. The new entries
// are collected first and replace the watch list in one go at the end, because the old list is
// still needed for comparing types. Without a tree model nothing changes and the result is empty.
QStringList WorkspaceActions::applyRows(const QVector<Workspace::Row> &rows)
{
    QStringList lost;
    QStandardItemModel *model = treeModel(m_window);
    WatchPanel *panel = m_window->watchPanel();
    if (!model)
        return lost;
    const VariableResolver tree(*model);
    QVector<WatchEntry> entries;
    // A typed row gets a default Resolution, which must not read as Found, so that it goes on to
    // the resolver. An untyped row that the tree does not have takes the same way and ends up in
    // the watch list.
    for (const Workspace::Row &row : rows) {
        // A typed expression stays in the watch list even where the tree has a row for it.
        const VariableResolver::Resolution found =
            row.typed ? VariableResolver::Resolution() : tree.resolve(row.expression);
        if (found.result == VariableResolver::Result::Found) {
            QStandardItem *item = model->itemFromIndex(found.nameIndex);
            item->setCheckState(row.checked ? Qt::Checked : Qt::Unchecked);
            // A row without a colour leaves the item's own colour and icon as they are.
            if (row.colour.isValid()) {
                item->setData(row.colour, VariableTreeBuilder::ColourRole);
                QPixmap swatch(12, 12);
                swatch.fill(row.colour);
                item->setIcon(QIcon(swatch));
            }
            continue;
        }
        // A row that does not resolve is reported and left out of entries, so setEntries below
        // drops it from the watch list.
        const ExpressionResolution r = panel->resolver().resolve(row.expression);
        if (!r.ok()) {
            lost << QStringLiteral("%1：%2").arg(row.expression, r.reason);
            continue;
        }
        // A rebuilt firmware may give an expression another type: it is sampled as it is now,
        // and said. One that only moved is sampled at its new address without a word.
        const int before = panel->watchList().indexOf(row.expression);
        // Only expressions already in the list can be compared; before is -1 for the others. An
        // entry whose size went from 2 to 4 bytes gets a line in the result and is still added
        // below, so the result can name rows that were kept.
        if (before >= 0 &&
            (panel->watchList().at(before).type != r.type ||
             panel->watchList().at(before).size != r.size))
            lost << QStringLiteral("%1：类型由 %2 变为 %3")
                        .arg(row.expression, panel->watchList().at(before).typeName, r.typeName);
        // Type, size and address come from the fresh resolution; only colour and tick are taken
        // from the row.
        WatchEntry entry = WatchEntry::fromResolution(r);
        entry.colour = row.colour;
        entry.checked = row.checked;
        entries << entry;
    }
    panel->setEntries(entries);
    return lost;
}

bool WorkspaceActions::openWorkspace(const QString &path)
{
    Workspace w;
    QString error;
    // Nothing has been changed up to here, so an unreadable file leaves the session as it was.
    if (!Workspace::load(path, &w, &error)) {
        warn(QStringLiteral("无法打开工作区文件:\n%1\n\n%2").arg(path, error));
        return false;
    }
    // The session takes the workspace's settings; the settings file stays as it is.
    if (!w.linkType.isEmpty())
        m_window->linkType = w.linkType;
    // Zero or an empty text stands for a setting the workspace does not give, and the session's
    // own value stays.
    if (w.linkSpeed > 0)
        m_window->linkSpeed = w.linkSpeed;
    if (!w.gdbServer.isEmpty())
        m_window->gdbServer = w.gdbServer;
    // A bool has no value for "not given", so this one is taken over in every case.
    m_window->gdbHalt = w.gdbHalt;
    if (w.windowPoints > 0)
        m_window->refreshPoints = w.windowPoints;
    if (QComboBox *core = combo(m_window, "comboBoxMCUCore")) {
        const int index = core->findText(w.core);
        if (index >= 0)
            core->setCurrentIndex(index);
    }
    if (QComboBox *base = combo(m_window, "comboBoxHexDec"))
        base->setCurrentIndex(w.showHex ? 0 : 1);

    // restoreWatchList returns at once while this is set. Otherwise the list kept for the symbol
    // file could be applied, with a warning of its own, just before the workspace's rows replace
    // it. The flag covers only what happens inside the call.
    m_opening = true;
    m_window->loadSymbolFile(w.symbolFile);
    m_opening = false;
    // Whether the load worked is read from the path the window now holds. Both sides are made
    // absolute, so a relative spelling of the same file still matches.
    if (QFileInfo(m_window->symbolFilePath).absoluteFilePath() !=
        QFileInfo(w.symbolFile).absoluteFilePath())
        return false; // the load told why
    const QStringList lost = applyRows(w.rows);
    // Lost rows do not make the opening fail: the rest is applied and the result is still true.
    if (!lost.isEmpty())
        warn(QStringLiteral("以下监视项无法恢复：\n") + lost.join(QLatin1Char('\n')));
    return true;
}

bool WorkspaceActions::saveWorkspace(const QString &path)
{
    QString error;
    if (!current().save(path, &error)) {
        warn(QStringLiteral("无法保存工作区文件:\n%1\n\n%2").arg(path, error));
        return false;
    }
    return true;
}

void WorkspaceActions::rememberWatchList()
{
    // Without a symbol file there is no name to keep the list under, and without an open resolver
    // the file kept earlier is left as it is.
    if (m_window->symbolFilePath.isEmpty() || !m_window->watchPanel()->resolver().isOpen())
        return;
    QString error;
    current().save(Workspace::automaticPath(m_window->symbolFilePath), &error);
}

// Has to run once the symbol file is loaded and the tree has its rows, since applyRows looks the
// expressions up in both.
void WorkspaceActions::restoreWatchList()
{
    if (m_opening || m_window->symbolFilePath.isEmpty())
        return;
    Workspace w;
    QString error;
    if (!Workspace::load(Workspace::automaticPath(m_window->symbolFilePath), &w, &error))
        return; // none kept yet
    const QStringList lost = applyRows(w.rows);
    if (!lost.isEmpty())
        warn(QStringLiteral("监视列表中以下各项无法恢复或类型已改变：\n") +
             lost.join(QLatin1Char('\n')));
}

void WorkspaceActions::onOpenTriggered()
{
    // A cancelled dialog and an empty answer from the hook both give an empty path, and nothing is
    // opened.
    const QString path = fileDialogHook
        ? fileDialogHook(false)
        : QFileDialog::getOpenFileName(m_window, QStringLiteral("打开工作区"), QString(),
                                       QStringLiteral("工作区 (*.tlxw *.json)"));
    if (!path.isEmpty())
        openWorkspace(path);
}

void WorkspaceActions::onSaveTriggered()
{
    QString path = fileDialogHook
        ? fileDialogHook(true)
        : QFileDialog::getSaveFileName(m_window, QStringLiteral("保存工作区"), QString(),
                                       QStringLiteral("工作区 (*.tlxw)"));
    if (path.isEmpty())
        return;
    // Only a name without a suffix is completed: "bench" becomes "bench.tlxw", while "bench.json"
    // stays as typed.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".tlxw");
    saveWorkspace(path);
}

// A hook set on the main window receives the text in place of the modal box, which would wait for
// a click.
void WorkspaceActions::warn(const QString &text) const
{
    if (m_window->warningBoxHook)
        m_window->warningBoxHook(QStringLiteral("Warning"), text);
    else
        QMessageBox::warning(m_window, QStringLiteral("Warning"), text);
}
