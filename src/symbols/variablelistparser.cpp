#include "variablelistparser.h"

#include "mireply.h"

bool VariableListParser::parseDeclaration(const QString &declaration, VariableInfo *variable)
{
    QString decl = declaration;
    decl.remove(QLatin1Char(';'));
    decl = decl.trimmed();
    QStringList words = decl.split(QLatin1Char(' '));
    QString name = words.takeLast().trimmed();
    bool pointer = false;
    if (name.contains(QLatin1Char('*'))) {
        name.remove(0, 1);
        pointer = true;
    }
    if (name.isEmpty())
        return false;
    VariableInfo v;
    v.expression = name;
    v.displayName = name;
    v.isPointer = pointer;
    v.typeName = words.join(QLatin1Char(' '));
    if (pointer)
        v.typeName += QLatin1Char('*');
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
        const QString line = listing.mid(start, end - start).trimmed();
        start = end + 1;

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
