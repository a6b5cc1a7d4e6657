#include "valueformat.h"

#include <QtEndian>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

int hexText(char *out, quint64 value, int digits)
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

// The fixed form with 6 or 12 decimals by exact integer arithmetic, for the values a capture
// usually holds: |value| * 10^decimals rounded half to even, as printf rounds the exact
// binary value. Returns 0 when the value is out of its reach (infinite, NaN, or the scaled
// value above 64 bits); fixedText's general path takes those.
int exactFixedText(char *out, double value, int decimals)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int biased = int((bits >> 52) & 0x7ff);
    quint64 mantissa = bits & ((quint64(1) << 52) - 1);
    if (biased == 0x7ff)
        return 0;
    if (biased != 0)
        mantissa |= quint64(1) << 52;
    const int exponent = (biased == 0 ? 1 : biased) - 1075; // value = mantissa * 2^exponent
    const quint64 scale = decimals == 6 ? 1000000u : 1000000000000u;
    using Wide = unsigned __int128;
    const Wide scaled = Wide(mantissa) * scale; // below 2^93
    Wide rounded;
    if (exponent >= 0) {
        if (exponent > 34)
            return 0;
        rounded = scaled << exponent;
    } else if (-exponent > 100) {
        rounded = 0; // below one half of the last decimal
    } else {
        const int shift = -exponent;
        rounded = scaled >> shift;
        const Wide rest = scaled - (rounded << shift);
        const Wide half = Wide(1) << (shift - 1);
        if (rest > half || (rest == half && (rounded & 1)))
            ++rounded;
    }
    if (rounded >> 64)
        return 0;
    const quint64 whole = quint64(rounded) / scale;
    quint64 fraction = quint64(rounded) % scale;
    char *p = out;
    if (bits >> 63)
        *p++ = '-';
    p = std::to_chars(p, p + 20, whole).ptr;
    *p++ = '.';
    for (int i = decimals; i > 0; --i) {
        p[i - 1] = char('0' + fraction % 10);
        fraction /= 10;
    }
    return int(p + decimals - out);
}

int fixedText(char *out, double value, int decimals)
{
    if (const int length = exactFixedText(out, value, decimals))
        return length;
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
    // Both 64-bit types show their bit pattern in hexadecimal, as a debugger's memory view does.
    case TYPE_INT64: {
        const quint64 bits = qFromLittleEndian<quint64>(v);
        return hex ? hexText(out, bits, 16) : decimalText(out, qint64(bits));
    }
    case TYPE_UINT64: {
        const quint64 bits = qFromLittleEndian<quint64>(v);
        return hex ? hexText(out, bits, 16) : decimalText(out, bits);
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
