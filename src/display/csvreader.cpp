#include "csvreader.h"

#include "csvwriter.h"
#include "sampling/channeltable.h"

#include <QByteArray>
#include <QIODevice>
#include <QTextCodec>
#include <QtEndian>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Copies the first size bytes of value (1, 2, 4 or 8) with a fixed-size copy per width.
inline void storeValue(unsigned char *to, const unsigned char *value, int size)
{
    switch (size) {
    case 1:
        *to = *value;
        break;
    case 2:
        std::memcpy(to, value, 2);
        break;
    case 4:
        std::memcpy(to, value, 4);
        break;
    default:
        std::memcpy(to, value, 8);
        break;
    }
}

// Bytes asked of the device at a time.
constexpr qint64 BlockBytes = qint64(4) << 20;

// The white space QString::trimmed removes, as far as it is ASCII (the rest is not).
inline bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

inline void trim(const char *&begin, const char *&end)
{
    while (begin < end && isBlank(*begin))
        ++begin;
    while (end > begin && isBlank(end[-1]))
        --end;
}

// An unsigned number of at most 32 bits in [begin, end): decimal, or with hex also "0x"/"0X"
// and hexadecimal digits.
bool parseUnsigned(const char *begin, const char *end, bool hex, quint32 &value)
{
    int base = 10;
    if (hex && end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
        begin += 2;
        base = 16;
    }
    quint64 number = 0;
    const auto result = std::from_chars(begin, end, number, base);
    if (result.ec != std::errc() || result.ptr != end || number > 0xffffffffu)
        return false;
    value = quint32(number);
    return true;
}

// The 32-bit pattern of an integer text: unsigned decimal (up to 4294967295) or hexadecimal
// for the unsigned types, signed decimal in the 32-bit range or hexadecimal for the signed.
bool integerBits(const char *begin, const char *end, bool isSigned, quint32 &bits)
{
    bool negative = false;
    if (begin < end && (*begin == '+' || (isSigned && *begin == '-'))) {
        negative = *begin == '-';
        ++begin;
    }
    quint32 magnitude = 0;
    if (!negative && parseUnsigned(begin, end, true, magnitude)) {
        // A signed decimal above the 32-bit range is not a number; hexadecimal is a pattern.
        const bool decimal = !(end - begin > 2 && (begin[1] == 'x' || begin[1] == 'X'));
        if (isSigned && decimal && magnitude > 0x7fffffffu)
            return false;
        bits = magnitude;
        return true;
    }
    if (negative && parseUnsigned(begin, end, false, magnitude) && magnitude <= 0x80000000u) {
        bits = quint32(0) - magnitude;
        return true;
    }
    return false;
}

// The 64-bit pattern of an integer text: "0x" and up to 16 hexadecimal digits (the pattern the
// hexadecimal display writes for both types), or a decimal number in the type's own range.
bool integer64Bits(const char *begin, const char *end, bool isSigned, quint64 &bits)
{
    bool negative = false;
    if (begin < end && (*begin == '+' || (isSigned && *begin == '-'))) {
        negative = *begin == '-';
        ++begin;
    }
    const bool hex = end - begin > 2 && begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X');
    if (hex && negative)
        return false;
    quint64 magnitude = 0;
    const char *digits = hex ? begin + 2 : begin;
    const auto result = std::from_chars(digits, end, magnitude, hex ? 16 : 10);
    if (digits == end || result.ec != std::errc() || result.ptr != end)
        return false;
    if (hex) {
        bits = magnitude;
        return true;
    }
    const quint64 signedLimit = quint64(1) << 63;
    if (negative) {
        if (magnitude > signedLimit)
            return false;
        bits = quint64(0) - magnitude;
        return true;
    }
    if (isSigned && magnitude >= signedLimit)
        return false;
    bits = magnitude;
    return true;
}

