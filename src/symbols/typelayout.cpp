#include "typelayout.h"

#include "typetext.h"
#include "variablelistparser.h"

#include <QStringList>

namespace {

using Line = TypeLayout::Line;

Line readLine(const QString &raw)
{
    Line line;
    QString text = raw.trimmed();
    if (text.startsWith(QLatin1String("/*"))) {
        const int close = text.indexOf(QLatin1String("*/"));
        if (close < 0)
            return line;
        const QString comment = text.mid(2, close - 2);
        text = text.mid(close + 2).trimmed();
        const int bar = comment.indexOf(QLatin1Char('|'));
        const QString offset = bar < 0 ? QString() : comment.left(bar).trimmed();
        const QString size = (bar < 0 ? comment : comment.mid(bar + 1)).trimmed();
        bool ok = false;
        line.size = size.toLongLong(&ok);
        line.hasSize = ok;
        // A bit field's "52: 0" has a bit position: no byte offset of its own.
        line.offset = offset.toLongLong(&ok);
        line.hasOffset = ok;
    }
    line.content = text;
    return line;
}

} // namespace

bool TypeLayout::read(const QString &text, QHash<QString, Member> *members)
{
    Nested layout;
    const bool read = TypeLayout::read(text, &layout);
    *members = layout.members;
    return read;
}

bool TypeLayout::read(const QString &text, Nested *layout)
{
    *layout = Nested();
    Nested read;
    if (!readInto(text, &read))
        return false;
    *layout = read;
    return true;
}

bool TypeLayout::readInto(const QString &text, Nested *layout)
{
    const int typeAt = text.indexOf(QLatin1String("type = "));
    if (typeAt < 0)
        return false;
    const QStringList raw = text.mid(typeAt).split(QLatin1Char('\n'));
    // Offsets as the text gives them; each block subtracts its own start.
    QList<Line> lines;
    QStringList contents;
    lines.reserve(raw.size());
    contents.reserve(raw.size());
    for (const QString &r : raw) {
        lines.append(readLine(r));
        contents.append(lines.last().content);
    }
    // The first line is "type = struct name {" (or union).
    const int end = closingLine(contents, 0);
    if (end < 0)
        return false;
    return readBlock(lines, contents, lines.first().content.mid(7), 0, end, 0, layout);
}

bool TypeLayout::readBlock(const QList<Line> &lines, const QStringList &contents,
                           const QString &headLine, int first, int end, qint64 base, Nested *layout)
{
    QHash<QString, Member> *members = &layout->members;
    const QString head = removeTypeQualifiers(headLine);
    if (!head.endsWith(QLatin1Char('{')) ||
        !(head.startsWith(QLatin1String("struct")) || head.startsWith(QLatin1String("union"))))
        return false;
    const bool topUnion = head.startsWith(QLatin1String("union"));

    // Blocks whose members belong to the type directly (anonymous unions and structures):
    // their closing line, and the offset of a union (its members have none of their own).
    struct Open
    {
        int closeLine;
        bool isUnion;
        qint64 offset;
    };
    QList<Open> open;
    auto place = [&](const Line &line, Member *member) {
        member->size = line.size;
        if (line.hasOffset) {
            member->offset = line.offset - base;
            return line.hasSize;
        }
        // Inside a union: where the union starts.
        if (!open.isEmpty() && open.last().isUnion) {
            member->offset = open.last().offset;
            return line.hasSize;
        }
        member->offset = 0;
        return topUnion && open.isEmpty() && line.hasSize;
    };
    for (int i = first + 1; i < end; ++i) {
        const Line &line = lines.at(i);
        if (!open.isEmpty() && i == open.last().closeLine) {
            open.removeLast();
            continue;
        }
        const QString &content = line.content;
        if (content.isEmpty() || content.contains(QLatin1Char('(')) ||
            content.startsWith(QLatin1Char('<')) || content.startsWith(QLatin1Char('}')))
            continue;
        if (content.endsWith(QLatin1Char('{'))) {
            const int close = closingLine(contents, i);
            if (close < 0)
                return false;
            const QString name = closingName(lines.at(close).content);
            if (name.isEmpty()) {
                Member at;
                place(line, &at);
                open.append({close, content.startsWith(QLatin1String("union")), at.offset});
                continue;
            }
            // A named union or a structure written out in place: one member.
            Member member;
            if (!place(line, &member))
                return false;
            members->insert(VariableListParser::withoutDimensions(name), member);
            if (!name.contains(QLatin1Char('['))) {
                // Its own layout: the block read as a type of its own, its offsets counted
                // from its start.
                Nested inner;
                if (readBlock(lines, contents, content, i, close, base + member.offset, &inner))
                    layout->nested.insert(name, inner);
            }
            i = close;
            continue;
        }
        Declarator d;
        QString decl = content;
        decl.remove(QLatin1Char(';'));
        if (!parseDeclarator(decl, &d))
            return false;
        if (d.bitWidth >= 0)
            continue;
        Member member;
        if (!place(line, &member))
            return false;
        members->insert(VariableListParser::withoutDimensions(d.name), member);
    }
    return true;
}
