#pragma once

#include "variableinfo.h"

#include <QList>
#include <QString>

#include <functional>

// Cuts the debugger's reply to "info variables" into source-file sections and declarations.
//
// The listing is the console stream of the reply:
//   All defined variables:
//   <blank>
//   File src/main.c:
//   12:<tab>uint8_t buf[16];
//   ...
//   <blank>
//   Non-debugging symbols:
//   0x00008000  symbol
// The result record and the prompt are not console output, so a listing without a
// "Non-debugging symbols" section ends with its last declaration like any other.
class VariableListParser
{
public:
    // Called with "read " + file name for each file section, as it is read.
    using Progress = std::function<void(const QString &text)>;

    // The reply must hold the echo of the command (&"info variables\n"); without it nothing is
    // listed. Declarations holding "(" (functions, function pointers) and lines without a
    // line-number part are left out. A declaration of an anonymous structure or union type,
    // printed over several lines, is joined up to its closing line and read in the debugger's
    // short form ("static struct {...} state"). Files and variables keep the debugger's order; a
    // file section without variables still gives an entry.
    // A declaration with a C++ qualified name ("int T<1, 2>::value") cannot be cut into name
    // and type reliably here: it is left out with a line in *skipped.
    static QList<SourceFileEntry> parseVariableList(const QString &reply,
                                                    const Progress &progress = {},
                                                    QStringList *skipped = nullptr);

    // The same from the structured reply to -symbol-info-variables
    // (^done,symbols={debug=[{filename,fullname,symbols=[{line,name,type,description}]}]}): the
    // debugger names each variable, so C++ names ("T<1, 2>::value", "(anonymous
    // namespace)::counter") keep their whole name, and their expression quotes it
    // ('T<1, 2>::value'). The description is read as a listed declaration. A name that cannot
    // be quoted or is not found in its declaration is left out with a line in *skipped. *ok is
    // false when the reply is not a complete ^done record with a symbol list.
    static QList<SourceFileEntry> parseSymbolInfo(const QString &reply, bool *ok,
                                                  const Progress &progress = {},
                                                  QStringList *skipped = nullptr);

    // name without the ABI tags the debugger shows in C++ names ("banner[abi:cxx11]" ->
    // "banner"): the symbol table's name carries them, an expression may not.
    static QString withoutAbiTags(const QString &name);

    // The name without its dimensions: "k" of "k[64]".
    static QString withoutDimensions(const QString &name);

    // One declaration such as "static const char *name" (no ";") as a listed variable, read
    // whole by parseDeclarator: "int **pp" is the variable pp of type "int**" (isPointer set),
    // "struct q * const p" the variable p of type "struct q* const". Returns false for an
    // empty name.
    static bool parseDeclaration(const QString &declaration, VariableInfo *variable);
};
