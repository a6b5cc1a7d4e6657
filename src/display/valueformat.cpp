#include "valueformat.h"

#include <QtEndian>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int hexText(char *out, quint32 value, int digits)
{
    static const char digitChars[] = "0123456789ABCDEF";
    out[0] = '0';
    out[1] = 'x';
    for (int i = digits - 1; i >= 0; --i) {
        out[2 + i] = digitChars[value & 0xf];
        value >>= 4;
    }
    return 2 + digits;
}

template<typename Int> int decimalText(char *out, Int value)
{
    return int(std::to_chars(out, out + MaxValueTextLength, value).ptr - out);
}

int fixedText(char *out, double value, int decimals)
{
    // to_chars gives printf's correctly rounded fixed form in the "C" notation whatever the
    // locale; infinities and NaN take printf's spelling so both paths agree.
    if (!std::isfinite(value))
        return std::snprintf(out, MaxValueTextLength, decimals == 6 ? "%1.6f" : "%1.12f", value);
    return int(
        std::to_chars(out, out + MaxValueTextLength, value, std::chars_format::fixed, decimals)
            .ptr -
        out);
}

} // namespace

int formatValueText(char *out, qint32 type, const unsigned char *v, bool hex)
{
    switch (type) {
    case TYPE_UINT8:
        return hex ? hexText(out, v[0], 2) : decimalText(out, unsigned(v[0]));
    case TYPE_UINT16: {
        const quint16 value = qFromLittleEndian<quint16>(v);
        return hex ? hexText(out, value, 4) : decimalText(out, unsigned(value));
    }
    case TYPE_UINT32: {
        const quint32 value = qFromLittleEndian<quint32>(v);
        return hex ? hexText(out, value, 8) : decimalText(out, value);
    }
    case TYPE_CHAR:
        return decimalText(out, int(static_cast<qint8>(v[0])));
    case TYPE_SHORT:
        return decimalText(out, int(qFromLittleEndian<qint16>(v)));
    case TYPE_INT:
        return decimalText(out, qFromLittleEndian<qint32>(v));
    case TYPE_FLOAT: {
        const quint32 bits = qFromLittleEndian<quint32>(v);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return fixedText(out, double(f), 6);
    }
    case TYPE_DOUBLE: {
        const quint64 bits = qFromLittleEndian<quint64>(v);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return fixedText(out, d, 12);
    }
    default:
        out[0] = '0';
        return 1;
    }
}

QString sampleText(const SampleRecord &record, bool hex)
{
    char text[MaxValueTextLength];
    const int length = formatValueText(text, record.type, record.value, hex);
    return QString::fromLatin1(text, length);
}
