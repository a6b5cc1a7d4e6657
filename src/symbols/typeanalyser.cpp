#include "typeanalyser.h"

#include "gdbsession.h"
#include "mireply.h"
#include "typetext.h"

#include <QHash>
#include <QRegularExpression>

namespace {

const QHash<QString, int> &sizeTable()
{
    static const QHash<QString, int> table = {
        {QStringLiteral("uint8_t"), 1},  {QStringLiteral("int8_t"), 1},
        {QStringLiteral("u8"), 1},       {QStringLiteral("s8"), 1},
        {QStringLiteral("char"), 1},     {QStringLiteral("unsigned char"), 1},
        {QStringLiteral("uint16_t"), 2}, {QStringLiteral("int16_t"), 2},
        {QStringLiteral("u16"), 2},      {QStringLiteral("s16"), 2},
        {QStringLiteral("short"), 2},    {QStringLiteral("unsigned short"), 2},
        {QStringLiteral("uint32_t"), 4}, {QStringLiteral("int32_t"), 4},
        {QStringLiteral("u32"), 4},      {QStringLiteral("s32"), 4},
        {QStringLiteral("int"), 4},      {QStringLiteral("unsigned int"), 4},
        {QStringLiteral("long"), 4},     {QStringLiteral("unsigned long"), 4},
        {QStringLiteral("float"), 4},    {QStringLiteral("double"), 8},
    };
    return table;
}

// Counts the braces of a type line: +1 for each "{", -1 for each "}".
int braceBalance(const QString &line)
{
    return line.count(QLatin1Char('{')) - line.count(QLatin1Char('}'));
}

// Builds a member from a member line such as "const uint8_t *data" (no ";").
VariableInfo memberFromLine(const VariableInfo &var, const QString &path, const QString &line)
{
    QStringList words = line.split(QLatin1Char(' '));
    QString name = words.takeLast();
    VariableInfo member;
    if (name.contains(QLatin1Char('*'))) {
        name.remove(0, 1);
        member.isPointer = true;
    }
    member.displayName = name;
    member.expression =
        var.expression + (var.isPointer ? QStringLiteral("->") : QStringLiteral(".")) + path + name;
    member.typeName = words.join(QLatin1Char(' '));
    if (member.isPointer)
        member.typeName += QLatin1Char('*');
    return member;
}

} // namespace

TypeAnalyser::TypeAnalyser(GdbSession &session, Progress progress)
    : m_session(session)
    , m_progress(std::move(progress))
{
}

QStringList TypeAnalyser::splitExpressionPath(const QString &expression)
{
    static const QRegularExpression token(QStringLiteral("([\\w\\[\\]]+)|(->)|(\\.)"));
    QStringList tokens;
    auto it = token.globalMatch(expression);
    while (it.hasNext())
        tokens.append(it.next().captured(0));
    return tokens;
}

QString TypeAnalyser::textBetween(const QString &source, const QString &begin, const QString &end)
{
    int from = 0;
    if (!begin.isNull()) {
        const int at = source.indexOf(begin);
        if (at < 0)
            return QString();
        from = at + begin.size();
    }
    if (end.isNull())
        return source.mid(from);
    const int to = source.indexOf(end, from);
    if (to < 0)
        return QString();
    return source.mid(from, to - from);
}

int TypeAnalyser::tableSize(const QString &typeName)
{
    return sizeTable().value(removeTypeQualifiers(typeName), 0);
}

bool TypeAnalyser::isScalarName(const QString &typeName)
{
    // The scalar names are exactly the texts of the size table.
    return sizeTable().contains(removeTypeQualifiers(typeName));
}

bool TypeAnalyser::parseAddress(const QString &value, quint32 *address, bool *annotated)
{
    const QString text = value.trimmed();
    const int blank = text.indexOf(QLatin1Char(' '));
    QString number = blank < 0 ? text : text.left(blank);
    *annotated = text.indexOf(QLatin1String(" <"), qMax(0, blank)) >= 0;
    if (number.startsWith(QLatin1String("0x")) || number.startsWith(QLatin1String("0X")))
        number.remove(0, 2);
    bool ok = false;
    const qulonglong parsed = number.toULongLong(&ok, 16);
    if (!ok || number.isEmpty() || parsed > 0xffffffffull)
        return false;
    *address = quint32(parsed);
    return true;
}

