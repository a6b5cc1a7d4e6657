/*
 * Turns the text of an edited value cell into a bit pattern and sends it to target memory. The
 * text is checked against the variable's type first, by an integer path or a floating-point path,
 * and the outcome is either a refusal with its reason or a width with masked bits. Only an
 * accepted value reaches the probe, whose write function is picked by width alone. Refusals and
 * probe failures are logged and put into words for the user. The code keeps no state between
 * calls; a caller asks whether the probe is connected before it writes.
 */
#include "valuewriter.h"

#include "log.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Range of the integer types' own values, and their width in bytes.
struct IntegerRange
{
    // Signed here and unsigned below, so that one struct holds both the lowest qint64 and the
    // highest quint64.
    qint64 min;
    quint64 max;
    int width;
};

bool integerRange(qint32 type, IntegerRange &range)
{
    switch (type) {
    case TYPE_UINT8:
        range = {0, 0xFF, 1};
        return true;
    case TYPE_UINT16:
        range = {0, 0xFFFF, 2};
        return true;
    case TYPE_UINT32:
        range = {0, 0xFFFFFFFFll, 4};
        return true;
    case TYPE_CHAR:
        range = {-128, 127, 1};
        return true;
    case TYPE_SHORT:
        range = {-32768, 32767, 2};
        return true;
    case TYPE_INT:
        range = {std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), 4};
        return true;
    case TYPE_INT64:
        range = {std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max(), 8};
        return true;
    case TYPE_UINT64:
        range = {0, std::numeric_limits<quint64>::max(), 8};
        return true;
    default:
        return false;
    }
}

// The low width bytes set: width 2 gives 0xFFFF. Width 8 is a case of its own because shifting a
// 64-bit value by 64 is undefined.
quint64 widthMask(int width)
{
    return width >= 8 ? ~quint64(0) : (quint64(1) << (8 * width)) - 1;
}

bool hasHexPrefix(const QString &text)
{
    return text.startsWith(QLatin1String("0x")) || text.startsWith(QLatin1String("0X"));
}

bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiHexDigit(QChar c)
{
    return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
        (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

// text without the blanks at its end.
QString withoutTrailingBlanks(const QString &text)
{
    int end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    return text.left(end);
}

CellValue refused(CellValue::Refusal refusal)
{
    CellValue value;
    value.refusal = refusal;
    return value;
}

// Cuts the bits to the width, so callers may pass a sign-extended 64-bit pattern.
CellValue accepted(int width, quint64 bits)
{
    CellValue value;
    value.refusal = CellValue::NoRefusal;
    value.width = width;
    value.bits = bits & widthMask(width);
    return value;
}

CellValue convertInteger(const QString &text, const IntegerRange &range)
{
    if (hasHexPrefix(text)) {
        // Only blanks at the end are dropped; one directly after the prefix stays and is refused
        // by the digit check.
        const QString digits = withoutTrailingBlanks(text.mid(2));
        if (digits.isEmpty())
            return refused(CellValue::NotHexadecimal);
        // Checked by hand because toULongLong would itself take some texts that are more than
        // digits, such as a second "0x".
        for (QChar c : digits) {
            if (!isAsciiHexDigit(c))
                return refused(CellValue::NotHexadecimal);
        }
        // Leading zeros do not count towards the width. The last digit is kept even when it is
        // zero, so "0x000" still converts as "0".
        int first = 0;
        while (first < digits.size() - 1 && digits.at(first) == QLatin1Char('0'))
            ++first;
        // Sixteen hexadecimal digits fill 64 bits. A longer number is caught here to be reported
        // as too wide; the failed conversion below would call it not hexadecimal.
        if (digits.size() - first > 16)
            return refused(CellValue::TooWide);
        bool ok = false;
        const quint64 bits = digits.mid(first).toULongLong(&ok, 16);
        if (!ok)
            return refused(CellValue::NotHexadecimal);
        // The width decides, not the sign: for TYPE_CHAR "0xFF" passes and stands for -1, while
        // "0x1FF" is too wide.
        if (bits > widthMask(range.width))
            return refused(CellValue::TooWide);
        return accepted(range.width, bits);
    }

    const QString number = text.trimmed();
    int digitsFrom = 0;
    if (number.startsWith(QLatin1Char('-')) || number.startsWith(QLatin1Char('+')))
        digitsFrom = 1;
    // A sign without digits ends here.
    if (number.size() == digitsFrom)
        return refused(CellValue::NotDecimal);
    for (int i = digitsFrom; i < number.size(); ++i) {
        if (!isAsciiDigit(number.at(i)))
            return refused(CellValue::NotDecimal);
    }
    // The magnitude and the sign apart, so that the whole unsigned 64-bit range converts too.
    bool ok = false;
    const quint64 magnitude = number.mid(digitsFrom).toULongLong(&ok, 10);
    // Only digits are left, so a failed conversion means a number beyond 64 bits.
    if (!ok)
        return refused(CellValue::OutOfRange);
    if (number.startsWith(QLatin1Char('-'))) {
        // The magnitude of min, computed unsigned because negating the lowest qint64 would
        // overflow. For TYPE_CHAR it is 128, so "-128" passes and "-129" does not. For unsigned
        // types it is 0, so "-0" passes and "-1" is refused.
        const quint64 limit = range.min < 0 ? quint64(0) - quint64(range.min) : 0;
        if (magnitude > limit)
            return refused(CellValue::OutOfRange);
        // Unsigned subtraction gives the two's complement: "-5" in one byte becomes 0xFB after
        // masking.
        return accepted(range.width, quint64(0) - magnitude);
    }
    if (magnitude > range.max)
        return refused(CellValue::OutOfRange);
    return accepted(range.width, magnitude);
}

CellValue convertFloatingPoint(const QString &text, qint32 type)
{
    if (hasHexPrefix(text))
        return refused(CellValue::HexForFloat);
    bool ok = false;
    // QString's conversion reads the C locale whatever the user's locale is.
    const double value = text.trimmed().toDouble(&ok);
    if (!ok)
        return refused(CellValue::NotFloat);
    if (type == TYPE_FLOAT) {
        // Checked before the cast, since casting a finite double beyond float's range is
        // undefined. Infinities and NaNs skip the check and keep their kind in the cast.
        if (std::isfinite(value) && std::fabs(value) > double(FLT_MAX))
            return refused(CellValue::OutOfRange);
        const float single = static_cast<float>(value);
        quint32 bits = 0;
        // memcpy takes over the bit pattern; a numeric conversion to quint32 would drop the
        // fraction.
        std::memcpy(&bits, &single, sizeof bits);
        return accepted(4, bits);
    }
    quint64 bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return accepted(8, bits);
}

// Empty for TYPE_DOUBLE, whose conversion gives no OutOfRange refusal.
QString rangeText(qint32 type, const QString &between)
{
    IntegerRange range = {};
    if (integerRange(type, range))
        return QString::number(range.min) + between + QString::number(range.max);
    if (type == TYPE_FLOAT)
        return QString::asprintf("%g", -double(FLT_MAX)) + between +
            QString::asprintf("%g", double(FLT_MAX));
    return QString();
}

// Names the function for the log only. The cases must stay in step with ValueWriter::write, and
// the default stands for width 8.
const char *writeFunctionName(int width)
{
    switch (width) {
    case 1:
        return "JLINKARM_WriteU8";
    case 2:
        return "JLINKARM_WriteU16";
    case 4:
        return "JLINKARM_WriteU32";
    default:
        return "JLINKARM_WriteU64";
    }
}

} // namespace

CellValue ValueWriter::convert(const QString &text, qint32 type)
{
    if (type != TYPE_FLOAT && type != TYPE_DOUBLE) {
        IntegerRange range = {};
        // Codes that are neither integer nor floating-point stop here, so an unknown type is
        // reported even when the text is empty as well.
        if (!integerRange(type, range))
            return refused(CellValue::UnknownType);
        if (text.trimmed().isEmpty())
            return refused(CellValue::EmptyText);
        return convertInteger(text, range);
    }
    if (text.trimmed().isEmpty())
        return refused(CellValue::EmptyText);
    return convertFloatingPoint(text, type);
}

int ValueWriter::write(const ProbeFunctions &functions, quint32 address, const CellValue &value)
{
    // Chosen by width and not by type: a float goes out as its four-byte pattern through the
    // 32-bit function.
    switch (value.width) {
    case 1:
        return functions.JLINKARM_WriteU8(address, static_cast<uint8_t>(value.bits));
    case 2:
        return functions.JLINKARM_WriteU16(address, static_cast<uint16_t>(value.bits));
    case 4:
        return functions.JLINKARM_WriteU32(address, static_cast<uint32_t>(value.bits));
    case 8:
        return functions.JLINKARM_WriteU64(address, static_cast<uint64_t>(value.bits));
    default:
        return -1; // a refused value has no width; never reached through writeText
    }
}

bool ValueWriter::connected(const ProbeFunctions *functions)
{
    // The null test must come first, as the call goes through the pointer.
    return functions && functions->JLINKARM_IsConnected();
}

// Converts, then writes, and fills the outcome on each path. It does not test the connection
// itself; connected() is the caller's step before this one.
ValueWriter::Outcome ValueWriter::writeText(const ProbeFunctions &functions, const QString &name,
                                            quint32 address, qint32 type, const QString &text)
{
    Outcome outcome;
    outcome.value = convert(text, type);
    if (!outcome.value.ok()) {
        outcome.result = Refused;
        writeLog(QStringLiteral("Write refused: %1 = \"%2\": %3\r\n")
                     .arg(name, text, refusalText(outcome.value, type)));
        outcome.statusText = QStringLiteral("未写入 %1 = \"%2\"：%3")
                                 .arg(name, text, refusalStatusText(outcome.value, type));
        return outcome;
    }

    // Reached only with an accepted value, so the width is 1, 2, 4 or 8. A negative result means
    // failure; zero and positive results count as written.
    outcome.code = write(functions, address, outcome.value);
    if (outcome.code < 0) {
        outcome.result = WriteFailed;
        // One multi-argument pass, so that no text is searched for placeholders twice.
        const QString addressText = QString::asprintf("%08X", unsigned(address));
        const QString codeText = QString::number(outcome.code);
        writeLog(QStringLiteral("Write failed: %1 = \"%2\" at 0x%3, %4 returned %5\r\n")
                     .arg(name, text, addressText,
                          QLatin1String(writeFunctionName(outcome.value.width)), codeText));
        outcome.statusText = QStringLiteral("写入失败：%1 = \"%2\"（地址 0x%3），错误码 %4")
                                 .arg(name, text, addressText, codeText);
        return outcome;
    }
    outcome.result = Written;
    // Said too, so that a refusal or failure told before does not stand after this write.
    outcome.statusText = QStringLiteral("已写入 %1 = \"%2\"").arg(name, text);
    return outcome;
}

QString ValueWriter::refusalText(const CellValue &value, qint32 type)
{
    // With no default label, a compiler can warn when a new Refusal value lacks its text. The
    // status version below needs the same cases.
    switch (value.refusal) {
    case CellValue::NoRefusal:
        return QString();
    case CellValue::EmptyText:
        return QStringLiteral("empty text");
    case CellValue::NotDecimal:
        return QStringLiteral("not a decimal integer");
    case CellValue::NotHexadecimal:
        return QStringLiteral("not a hexadecimal number after 0x");
    case CellValue::NotFloat:
        return QStringLiteral("not a decimal floating-point number");
    case CellValue::HexForFloat:
        return QStringLiteral("a floating-point variable takes no hexadecimal text");
    // The type must be the one the text was converted for: TYPE_SHORT gives 16 bits here.
    case CellValue::TooWide:
        return QStringLiteral("wider than the variable's %1 bits")
            .arg(8 * valueTypeByteCount(type));
    case CellValue::OutOfRange:
        return QStringLiteral("outside the range %1 of %2")
            .arg(rangeText(type, QStringLiteral(" to ")), valueTypeName(type));
    case CellValue::UnknownType:
        return QStringLiteral("the variable's type is unknown");
    }
    return QString();
}

QString ValueWriter::refusalStatusText(const CellValue &value, qint32 type)
{
    switch (value.refusal) {
    case CellValue::NoRefusal:
        return QString();
    case CellValue::EmptyText:
        return QStringLiteral("文本为空");
    case CellValue::NotDecimal:
        return QStringLiteral("不是十进制整数");
    case CellValue::NotHexadecimal:
        return QStringLiteral("0x 之后不是十六进制数");
    case CellValue::NotFloat:
        return QStringLiteral("不是十进制浮点数");
    case CellValue::HexForFloat:
        return QStringLiteral("浮点变量不接受十六进制文本");
    case CellValue::TooWide:
        return QStringLiteral("超出变量的 %1 位宽度").arg(8 * valueTypeByteCount(type));
    // The type name comes first and the range second, the reverse of the English text's arguments.
    case CellValue::OutOfRange:
        return QStringLiteral("超出 %1 的范围 %2")
            .arg(valueTypeName(type), rangeText(type, QStringLiteral(" … ")));
    case CellValue::UnknownType:
        return QStringLiteral("变量类型未知");
    }
    return QString();
}
