#include "hssrecordreader.h"

#include "channeltable.h"

#include <QMutexLocker>
#include <QtEndian>

#include <algorithm>
#include <cstring>

HssRecordReader::HssRecordReader(ChannelTable &table)
    : m_table(table)
    , m_recordSize(qMax<qint32>(4, table.recordSize.load()))
{
    // The registered channels are the leading ones whose sizes make up the record.
    int used = 4;
    for (const SampleChannel &channel : table.channels) {
        if (used + channel.size > m_recordSize)
            break;
        used += channel.size;
        ++m_channelCount;
    }
    // A record larger than the usual buffer still fits whole.
    m_buffer.resize(std::max(BufferSize, m_recordSize));
}

int HssRecordReader::requestSize() const
{
    const int capacity = static_cast<int>(m_buffer.size());
    return capacity - capacity % m_recordSize - m_pending;
}

int HssRecordReader::readOnce(JLINK_HSS_Read_Fn read)
{
    const int request = requestSize();
    const int n = read(m_buffer.data() + m_pending, static_cast<uint32_t>(request));
    if (n <= 0)
        return n;
    const int available = m_pending + std::min(n, request);
    const int used = decode(m_buffer.data(), available);
    m_pending = available - used;
    if (m_pending > 0)
        std::memmove(m_buffer.data(), m_buffer.data() + used, static_cast<size_t>(m_pending));
    return n;
}

int HssRecordReader::decode(const unsigned char *data, int byteCount)
{
    int offset = 0;
    while (byteCount - offset >= m_recordSize) {
        const unsigned char *record = data + offset;
        const quint32 timestamp = qFromLittleEndian<quint32>(record);
        int at = 4;
        for (int i = 0; i < m_channelCount; ++i) {
            SampleChannel &channel = m_table.channels[i];
            SampleRecord sample;
            sample.timestamp = timestamp;
            sample.type = channel.type;
            if (channel.type >= TYPE_UINT8 && channel.type <= TYPE_DOUBLE) {
                const int count = std::min<int>(channel.size, sizeof sample.value);
                std::memcpy(sample.value, record + at, static_cast<size_t>(count));
            }
            {
                QMutexLocker lock(&m_table.channelMutex);
                channel.samples.append(sample);
            }
            at += channel.size;
        }
        offset += m_recordSize;
        ++m_records;
    }
    return offset;
}