QList<VariableInfo> TypeAnalyser::readMembers(const VariableInfo &var, const QString &typeText)
{
    QList<VariableInfo> members;
    const QString body = textBetween(typeText, QStringLiteral("type = "), QString());
    const QStringList lines = body.split(QLatin1Char('\n'));
    if (lines.isEmpty())
        return members;

    // Closing line index of the block that opens at each line, found by brace balance.
    auto closingLine = [&lines](int open) {
        int depth = 0;
        for (int j = open; j < lines.size(); ++j) {
            depth += braceBalance(lines.at(j));
            if (depth <= 0 && j > open)
                return j;
        }
        return int(lines.size()) - 1;
    };
    // The name on a closing line such as "} half;" or "};" (empty).
    auto closingName = [](const QString &line) {
        QString name = line.trimmed();
        name.remove(QLatin1Char('}'));
        name.remove(QLatin1Char(';'));
        return name.trimmed();
    };

    // Open unions: their closing line and the path their members are reached through.
    struct OpenUnion
    {
        int closeLine;
        QString path;
    };
    QList<OpenUnion> unions;
    const int end = closingLine(0);
    for (int i = 1; i < end; ++i) {
        const QString line = lines.at(i).trimmed();
        if (!unions.isEmpty() && i == unions.last().closeLine) {
            unions.removeLast();
            continue;
        }
        // Function-pointer members and the debugger's notes such as "<incomplete type>" are
        // not members that can be watched.
        if (line.isEmpty() || line.contains(QLatin1Char('(')) || line.startsWith(QLatin1Char('<')))
            continue;
        const QString path = unions.isEmpty() ? QString() : unions.last().path;
        if (line.endsWith(QLatin1Char('{'))) {
            const int close = closingLine(i);
            const QString name = closingName(lines.at(close));
            if (line.startsWith(QLatin1String("union"))) {
                unions.append({close, name.isEmpty() ? path : path + name + QLatin1Char('.')});
                continue;
            }
            if (name.isEmpty()) {
                // An anonymous structure without a member name: its members belong to the
                // enclosing type directly, like those of an anonymous union.
                unions.append({close, path});
                continue;
            }
            // A nested structure type written out in place: one member of type "struct",
            // named after its closing line, expanded later with its own type query.
            members.append(memberFromLine(var, path, QStringLiteral("struct ") + name));
            i = close;
            continue;
        }
        if (line.startsWith(QLatin1Char('}')))
            continue;
        QString decl = line;
        decl.remove(QLatin1Char(';'));
        decl = decl.trimmed();
        if (decl.isEmpty())
            continue;
        members.append(memberFromLine(var, path, decl));
    }
    return members;
}

QString TypeAnalyser::structKey(const QString &typeName)
{
    QString t = typeName;
    t.remove(QLatin1Char('*'));
    return removeTypeQualifiers(t);
}

TypeAnalyser::TypeAnalyser(GdbSession &session, Progress progress, Exchange exchange)
    : m_session(session)
    , m_progress(std::move(progress))
    , m_exchange(std::move(exchange))
{
}

QString TypeAnalyser::exchange(const QString &command)
{
    if (m_exchange)
        return m_exchange(command);
    m_session.sendGdbCommand(command);
    m_session.waitGdbReply();
    return m_session.reply();
}

void TypeAnalyser::analyseVariable(VariableInfo &var, VariableInfo *parent)
{
    QStringList structPath;
    analyse(var, parent, structPath);
}

