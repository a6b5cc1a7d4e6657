#pragma once

#include <QStandardItemModel>

// The variable tree's model: standard items, except that only the last column (the value)
// can be edited, in every row.
class SelectiveEditableModel : public QStandardItemModel
{
    Q_OBJECT

public:
    using QStandardItemModel::QStandardItemModel;
    ~SelectiveEditableModel() override;

    Qt::ItemFlags flags(const QModelIndex &index) const override;
};
