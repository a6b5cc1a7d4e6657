/*
 * Turns a stored capture into CSV text, gathered in one large buffer and written to the device in
 * blocks. writeHeader must come first: it fixes the time unit and the column count and sizes the
 * buffer so that the row loop needs one space check per row. writeRows may then be called
 * repeatedly, and flush sends what is left at the end. exportCapture runs this sequence on a
 * QSaveFile and commits it only when every step succeeded.
 */
#include "csvwriter.h"

#include "sampling/capturestore.h"
#include "valueformat.h"

#include <QIODevice>
#include <QSaveFile>
#include <QStringList>

#include <QtEndian>

#include <charconv>
#include <cstring>

namespace {

// Bytes gathered before one write to the device.
constexpr size_t BlockBytes = size_t(1) << 20;
// Records formatted per pass (the samples of a pass are copied out of the store first).
constexpr qint64 RowsPerPass = 4096;

// Row space is reckoned with MaxValueTextLength for each value, whether integer or floating; a
// longer floating text could run past the buffer.
static_assert(MaxFloatingTextLength <= MaxValueTextLength, "a row is sized for value texts");

} // namespace

QString csvTypeTag(qint32 type)
{
    if (!isKnownValueType(type))
        return QString();
    return valueTypeName(type);
}

// Inner quotes are doubled before the outer pair is added, so the outer pair stays single: a"b
// becomes "a""b".
QString csvField(const QString &text)
{
    const QLatin1Char quote('"');
    if (!text.contains(QLatin1Char(',')) && !text.contains(quote) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString quoted = text;
    quoted.replace(quote, QStringLiteral("\"\""));
    return quote + quoted + quote;
}

// Needs room for MaxFloatingTextLength characters at out and adds no terminating zero, so the
// returned length is the only mark of the end. The bytes are first read as a little-endian integer
// and then copied into the float or double, which works on any host byte order and for unaligned
// input.
int csvFloatingText(char *out, qint32 type, const unsigned char *value)
{
    char *const end = out + MaxFloatingTextLength;
    if (type == TYPE_FLOAT) {
        const quint32 bits = qFromLittleEndian<quint32>(value);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return int(std::to_chars(out, end, f).ptr - out);
    }
    if (type == TYPE_DOUBLE) {
        const quint64 bits = qFromLittleEndian<quint64>(value);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return int(std::to_chars(out, end, d).ptr - out);
    }
    return 0;
}

CsvWriter::CsvWriter(QIODevice *device, bool hex, ByteOrderMark mark)
    : m_device(device)
    , m_hex(hex)
    , m_mark(mark)
{
}

const QString CsvWriter::MicrosecondsField = QStringLiteral("|us");

// A period of 2000 gives milliseconds; 500 or 1500 gives microseconds, since whole milliseconds
// would lose part of the time.
CsvWriter::TimeUnit CsvWriter::timeUnitForPeriod(quint32 periodUs)
{
    return periodUs % 1000 == 0 ? TimeUnit::Milliseconds : TimeUnit::Microseconds;
}

// Scans the times in passes of up to 4096 and stops at the first one that is not a whole
// millisecond, such as 1500. An empty store gives milliseconds.
CsvWriter::TimeUnit CsvWriter::timeUnitOf(const CaptureStore &store)
{
    const qint64 records = store.recordCount();
    std::vector<qint64> times(size_t(qMin<qint64>(records, RowsPerPass)));
    // Starts at the first record still readable, as earlier ones cannot be copied.
    for (qint64 at = store.firstReadableRecord(); at < records;) {
        const qint64 n = store.copyTimesUs(at, qint64(times.size()), times.data());
        // A copy that yields nothing would leave at unchanged and repeat the loop forever, so the
        // scan ends there.
        if (n <= 0)
            break;
        for (qint64 k = 0; k < n; ++k) {
            if (times[size_t(k)] % 1000 != 0)
                return TimeUnit::Microseconds;
        }
        at += n;
    }
    return TimeUnit::Milliseconds;
}

// Only fills the buffer; nothing reaches the device until writeRows finds a full block or flush is
// called. The unit and channel count stored here govern the rows that follow.
bool CsvWriter::writeHeader(const QVector<SampleChannel> &channels, TimeUnit unit)
{
    QStringList fields;
    fields.reserve(channels.size() + 1);
    m_unit = unit;
    if (unit == TimeUnit::Microseconds)
        fields << MicrosecondsField;
    for (const SampleChannel &channel : channels)
        fields << csvField(channel.expression + QLatin1Char('|') + csvTypeTag(channel.type));
    QByteArray header = fields.join(QLatin1Char(',')).toUtf8() + "\r\n";
    if (m_mark == ByteOrderMark::Write)
        header.prepend("\xef\xbb\xbf");
    m_channelCount = channels.size();
    m_rows = 0;
    // Room for the longest row on top of a block, so a row never needs a second check.
    const size_t longestRow = 2 + 20 + size_t(m_channelCount) * (1 + MaxValueTextLength);
    m_buffer.resize(BlockBytes + longestRow + size_t(header.size()));
    std::memcpy(m_buffer.data() + m_used, header.constData(), size_t(header.size()));
    m_used += size_t(header.size());
    return true;
}

bool CsvWriter::writeRows(const CaptureStore &store, qint64 first, qint64 count,
                          const Progress &progress)
{
    // The buffer gets its size in writeHeader, so an empty one means there is no room to format
    // into.
    if (m_buffer.empty()) {
        m_error = QStringLiteral("rows written before the header");
        return false;
    }
    const qint64 stored = store.recordCount();
    first = qBound<qint64>(0, first, stored);
    // The range is cut to what the store holds when the call starts: with 100 records, first 90
    // and count 50 give 10 rows, and so does count -1. Records added during the call are left for
    // a later one.
    const qint64 total = count < 0 ? stored - first : qMin(count, stored - first);
    const int columns = qMin(store.channelCount(), m_channelCount);

    std::vector<qint64> times(static_cast<size_t>(RowsPerPass));
    // The division drops the fraction: 1999 microseconds are written as 1 in a millisecond file.
    const qint64 divisor = m_unit == TimeUnit::Milliseconds ? 1000 : 1;
    // Each column's value bytes as stored, with 8 bytes to spare: the formatter reads 8.
    std::vector<std::vector<unsigned char>> values(static_cast<size_t>(columns));
    std::vector<int> widths(static_cast<size_t>(columns));
    std::vector<qint32> types(static_cast<size_t>(columns));
    std::vector<char> narrow(static_cast<size_t>(columns));
    std::vector<char> floating(static_cast<size_t>(columns));
    for (int c = 0; c < columns; ++c) {
        widths[size_t(c)] = store.valueWidth(c);
        types[size_t(c)] = store.channelType(c);
        floating[size_t(c)] = types[size_t(c)] == TYPE_FLOAT || types[size_t(c)] == TYPE_DOUBLE;
        // A column narrower than its type (a short variable) reads as its bytes and zeros.
        narrow[size_t(c)] = widths[size_t(c)] < valueTypeByteCount(types[size_t(c)]);
        values[size_t(c)].assign(size_t(RowsPerPass * widths[size_t(c)] + 8), 0);
    }
    char *const out = m_buffer.data();
    for (qint64 done = 0; done < total;) {
        const qint64 n = qMin(RowsPerPass, total - done);
        // A rolling capture may drop these records while they are written: a copy then
        // takes nothing, and the rows are left out rather than written from stale bytes.
        bool whole = store.copyTimesUs(first + done, n, times.data()) == n;
        for (int c = 0; c < columns; ++c) {
            // A column of width 0 has no bytes to copy, so its count does not make the pass
            // incomplete.
            if (store.copyValueBytes(c, first + done, n, values[size_t(c)].data()) != n &&
                widths[size_t(c)] > 0)
                whole = false;
        }
        if (!whole) {
            done += n;
            continue;
        }
        for (qint64 r = 0; r < n; ++r) {
            // Tested before a row is formatted: below BlockBytes, the longest row still fits. Rows
            // after the last full block stay in the buffer when the method returns.
            if (m_used >= BlockBytes && !writeBuffer())
                return false;
            char *p = out + m_used;
            // The break goes in front of every row but the first, as the header ends with its own.
            // m_rows carries over between calls, so rows added piecewise are separated too and
            // none ends the file.
            if (m_rows > 0) {
                *p++ = '\r';
                *p++ = '\n';
            }
            p = std::to_chars(p, p + 20, times[size_t(r)] / divisor).ptr;
            for (int c = 0; c < columns; ++c) {
                const int width = widths[size_t(c)];
                const unsigned char *value = values[size_t(c)].data() + r * width;
                unsigned char padded[8] = {};
                if (narrow[size_t(c)]) {
                    // The stored bytes are the low ones in little-endian order, so zeros behind
                    // them keep the value: 34 12 in a four-byte type reads as 0x1234.
                    std::memcpy(padded, value, size_t(width));
                    value = padded;
                }
                *p++ = ',';
                p += floating[size_t(c)] ? csvFloatingText(p, types[size_t(c)], value)
                                         : formatValueText(p, types[size_t(c)], value, m_hex);
            }
            for (int c = columns; c < m_channelCount; ++c) {
                *p++ = ',';
                *p++ = '0';
            }
            m_used = size_t(p - out);
            ++m_rows;
        }
        done += n;
        // Asked once per pass rather than per row. m_cancelled lets the caller tell this false
        // from that of a write error.
        if (progress && !progress(done, total)) {
            m_cancelled = true;
            return false;
        }
    }
    return true;
}

bool CsvWriter::flush()
{
    return writeBuffer();
}

// A device may take only part of the data, so the loop continues from where it stopped. Zero bytes
// taken counts as an error, which keeps the loop from spinning.
bool CsvWriter::writeBuffer()
{
    size_t written = 0;
    while (written < m_used) {
        const qint64 n = m_device->write(m_buffer.data() + written, qint64(m_used - written));
        if (n <= 0) {
            m_error = m_device->errorString();
            return false;
        }
        written += size_t(n);
    }
    m_used = 0;
    return true;
}

CsvWriter::Outcome CsvWriter::exportCapture(QSaveFile &file, const QVector<SampleChannel> &channels,
                                            const CaptureStore &store, bool hex, ByteOrderMark mark,
                                            const Progress &progress)
{
    Outcome outcome;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        outcome.status = Outcome::OpenFailed;
        outcome.reason = file.errorString();
        return outcome;
    }
    CsvWriter writer(&file, hex, mark);
    // The unit is found before the header because it decides the header's first field. The chain
    // stops at the first failure, and flush must succeed before commit, which knows nothing of the
    // writer's own buffer.
    const bool written = writer.writeHeader(channels, timeUnitOf(store)) &&
        writer.writeRows(store, 0, -1, progress) && writer.flush();
    if (!written) {
        // Must precede commit, which then discards the temporary file instead of replacing the
        // target.
        file.cancelWriting();
        file.commit(); // discards the temporary file now, not only when file goes
        if (writer.cancelled()) {
            outcome.status = Outcome::Cancelled;
        } else {
            outcome.status = Outcome::WriteFailed;
            outcome.reason = writer.errorString();
        }
        return outcome;
    }
    if (!file.commit()) {
        // The data reached the temporary file, but flushing or renaming it failed.
        outcome.status = Outcome::WriteFailed;
        outcome.reason = file.errorString();
    }
    return outcome;
}
