/*
 * Turns the debugger's variable listing into one entry per source file, by two routes:
 * parseVariableList walks the console text line by line, and parseSymbolInfo reads the structured
 * record. Both bring a declaration onto one line and hand it to parseDeclaration, then add the
 * symbol name themselves. Only the structured route gives C++ qualified names an entry, because
 * there the name arrives apart from its type.
 */
#include "variablelistparser.h"

#include "mireply.h"
#include "typetext.h"

#include <QRegularExpression>

namespace {

// A declaration of an anonymous structure or union type, written out over several lines
// ("static struct {", members, "} state;"), in the debugger's short form
// ("static struct {...} state;").
QString shortDeclaration(const QString &joined)
{
    // Cutting from the first "{" to the last "}" takes nested braces along: "static struct { int
    // a; union { int b; } u; } s[2];" becomes "static struct {...} s[2];".
    const int open = joined.indexOf(QLatin1Char('{'));
    const int close = joined.lastIndexOf(QLatin1Char('}'));
    // Without a "{" followed by a "}", as when a listing ends inside a declaration, the text comes
    // back unchanged.
    if (open < 0 || close < open)
        return joined;
    return joined.left(open).trimmed() + QStringLiteral(" {...} ") +
        joined.mid(close + 1).trimmed();
}

// A declaration as a listing line holds it: one line (an anonymous structure or union written
// out over several lines in its short form), without the closing ";".
QString oneLineDeclaration(QString text)
{
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    if (text.contains(QLatin1Char('{')))
        text = shortDeclaration(text);
    text = text.trimmed();
    // The trim before the loop exposes the ";" at the end, and the one after it drops a blank that
    // stood before it: "int x ; " gives "int x".
    while (text.endsWith(QLatin1Char(';')))
        text.chop(1);
    return text.trimmed();
}

bool isPlainName(const QString &name)
{
    if (name.isEmpty() || name.at(0).isDigit())
        return false;
    for (const QChar c : name) {
        if (!(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

} // namespace

QString VariableListParser::withoutDimensions(const QString &name)
{
    const int bracket = name.indexOf(QLatin1Char('['));
    return bracket < 0 ? name : name.left(bracket);
}

QString VariableListParser::withoutAbiTags(const QString &name)
{
    // The "abi:" part is required, so dimensions such as "[64]" are left alone.
    static const QRegularExpression tag(QStringLiteral("\\[abi:[A-Za-z0-9_]+\\]"));
    QString shown = name;
    return shown.remove(tag);
}

QList<SourceFileEntry> VariableListParser::parseSymbolInfo(const QString &reply, bool *ok,
                                                           const Progress &progress,
                                                           QStringList *skipped)
{
    QList<SourceFileEntry> files;
    bool read = false;
    const QVariantMap fields = MiReply::resultFields(reply, &read);
    read = read && MiReply::resultClass(reply) == QLatin1String("done") &&
        fields.contains(QStringLiteral("symbols"));
    // Set before the early return, so the caller learns the outcome on both paths.
    if (ok)
        *ok = read;
    if (!read)
        return files;
    const QVariantList debug =
        fields.value(QStringLiteral("symbols")).toMap().value(QStringLiteral("debug")).toList();
    for (const QVariant &fileValue : debug) {
        const QVariantMap file = fileValue.toMap();
        SourceFileEntry entry;
        // The colon makes the name equal to the one parseVariableList cuts from "File
        // src/main.c:", which keeps its colon.
        entry.fileName = file.value(QStringLiteral("filename")).toString() + QLatin1Char(':');
        if (progress)
            progress(QStringLiteral("read ") + entry.fileName);
        for (const QVariant &symbolValue : file.value(QStringLiteral("symbols")).toList()) {
            const QVariantMap symbol = symbolValue.toMap();
            const QString name = symbol.value(QStringLiteral("name")).toString();
            QString declaration =
                oneLineDeclaration(symbol.value(QStringLiteral("description")).toString());
            auto skip = [&](const QString &why) {
                if (skipped)
                    skipped->append(entry.fileName + QLatin1Char(' ') + name +
                                    QStringLiteral(": ") + why);
            };
            if (isPlainName(name)) {
                // Functions and function pointers are not listed, as in the console listing.
                if (declaration.contains(QLatin1Char('(')))
                    continue;
                VariableInfo variable;
                if (parseDeclaration(declaration, &variable)) {
                    variable.symbolName = withoutDimensions(variable.expression);
                    entry.variables.append(variable);
                }
                continue;
            }
            // A C++ qualified name: read the declaration with a plain stand-in for the name,
            // then put the name back, quoted in the expression.
            const int at = declaration.lastIndexOf(name);
            // The name follows the type, so its last occurrence is the one to replace; the type
            // may contain the same text. An empty name is tested separately because a search for
            // an empty string succeeds.
            if (name.isEmpty() || at < 0) {
                skip(QStringLiteral("the name is not in its declaration \"") + declaration +
                     QStringLiteral("\""));
                continue;
            }
            // A quote inside the name would end the quoted expression built below too early.
            if (name.contains(QLatin1Char('\''))) {
                skip(QStringLiteral("the name cannot be quoted in an expression"));
                continue;
            }
            const QLatin1String standIn("tenlarix_listed_name");
            // "static int T<1, 2>::value[4]" becomes "static int tenlarix_listed_name[4]", which
            // reads like a plain C declaration.
            declaration.replace(at, name.size(), standIn);
            // Tested only after the replacement, since the name may itself hold parentheses, as
            // "(anonymous namespace)::counter" does.
            if (declaration.contains(QLatin1Char('(')))
                continue; // a function pointer
            VariableInfo variable;
            if (!parseDeclaration(declaration, &variable) ||
                !variable.expression.startsWith(standIn)) {
                skip(QStringLiteral("the declaration is not understood"));
                continue;
            }
            // For "T<1, 2>::value[4]" this is "[4]", and the expression becomes 'T<1,
            // 2>::value'[4], with the dimensions outside the quotes. symbolName keeps the ABI tags
            // that the shown name and the expression lose.
            const QString dimensions = variable.expression.mid(standIn.size());
            const QString shown = withoutAbiTags(name);
            variable.symbolName = name;
            variable.displayName = shown + dimensions;
            variable.expression = QLatin1Char('\'') + shown + QLatin1Char('\'') + dimensions;
            entry.variables.append(variable);
        }
        files.append(entry);
    }
    return files;
}

bool VariableListParser::parseDeclaration(const QString &declaration, VariableInfo *variable)
{
    Declarator d;
    // On failure *variable stays untouched, as the result is built in a local copy first. Size and
    // address are not part of a declaration and keep VariableInfo's defaults.
    if (!parseDeclarator(declaration, &d) || d.name.isEmpty())
        return false;
    VariableInfo v;
    v.expression = d.name;
    v.displayName = d.name;
    v.isPointer = d.pointerDepth > 0;
    v.typeName = d.typeName;
    v.bitWidth = d.bitWidth;
    *variable = v;
    return true;
}

QList<SourceFileEntry> VariableListParser::parseVariableList(const QString &reply,
                                                             const Progress &progress,
                                                             QStringList *skipped)
{
    QList<SourceFileEntry> files;
    if (!reply.contains(QLatin1String("&\"info variables\\n\"")))
        return files;

    const QString listing = MiReply::streamText(reply, QLatin1Char('~'));
    const QLatin1String filePrefix("File ");
    bool inFile = false;
    int start = 0;
    const int size = listing.size();
    while (start < size) {
        int end = listing.indexOf(QLatin1Char('\n'), start);
        // The last line may lack its newline; start then moves past size and the loop ends.
        if (end < 0)
            end = size;
        QString line = listing.mid(start, end - start).trimmed();
        start = end + 1;
        // A declaration of an anonymous structure or union type spans the lines up to the one
        // that closes it ("} name;" or "} name[N];").
        int balance = braceBalance(line);
        // "12:<tab>static struct {" leaves one brace open, so the lines up to "} state;" are
        // appended and the whole shrinks to "12:<tab>static struct {...} state;". The end of the
        // listing also stops the joining.
        if (balance > 0) {
            while (balance > 0 && start < size) {
                end = listing.indexOf(QLatin1Char('\n'), start);
                if (end < 0)
                    end = size;
                const QString next = listing.mid(start, end - start).trimmed();
                start = end + 1;
                line += QLatin1Char(' ') + next;
                balance += braceBalance(next);
            }
            line = shortDeclaration(line);
        }

        // Symbols from here on have an address but no declaration, so reading stops.
        if (line.startsWith(QLatin1String("Non-debugging symbols")))
            break;
        if (line.startsWith(filePrefix) && line.endsWith(QLatin1Char(':'))) {
            SourceFileEntry entry;
            entry.fileName = line.mid(filePrefix.size());
            if (progress)
                progress(QStringLiteral("read ") + entry.fileName);
            files.append(entry);
            // From now on files.last() is valid; lines before the first file heading, such as "All
            // defined variables:", are passed over.
            inFile = true;
            continue;
        }
        if (!inFile || line.isEmpty())
            continue;
        // A line with both "(" and "::" goes on, so that it is reported in *skipped below instead
        // of being dropped silently.
        if (line.contains(QLatin1Char('(')) && !line.contains(QLatin1String("::")))
            continue;
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue; // no line-number part
        const QString declaration = line.mid(tab + 1).trimmed();
        // The "::" may stand in the type as well as in the name, so "std::string s" is also left
        // out and reported.
        if (declaration.contains(QLatin1String("::"))) {
            if (skipped)
                skipped->append(
                    files.last().fileName + QLatin1Char(' ') + declaration +
                    QStringLiteral(": a C++ name this listing cannot cut from its type"));
            continue;
        }
        VariableInfo variable;
        if (parseDeclaration(declaration, &variable)) {
            variable.symbolName = withoutDimensions(variable.expression);
            files.last().variables.append(variable);
        }
    }
    return files;
}