// A float or a double in [begin, end), parsed in its own type so that it is rounded once;
// std::from_chars refuses a value beyond the type's range.
template<typename T> bool floatingFromText(const char *begin, const char *end, T &value)
{
    if (begin < end && *begin == '+') {
        ++begin;
        if (begin < end && (*begin == '+' || *begin == '-'))
            return false;
    }
    T number = 0;
    const auto result = std::from_chars(begin, end, number);
    if (result.ec != std::errc() || result.ptr != end)
        return false;
    value = number;
    return true;
}

// The fields of a line split as in RFC 4180, each with its quotes removed.
enum class Split {
    Done,
    Stopped, // the callback asked to stop
    OpenQuote, // a quote not closed, or text after a closing quote
};

// Calls field(index, bytes) for each field of [begin, end) in turn; field returns false to
// stop. A field may be enclosed in double quotes, with blanks around them; inside, "," is
// text and "" one quote. A quote within a field that does not start with one is text.
template<typename Field> Split splitFields(const char *begin, const char *end, Field field)
{
    int index = 0;
    const char *p = begin;
    for (;;) {
        const char *q = p;
        while (q < end && (*q == ' ' || *q == '\t'))
            ++q;
        QByteArray text;
        if (q < end && *q == '"') {
            ++q;
            for (;;) {
                const char *quote = static_cast<const char *>(std::memchr(q, '"', size_t(end - q)));
                if (!quote)
                    return Split::OpenQuote;
                text.append(q, int(quote - q));
                q = quote + 1;
                if (q < end && *q == '"') {
                    text.append('"');
                    ++q;
                    continue;
                }
                break;
            }
            while (q < end && (*q == ' ' || *q == '\t'))
                ++q;
            if (q < end && *q != ',')
                return Split::OpenQuote;
        } else {
            const char *comma = static_cast<const char *>(std::memchr(p, ',', size_t(end - p)));
            q = comma ? comma : end;
            text = QByteArray(p, int(q - p));
        }
        if (!field(index++, text))
            return Split::Stopped;
        if (q == end)
            return Split::Done;
        p = q + 1;
    }
}

bool startsWith(const char *begin, const char *end, const char *prefix, size_t size)
{
    return size_t(end - begin) >= size && std::memcmp(begin, prefix, size) == 0;
}

bool isUtf8(const char *begin, const char *end)
{
    QTextCodec::ConverterState state;
    QTextCodec::codecForMib(106)->toUnicode(begin, int(end - begin), &state);
    return state.invalidChars == 0 && state.remainingChars == 0;
}

} // namespace

ValueType csvTypeFromTag(const QString &tag)
{
    const ValueType type = valueTypeFromName(tag);
    return type == TYPE_UNKNOWN ? TYPE_UINT32 : type;
}

bool unsignedFromText(const char *begin, const char *end, quint32 &value)
{
    if (begin < end && *begin == '+')
        ++begin;
    value = 0;
    if (parseUnsigned(begin, end, false, value))
        return true;
    value = 0;
    return false;
}

bool timeFromText(const char *begin, const char *end, qint64 unitUs, qint64 &timeUs)
{
    if (begin < end && *begin == '+')
        ++begin;
    timeUs = 0;
    quint64 number = 0;
    const auto result = std::from_chars(begin, end, number, 10);
    // Milliseconds as older versions wrote them: 32 bits; microseconds: up to 2^62.
    const quint64 limit = unitUs == 1 ? quint64(1) << 62 : 0xffffffffu;
    if (result.ec != std::errc() || result.ptr != end || number > limit)
        return false;
    timeUs = qint64(number) * unitUs;
    return true;
}

