#include "typeanalyser.h"

#include "gdbsession.h"
#include "micommand.h"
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

// Builds a member from a member line such as "const uint8_t *data" (no ";"), read whole.
VariableInfo memberFromLine(const VariableInfo &var, const QString &path, const QString &line)
{
    Declarator d;
    parseDeclarator(line, &d);
    VariableInfo member;
    member.displayName = d.name;
    member.isPointer = d.pointerDepth > 0;
    member.bitWidth = d.bitWidth;
    member.expression = var.expression +
        (var.isPointer ? QStringLiteral("->") : QStringLiteral(".")) + path + d.name;
    member.typeName = d.typeName;
    return member;
}

// " [4]" for {4}, " [3][4]" for {3, 4}; empty for none.
QString dimensionsText(const QList<int> &dimensions)
{
    QString text;
    for (int d : dimensions)
        text += QLatin1Char('[') + QString::number(d) + QLatin1Char(']');
    return text.isEmpty() ? text : QLatin1Char(' ') + text;
}

// "int [4]" from "int [3][4]", "int" from "int [4]": the type of an element of an array of
// arrays whose own type text carries its dimensions.
QString withoutFirstDimension(const QString &typeName)
{
    const int open = typeName.indexOf(QLatin1String(" ["));
    const int close = open < 0 ? -1 : typeName.indexOf(QLatin1Char(']'), open);
    if (close < 0)
        return typeName;
    const QString rest = typeName.mid(close + 1);
    return rest.isEmpty() ? typeName.left(open) : typeName.left(open) + QLatin1Char(' ') + rest;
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

    // Closing line index of the block that opens at each line; the last line for a block
    // left open.
    auto closeOf = [&lines](int open) {
        const int close = closingLine(lines, open);
        return close < 0 ? int(lines.size()) - 1 : close;
    };

    // Open unions: their closing line and the path their members are reached through.
    struct OpenUnion
    {
        int closeLine;
        QString path;
    };
    QList<OpenUnion> unions;
    const int end = closeOf(0);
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
        // Nor are a C++ class's access labels, its typedefs and its static members: these are
        // globals of their own, listed as such, and lie outside every object of the class.
        if (isAccessLabel(line) || line.startsWith(QLatin1String("typedef ")) ||
            line.startsWith(QLatin1String("static ")))
            continue;
        const QString path = unions.isEmpty() ? QString() : unions.last().path;
        if (line.endsWith(QLatin1Char('{'))) {
            const int close = closeOf(i);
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

QList<VariableInfo> TypeAnalyser::membersOf(const VariableInfo &var, const QString &typeText)
{
    auto read = m_membersByText.constFind(typeText);
    if (read == m_membersByText.constEnd())
        read = m_membersByText.insert(typeText, readMembers(VariableInfo(), typeText));
    // Read below an empty expression, each member's expression is "." and its path.
    QList<VariableInfo> members = *read;
    const QString access = var.isPointer ? QStringLiteral("->") : QStringLiteral(".");
    for (VariableInfo &member : members)
        member.expression = var.expression + access + member.expression.midRef(1);
    return members;
}

QString TypeAnalyser::structKey(const QString &typeName)
{
    QString t = typeName;
    t.remove(QLatin1Char('*'));
    return removeTypeQualifiers(t);
}

bool TypeAnalyser::reachedThroughPointer(const VariableInfo &parent)
{
    // An array of pointers holds its elements itself; only what they point to is elsewhere.
    return parent.behindPointer || (parent.isPointer && !parent.isArray && !parent.targetFixed);
}

bool TypeAnalyser::splitArrayName(VariableInfo &var)
{
    if (var.isArrayElement)
        return false;
    // The last component of the path: the name (with its dimensions) the expression ends in.
    // Most expressions end in a plain name: no dimension to split.
    auto inToken = [](QChar c) {
        const ushort u = c.unicode();
        if (u < 0x80)
            return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                u == '_' || u == '[' || u == ']';
        return c.isLetterOrNumber();
    };
    int start = var.expression.size();
    while (start > 0 && inToken(var.expression.at(start - 1)))
        --start;
    if (start < var.expression.size() && var.expression.indexOf(QLatin1Char('['), start) < 0)
        return false;
    QString last = var.expression.mid(start);
    QString sep;
    QString base;
    if (last.isEmpty()) {
        // Something else ends it: the last component is the path's last name, and what comes
        // before it the rest of the path.
        last = var.expression;
        const QStringList tokens = splitExpressionPath(var.expression);
        if (tokens.size() >= 3) {
            last = tokens.last();
            sep = tokens.at(tokens.size() - 2);
            base = tokens.mid(0, tokens.size() - 2).join(QString());
        }
    }
    const int bracket = last.indexOf(QLatin1Char('['));
    if (bracket < 0)
        return false;
    const QString stem = last.left(bracket);
    // The dimension is the end of the expression; cutting it there keeps whatever comes
    // before (a file scope such as 'a.c'::buf) intact.
    if (var.expression.endsWith(last))
        var.expression = var.expression.left(var.expression.size() - last.size()) + stem;
    else
        var.expression = base.isEmpty() ? stem : base + sep + stem;
    var.isArray = true;
    // Every dimension counts: the first is the array's length, the others make its elements
    // arrays themselves.
    QList<int> dimensions;
    for (int open = bracket; open >= 0; open = last.indexOf(QLatin1Char('['), open)) {
        const int close = last.indexOf(QLatin1Char(']'), open + 1);
        if (close < 0)
            break;
        bool ok = false;
        const int length = last.midRef(open + 1, close - open - 1).toInt(&ok);
        dimensions.append(ok ? length : 0);
        open = close + 1;
    }
    var.arrayLength = dimensions.isEmpty() ? 0 : dimensions.takeFirst();
    var.innerDimensions = dimensions;
    return true;
}

QList<VariableInfo> TypeAnalyser::makeElements(const VariableInfo &array)
{
    // An element of an array of arrays names itself with its index ("m[1]") and its elements
    // add theirs ("m[1][2]"); a declared array drops its dimensions first ("m[3][4]" -> "m").
    const QString stem = array.isArrayElement
        ? array.displayName
        : array.displayName.left(array.displayName.indexOf(QLatin1Char('[')));
    const QString elementType = array.isArrayElement
        ? withoutFirstDimension(array.typeName)
        : array.typeName + dimensionsText(array.innerDimensions);
    QList<VariableInfo> elements;
    elements.reserve(array.arrayLength);
    // "name[i]", in one buffer.
    auto indexed = [](const QString &name, const QString &index) {
        QString text;
        text.reserve(name.size() + index.size() + 2);
        text += name;
        text += QLatin1Char('[');
        text += index;
        text += QLatin1Char(']');
        return text;
    };
    for (int i = 0; i < array.arrayLength; ++i) {
        VariableInfo element = array;
        element.elements.clear();
        element.members.clear();
        element.isArray = !array.innerDimensions.isEmpty();
        element.arrayLength = element.isArray ? array.innerDimensions.first() : 0;
        element.innerDimensions = array.innerDimensions.mid(1);
        element.isArrayElement = true;
        element.typeName = elementType;
        element.targetFixed = false;
        element.sampleType = TYPE_UNKNOWN;
        // The element's own address query decides its address; a failed one leaves it unknown.
        element.address = VariableInfo::UnknownAddress;
        const QString index = QString::number(i);
        element.expression = indexed(array.expression, index);
        element.displayName = indexed(stem, index);
        elements.append(std::move(element));
    }
    return elements;
}

TypeAnalyser::TypeAnalyser(GdbSession &session, Progress progress, Exchange exchange)
    : m_session(session)
    , m_progress(std::move(progress))
    , m_exchange(std::move(exchange))
{
}

QString TypeAnalyser::sizeQuestion(const QString &expression)
{
    return MiCommand::evaluate(QStringLiteral("sizeof(") + expression + QLatin1Char(')'));
}

QString TypeAnalyser::addressQuestion(const QString &expression)
{
    return MiCommand::evaluate(QStringLiteral("&(") + expression + QLatin1Char(')'));
}

QString TypeAnalyser::typeQuestion(const QString &expression)
{
    return MiCommand::cliLine(QStringLiteral("ptype (") + expression + QLatin1Char(')'));
}

QString TypeAnalyser::layoutQuestion(const QString &expression)
{
    return MiCommand::cliLine(QStringLiteral("ptype/o (") + expression + QLatin1Char(')'));
}

QString TypeAnalyser::valueQuestion(const QString &expression)
{
    return MiCommand::evaluate(expression);
}

QString TypeAnalyser::addressSymbol(const QString &addressValue)
{
    const int open = addressValue.indexOf(QLatin1String(" <"));
    if (open < 0)
        return QString();
    // Balanced: a template's name holds brackets of its own ("<Pair<1, 2>::value>"), and a
    // character pointer's value goes on after the annotation ("<v> \"text\"").
    int depth = 0;
    for (int i = open + 1; i < addressValue.size(); ++i) {
        if (addressValue.at(i) == QLatin1Char('<')) {
            ++depth;
        } else if (addressValue.at(i) == QLatin1Char('>') && --depth == 0) {
            return addressValue.mid(open + 2, i - open - 2);
        }
    }
    return QString();
}

bool TypeAnalyser::heldByImage(const VariableInfo &var, const QString &addressValue)
{
    if (var.symbolName.isEmpty())
        return true; // not from a listing: nothing to compare with
    const QString symbol = addressSymbol(addressValue);
    if (symbol.isEmpty())
        return false; // no symbol at or below the address
    // The compiler may give a static a suffix of its own in the symbol table (counter.0,
    // state.lto_priv.0); an offset (vectorTable+4) means no symbol starts there.
    return symbol == var.symbolName ||
        (symbol.startsWith(var.symbolName + QLatin1Char('.')) &&
         !symbol.contains(QLatin1Char('+')));
}

QString TypeAnalyser::exchange(const QString &command)
{
    if (m_exchange)
        return m_exchange(command);
    m_session.sendGdbCommand(command);
    m_session.waitGdbReply();
    return m_session.reply();
}

QString TypeAnalyser::typeTextOf(const QString &reply)
{
    if (!m_exchange)
        return MiReply::streamText(reply, QLatin1Char('~'));
    // An exchange answers many entries with one shared reply: its text is read once. The
    // reply is kept with it, so no other text can come to lie where it lies.
    const auto known = m_typeTexts.constFind(reply.constData());
    if (known != m_typeTexts.constEnd())
        return known->second;
    const QString text = MiReply::streamText(reply, QLatin1Char('~'));
    m_typeTexts.insert(reply.constData(), {reply, text});
    return text;
}

void TypeAnalyser::analyseVariable(VariableInfo &var, VariableInfo *parent)
{
    QStringList structPath;
    analyse(var, parent, structPath);
}

void TypeAnalyser::analyse(VariableInfo &var, VariableInfo *parent, QStringList &structPath)
{
    if (!m_session.answering())
        return;
    if (parent && m_reuse && m_reuse(var, *parent, structPath))
        return;
    analyseEntry(var, parent, structPath);
    if (m_finished)
        m_finished(var, parent);
}

void TypeAnalyser::analyseEntry(VariableInfo &var, VariableInfo *parent, QStringList &structPath)
{
    if (m_progress)
        m_progress(QStringLiteral("analysing variable ") + var.expression + QStringLiteral("..."));

    // Behind a pointer the address is set at run time: whatever the debugger computes from
    // the image (with a null pointer, the vector table at address 0) is not where it lives.
    if (parent && reachedThroughPointer(*parent))
        var.behindPointer = true;

    splitArrayName(var);

    // A bit field has no byte address and no size of its own; the debugger refuses both.
    if (var.bitWidth >= 0) {
        var.size = 0;
        var.address = VariableInfo::UnknownAddress;
        return;
    }

    const int table = tableSize(var.typeName);
    if (table > 0)
        var.size = table;
    if (table == 0 || var.isArray) {
        if (m_entryAsked)
            m_entryAsked(var);
        const QString reply = exchange(sizeQuestion(var.expression));
        bool ok = false;
        const int size = MiReply::resultField(reply, QStringLiteral("value")).toInt(&ok);
        var.size = ok ? size : 0;
    }

    // Below a variable the image does not hold, nothing has an address either.
    if (parent && parent->notInImage)
        var.notInImage = true;
    if (var.behindPointer || var.notInImage) {
        var.address = VariableInfo::UnknownAddress;
    } else {
        const QString addressReply = exchange(addressQuestion(var.expression));
        bool haveValue = false;
        const QString addressValue =
            MiReply::resultField(addressReply, QStringLiteral("value"), &haveValue);
        quint32 address = 0;
        bool annotated = false;
        if (haveValue && parseAddress(addressValue, &address, &annotated)) {
            var.address = address;
            if (!annotated)
                var.addressUnannotated = true;
            if (!parent && !heldByImage(var, addressValue)) {
                // The linker dropped it (its debug entry stays, at address 0, where the
                // vector table is): there is nothing to sample there.
                var.notInImage = true;
                var.address = VariableInfo::UnknownAddress;
            }
            // An address without a symbol is an offset the debugger computed without a base;
            // place it relative to the parent. Below a constant pointer the debugger computed
            // it from the pointer's value in the image, which is where the member lives.
            if (parent && var.addressUnannotated && !parent->targetFixed &&
                parent->address != VariableInfo::UnknownAddress) {
                if (parent->isStruct && !parent->members.isEmpty() &&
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
    }

    if (!var.isArray && isScalarName(var.typeName)) {
        var.sampleType = sampleValueType(var.typeName, QString(), var.size);
        return;
    }

    if (m_entryAsked)
        m_entryAsked(var);
    const QString typeReply = exchange(typeQuestion(var.expression));
    const QString typeText = typeTextOf(typeReply);
    const QString head = typeAnswerHead(typeText);
    const bool compound = isCompoundTypeHead(head);

    if (var.isArray) {
        // Arrays of structures always get their elements, others up to the limit.
        if (!compound && var.arrayLength > ElementLimit)
            return;
        var.elements = makeElements(var);
        for (VariableInfo &element : var.elements) {
            analyse(element, &var, structPath);
            if (!m_session.answering())
                break;
        }
        return;
    }

    bool constPointer = false;
    const int levels = compound ? typePointerLevels(typeText, &constPointer) : 0;
    if (!compound || levels >= 2) {
        // A leaf: scalar, enumeration, pointer to a non-structure (or to a pointer).
        var.sampleType = sampleValueType(var.typeName, typeText, var.size);
        return;
    }
    if (levels == 1) {
        // A pointer to a structure, also one behind a typedef (an RTOS handle): its members
        // are reached with "->" and have no address, unless the pointer itself is constant
        // and points somewhere in the image.
        var.isPointer = true;
        if (constPointer && !var.behindPointer) {
            const QString valueReply = exchange(valueQuestion(var.expression));
            quint32 target = 0;
            bool annotated = false;
            var.targetFixed =
                parseAddress(MiReply::resultField(valueReply, QStringLiteral("value")), &target,
                             &annotated) &&
                target != 0;
        }
    }

    // Structures that reach each other through pointers would expand without end: a pointer
    // member to a structure type already expanded on this path stays unanalysed, as a list's
    // "next" pointer to its own type does; a pointer hidden behind a typedef is only seen as
    // one by its type answer, and is then not expanded.
    QString layoutKey = removeTypeQualifiers(head);
    layoutKey.chop(1);
    layoutKey = layoutKey.trimmed();
    if (levels == 1 && structPath.contains(layoutKey))
        return;

    // A structure or a union: its members, each analysed in turn.
    var.isStruct = true;
    var.members = membersOf(var, typeText);
    structPath.append(structKey(var.typeName));
    structPath.append(layoutKey);
    for (VariableInfo &member : var.members) {
        if (member.typeName.contains(QLatin1Char('*')) &&
            structPath.contains(structKey(member.typeName)))
            continue;
        analyse(member, &var, structPath);
        if (!m_session.answering())
            break;
    }
    structPath.removeLast();
    structPath.removeLast();
}
