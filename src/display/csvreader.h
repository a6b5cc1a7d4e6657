#pragma once

#include "sampling/capturestore.h"
#include "sampling/samplechannel.h"
#include "sampling/samplerecord.h"

#include <QString>
#include <QVector>

#include <functional>
#include <vector>

class ChannelTable;
class QIODevice;

// Reads a CSV data file (the form CsvWriter writes) into channels and a capture store of its
// own, so that the capture shown so far stays untouched until the whole file has been read;
// moveInto() then puts it in a channel table at once.
//
// The file is taken up to its first NUL byte and decoded as UTF-8; lines end at "\r\n".
// Line 1 names the channels: fields split at ",", each trimmed, split at "|": the expression
// and the type tag (a field without "|", or an unknown tag, gives TYPE_UINT32). Each further
// line with exactly one field more than there are channels is a record: its time stamp, then
// one value per channel (sampleFromText); a line with another field count is skipped.
// Fields are trimmed; a text that is not a number reads as 0.
class CsvReader
{
public:
    // Called now and then with the bytes read and the file's size; returning false cancels.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    enum class Status {
        Ok, // the file was read
        Empty, // the file has no text before its first NUL byte
        ReadFailed, // the device reported an error (errorString())
        Cancelled, // progress returned false
    };

    CsvReader() = default;
    CsvReader(const CsvReader &) = delete;
    CsvReader &operator=(const CsvReader &) = delete;

    // Reads device (open for reading) from its current position to its end.
    Status read(QIODevice *device, const Progress &progress = Progress());

    const QVector<SampleChannel> &channels() const { return m_channels; }
    const CaptureStore &store() const { return m_store; }
    // Data lines skipped for a wrong field count.
    qint64 skippedLines() const { return m_skipped; }
    QString errorString() const { return m_error; }

    // Replaces the channels and samples of table with those read; the reader is left with
    // the table's former samples, freed with the reader.
    void moveInto(ChannelTable &table);

private:
    void readHeader(const char *begin, const char *end);
    void readRecord(const char *begin, const char *end);
    void readLine(const char *begin, const char *end);

    QVector<SampleChannel> m_channels;
    CaptureStore m_store;
    bool m_haveHeader = false;
    qint64 m_skipped = 0;
    QString m_error;
    std::vector<int> m_offsets; // offset of each channel's bytes in a record body
    std::vector<unsigned char> m_body; // the record being read
    std::vector<const char *> m_fields; // starts of the fields of the line being read
};

// The value type of a CSV type tag: TYPE_UINT8 ... TYPE_DOUBLE for their exact names, TYPE_UINT32
// for anything else (other spellings, an empty or a missing tag).
ValueType csvTypeFromTag(const QString &tag);

// A sample of type read from text (surrounding white space ignored): the record's type is
// type and its value bytes hold the number, little-endian, as the type stores it:
//   unsigned types: a decimal number up to 4294967295, its low 8, 16 or 32 bits;
//   signed types: a decimal number in the signed 32-bit range, its low 8, 16 or 32 bits;
//   integer types also take "0x"/"0X" and up to 8 hexadecimal digits (the bit pattern), the
//   form the hexadecimal display writes;
//   TYPE_FLOAT: a floating-point number within the float range; TYPE_DOUBLE: a double.
// A text that is no such number (or out of range) gives 0; the time stamp is 0.
SampleRecord sampleFromText(const QString &text, qint32 type);

// The same for the bytes [begin, end), already trimmed, without building a string: stores
// the value bytes of type into value (8 bytes, zero-filled first).
void valueFromText(const char *begin, const char *end, qint32 type, unsigned char *value);

// An unsigned 32-bit decimal number in [begin, end) (an optional leading "+"), or 0.
quint32 unsignedFromText(const char *begin, const char *end);