void TypeAnalyser::analyse(VariableInfo &var, VariableInfo *parent, QStringList &structPath)
{
    if (m_session.debuggerEnded())
        return;
    if (m_progress)
        m_progress(QStringLiteral("analysing variable ") + var.expression + QStringLiteral("..."));

    // The last component of the path, and what comes before it.
    QString last = var.expression;
    QString sep;
    QString base;
    const QStringList tokens = splitExpressionPath(var.expression);
    if (tokens.size() >= 3) {
        last = tokens.last();
        sep = tokens.at(tokens.size() - 2);
        base = tokens.mid(0, tokens.size() - 2).join(QString());
    }

    // A dimension on the name: the entry is an array; the expression loses the dimension.
    const int bracket = last.indexOf(QLatin1Char('['));
    if (bracket >= 0 && !var.isArrayElement) {
        const QString stem = last.left(bracket);
        // The dimension is the end of the expression; cutting it there keeps whatever comes
        // before (a file scope such as 'a.c'::buf) intact.
        if (var.expression.endsWith(last))
            var.expression = var.expression.left(var.expression.size() - last.size()) + stem;
        else
            var.expression = base.isEmpty() ? stem : base + sep + stem;
        var.isArray = true;
        const int close = last.indexOf(QLatin1Char(']'), bracket);
        bool ok = false;
        const int length = close < 0 ? 0 : last.mid(bracket + 1, close - bracket - 1).toInt(&ok);
        var.arrayLength = ok ? length : 0;
    }

    const int table = tableSize(var.typeName);
    if (table > 0)
        var.size = table;
    if (table == 0 || var.isArray) {
        const QString reply = exchange(QStringLiteral("-data-evaluate-expression sizeof(") +
                                       var.expression + QLatin1Char(')'));
        bool ok = false;
        const int size = MiReply::resultField(reply, QStringLiteral("value")).toInt(&ok);
        var.size = ok ? size : 0;
    }

    const QString addressReply = exchange(QStringLiteral("-data-evaluate-expression &(") +
                                          var.expression + QLatin1Char(')'));
    bool haveValue = false;
    const QString addressValue =
        MiReply::resultField(addressReply, QStringLiteral("value"), &haveValue);
    quint32 address = 0;
    bool annotated = false;
    if (haveValue && parseAddress(addressValue, &address, &annotated)) {
        var.address = address;
        if (!annotated)
            var.addressUnannotated = true;
        // An address without a symbol is an offset the debugger computed without a base;
        // place it relative to the parent. Behind a pointer there is no such base: the
        // pointer's own address is not where it points (with a null pointer in the image the
        // result would sample the pointer itself), so such a member stays without an address.
        if (parent && var.addressUnannotated && parent->address != VariableInfo::UnknownAddress) {
            if (parent->isPointer) {
                var.address = VariableInfo::UnknownAddress;
            } else if (parent->isStruct && !parent->members.isEmpty() &&
                       parent->members.first().address != VariableInfo::UnknownAddress) {
                var.address = var.address - parent->members.first().address + parent->address;
            } else if (parent->isArray && !parent->elements.isEmpty() &&
                       parent->elements.first().address != VariableInfo::UnknownAddress) {
                var.address = var.address - parent->elements.first().address + parent->address;
            } else if (!parent->isStruct && !parent->isArray) {
                var.address = parent->address;
            }
        }
    }

    if (!var.isArray && isScalarName(var.typeName))
        return;

    const QString typeReply =
        exchange(QStringLiteral("ptype (") + var.expression + QLatin1Char(')'));
    const QString typeText = MiReply::streamText(typeReply, QLatin1Char('~'));
    const QString head = textBetween(typeText, QStringLiteral("type = "), QStringLiteral("\n"));

    const bool isStructType = head.contains(QLatin1String("struct"));
    if (!isStructType && !(var.isArray && var.arrayLength <= ElementLimit))
        return; // a leaf: union, enumeration, pointer to a non-structure, long scalar array
    if (isStructType && !var.isArray) {
        var.isStruct = true;
        var.members = readMembers(var, typeText);
        // Structures that reach each other through pointers would expand without end: a
        // pointer member to a structure type already expanded on this path stays unanalysed,
        // as a list's "next" pointer to its own type does.
        structPath.append(structKey(var.typeName));
        for (VariableInfo &member : var.members) {
            if (member.typeName.contains(QLatin1Char('*')) &&
                structPath.contains(structKey(member.typeName)))
                continue;
            analyse(member, &var, structPath);
            if (m_session.debuggerEnded())
                break;
        }
        structPath.removeLast();
        return;
    }

    // Element entries: copies of the array entry with their own expression and name.
    const QString stem = last.left(last.indexOf(QLatin1Char('[')));
    var.elements.clear();
    for (int i = 0; i < var.arrayLength; ++i) {
        VariableInfo element = var;
        element.elements.clear();
        element.members.clear();
        element.isArray = false;
        element.isArrayElement = true;
        element.arrayLength = 0;
        // The element's own address query decides its address; a failed one leaves it unknown.
        element.address = VariableInfo::UnknownAddress;
        element.expression =
            var.expression + QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
        element.displayName = stem + QLatin1Char('[') + QString::number(i) + QLatin1Char(']');
        var.elements.append(element);
    }
    for (VariableInfo &element : var.elements) {
        analyse(element, &var, structPath);
        if (m_session.debuggerEnded())
            break;
    }
}
