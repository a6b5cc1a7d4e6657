#include "csvreader.h"

#include "sampling/channeltable.h"

#include <QIODevice>
#include <QStringList>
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
quint32 integerBits(const char *begin, const char *end, bool isSigned)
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
            return 0;
        return magnitude;
    }
    if (negative && parseUnsigned(begin, end, false, magnitude) && magnitude <= 0x80000000u)
        return quint32(0) - magnitude;
    return 0;
}

double doubleFromText(const char *begin, const char *end)
{
    if (begin < end && *begin == '+') {
        ++begin;
        if (begin < end && (*begin == '+' || *begin == '-'))
            return 0.0;
    }
    double value = 0.0;
    const auto result = std::from_chars(begin, end, value);
    if (result.ec != std::errc() || result.ptr != end)
        return 0.0;
    return value;
}

} // namespace

ValueType csvTypeFromTag(const QString &tag)
{
    const ValueType type = valueTypeFromName(tag);
    return type == TYPE_UNKNOWN ? TYPE_UINT32 : type;
}

quint32 unsignedFromText(const char *begin, const char *end)
{
    if (begin < end && *begin == '+')
        ++begin;
    quint32 value = 0;
    return parseUnsigned(begin, end, false, value) ? value : 0;
}

void valueFromText(const char *begin, const char *end, qint32 type, unsigned char *value)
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
        unsigned char bits[4];
        qToLittleEndian<quint32>(integerBits(begin, end, isSigned), bits);
        std::memcpy(value, bits, size_t(valueTypeByteCount(type)));
        break;
    }
    case TYPE_FLOAT: {
        const double number = doubleFromText(begin, end);
        const float f =
            std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()
            ? 0.0f
            : float(number);
        quint32 bits;
        std::memcpy(&bits, &f, sizeof bits);
        qToLittleEndian<quint32>(bits, value);
        break;
    }
    case TYPE_DOUBLE: {
        const double number = doubleFromText(begin, end);
        quint64 bits;
        std::memcpy(&bits, &number, sizeof bits);
        qToLittleEndian<quint64>(bits, value);
        break;
    }
    default:
        break;
    }
}

SampleRecord sampleFromText(const QString &text, qint32 type)
{
    SampleRecord record;
    record.type = type;
    // Any character outside ASCII makes the text no number, and stays one byte or more in
    // UTF-8, so the byte form decides the same way.
    const QByteArray bytes = text.trimmed().toUtf8();
    valueFromText(bytes.constData(), bytes.constData() + bytes.size(), type, record.value);
    return record;
}

CsvReader::Status CsvReader::read(QIODevice *device, const Progress &progress)
{
    m_channels.clear();
    m_store.clear();
    m_haveHeader = false;
    m_skipped = 0;
    m_error.clear();

    const qint64 total = device->isSequential() ? 0 : device->size() - device->pos();
    std::vector<char> buffer;
    size_t used = 0; // bytes in buffer: the part of a line not read yet
    size_t scanned = 0; // bytes of it already searched for a line end
    qint64 taken = 0; // bytes of the file before its first NUL
    qint64 readBytes = 0;
    bool atEnd = false;
    while (!atEnd) {
        if (buffer.size() < used + size_t(BlockBytes))
            buffer.resize(used + size_t(BlockBytes));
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
            const char *cr = static_cast<const char *>(std::memchr(p, '\r', size_t(end - p)));
            if (!cr || cr + 1 == end)
                break;
            if (cr[1] == '\n') {
                readLine(line, cr);
                line = cr + 2;
                p = line;
            } else {
                p = cr + 1;
            }
        }
        if (atEnd) {
            if (taken == 0)
                return Status::Empty;
            readLine(line, end); // the last line has no line end (or is empty after one)
            break;
        }
        used = size_t(end - line);
        std::memmove(buffer.data(), line, used);
        // A '\r' at the very end may still be followed by its '\n': search it again.
        scanned = used > 0 ? used - 1 : 0;

        if (progress && !progress(readBytes, total))
            return Status::Cancelled;
    }
    if (progress && !progress(readBytes, total))
        return Status::Cancelled;
    return Status::Ok;
}

