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
//           outside TYPE_UINT8 ... TYPE_DOUBLE), fields joined with ",", then "\r\n";
//   then one line per record: the record's time stamp in decimal, then for every channel ","
//   and the value text of sampleText(); lines separated by "\r\n", none after the last one.
// Text is in the local 8-bit code page; numbers are ASCII in every code page.
//
// The header and then rows can be written piecewise to any device (a streamed capture writes
// rows as records arrive); the rows are formatted into a large buffer written in blocks.
class CsvWriter
{
public:
    // Called now and then with the rows done and the rows to do; returning false cancels.
    using Progress = std::function<bool(qint64 done, qint64 total)>;

    CsvWriter(QIODevice *device, bool hex);
    CsvWriter(const CsvWriter &) = delete;
    CsvWriter &operator=(const CsvWriter &) = delete;

    // Writes the header line of channels (with its "\r\n"); the rows that follow have one
    // value field per channel.
    bool writeHeader(const QVector<SampleChannel> &channels);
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
                                 const Progress &progress = Progress());

private:
    bool writeBuffer();

    QIODevice *m_device;
    bool m_hex;
    int m_channelCount = 0;
    qint64 m_rows = 0;
    bool m_cancelled = false;
    QString m_error;
    std::vector<char> m_buffer;
    size_t m_used = 0;
};

// The CSV type tag of a value type: its name for TYPE_UINT8 ... TYPE_DOUBLE, empty otherwise.
QString csvTypeTag(qint32 type);
