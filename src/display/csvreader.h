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
class QTextCodec;

// Reads a CSV data file (the form CsvWriter writes, and what spreadsheets make of it) into
// channels and a capture store of its own, so that the capture shown so far stays untouched
// until the whole file has been read; moveInto() then puts it in a channel table at once.
//
// The file is taken up to its first NUL byte. Lines end at "\n" or "\r\n", the last one also
// at the end of the file; empty lines are passed over. Fields are split at "," as in RFC 4180:
// a field may be enclosed in double quotes, inside which "," is text and "" is a quote (a line
// break inside quotes is not read: the line ends there).
// Line 1 names the channels. It is UTF-8 (a leading byte-order mark is dropped) unless its bytes
// are not valid UTF-8; then it and the lines after it are decoded with the locale's code page,
// as older versions wrote it. Each field, trimmed, is split at its last "|" into the expression
// and the type tag (a field without "|", or an unknown tag, gives TYPE_UINT32).
// A first header field "|us" (CsvWriter::MicrosecondsField) says that the time column counts
// microseconds; without it the time column is milliseconds, as every older file has it.
// Each further line with exactly one field more than there are channels is a record: its time
// stamp, then one value per channel (valueFromText); a line with another field count, or with
// a quote not closed, is skipped. Fields are trimmed; a value that does not convert reads as 0.
// Skipped lines and values that did not convert are counted.
//
// The work is bounded whatever the file: a header of more than MaxColumns fields and a line
// longer than MaxLineBytes end the read, and a channel's samples take memory as they arrive.
class CsvReader
{
public:
    // Called now and then with the bytes read and the file's size; returning false cancels.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    static constexpr int MaxColumns = 10000;
    static constexpr qint64 MaxLineBytes = qint64(64) << 20;

    enum class Status {
        Ok, // the file was read
        Empty, // the file has no text before its first NUL byte
        ReadFailed, // the device reported an error (errorString())
        Cancelled, // progress returned false
        BadHeader, // line 1 names no channels (headerFault(), failedColumn())
        TooManyColumns, // line 1 has more than MaxColumns fields
        LineTooLong, // line failedLine() is longer than MaxLineBytes
        NoRecords, // there are data lines, but every one was skipped
    };

    // Why line 1 names no channels.
    enum class HeaderFault {
        None,
        EmptyLine, // the file starts with an empty line
        EmptyName, // field failedColumn() has no expression
        OpenQuote, // field failedColumn() has a quote not closed, or text after its closing quote
        Utf16, // the file starts with a UTF-16 byte-order mark
    };

    CsvReader() = default;
    CsvReader(const CsvReader &) = delete;
    CsvReader &operator=(const CsvReader &) = delete;

    // Reads device (open for reading) from its current position to its end.
    Status read(QIODevice *device, const Progress &progress = Progress());

    const QVector<SampleChannel> &channels() const { return m_channels; }
    const CaptureStore &store() const { return m_store; }

    // Data lines skipped (wrong field count, quote not closed), and the first one's number
    // (the header is line 1; 0 when none was skipped).
    qint64 skippedLines() const { return m_skipped; }
    qint64 firstSkippedLine() const { return m_firstSkippedLine; }
    // Values (time stamps included) that were no number of their type and read as 0, and where
    // the first one was: its line and its field (1 for the time stamp).
    qint64 unconvertedValues() const { return m_unconverted; }
    qint64 firstUnconvertedLine() const { return m_firstUnconvertedLine; }
    int firstUnconvertedColumn() const { return m_firstUnconvertedColumn; }

    HeaderFault headerFault() const { return m_headerFault; }
    // The line and the field (counted from 1) a refusal concerns.
    qint64 failedLine() const { return m_failedLine; }
    int failedColumn() const { return m_failedColumn; }
    // True when line 1 was not UTF-8 and the file was decoded with the locale's code page.
    bool readAsLocalCodePage() const { return m_localCodePage; }
    // The device's reason for ReadFailed.
    QString errorString() const { return m_error; }

    // Replaces the channels and samples of table with those read; the reader is left with
    // the table's former samples, freed with the reader.
    void moveInto(ChannelTable &table);

private:
    Status readLine(const char *begin, const char *end);
    Status readHeader(const char *begin, const char *end);
    void readRecord(const char *begin, const char *end);
    // A line with quotes or bytes beyond ASCII, field by field as text.
    void readRecordAsText(const char *begin, const char *end);
    void skipLine();
    // Converts field column (0: the time stamp) of the current record into m_body.
    void takeField(int column, const char *begin, const char *end);
    Status headerFailed(HeaderFault fault, int column);

    QVector<SampleChannel> m_channels;
    CaptureStore m_store;
    bool m_haveHeader = false;
    QTextCodec *m_codec = nullptr; // the file's text encoding, from line 1
    bool m_localCodePage = false;
    qint64 m_line = 0; // number of the line being read
    qint64 m_dataLines = 0;
    qint64 m_skipped = 0;
    qint64 m_firstSkippedLine = 0;
    qint64 m_unconverted = 0;
    qint64 m_firstUnconvertedLine = 0;
    int m_firstUnconvertedColumn = 0;
    HeaderFault m_headerFault = HeaderFault::None;
    qint64 m_failedLine = 0;
    int m_failedColumn = 0;
    QString m_error;
    qint64 m_timeUnitUs = 1000; // of the file's time column: milliseconds unless it says "|us"
    qint64 m_timeUs = 0; // of the record being read
    std::vector<int> m_offsets; // offset of each channel's bytes in a record body
    std::vector<unsigned char> m_body; // the record being read
    std::vector<const char *> m_fields; // starts of the fields of the line being read
};

// The value type of a CSV type tag: TYPE_UINT8 ... TYPE_UINT64 for their exact names, TYPE_UINT32
// for anything else (other spellings, an empty or a missing tag).
ValueType csvTypeFromTag(const QString &tag);

// A sample of type read from text (surrounding white space ignored): the record's type is
// type and its value bytes hold the number, little-endian, as the type stores it:
//   unsigned types: a decimal number up to 4294967295, its low 8, 16 or 32 bits;
//   signed types: a decimal number in the signed 32-bit range, its low 8, 16 or 32 bits;
//   integer types also take "0x"/"0X" and up to 8 hexadecimal digits (the bit pattern), the
//   form the hexadecimal display writes;
//   TYPE_FLOAT: a floating-point number within the float range, rounded once to the nearest
//   float; TYPE_DOUBLE: a double;
//   TYPE_INT64, TYPE_UINT64: a decimal number in the type's own range, or "0x"/"0X" and up to
//   16 hexadecimal digits (the bit pattern), exactly.
// A text that is no such number (or out of range) gives 0, and *converted (when given) false;
// the time stamp is 0.
SampleRecord sampleFromText(const QString &text, qint32 type, bool *converted = nullptr);

// The same for the bytes [begin, end), already trimmed, without building a string: stores
// the value bytes of type into value (8 bytes, zero-filled first). Returns false for a text
// that is no number of type (value then holds 0).
bool valueFromText(const char *begin, const char *end, qint32 type, unsigned char *value);

// A record time of a file whose time column counts unitUs microseconds (1000: milliseconds, an
// unsigned 32-bit decimal number; 1: microseconds) from the trimmed text [begin, end), with an
// optional leading "+", into timeUs; false (and 0) for anything else.
bool timeFromText(const char *begin, const char *end, qint64 unitUs, qint64 &timeUs);

// An unsigned 32-bit decimal number in [begin, end) (an optional leading "+") into value;
// false (and value 0) for anything else.
bool unsignedFromText(const char *begin, const char *end, quint32 &value);
