#pragma once

#include "probefunctions.h"
#include "valuetype.h"

#include <QString>
#include <QtGlobal>

// A text typed into a sampled variable's value cell, turned into the bytes to write.
//
// Integers: a text that begins with "0x" or "0X" (checked on the text as typed, so a blank
// before the prefix makes it decimal) is the bit pattern of the variable's width, as the
// hexadecimal display shows it, and must fit that width; any other text is a decimal number
// that must lie in the type's own range. Floating-point types take decimal texts only, read
// in the C locale whatever the user's locale. Blanks around a number are ignored. A text that
// does not convert or does not fit is refused: nothing may be written for a typo.
struct CellValue
{
    // Why a text was refused.
    enum Refusal {
        NoRefusal, // the text converted
        EmptyText, // nothing was typed
        NotDecimal, // not a decimal integer
        NotHexadecimal, // "0x" not followed by hexadecimal digits only
        NotFloat, // not a decimal floating-point number
        HexForFloat, // a "0x" text for a floating-point variable
        TooWide, // a "0x" bit pattern wider than the variable
        OutOfRange, // a decimal number outside the type's range
        UnknownType, // the variable's type is not one that can be written
    };

    Refusal refusal = UnknownType;
    int width = 0; // bytes to write: 1, 2, 4 or 8; 0 when refused
    quint64 bits = 0; // the value's bit pattern, in the low width bytes

    bool ok() const { return refusal == NoRefusal; }
};

// Converts cell texts and writes them into target memory through the probe functions, with
// the write function of the variable's width (8, 16, 32 or 64 bits). Widget-free; the window
// shows the outcome's status text and the diagnostic log gets its log text.
class ValueWriter
{
public:
    // What a write attempt came to.
    enum Result {
        Written, // the probe took the write
        Refused, // the text was refused; nothing was written
        WriteFailed, // the probe reported the write as failed
    };

    struct Outcome
    {
        Result result = Refused;
        CellValue value; // the converted text (Refused: why)
        int code = 0; // the write function's result
        QString statusText; // what the window's status strip says
    };

    // The bytes text stands for in a variable of the given type, or why it is refused.
    static CellValue convert(const QString &text, qint32 type);

    // Writes value with the probe function of its width; returns the probe's result
    // (negative: failure).
    static int write(const ProbeFunctions &functions, quint32 address, const CellValue &value);

    // Whether a write can go to the target: a probe library is loaded (functions not null)
    // and reports an open connection.
    static bool connected(const ProbeFunctions *functions);

    // The write of an edited cell once connected: converts text for the variable (name,
    // address, type) and, when it converts, writes it. Refusals and failed writes are written
    // to the diagnostic log and carry a status text.
    static Outcome writeText(const ProbeFunctions &functions, const QString &name, quint32 address,
                             qint32 type, const QString &text);

    // Why a text was refused, in English for the log and in the window's language.
    static QString refusalText(const CellValue &value, qint32 type);
    static QString refusalStatusText(const CellValue &value, qint32 type);
};
