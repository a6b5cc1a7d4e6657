#pragma once

#include "samplechannel.h"

#include <QModelIndex>
#include <QString>
#include <QVector>

class QStandardItemModel;

// Walks the rows below parent depth-first in row order (parents before their children) and
// appends a channel for every row whose name item is fully checked, built from the row's five
// columns (name, type, size, address, value). The value item of each such row gets the new
// channel's index in table under Qt::UserRole; the channel's value type is the one the tree
// stored on the row (VariableTreeBuilder::SampleTypeRole), else the type text's; the value item of
// every other row gets an invalid variant there, so that an edited value cell can be traced back to
// its channel.
void collectCheckedChannels(QStandardItemModel *model, const QModelIndex &parent,
                            QVector<SampleChannel> &table);

// The size column's text as a decimal byte count; 0 for a text that is not a non-negative
// 32-bit number.
qint32 sizeFromText(const QString &text);

// The address column's text (hexadecimal, an optional "0x" prefix allowed) as an unsigned
// 32-bit address; 0 for a text that is not such a number. Addresses of 0x80000000 and above
// (peripherals, system space) are kept as they are.
quint32 addressFromText(const QString &text);