void CsvReader::readLine(const char *begin, const char *end)
{
    if (m_haveHeader)
        readRecord(begin, end);
    else
        readHeader(begin, end);
}

void CsvReader::readHeader(const char *begin, const char *end)
{
    m_haveHeader = true;
    const QStringList fields =
        QString::fromUtf8(begin, int(end - begin)).split(QLatin1Char(','), Qt::KeepEmptyParts);
    QVector<ValueType> types;
    QVector<int> sizes;
    m_offsets.clear();
    int offset = 0;
    for (const QString &field : fields) {
        const QStringList parts = field.trimmed().split(QLatin1Char('|'), Qt::KeepEmptyParts);
        SampleChannel channel;
        channel.expression = parts.at(0).trimmed();
        // A field without "|" has no tag, read like an unknown one.
        channel.type = csvTypeFromTag(parts.size() > 1 ? parts.at(1).trimmed() : QString());
        channel.size = valueTypeByteCount(channel.type);
        m_channels << channel;
        types << channel.type;
        sizes << channel.size;
        m_offsets.push_back(offset);
        offset += channel.size;
    }
    m_body.assign(size_t(offset) + 8, 0);
    m_store.reset(types, sizes);
}

void CsvReader::readRecord(const char *begin, const char *end)
{
    m_fields.clear();
    m_fields.push_back(begin);
    unsigned char high = 0;
    for (const char *p = begin; p < end; ++p) {
        high |= static_cast<unsigned char>(*p);
        if (*p == ',')
            m_fields.push_back(p + 1);
    }
    const int channels = m_channels.size();
    if (int(m_fields.size()) != channels + 1) {
        ++m_skipped;
        return;
    }
    m_fields.push_back(end + 1); // so that field i ends at m_fields[i + 1] - 1

    unsigned char value[8];
    if (high & 0x80) {
        // Characters beyond ASCII: take the fields as text, as QString::trimmed sees blanks.
        const QStringList fields =
            QString::fromUtf8(begin, int(end - begin)).split(QLatin1Char(','), Qt::KeepEmptyParts);
        const QByteArray stamp = fields.at(0).trimmed().toUtf8();
        const quint32 timestamp =
            unsignedFromText(stamp.constData(), stamp.constData() + stamp.size());
        for (int c = 0; c < channels; ++c) {
            const SampleChannel &channel = m_channels.at(c);
            const SampleRecord record = sampleFromText(fields.at(c + 1), channel.type);
            std::memcpy(m_body.data() + m_offsets[size_t(c)], record.value, size_t(channel.size));
        }
        m_store.appendRecord(timestamp, m_body.data());
        return;
    }

    const char *fieldBegin = m_fields[0];
    const char *fieldEnd = m_fields[1] - 1;
    trim(fieldBegin, fieldEnd);
    const quint32 timestamp = unsignedFromText(fieldBegin, fieldEnd);
    for (int c = 0; c < channels; ++c) {
        fieldBegin = m_fields[size_t(c) + 1];
        fieldEnd = m_fields[size_t(c) + 2] - 1;
        trim(fieldBegin, fieldEnd);
        const SampleChannel &channel = m_channels.at(c);
        valueFromText(fieldBegin, fieldEnd, channel.type, value);
        storeValue(m_body.data() + m_offsets[size_t(c)], value, channel.size);
    }
    m_store.appendRecord(timestamp, m_body.data());
}

void CsvReader::moveInto(ChannelTable &table)
{
    int recordBytes = 4;
    for (const SampleChannel &channel : m_channels)
        recordBytes += channel.size;
    table.channels = m_channels;
    table.recordSize = recordBytes;
    table.store.swap(m_store);
    m_channels.clear();
    m_store.clear();
}
