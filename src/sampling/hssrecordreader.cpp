#include "hssrecordreader.h"

#include "channeltable.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

HssRecordReader::HssRecordReader(ChannelTable &table)
    : m_table(table)
    , m_recordSize(qMax<qint32>(4, table.recordSize.load()))
    , m_channelCount(table.beginCapture())
    , m_clock(table.stampUnitUs.load())
    , m_gaps(table.periodUs.load(), m_clock.unitUs())
{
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
    // A probe that claims more than was asked for is not believed past the buffer.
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
        const qint64 time = m_clock.timeUs(qFromLittleEndian<quint32>(record));
        offset += m_recordSize;
        // At the memory budget the store takes no more: the capture ends with the records
        // it holds, and the rest are not counted.
        if (!m_table.store.appendRecord(time, record + 4))
            continue;
        m_gaps.add(time);
        ++m_records;
    }
    return offset;
}
