#include "valuetype.h"

#include "symbols/typetext.h"

#include <QStringList>

namespace {

struct TypeTexts
{
    ValueType type;
    const char *texts[4];
};

// Checked in this order; the first row that holds the text decides.
const TypeTexts typeTable[] = {
    {TYPE_UINT8, {"uint8_t", "unsigned char", "u8", nullptr}},
    {TYPE_UINT16, {"uint16_t", "unsigned short", "u16", nullptr}},
    {TYPE_UINT32, {"uint32_t", "unsigned int", "unsigned long", "u32"}},
    {TYPE_CHAR, {"char", "int8_t", "s8", nullptr}},
    {TYPE_SHORT, {"short", "int16_t", "s16", nullptr}},
    {TYPE_INT, {"int", "long", "int32_t", "s32"}},
    {TYPE_FLOAT, {"float", nullptr, nullptr, nullptr}},
    {TYPE_DOUBLE, {"double", nullptr, nullptr, nullptr}},
};

const char *const typeNames[] = {
    "TYPE_UNKNOWN", "TYPE_UINT8", "TYPE_UINT16", "TYPE_UINT32", "TYPE_CHAR",
    "TYPE_SHORT",   "TYPE_INT",   "TYPE_FLOAT",  "TYPE_DOUBLE",
};

const int typeBytes[] = {0, 1, 2, 4, 1, 2, 4, 4, 8};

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
    if (type < TYPE_UNKNOWN || type > TYPE_DOUBLE)
        return 0;
    return typeBytes[type];
}

QString valueTypeName(qint32 type)
{
    if (type < TYPE_UNKNOWN || type > TYPE_DOUBLE)
        return QString();
    return QLatin1String(typeNames[type]);
}

ValueType valueTypeFromName(const QString &name)
{
    for (int code = TYPE_UNKNOWN; code <= TYPE_DOUBLE; ++code) {
        if (name == QLatin1String(typeNames[code]))
            return static_cast<ValueType>(code);
    }
    return TYPE_UNKNOWN;
}