bool valueFromText(const char *begin, const char *end, qint32 type, unsigned char *value)
{
    std::memset(value, 0, 8);
    switch (type) {
    case TYPE_UINT8:
    case TYPE_UINT16:
    case TYPE_UINT32:
    case TYPE_CHAR:
    case TYPE_SHORT:
    case TYPE_INT: {
        // Little-endian: the low 8 or 16 bits are the first bytes of the 32-bit pattern.
        const bool isSigned = type >= TYPE_CHAR;
        quint32 pattern = 0;
        if (!integerBits(begin, end, isSigned, pattern))
            return false;
        unsigned char bits[4];
        qToLittleEndian<quint32>(pattern, bits);
        std::memcpy(value, bits, size_t(valueTypeByteCount(type)));
        return true;
    }
    case TYPE_INT64:
    case TYPE_UINT64: {
        quint64 pattern = 0;
        if (!integer64Bits(begin, end, type == TYPE_INT64, pattern))
            return false;
        qToLittleEndian<quint64>(pattern, value);
        return true;
    }
    case TYPE_FLOAT: {
        float f = 0;
        if (!floatingFromText(begin, end, f))
            return false;
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        qToLittleEndian<quint32>(bits, value);
        return true;
    }
    case TYPE_DOUBLE: {
        double d = 0;
        if (!floatingFromText(begin, end, d))
            return false;
        quint64 bits;
        std::memcpy(&bits, &d, sizeof bits);
        qToLittleEndian<quint64>(bits, value);
        return true;
    }
    default:
        return false;
    }
}

SampleRecord sampleFromText(const QString &text, qint32 type, bool *converted)
{
    SampleRecord record;
    record.type = type;
    // Any character outside ASCII makes the text no number, and stays one byte or more in
    // UTF-8, so the byte form decides the same way.
    const QByteArray bytes = text.trimmed().toUtf8();
    const bool ok =
        valueFromText(bytes.constData(), bytes.constData() + bytes.size(), type, record.value);
    if (converted)
        *converted = ok;
    return record;
}

CsvReader::Status CsvReader::read(QIODevice *device, const Progress &progress)
{
    m_channels.clear();
    m_store.clear();
    m_haveHeader = false;
    m_codec = nullptr;
    m_localCodePage = false;
    m_line = 0;
    m_dataLines = 0;
    m_skipped = 0;
    m_firstSkippedLine = 0;
    m_unconverted = 0;
    m_firstUnconvertedLine = 0;
    m_firstUnconvertedColumn = 0;
    m_headerFault = HeaderFault::None;
    m_failedLine = 0;
    m_failedColumn = 0;
    m_error.clear();

    const qint64 total = device->isSequential() ? 0 : device->size() - device->pos();
    std::vector<char> buffer;
    size_t used = 0; // bytes in buffer: the part of a line not read yet
    qint64 taken = 0; // bytes of the file before its first NUL
    qint64 readBytes = 0;
    bool atEnd = false;
    while (!atEnd) {
        if (buffer.size() < used + size_t(BlockBytes))
            buffer.resize(used + size_t(BlockBytes));
        const size_t scanned = used; // the bytes kept from the last read hold no line end
        qint64 n = device->read(buffer.data() + used, BlockBytes);
        if (n < 0) {
            m_error = device->errorString();
            return Status::ReadFailed;
        }
        readBytes += n;
        if (n == 0) {
            atEnd = true;
        } else {
            // The text ends at the first NUL byte.
            const void *nul = std::memchr(buffer.data() + used, 0, size_t(n));
            if (nul) {
                n = static_cast<const char *>(nul) - (buffer.data() + used);
                atEnd = true;
            }
            used += size_t(n);
            taken += n;
        }

        const char *const data = buffer.data();
        const char *const end = data + used;
        const char *line = data;
        const char *p = data + scanned;
        while (p < end) {
            const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
            if (!lf)
                break;
            const char *lineEnd = lf > line && lf[-1] == '\r' ? lf - 1 : lf;
            const Status status = readLine(line, lineEnd);
            if (status != Status::Ok)
                return status;
            line = lf + 1;
            p = line;
        }
        if (atEnd) {
            if (taken == 0)
                return Status::Empty;
            if (line < end) {
                // The last line, without a line end.
                const Status status = readLine(line, end);
                if (status != Status::Ok)
                    return status;
            }
            break;
        }
        used = size_t(end - line);
        if (qint64(used) > MaxLineBytes) {
            // A line that has not ended within the limit: refused before it takes more memory.
            m_failedLine = m_line + 1;
            return Status::LineTooLong;
        }
        std::memmove(buffer.data(), line, used);

        if (progress && !progress(readBytes, total))
            return Status::Cancelled;
    }
    if (m_dataLines > 0 && m_store.recordCount() == 0)
        return Status::NoRecords;
    if (progress && !progress(readBytes, total))
        return Status::Cancelled;
    return Status::Ok;
}

