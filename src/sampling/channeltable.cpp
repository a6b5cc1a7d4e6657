/*
 * Owns the process's one channel table and lays out the store for a new capture from the channels
 * that fit the record size.
 */
#include "channeltable.h"

ChannelTable &channelTable()
{
    static ChannelTable table;
    return table;
}

int ChannelTable::beginCapture()
{
    const int recordBytes = qMax<qint32>(4, recordSize.load());
    QVector<ValueType> types;
    QVector<int> sizes;
    int used = 4;
    for (const SampleChannel &channel : channels) {
        // The first channel that does not fit ends the layout, even if a smaller one follows: with
        // 10-byte records and two 4-byte channels, 8 bytes fit and 12 do not.
        if (used + channel.size > recordBytes)
            break;
        used += channel.size;
        types << channel.type;
        sizes << channel.size;
    }
    std::unique_lock<std::shared_mutex> lock(layoutMutex);
    store.reset(types, sizes);
    return types.size();
}

qint64 ChannelTable::sampleCount(int index) const
{
    if (index < 0 || index >= store.channelCount())
        return 0;
    return store.recordCount();
}

QVector<SampleRecord> ChannelTable::copySamples(int index, qint64 first, qint64 count) const
{
    return store.copySamples(index, first, count);
}

void ChannelTable::clearValueItems()
{
    for (SampleChannel &channel : channels)
        channel.valueItem = nullptr;
}
