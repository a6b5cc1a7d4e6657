#pragma once

#include "sampling/valuetype.h"

#include <QString>
#include <QStringList>

// Removes the qualifiers "static", "volatile" and "const" and the word "signed" (never a part
// of a longer word such as "constant_t" or "unsigned"), case-sensitively, then trims both
// ends. Inner blanks stay as they are. Used for the size table of the type analysis and for
// the value types of sampling.
QString removeTypeQualifiers(const QString &typeText);

// One C declaration read whole, as the debugger prints it in its variable listing and in the
// member lines of its type answers.
struct Declarator
{
    // The declared name with its dimensions ("grid[3][4]"), without "*".
    QString name;
    // The type: the words before the name, a "*" per pointer level joined to them, and
    // " const" when the pointer itself is constant ("int**", "const char*",
    // "struct queue* const"); a bit field as "uint32_t : 1".
    QString typeName;
    // Pointer levels of the declarator (0 for a non-pointer).
    int pointerDepth = 0;
    // The outermost pointer is itself constant ("T *const p").
    bool constPointer = false;
    // Width of a bit field; -1 for an ordinary declaration.
    int bitWidth = -1;
};

// Reads a declaration such as "static const char *name", "int **pp", "struct queue * const q",
// "uint32_t running : 1" or "union {...} punned" (with or without ";"). Returns false when
// there is no name.
bool parseDeclarator(const QString &declaration, Declarator *declarator);

// The first line of the debugger's answer to "ptype" (the console text from "type = " on):
// "struct node {", "enum state {A, B}", "char *", "int [4]". Empty when there is none.
QString typeAnswerHead(const QString &typeAnswer);

// Whether the first line of a type answer opens a structure, union or C++ class layout
// ("struct node {", "union {", "const struct {", "class Drive {").
bool isCompoundTypeHead(const QString &head);

// Whether a trimmed line of a C++ class's type answer is an access label ("public:").
bool isAccessLabel(const QString &line);

// Pointer levels after the closing brace of a structure or union layout: 0 for "}", 1 for
// "} *" (a pointer to the structure, also one hidden behind a typedef), 2 for "} **".
// *constPointer (when given) tells whether the outermost pointer is itself constant
// ("} * const").
int typePointerLevels(const QString &typeAnswer, bool *constPointer = nullptr);

// The value type a row is sampled as. typeAnswer is the debugger's answer to "ptype" for the
// entry (empty when the type was not asked for, as for the scalar names; then the type text
// decides). An enumeration is the unsigned integer of its size, a pointer to anything but a
// structure a 32-bit unsigned integer, a typedef the type it names. A structure, a union, a
// pointer to one of them and anything no value type decodes (a 64-bit integer) or whose size
// does not fit its value type is TYPE_UNKNOWN: such a row has no check box.
ValueType sampleValueType(const QString &typeName, const QString &typeAnswer, int size);

// The braces of a line of a type answer: +1 for each "{", -1 for each "}".
int braceBalance(const QString &line);

// The line of lines that closes the block opened at line open, by brace balance; -1 when none
// does.
int closingLine(const QStringList &lines, int open);

// The name on the closing line of a block: "half" of "} half;", empty for "};".
QString closingName(const QString &line);