CsvReader::Status CsvReader::readLine(const char *begin, const char *end)
{
    ++m_line;
    if (end - begin > MaxLineBytes) {
        m_failedLine = m_line;
        return Status::LineTooLong;
    }
    if (!m_haveHeader)
        return readHeader(begin, end);
    // Empty lines hold nothing (a record has a time stamp and a value at least).
    if (begin < end)
        readRecord(begin, end);
    return Status::Ok;
}

CsvReader::Status CsvReader::headerFailed(HeaderFault fault, int column)
{
    m_headerFault = fault;
    m_failedLine = m_line;
    m_failedColumn = column;
    m_channels.clear();
    return Status::BadHeader;
}

CsvReader::Status CsvReader::readHeader(const char *begin, const char *end)
{
    m_haveHeader = true;
    if (startsWith(begin, end, "\xff\xfe", 2) || startsWith(begin, end, "\xfe\xff", 2))
        return headerFailed(HeaderFault::Utf16, 0);
    // Files written since UTF-8 start with a byte-order mark; those of older versions are in
    // the code page of the system that wrote them, which is taken to be this one's.
    if (startsWith(begin, end, "\xef\xbb\xbf", 3)) {
        begin += 3;
        m_codec = QTextCodec::codecForMib(106);
    } else if (isUtf8(begin, end)) {
        m_codec = QTextCodec::codecForMib(106);
    } else {
        m_codec = QTextCodec::codecForLocale();
        m_localCodePage = true;
    }
    if (begin == end)
        return headerFailed(HeaderFault::EmptyLine, 0);

    // Counted first on the bytes, so that a huge header is refused before it is decoded.
    int fields = 0;
    const Split counted = splitFields(
        begin, end, [&fields](int, const QByteArray &) { return ++fields <= MaxColumns; });
    if (counted == Split::Stopped)
        return Status::TooManyColumns;
    QVector<ValueType> types;
    QVector<int> sizes;
    m_offsets.clear();
    int offset = 0;
    int faultyColumn = 0;
    const Split split = splitFields(begin, end, [&](int index, const QByteArray &bytes) {
        const QString field = m_codec->toUnicode(bytes);
        // Files of faster captures name their time unit in a first field of their own, which
        // older versions refuse (an empty expression) rather than misread by a factor 1000.
        if (index == 0 && field.trimmed() == CsvWriter::MicrosecondsField) {
            m_timeUnitUs = 1;
            return true;
        }
        // The tag follows the last "|": an expression may hold one itself.
        const int bar = field.lastIndexOf(QLatin1Char('|'));
        SampleChannel channel;
        channel.expression = (bar < 0 ? field : field.left(bar)).trimmed();
        channel.type = csvTypeFromTag(bar < 0 ? QString() : field.mid(bar + 1).trimmed());
        channel.size = valueTypeByteCount(channel.type);
        if (channel.expression.isEmpty()) {
            faultyColumn = index + 1;
            return false;
        }
        m_channels << channel;
        types << channel.type;
        sizes << channel.size;
        m_offsets.push_back(offset);
        offset += channel.size;
        return true;
    });
    if (split == Split::OpenQuote)
        return headerFailed(HeaderFault::OpenQuote, m_channels.size() + 1);
    if (split == Split::Stopped)
        return headerFailed(HeaderFault::EmptyName, faultyColumn);
    m_body.assign(size_t(offset) + 8, 0);
    m_store.reset(types, sizes, CaptureStore::FirstChunk::Growing);
    return Status::Ok;
}

