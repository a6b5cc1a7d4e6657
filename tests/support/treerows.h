#pragma once

#include "symbols/variabletreebuilder.h"

#include <QStandardItem>

// The name item of the first row below parent (depth first) whose debugger expression is
// expression; null when there is none.
inline QStandardItem *findRowByExpression(QStandardItem *parent, const QString &expression)
{
    for (int r = 0; r < parent->rowCount(); ++r) {
        QStandardItem *item = parent->child(r, 0);
        if (item->data(VariableTreeBuilder::ExpressionRole).toString() == expression)
            return item;
        if (QStandardItem *found = findRowByExpression(item, expression))
            return found;
    }
    return nullptr;
}
