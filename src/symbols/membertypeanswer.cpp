/*
 * Derives the type text of one member from the text already printed for the type that holds it,
 * without a further question to the debugger. The entry point checks the head of the parent's
 * text, finds the line that closes it and hands the lines between to a recursive scan. The scan
 * skips nested blocks as a whole and goes into those without a name. A null string means that
 * nothing could be read, and it is the only sign of that.
 */
#include "membertypeanswer.h"

#include "typetext.h"

#include <QStringList>

namespace {

int indentOf(const QString &line)
{
    int n = 0;
    while (n < line.size() && line.at(n) == QLatin1Char(' '))
        ++n;
    return n;
}

// The answer about member among the lines from first to last (excluded) of one block.
QString readBlock(const QStringList &lines, int first, int last, const QString &member, bool *whole)
{
    for (int i = first; i < last; ++i) {
        const QString line = lines.at(i).trimmed();
        if (line.endsWith(QLatin1Char('{'))) {
            const int close = closingLine(lines, i);
            if (close < 0 || close > last)
                return QString();
            const QString name = closingName(lines.at(close));
            if (name.isEmpty()) {
                // An anonymous union or structure: its members are the parent's.
                const QString inner = readBlock(lines, i + 1, close, member, whole);
                // Null covers both "not in here" and "here but unreadable", so the scan goes on
                // with the parent's next lines in either case.
                if (!inner.isNull())
                    return inner;
            } else if (name == member &&
                       (line == QLatin1String("union {") || line == QLatin1String("struct {"))) {
                // Written out whole only when nothing inside is abbreviated.
                QString text = QStringLiteral("type = ") + line + QLatin1Char('\n');
                // The block moves left by its own indent. With "union {" at 4 and a member at 8,
                // cutting 4 characters leaves the member at 4. The closing line is written as a
                // bare brace, without the member's name.
                const int indent = indentOf(lines.at(i));
                for (int j = i + 1; j < close; ++j) {
                    const QString &inner = lines.at(j);
                    if (inner.contains(QLatin1Char('{')) || inner.contains(QLatin1Char('}')) ||
                        indentOf(inner) < indent + 4)
                        return QString();
                    text += inner.midRef(indent) + QLatin1Char('\n');
                }
                *whole = true;
                return text + QLatin1Char('}');
            } else if (name == member) {
                return QString();
            }
            // Going on after the closing line keeps the members of a named block from being taken
            // for the parent's own.
            i = close;
            continue;
        }
        if (line.isEmpty() || line.contains(QLatin1Char('(')) || !line.endsWith(QLatin1Char(';')))
            continue;
        // Only a line that holds the name can declare it: the others are not parsed.
        if (!line.contains(member))
            continue;
        Declarator d;
        // The test above finds substrings too: looking for "level" also lets "levels" through, so
        // the parsed name decides.
        if (!parseDeclarator(line, &d) || d.name != member)
            continue;
        // Found: an enumeration by value, or nothing that can be read here.
        const QString bare = removeTypeQualifiers(d.typeName);
        if (d.bitWidth >= 0 || d.pointerDepth > 0 || !bare.startsWith(QLatin1String("enum ")))
            return QString();
        // "enum {A, B} level;" loses the semicolon, then the 5 characters of the name, then the
        // blank, which leaves "enum {A, B}". For "enum mode mode;" the rest is "enum mode", which
        // has no braces, so *whole becomes false.
        QString typeText = line.left(line.size() - 1).trimmed();
        typeText.chop(member.size());
        typeText = typeText.trimmed();
        *whole = typeText.startsWith(QLatin1String("enum {")) &&
            typeText.endsWith(QLatin1Char('}')) && !typeText.contains(QLatin1String("{...}"));
        return QStringLiteral("type = ") + typeText;
    }
    return QString();
}

} // namespace

QString MemberTypeAnswer::read(const QString &parentText, const QString &member, bool *whole)
{
    bool complete = false;
    // Cleared before the first return, so a failed read never leaves an old value behind.
    if (whole)
        *whole = false;
    if (member.isEmpty() || member.contains(QLatin1Char('[')))
        return QString();
    const QStringList lines = parentText.split(QLatin1Char('\n'));
    const QString head = typeAnswerHead(parentText);
    if (lines.isEmpty() || !isCompoundTypeHead(head) ||
        !lines.first().startsWith(QLatin1String("type = ")))
        return QString();
    const int end = closingLine(lines, 0);
    if (end < 0)
        return QString();
    const QString text = readBlock(lines, 1, end, member, &complete);
    if (whole)
        *whole = !text.isEmpty() && complete;
    return text.isNull() ? QString() : text;
}
