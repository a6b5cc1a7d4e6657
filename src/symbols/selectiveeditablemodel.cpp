#include "selectiveeditablemodel.h"

SelectiveEditableModel::~SelectiveEditableModel() = default;

Qt::ItemFlags SelectiveEditableModel::flags(const QModelIndex &index) const
{
    Qt::ItemFlags f = QStandardItemModel::flags(index);
    if (!index.isValid())
        return f;
    if (index.column() == columnCount() - 1)
        return f | Qt::ItemIsEditable;
    return f & ~Qt::ItemIsEditable;
}
