#pragma once

#include "samplerecord.h"
#include "valuetype.h"

#include <QString>
#include <QVector>

class QStandardItem;

// One watched variable and the samples taken of it.
struct SampleChannel
{
    // Room reserved in samples when a channel is built: 100 s at 1000 samples per second.
    static constexpr int ReservedSamples = 100000;

    QStandardItem *valueItem = nullptr; // value-column item of the variable's tree row; not
                                        // owned; none for channels read from a CSV file
    QString name; // display text of the name column
    QString expression; // debugger expression (role 257 of the name item): graph and CSV name
    QString typeName; // type column text, unchanged
    qint32 size = 0; // byte size of the variable
    quint32 address = 0; // target address of the variable
    ValueType type = TYPE_UNKNOWN; // valueTypeFromTypeText of typeName
    QVector<SampleRecord> samples; // in arrival order; guarded by ChannelTable::channelMutex
};