void CsvReader::skipLine()
{
    if (m_skipped++ == 0)
        m_firstSkippedLine = m_line;
}

void CsvReader::takeField(int column, const char *begin, const char *end)
{
    bool converted;
    if (column == 0) {
        converted = timeFromText(begin, end, m_timeUnitUs, m_timeUs);
    } else {
        unsigned char value[8];
        const SampleChannel &channel = m_channels.at(column - 1);
        converted = valueFromText(begin, end, channel.type, value);
        storeValue(m_body.data() + m_offsets[size_t(column - 1)], value, channel.size);
    }
    if (!converted && m_unconverted++ == 0) {
        m_firstUnconvertedLine = m_line;
        m_firstUnconvertedColumn = column + 1;
    }
}

void CsvReader::readRecord(const char *begin, const char *end)
{
    ++m_dataLines;
    const size_t fieldCount = size_t(m_channels.size()) + 1;
    m_fields.clear();
    m_fields.push_back(begin);
    unsigned char high = 0;
    bool quoted = false;
    for (const char *p = begin; p < end; ++p) {
        const char c = *p;
        high |= static_cast<unsigned char>(c);
        quoted |= c == '"';
        if (c == ',') {
            if (m_fields.size() == fieldCount) {
                // One field too many already, unless quotes hold some of the commas.
                if (std::memchr(begin, '"', size_t(end - begin)))
                    readRecordAsText(begin, end);
                else
                    skipLine();
                return;
            }
            m_fields.push_back(p + 1);
        }
    }
    if (quoted || (high & 0x80)) {
        readRecordAsText(begin, end);
        return;
    }
    if (m_fields.size() != fieldCount) {
        skipLine();
        return;
    }
    m_fields.push_back(end + 1); // so that field i ends at m_fields[i + 1] - 1

    for (size_t f = 0; f < fieldCount; ++f) {
        const char *fieldBegin = m_fields[f];
        const char *fieldEnd = m_fields[f + 1] - 1;
        trim(fieldBegin, fieldEnd);
        takeField(int(f), fieldBegin, fieldEnd);
    }
    m_store.appendRecord(m_timeUs, m_body.data());
}

void CsvReader::readRecordAsText(const char *begin, const char *end)
{
    const int fieldCount = m_channels.size() + 1;
    std::vector<QByteArray> fields;
    const Split split = splitFields(begin, end, [&fields, fieldCount](int, const QByteArray &f) {
        fields.push_back(f);
        return int(fields.size()) <= fieldCount;
    });
    if (split != Split::Done || int(fields.size()) != fieldCount) {
        skipLine();
        return;
    }
    for (int f = 0; f < fieldCount; ++f) {
        QByteArray text = fields[size_t(f)];
        // Beyond ASCII: trimmed as QString::trimmed sees blanks (a no-break space among them).
        for (const char c : text) {
            if (static_cast<unsigned char>(c) & 0x80) {
                text = m_codec->toUnicode(text).trimmed().toUtf8();
                break;
            }
        }
        const char *fieldBegin = text.constData();
        const char *fieldEnd = fieldBegin + text.size();
        trim(fieldBegin, fieldEnd);
        takeField(f, fieldBegin, fieldEnd);
    }
    m_store.appendRecord(m_timeUs, m_body.data());
}

void CsvReader::moveInto(ChannelTable &table)
{
    int recordBytes = 4;
    for (const SampleChannel &channel : m_channels)
        recordBytes += channel.size;
    {
        std::unique_lock<std::shared_mutex> lock(table.layoutMutex);
        table.channels = m_channels;
        table.recordSize = recordBytes;
        table.store.swap(m_store);
    }
    m_channels.clear();
    m_store.clear();
}
