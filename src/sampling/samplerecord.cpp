/*
 * Decodes a sample's little-endian bytes into a double through one switch on the type code, which
 * records and bare value bytes share.
 */
#include "samplerecord.h"

#include <QtEndian>

#include <cstring>

double sampleToDouble(const SampleRecord &record, bool *ok)
{
    return valueBytesToDouble(record.type, record.value, ok);
}

double valueBytesToDouble(qint32 type, const unsigned char *v, bool *ok)
{
    if (ok)
        *ok = true;
    switch (type) {
    case TYPE_UINT8:
        return v[0];
    case TYPE_UINT16:
        return qFromLittleEndian<quint16>(v);
    case TYPE_UINT32:
        return qFromLittleEndian<quint32>(v);
    case TYPE_CHAR:
        // The signed cast makes byte 0xFF read as -1, where TYPE_UINT8 gives 255.
        return static_cast<qint8>(v[0]);
    case TYPE_SHORT:
        return qFromLittleEndian<qint16>(v);
    case TYPE_INT:
        return qFromLittleEndian<qint32>(v);
    case TYPE_FLOAT: {
        // Assembling an integer first makes the result independent of host byte order: 00 00 80 3F
        // becomes 0x3F800000, and memcpy reinterprets those bits as 1.0f.
        const quint32 bits = qFromLittleEndian<quint32>(v);
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    case TYPE_DOUBLE: {
        const quint64 bits = qFromLittleEndian<quint64>(v);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    // Exact up to 2^53; beyond, the nearest double.
    case TYPE_INT64:
        return double(qFromLittleEndian<qint64>(v));
    case TYPE_UINT64:
        return double(qFromLittleEndian<quint64>(v));
    default:
        break;
    }
    // Reached only by unmatched codes; since 0.0 is also a valid sample, only ok tells them apart.
    if (ok)
        *ok = false;
    return 0.0;
}
