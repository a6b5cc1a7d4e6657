#pragma once

#include <QStandardItemModel>

// The variable tree's model: standard items, except that
//   - only the last column (the value) can be edited, in every row;
//   - a variable row's type, size and address cells show the roles of its name item
//     (VariableTreeBuilder::TypeRole, SizeRole, AddressRole) as text: the row has no items
//     of its own for them.
class SelectiveEditableModel : public QStandardItemModel
{
    Q_OBJECT

public:
    using QStandardItemModel::QStandardItemModel;
    ~SelectiveEditableModel() override;

    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
};
