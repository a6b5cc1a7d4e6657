/*
 * Gates editing of the tree's value cells and refreshes their text without disturbing one being
 * edited. The write pass looks up the edited item once, then skips it while filling the other
 * cells from the sample store.
 */
#include "valuecells.h"

#include "sampling/channeltable.h"

#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include <utility>

ValueCellDelegate::ValueCellDelegate(std::function<bool()> editable, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_editable(std::move(editable))
{
}

QWidget *ValueCellDelegate::createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                                         const QModelIndex &index) const
{
    // An empty callback sets no restriction; a null editor means the view opens none.
    if (m_editable && !m_editable())
        return nullptr;
    return QStyledItemDelegate::createEditor(parent, option, index);
}

QStandardItem *editedValueItem(const QTreeView *view)
{
    bool editing = false;
    for (const QLineEdit *editor : view->findChildren<QLineEdit *>()) {
        // Hidden line edits left under the view do not count as editing.
        if (editor->isVisible()) {
            editing = true;
            break;
        }
    }
    if (!editing)
        return nullptr;
    const auto *model = qobject_cast<const QStandardItemModel *>(view->model());
    return model ? model->itemFromIndex(view->currentIndex()) : nullptr;
}

void writeValueCells(const QTreeView *view, const ChannelTable &table, qint64 count,
                     const std::function<QString(const SampleRecord &)> &text)
{
    const QStandardItem *edited = editedValueItem(view);
    for (int i = 0; i < table.channels.size(); ++i) {
        QStandardItem *item = table.channels.at(i).valueItem;
        if (!item || item == edited)
            continue;
        // A channel may hold fewer samples than count: with count 100 and 98 held, index 97 is
        // read. With none, the cell keeps its old text.
        const qint64 channelCount = qMin(count, table.sampleCount(i));
        if (channelCount < 1)
            continue;
        item->setData(text(table.store.sample(i, channelCount - 1)), Qt::DisplayRole);
    }
}
