#include "checkedchannels.h"

#include "symbols/variabletreebuilder.h"

#include <QStandardItem>
#include <QStandardItemModel>

namespace {

using Tree = VariableTreeBuilder;

QString cellText(QStandardItemModel *model, int row, int column, const QModelIndex &parent)
{
    return model->index(row, column, parent).data(Qt::DisplayRole).toString();
}

} // namespace

qint32 sizeFromText(const QString &text)
{
    bool ok = false;
    const qint32 size = text.trimmed().toInt(&ok, 10);
    return ok && size >= 0 ? size : 0;
}

quint32 addressFromText(const QString &text)
{
    QString digits = text.trimmed();
    if (digits.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        digits = digits.mid(2);
    // A sign would be accepted by toUInt; an address has none.
    if (digits.isEmpty() || digits.startsWith(QLatin1Char('-')) ||
        digits.startsWith(QLatin1Char('+')))
        return 0;
    bool ok = false;
    const quint32 address = digits.toUInt(&ok, 16);
    return ok ? address : 0;
}

void collectCheckedChannels(QStandardItemModel *model, const QModelIndex &parent,
                            QVector<SampleChannel> &table)
{
    if (!model)
        return;
    const int rows = model->rowCount(parent);
    QStandardItem *parentItem =
        parent.isValid() ? model->itemFromIndex(parent) : model->invisibleRootItem();
    for (int row = 0; row < rows; ++row) {
        const QModelIndex nameIndex = model->index(row, Tree::NameColumn, parent);
        QStandardItem *nameItem = model->itemFromIndex(nameIndex);
        const bool ticked = nameItem && nameItem->data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // A ticked row's value cell gets its item now if it had none; any other row's is
        // only cleared where it has one.
        QStandardItem *valueItem = ticked
            ? model->itemFromIndex(model->index(row, Tree::ValueColumn, parent))
            : (parentItem ? parentItem->child(row, Tree::ValueColumn) : nullptr);
        if (ticked) {
            SampleChannel channel;
            channel.expression = nameItem->data(Tree::ExpressionRole).toString();
            channel.name = nameItem->text();
            channel.typeName = cellText(model, row, Tree::TypeColumn, parent);
            channel.size = sizeFromText(cellText(model, row, Tree::SizeColumn, parent));
            channel.address = addressFromText(cellText(model, row, Tree::AddressColumn, parent));
            channel.valueItem = valueItem;
            // The tree knows what the row is sampled as (an enumeration, a pointer, a
            // typedef); a row built without that falls back to its type text.
            const QVariant sampleType = nameItem->data(Tree::SampleTypeRole);
            channel.type = sampleType.isValid() ? static_cast<ValueType>(sampleType.toInt())
                                                : valueTypeFromTypeText(channel.typeName);
            channel.colour = nameItem->data(Tree::ColourRole).value<QColor>();
            if (valueItem)
                valueItem->setData(table.size(), Tree::ChannelRole);
            table.append(std::move(channel));
        } else if (valueItem) {
            valueItem->setData(QVariant(), Tree::ChannelRole);
        }
        if (model->hasChildren(nameIndex))
            collectCheckedChannels(model, nameIndex, table);
    }
}
