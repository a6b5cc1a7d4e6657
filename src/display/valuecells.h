#pragma once

#include <QString>
#include <QStyledItemDelegate>
#include <QtGlobal>

#include <functional>

class ChannelTable;
class QStandardItem;
class QTreeView;
struct SampleRecord;

// The tree's item delegate: an editor opens only while editable() says that a write can
// happen (the probe is open); otherwise the cell cannot be edited at all.
class ValueCellDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    ValueCellDelegate(std::function<bool()> editable, QObject *parent);

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override;

private:
    std::function<bool()> m_editable;
};

// The value item the user is editing in view: the item at the view's current index while a
// cell editor is open below the view; none otherwise.
QStandardItem *editedValueItem(const QTreeView *view);

// Writes the newest value of every channel of table that has a value item into that item's
// display text, as text() forms it: the sample count - 1 of the channel (count is the sample
// count of channel 0 the caller used). The cell the user is editing is left alone.
void writeValueCells(const QTreeView *view, const ChannelTable &table, qint64 count,
                     const std::function<QString(const SampleRecord &)> &text);
