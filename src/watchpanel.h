#pragma once

#include "sampling/watchlist.h"
#include "symbols/expressionresolver.h"

#include <QColor>
#include <QWidget>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStandardItem;
class QStandardItemModel;
class QTreeView;

// The expressions typed by hand: an entry line and buttons below the variable tree, and the
// tree group "监视表达式" that shows the watch list as rows with check boxes, sampled like the
// tree's own rows. The debugger that resolves them runs from one symbol load to the next.
class WatchPanel : public QWidget
{
    Q_OBJECT

public:
    WatchPanel(QTreeView *tree, QWidget *parent = nullptr);

    // The symbol file loaded: starts the resolver on it. Another file than before empties the
    // watch list (each file's own list is restored from where it was kept).
    void setSymbolFile(const QString &path);
    // The tree's rows were rebuilt: puts the group back below them.
    void treeRebuilt();

    // Resolves text and, when it can be sampled, adds it to the watch list and the group.
    // A refusal is shown beside the entry line; returns whether the expression was added.
    bool addExpression(const QString &text);
    // The selected group row's entry: removed, moved up (-1) or down (+1), recoloured.
    void removeSelected();
    void moveSelected(int delta);
    void chooseColourOfSelected();
    // Ticks the group row of an entry.
    void setChecked(int index, bool checked);
    void setColour(int index, const QColor &colour);
    // Replaces the whole list (a workspace opened).
    void setEntries(const QVector<WatchEntry> &entries);

    // While sampling runs the list stays as the start found it.
    void setEditable(bool editable);

    const WatchList &watchList() const { return m_list; }
    ExpressionResolver &resolver() { return m_resolver; }
    QLineEdit *entryLine() const { return m_entry; }
    QLabel *reasonLabel() const { return m_reason; }
    // The group's row in the tree; null before the first symbol file.
    QStandardItem *groupItem() const;

    // The name of the group row.
    static QString groupName();

    // When set, asked for a colour instead of the colour dialog (tests); an invalid colour
    // keeps the entry's colour.
    std::function<QColor(const QColor &current)> colourDialogHook;

private:
    QStandardItemModel *model() const;
    int selectedEntry() const;
    void rebuildGroup();
    void select(int index);
    void onItemChanged(QStandardItem *item);

    QTreeView *m_tree;
    WatchList m_list;
    ExpressionResolver m_resolver;
    QLineEdit *m_entry;
    QLabel *m_reason;
    QPushButton *m_add;
    QPushButton *m_up;
    QPushButton *m_down;
    QPushButton *m_colour;
    QPushButton *m_remove;
    bool m_rebuilding = false;
};
