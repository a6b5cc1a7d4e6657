/*
 * Keeps a list of typed expressions and mirrors it as one group of rows in a tree that other code
 * fills too. m_list holds the data; after a change to it rebuildGroup drops the group and builds
 * it anew in list order, so a row's number in the group is its index in m_list. Text passes
 * through the resolver into m_list, while a box ticked in the tree comes back through
 * onItemChanged. Rebuilding replaces the rows, so methods that must keep a selection call select
 * afterwards.
 */
#include "watchpanel.h"

#include "symbols/variabletreebuilder.h"

#include <QColorDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

using Tree = VariableTreeBuilder;

// Marks the group's row among the top-level rows.
constexpr int GroupRole = Qt::UserRole + 20;

QIcon swatch(const QColor &colour)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(colour);
    return QIcon(pixmap);
}

} // namespace

WatchPanel::WatchPanel(QTreeView *tree, QWidget *parent)
    : QWidget(parent)
    , m_tree(tree)
    , m_entry(new QLineEdit(this))
    , m_reason(new QLabel(this))
    , m_add(new QPushButton(QStringLiteral("添加监视"), this))
    , m_up(new QPushButton(QStringLiteral("上移"), this))
    , m_down(new QPushButton(QStringLiteral("下移"), this))
    , m_colour(new QPushButton(QStringLiteral("颜色..."), this))
    , m_remove(new QPushButton(QStringLiteral("移除"), this))
{
    m_entry->setPlaceholderText(
        QStringLiteral("输入表达式，如 adcRaw[3]、motor.pid.kp、*(uint32_t *)0x40011000"));
    m_entry->setClearButtonEnabled(true);
    m_reason->setWordWrap(true);
    m_reason->setStyleSheet(QStringLiteral("color: #b00000;"));
    m_reason->hide();

    auto *entryRow = new QHBoxLayout;
    entryRow->setContentsMargins(0, 0, 0, 0);
    entryRow->addWidget(m_entry, 1);
    entryRow->addWidget(m_add);
    auto *buttonRow = new QHBoxLayout;
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->addStretch(1);
    for (QPushButton *button : {m_up, m_down, m_colour, m_remove})
        buttonRow->addWidget(button);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    layout->setSpacing(2);
    layout->addLayout(entryRow);
    layout->addWidget(m_reason);
    layout->addLayout(buttonRow);

    connect(m_add, &QPushButton::clicked, this, [this] { addExpression(m_entry->text()); });
    connect(m_entry, &QLineEdit::returnPressed, this, [this] { addExpression(m_entry->text()); });
    connect(m_up, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { moveSelected(+1); });
    connect(m_colour, &QPushButton::clicked, this, &WatchPanel::chooseColourOfSelected);
    connect(m_remove, &QPushButton::clicked, this, &WatchPanel::removeSelected);
    // The tree must have its model before the panel is built: the connection is made only here,
    // and without it ticks in the tree do not reach m_list.
    if (QStandardItemModel *m = model())
        connect(m, &QStandardItemModel::itemChanged, this, &WatchPanel::onItemChanged);
}

QString WatchPanel::groupName()
{
    return QStringLiteral("监视表达式");
}

QStandardItemModel *WatchPanel::model() const
{
    return qobject_cast<QStandardItemModel *>(m_tree->model());
}

// Finds the group by its role, not by its text, so a variable of the same name is not mistaken for
// it. The search runs from the bottom because rebuildGroup appends the group as the last row.
QStandardItem *WatchPanel::groupItem() const
{
    QStandardItemModel *m = model();
    if (!m)
        return nullptr;
    for (int row = m->rowCount() - 1; row >= 0; --row) {
        QStandardItem *item = m->item(row);
        if (item && item->data(GroupRole).toBool())
            return item;
    }
    return nullptr;
}

void WatchPanel::setSymbolFile(const QString &path)
{
    // Compared as absolute paths, so the same file given by a relative path keeps its entries.
    const bool sameFile = m_resolver.symbolFile() == QFileInfo(path).absoluteFilePath();
    if (!sameFile)
        m_list.clear();
    // Started, not waited for: the first expression waits until the debugger has read the file.
    if (!m_resolver.start(path)) {
        m_reason->setText(QStringLiteral("无法启动表达式求值：%1").arg(m_resolver.error()));
        m_reason->show();
    } else {
        m_reason->hide();
    }
    // Done even when the resolver did not start, so the tree shows the list as it now stands,
    // emptied or kept.
    rebuildGroup();
}

void WatchPanel::treeRebuilt()
{
    rebuildGroup();
}

// Both refusals leave the typed text in the entry line, so it can be corrected; only success
// clears it.
bool WatchPanel::addExpression(const QString &text)
{
    const ExpressionResolution r = m_resolver.resolve(text);
    if (!r.ok()) {
        m_reason->setText(QStringLiteral("无法监视 %1：%2").arg(r.expression, r.reason));
        m_reason->show();
        return false;
    }
    if (!m_list.add(WatchEntry::fromResolution(r))) {
        m_reason->setText(QStringLiteral("%1 已在监视列表中").arg(r.expression));
        m_reason->show();
        return false;
    }
    m_reason->hide();
    m_entry->clear();
    // The row has to exist before it can be selected. The new entry is the last one in the list.
    rebuildGroup();
    select(m_list.size() - 1);
    return true;
}

