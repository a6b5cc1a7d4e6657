#include "channeltable.h"

ChannelTable &channelTable()
{
    static ChannelTable table;
    return table;
}

int ChannelTable::sampleCount(int index)
{
    if (index < 0 || index >= channels.size())
        return 0;
    QMutexLocker lock(&channelMutex);
    return channels.at(index).samples.size();
}

QVector<SampleRecord> ChannelTable::copySamples(int index, int first, int count)
{
    if (index < 0 || index >= channels.size())
        return {};
    QMutexLocker lock(&channelMutex);
    const QVector<SampleRecord> &samples = channels.at(index).samples;
    const int begin = qBound(0, first, samples.size());
    const int end = count < 0 ? samples.size()
                              : int(qBound<qint64>(begin, qint64(begin) + count, samples.size()));
    return QVector<SampleRecord>(samples.constBegin() + begin, samples.constBegin() + end);
}
