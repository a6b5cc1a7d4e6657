/*
 * Four lookups over constant tables link a variable's type text, its numeric type code, the code's
 * byte count and the code's name. A type text is stripped of qualifiers and searched for row by
 * row, while the byte count and the name are read by using the code as an array index. Nothing
 * here changes after start-up, so the functions share no mutable state and need no order of calls.
 */
#include "valuetype.h"

#include "symbols/typetext.h"

#include <QStringList>

namespace {

struct TypeTexts
{
    ValueType type;
    // Unused places are nullptr, which the search skips.
    const char *texts[5];
};

// Checked in this order; the first row that holds the text decides.
const TypeTexts typeTable[] = {
    {TYPE_UINT8, {"uint8_t", "unsigned char", "u8", nullptr, nullptr}},
    {TYPE_UINT16, {"uint16_t", "unsigned short", "u16", nullptr, nullptr}},
    {TYPE_UINT32, {"uint32_t", "unsigned int", "unsigned long", "u32", nullptr}},
    {TYPE_CHAR, {"char", "int8_t", "s8", nullptr, nullptr}},
    {TYPE_SHORT, {"short", "int16_t", "s16", nullptr, nullptr}},
    {TYPE_INT, {"int", "long", "int32_t", "s32", nullptr}},
    {TYPE_FLOAT, {"float", nullptr, nullptr, nullptr, nullptr}},
    {TYPE_DOUBLE, {"double", nullptr, nullptr, nullptr, nullptr}},
    // The debugger names the 64-bit types as the compiler's debug information spells them.
    {TYPE_INT64, {"int64_t", "long long", "long long int", "s64", nullptr}},
    {TYPE_UINT64,
     {"uint64_t", "unsigned long long", "long long unsigned int", "unsigned long long int", "u64"}},
};

// Indexed by type code, so the order must follow the enum.
const char *const typeNames[] = {
    "TYPE_UNKNOWN", "TYPE_UINT8", "TYPE_UINT16", "TYPE_UINT32", "TYPE_CHAR",   "TYPE_SHORT",
    "TYPE_INT",     "TYPE_FLOAT", "TYPE_DOUBLE", "TYPE_INT64",  "TYPE_UINT64",
};

// Also indexed by type code: typeBytes[4] is 1, for TYPE_CHAR. A new code needs an entry in both
// arrays, because the bounds checks compare with LastValueType and not with the array lengths.
const int typeBytes[] = {0, 1, 2, 4, 1, 2, 4, 4, 8, 8, 8};

} // namespace

ValueType valueTypeFromTypeText(const QString &typeText)
{
    const QString bare = removeTypeQualifiers(typeText);
    for (const TypeTexts &row : typeTable) {
        for (const char *text : row.texts) {
            if (text && bare == QLatin1String(text))
                return row.type;
        }
    }
    return TYPE_UNKNOWN;
}

int valueTypeByteCount(qint32 type)
{
    if (type < TYPE_UNKNOWN || type > LastValueType)
        return 0;
    return typeBytes[type];
}

QString valueTypeName(qint32 type)
{
    if (type < TYPE_UNKNOWN || type > LastValueType)
        return QString();
    return QLatin1String(typeNames[type]);
}

ValueType valueTypeFromName(const QString &name)
{
    // The name "TYPE_UNKNOWN" matches at code 0, so its result equals that of no match.
    for (int code = TYPE_UNKNOWN; code <= LastValueType; ++code) {
        if (name == QLatin1String(typeNames[code]))
            return static_cast<ValueType>(code);
    }
    return TYPE_UNKNOWN;
}
