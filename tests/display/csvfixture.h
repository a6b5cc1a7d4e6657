#pragma once

#include "display/valueformat.h"
#include "sampling/channeltable.h"

#include <QStringList>
#include <QtEndian>

#include <vector>

// Fills table with channels named and typed as given and one record per row: rows[r] holds
// the time stamp and then the value bits of every channel (little-endian, as the probe sends).
inline void fillTable(ChannelTable &table, const QStringList &expressions,
                      const QVector<ValueType> &types, const QVector<QVector<quint64>> &rows)
{
    table.channels.clear();
    int recordBytes = 4;
    for (int i = 0; i < expressions.size(); ++i) {
        SampleChannel channel;
        channel.expression = expressions.at(i);
        channel.type = types.at(i);
        channel.size = valueTypeByteCount(types.at(i));
        recordBytes += channel.size;
        table.channels << channel;
    }
    table.recordSize = recordBytes;
    table.beginCapture();
    std::vector<unsigned char> body(size_t(recordBytes) + 8);
    for (const QVector<quint64> &row : rows) {
        int offset = 0;
        for (int i = 0; i < types.size(); ++i) {
            unsigned char bytes[8];
            qToLittleEndian<quint64>(row.at(i + 1), bytes);
            std::copy(bytes, bytes + table.channels.at(i).size, body.begin() + offset);
            offset += table.channels.at(i).size;
        }
        table.store.appendRecord(qint64(row.at(0)) * 1000, body.data()); // milliseconds
    }
}

// The channels of a capture as "expression|tag" texts.
inline QStringList channelTexts(const QVector<SampleChannel> &channels)
{
    QStringList texts;
    for (const SampleChannel &channel : channels)
        texts << channel.expression + '|' + valueTypeName(channel.type);
    return texts;
}

// The records of a store as "milliseconds,value,..." lines, values in decimal display.
inline QStringList recordTexts(const CaptureStore &store)
{
    QStringList texts;
    for (qint64 r = 0; r < store.recordCount(); ++r) {
        QString line = QString::number(store.timeUs(r) / 1000);
        for (int c = 0; c < store.channelCount(); ++c)
            line += ',' + sampleText(store.sample(c, r), false);
        texts << line;
    }
    return texts;
}