// Gives the index in m_list of the current row, or -1 when the current row is not a direct child
// of the group. The column does not matter, since only the parent and the row are looked at.
int WatchPanel::selectedEntry() const
{
    const QModelIndex current = m_tree->currentIndex();
    QStandardItem *group = groupItem();
    if (!current.isValid() || !group || current.parent() != group->index())
        return -1;
    return current.row();
}

// An index out of range, or a group that is not there, is ignored, so callers may pass -1 for an
// empty list.
void WatchPanel::select(int index)
{
    QStandardItem *group = groupItem();
    if (!group || index < 0 || index >= group->rowCount())
        return;
    m_tree->expand(group->index());
    m_tree->setCurrentIndex(group->child(index)->index());
}

void WatchPanel::removeSelected()
{
    const int index = selectedEntry();
    if (index < 0)
        return;
    m_list.remove(index);
    rebuildGroup();
    // The entry that moved up into the gap is selected, or the new last one: removing index 2 of
    // three selects 1. Removing the only entry gives -1, which select ignores.
    select(qMin(index, m_list.size() - 1));
}

void WatchPanel::moveSelected(int delta)
{
    // The list is changed first and decides whether the move is possible; if it refuses, tree and
    // selection stay untouched.
    const int index = selectedEntry();
    if (index < 0 || !m_list.move(index, index + delta))
        return;
    rebuildGroup();
    select(index + delta);
}

void WatchPanel::chooseColourOfSelected()
{
    const int index = selectedEntry();
    if (index < 0)
        return;
    // An entry may have no colour yet. The hook gets that invalid colour as it is, while the
    // dialog starts from red instead.
    const QColor current = m_list.at(index).colour;
    const QColor chosen = colourDialogHook
        ? colourDialogHook(current)
        : QColorDialog::getColor(current.isValid() ? current : QColor(Qt::red), this,
                                 QStringLiteral("曲线颜色"));
    // QColorDialog returns an invalid colour when it is cancelled.
    if (!chosen.isValid())
        return;
    setColour(index, chosen);
    select(index);
}

void WatchPanel::setChecked(int index, bool checked)
{
    m_list.setChecked(index, checked);
    rebuildGroup();
}

void WatchPanel::setColour(int index, const QColor &colour)
{
    m_list.setColour(index, colour);
    rebuildGroup();
}

void WatchPanel::setEntries(const QVector<WatchEntry> &entries)
{
    m_list.clear();
    // An entry that add refuses is left out without a message; the group is built once, after the
    // last entry.
    for (const WatchEntry &entry : entries)
        m_list.add(entry);
    rebuildGroup();
}

void WatchPanel::setEditable(bool editable)
{
    // The list type is spelled out because the pointers have different classes, from which no
    // common type would be deduced.
    for (QWidget *w :
         std::initializer_list<QWidget *> {m_entry, m_add, m_up, m_down, m_colour, m_remove})
        w->setEnabled(editable);
}

// Replaces the whole group from m_list. Pointers and indexes to its old items are invalid
// afterwards, so they must be fetched again through groupItem.
void WatchPanel::rebuildGroup()
{
    QStandardItemModel *m = model();
    if (!m)
        return;
    // While this is set, onItemChanged ignores what the model reports, so rows under construction
    // cannot write back into m_list. The early return for a missing model stands before it, so the
    // flag cannot stay set.
    m_rebuilding = true;
    const bool wasExpanded = groupItem() && m_tree->isExpanded(groupItem()->index());
    if (QStandardItem *old = groupItem())
        m->removeRow(old->row());
    // An empty list has no group row at all, so groupItem returns null until something is added.
    if (!m_list.entries().isEmpty()) {
        auto *group = new QStandardItem(groupName());
        group->setData(true, GroupRole);
        for (const WatchEntry &entry : m_list.entries()) {
            auto *name = new QStandardItem(entry.expression);
            name->setCheckable(true);
            name->setCheckState(entry.checked ? Qt::Checked : Qt::Unchecked);
            // These roles carry the expression and sample type in the form the tree's own rows
            // use; the visible text is only for the reader.
            name->setData(entry.expression, Tree::ExpressionRole);
            name->setData(int(entry.type), Tree::SampleTypeRole);
            if (entry.colour.isValid()) {
                name->setData(entry.colour, Tree::ColourRole);
                name->setIcon(swatch(entry.colour));
            }
            name->setToolTip(entry.expression);
            group->appendRow({name, new QStandardItem(entry.typeName),
                              new QStandardItem(QString::number(entry.size)),
                              new QStandardItem(Tree::addressText(entry.address)),
                              new QStandardItem});
        }
        // The children hang below the first item; the empty items fill the top-level row up to the
        // tree's column count.
        QList<QStandardItem *> row {group};
        for (int c = 1; c < Tree::ColumnCount; ++c)
            row << new QStandardItem;
        m->appendRow(row);
        // Spanning needs the row number, which the group has only once it is in the model.
        m_tree->setFirstColumnSpanned(group->row(), QModelIndex(), true);
        if (wasExpanded || m_list.size() > 0)
            m_tree->expand(group->index());
    }
    m_rebuilding = false;
}

// Takes a tick made in the tree over into the list. Only column 0 of the group's direct children
// has a check box, and only there does the row number stand for a list index; changes to other
// rows of the shared model are passed over.
void WatchPanel::onItemChanged(QStandardItem *item)
{
    QStandardItem *group = groupItem();
    if (m_rebuilding || !group || !item || item->parent() != group || item->column() != 0)
        return;
    m_list.setChecked(item->row(), item->checkState() == Qt::Checked);
}
