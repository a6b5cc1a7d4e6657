#pragma once

#include "sampling/valuetype.h"

#include <QList>
#include <QString>

// One global variable, structure member or array element of a symbol file. A value type; the
// element and member lists make it a tree.
struct VariableInfo
{
    // Address of an entry that was never analysed or whose address the debugger could not give.
    static constexpr quint32 UnknownAddress = 0xffffffffu;

    // The name of a listed variable as the ELF's symbol table holds it (without dimensions or
    // file scope: "counter", "T<1, 2>::value"); empty for members and elements.
    QString symbolName;
    // Debugger expression that denotes the entry: a name, a member path (s.a, p->a, s.u.f) or an
    // element (buf[3]).
    QString expression;
    // Text of the tree's name column: the declared name as written (buf[16]) or the element
    // name (buf[3]).
    QString displayName;
    // Declared type text, qualifiers included, with a trailing "*" for pointers.
    QString typeName;
    // Size in bytes; 0 when the debugger could not give it.
    int size = 0;
    // Target address; UnknownAddress when never analysed or not answerable.
    quint32 address = UnknownAddress;
    // The debugger's address reply carried no symbol annotation ("0x20" instead of "0x20 <x>").
    bool addressUnannotated = false;
    // The name carried a dimension.
    bool isArray = false;
    // Generated from an array as one of its elements.
    bool isArrayElement = false;
    // First dimension of an array.
    int arrayLength = 0;
    // Element entries of an array (only for arrays of structures or of at most 20 elements);
    // an element of an array of arrays is an array itself.
    QList<VariableInfo> elements;
    // The type was expanded into members: a structure or a union (also a pointer to one).
    bool isStruct = false;
    // Member entries of a structure or union.
    QList<VariableInfo> members;
    // A pointer: the declarator had a "*", or the type answer showed a pointer to a structure
    // behind a typedef (an RTOS handle). Members of a pointer are reached with "->".
    bool isPointer = false;
    // Reached through a pointer: where it lives is set at run time, so it has no address,
    // whatever the debugger computes from the image.
    bool behindPointer = false;
    // The image does not hold the variable (or the one it belongs to) at the address its
    // debug entry gives: the linker dropped it. It has no address.
    bool notInImage = false;
    // A pointer that is itself constant and not null in the image: its members are where the
    // image says, for ever.
    bool targetFixed = false;
    // Width of a bit field; -1 for anything else. A bit field has no byte address to sample.
    int bitWidth = -1;
    // For an array of arrays: the dimensions after the first ("int m[3][4]" keeps {4}); its
    // elements are arrays themselves.
    QList<int> innerDimensions;
    // The value type a sample of this entry is decoded as; TYPE_UNKNOWN when none can be.
    ValueType sampleType = TYPE_UNKNOWN;
};

// One source-file section of the debugger's variable listing.
struct SourceFileEntry
{
    // File name as the debugger prints it, with its closing colon ("src/main.c:").
    QString fileName;
    // The section's variables in listing order.
    QList<VariableInfo> variables;
};
