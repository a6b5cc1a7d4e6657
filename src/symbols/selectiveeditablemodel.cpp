/*
 * Restricts editing to the last column and derives the type, size and address texts from roles
 * stored on the row's name item. Both overrides start from or fall back on QStandardItemModel, so
 * rows without those roles show their own items.
 */
#include "selectiveeditablemodel.h"

#include "variabletreebuilder.h"

SelectiveEditableModel::~SelectiveEditableModel() = default;

Qt::ItemFlags SelectiveEditableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QStandardItemModel::flags(index);
    // An invalid index has column -1, which would match columnCount() - 1 in a model without
    // columns.
    if (!index.isValid())
        return f;
    if (index.column() == columnCount() - 1)
        return f | Qt::ItemIsEditable;
    // Standard items are editable by default, so the flag has to be taken away.
    return f & ~Qt::ItemIsEditable;
}

QVariant SelectiveEditableModel::data(const QModelIndex &index, int role) const
{
    using Tree = VariableTreeBuilder;
    const int column = index.column();
    // The range test relies on the type, size and address columns lying side by side; other roles,
    // such as colours, come from the cell itself.
    if ((role != Qt::DisplayRole && role != Qt::EditRole) || column < Tree::TypeColumn ||
        column > Tree::AddressColumn)
        return QStandardItemModel::data(index, role);
    const QModelIndex name = index.siblingAtColumn(Tree::NameColumn);
    switch (column) {
    case Tree::TypeColumn: {
        const QVariant type = QStandardItemModel::data(name, Tree::TypeRole);
        return type.isValid() ? type : QStandardItemModel::data(index, role);
    }
    case Tree::SizeColumn: {
        const QVariant size = QStandardItemModel::data(name, Tree::SizeRole);
        return size.isValid() ? QVariant(QString::number(size.toInt()))
                              : QStandardItemModel::data(index, role);
    }
    default: {
        const QVariant address = QStandardItemModel::data(name, Tree::AddressRole);
        return address.isValid() ? QVariant(Tree::addressText(address.toUInt()))
                                 : QStandardItemModel::data(index, role);
    }
    }
}
