#pragma once

#include <QString>
#include <QtGlobal>

// Type code of a sampled variable and of each of its samples. The names of codes 1 to 10 are
// also the type tags of the CSV files.
enum ValueType : qint32 {
    TYPE_UNKNOWN = 0, // no value; readers skip such samples
    TYPE_UINT8 = 1, // unsigned 8-bit integer
    TYPE_UINT16 = 2, // unsigned 16-bit integer
    TYPE_UINT32 = 3, // unsigned 32-bit integer
    TYPE_CHAR = 4, // signed 8-bit integer
    TYPE_SHORT = 5, // signed 16-bit integer
    TYPE_INT = 6, // signed 32-bit integer
    TYPE_FLOAT = 7, // IEEE 754 single precision
    TYPE_DOUBLE = 8, // IEEE 754 double precision
    TYPE_INT64 = 9, // signed 64-bit integer
    TYPE_UINT64 = 10, // unsigned 64-bit integer
};

// The highest type code.
constexpr qint32 LastValueType = TYPE_UINT64;

// Whether type is one of the codes 1 to 10, the types whose samples carry a value.
constexpr bool isKnownValueType(qint32 type)
{
    return type > TYPE_UNKNOWN && type <= LastValueType;
}

// Maps a variable's type text to its value type: qualifiers are removed first
// (removeTypeQualifiers), then the rest must match one of the known type names exactly and
// case-sensitively; anything else is TYPE_UNKNOWN. The type is taken from the text alone.
ValueType valueTypeFromTypeText(const QString &typeText);

// Number of value bytes of a type; 0 for TYPE_UNKNOWN and for codes outside 0..10.
int valueTypeByteCount(qint32 type);

// The type's name ("TYPE_UINT8" ...), the CSV type tag; empty for codes outside 0..10.
QString valueTypeName(qint32 type);

// The type whose name is exactly name; TYPE_UNKNOWN when there is none.
ValueType valueTypeFromName(const QString &name);
