#pragma once

#include "sampling/samplechannel.h"

#include <QString>
#include <QVector>

#include <functional>
#include <vector>

class CaptureStore;
class QIODevice;
class QSaveFile;

// Writes a capture as a CSV data file:
//   line 1: one field per channel, its expression, "|" and its type tag (empty for a type
//           outside TYPE_UINT8 ... TYPE_UINT64), fields joined with ",", then "\r\n"; a field
//           holding a comma, a quote or a line break is quoted as in RFC 4180;
//   then one line per record: the record's time in decimal milliseconds, then for every
//   channel "," and the value's text; lines separated by "\r\n", none after the last one.
// A capture whose times are not all whole milliseconds (faster than 1 kHz) is written with its
// times in microseconds, and its header starts with the field MicrosecondsField; 1 kHz
// captures keep the form older versions read.
// Integers are written as sampleText() shows them (hexadecimal or decimal); float and double
// values as the shortest decimal text that reads back as the same value ("0.1", "2.5e-07"),
// not in the tree's fixed six or twelve decimals, which lose small values.
// Text is UTF-8, with a byte-order mark first when asked for (spreadsheets take a file
// without one to be in the local code page); numbers are ASCII.
//
// The header and then rows can be written piecewise to any device (a streamed capture writes
// rows as records arrive); the rows are formatted into a large buffer written in blocks.
class CsvWriter
{
public:
    // Called now and then with the rows done and the rows to do; returning false cancels.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    // Whether the header starts with the UTF-8 byte-order mark: files for people (and their
    // spreadsheets) have one; text for other programs (a pipe, a script's file) does not.
    enum class ByteOrderMark { Omit, Write };

    // The unit of the time column.
    enum class TimeUnit { Milliseconds, Microseconds };
    // First header field of a file whose time column counts microseconds.
    static const QString MicrosecondsField;

    CsvWriter(QIODevice *device, bool hex, ByteOrderMark mark = ByteOrderMark::Omit);
    CsvWriter(const CsvWriter &) = delete;
    CsvWriter &operator=(const CsvWriter &) = delete;

    // Writes the header line of channels (with its "\r\n", after the byte-order mark when the
    // writer was made with one); the rows that follow have one value field per channel and
    // their times in unit (milliseconds: whole milliseconds, a fraction dropped).
    bool writeHeader(const QVector<SampleChannel> &channels,
                     TimeUnit unit = TimeUnit::Milliseconds);
    // The unit a capture sampled every periodUs microseconds is written in: milliseconds for
    // whole milliseconds, microseconds otherwise.
    static TimeUnit timeUnitForPeriod(quint32 periodUs);
    // The unit of a whole capture: milliseconds when every time is a whole millisecond.
    static TimeUnit timeUnitOf(const CaptureStore &store);
    // Appends the records [first, first + count) of store as rows (count < 0: to the end);
    // only after writeHeader.
    // Column i of the store gives channel i's values; a channel without a column writes "0".
    // Returns false on a write error or when progress cancels.
    bool writeRows(const CaptureStore &store, qint64 first, qint64 count,
                   const Progress &progress = Progress());
    // Writes what is still buffered to the device.
    bool flush();

    qint64 rowsWritten() const { return m_rows; }
    bool cancelled() const { return m_cancelled; }
    // The device's reason for the last write error.
    QString errorString() const { return m_error; }

    struct Outcome
    {
        enum Status { Ok, OpenFailed, WriteFailed, Cancelled };
        Status status = Ok;
        QString reason; // the system's reason for OpenFailed and WriteFailed
    };
    // Writes a whole capture into file (a QSaveFile not yet opened): it is written aside and
    // takes the place of the target only when complete; on a failure or a cancel the target
    // stays as it was and nothing else is left behind.
    static Outcome exportCapture(QSaveFile &file, const QVector<SampleChannel> &channels,
                                 const CaptureStore &store, bool hex,
                                 ByteOrderMark mark = ByteOrderMark::Omit,
                                 const Progress &progress = Progress());

private:
    bool writeBuffer();

    QIODevice *m_device;
    bool m_hex;
    ByteOrderMark m_mark;
    int m_channelCount = 0;
    TimeUnit m_unit = TimeUnit::Milliseconds;
    qint64 m_rows = 0;
    bool m_cancelled = false;
    QString m_error;
    std::vector<char> m_buffer;
    size_t m_used = 0;
};

// The CSV type tag of a value type: its name for TYPE_UINT8 ... TYPE_UINT64, empty otherwise.
QString csvTypeTag(qint32 type);

// A header field as written: text itself, or text in double quotes with each quote doubled
// when it holds a comma, a quote or a line break.
QString csvField(const QString &text);

// Longest text csvFloatingText writes ("-2.2250738585072014e-308").
constexpr int MaxFloatingTextLength = 24;

// Writes the shortest decimal text that std::from_chars reads back as the same float
// (TYPE_FLOAT) or double (TYPE_DOUBLE) of the value bytes (little-endian) to out and returns
// its length; other types are not handled (0).
int csvFloatingText(char *out, qint32 type, const unsigned char *value);
