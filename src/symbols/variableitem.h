#pragma once

#include "variableinfo.h"

#include <QStandardItem>

// The name item of a variable row. Its expression, type, size, address and sample type
// (VariableTreeBuilder's roles) are kept as members rather than as item data: a tree of
// hundreds of thousands of rows would otherwise set five roles on each, one by one. They read
// and write like any other role.
class VariableItem : public QStandardItem
{
public:
    // The row of var (its name, check box and roles; no children).
    explicit VariableItem(const VariableInfo &var);

    QVariant data(int role = Qt::UserRole + 1) const override;
    void setData(const QVariant &value, int role = Qt::UserRole + 1) override;

private:
    QString m_expression;
    QString m_typeName;
    int m_size = 0;
    quint32 m_address = 0;
    // The sample type of a watchable row; -1 for none.
    int m_sampleType = -1;
};
