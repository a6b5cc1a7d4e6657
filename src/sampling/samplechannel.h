#pragma once

#include "valuetype.h"

#include <QColor>
#include <QString>

class QStandardItem;

// One watched variable. Its samples live in the channel table's capture store, in the column
// of the same index.
struct SampleChannel
{
    QStandardItem *valueItem = nullptr; // value-column item of the variable's tree row; not
                                        // owned; none for channels read from a CSV file
    QString name; // display text of the name column
    QString expression; // debugger expression (role 257 of the name item): graph and CSV name
    QString typeName; // type column text, unchanged
    qint32 size = 0; // byte size of the variable
    quint32 address = 0; // target address of the variable
    ValueType type = TYPE_UNKNOWN; // valueTypeFromTypeText of typeName
    QColor colour; // the graph's colour chosen by the user; invalid: the colour of its index
};
