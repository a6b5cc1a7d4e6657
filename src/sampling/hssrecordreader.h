#pragma once

#include "probeapi.h"
#include "stampclock.h"
#include "timestampgapcounter.h"

#include <QtGlobal>

#include <vector>

class ChannelTable;

// Pulls the probe's high-speed-sampling stream and splits it into samples. The stream is a
// sequence of records of the table's recordSize bytes: a 4-byte little-endian time stamp (in
// the table's stampUnitUs), then the bytes of every registered channel in table order,
// unpadded. Each whole record is appended to the table's capture store at once, with its
// stamp turned into a 64-bit time in microseconds, so readers see it whole. A read that ends
// inside a record keeps that part and completes it with the next read, so a probe that
// delivers odd byte counts loses nothing and shifts nothing.
//
// Built when sampling has started (recordSize and the channel list are fixed by then): its
// construction begins a new, empty capture in the table. Used by the sampling thread only.
class HssRecordReader
{
public:
    // Read buffer size: the largest whole number of records that fits is asked for.
    static constexpr int BufferSize = 16384;

    explicit HssRecordReader(ChannelTable &table);

    // Bytes the next read asks for: the largest whole number of records that fits the
    // buffer, less the kept part of an unfinished record.
    int requestSize() const;

    // One read from the probe, then decoding of every whole record now in the buffer.
    // Returns the read's result: bytes delivered (0 included), or the negative error.
    int readOnce(JLINK_HSS_Read_Fn read);

    // Decodes the whole records at the start of data and returns the bytes they take.
    int decode(const unsigned char *data, int byteCount);

    qint64 recordCount() const { return m_records; } // records decoded so far
    int pendingBytes() const { return m_pending; } // bytes of an unfinished record
    int registeredChannels() const { return m_channelCount; }
    int recordSize() const { return m_recordSize; }
    // Gaps in the decoded records' time stamps (records lost between probe and program).
    const TimestampGapCounter &gaps() const { return m_gaps; }

private:
    ChannelTable &m_table;
    int m_recordSize = 4;
    int m_channelCount = 0;
    std::vector<unsigned char> m_buffer;
    int m_pending = 0;
    qint64 m_records = 0;
    StampClock m_clock; // the link's stamps to times
    TimestampGapCounter m_gaps; // one record per table.periodUs
};
