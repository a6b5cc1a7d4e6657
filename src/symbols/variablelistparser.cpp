#include "variablelistparser.h"

#include "mireply.h"
#include "typetext.h"

namespace {

int braceBalance(const QString &text)
{
    return text.count(QLatin1Char('{')) - text.count(QLatin1Char('}'));
}

// A declaration of an anonymous structure or union type, written out over several lines
// ("static struct {", members, "} state;"), in the debugger's short form
// ("static struct {...} state;").
QString shortDeclaration(const QString &joined)
{
    const int open = joined.indexOf(QLatin1Char('{'));
    const int close = joined.lastIndexOf(QLatin1Char('}'));
    if (open < 0 || close < open)
        return joined;
    return joined.left(open).trimmed() + QStringLiteral(" {...} ") +
        joined.mid(close + 1).trimmed();
}

} // namespace

bool VariableListParser::parseDeclaration(const QString &declaration, VariableInfo *variable)
{
    Declarator d;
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
                                                             const Progress &progress)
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
        if (end < 0)
            end = size;
        QString line = listing.mid(start, end - start).trimmed();
        start = end + 1;
        // A declaration of an anonymous structure or union type spans the lines up to the one
        // that closes it ("} name;" or "} name[N];").
        int balance = braceBalance(line);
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

        if (line.startsWith(QLatin1String("Non-debugging symbols")))
            break;
        if (line.startsWith(filePrefix) && line.endsWith(QLatin1Char(':'))) {
            SourceFileEntry entry;
            entry.fileName = line.mid(filePrefix.size());
            if (progress)
                progress(QStringLiteral("read ") + entry.fileName);
            files.append(entry);
            inFile = true;
            continue;
        }
        if (!inFile || line.isEmpty() || line.contains(QLatin1Char('(')))
            continue;
        const int tab = line.indexOf(QLatin1Char('\t'));
        if (tab < 0)
            continue; // no line-number part
        VariableInfo variable;
        if (parseDeclaration(line.mid(tab + 1).trimmed(), &variable))
            files.last().variables.append(variable);
    }
    return files;
}
