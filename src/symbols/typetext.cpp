/*
 * Turns the text the debugger prints for C and C++ types into data by plain scanning, with a
 * regular expression for bit fields alone. One part splits a declaration into name, type and
 * pointer depth; another reads a type answer, taking the layout kind from its first line and the
 * pointer levels from what follows its last closing brace. Both readings meet in the choice of a
 * sample's value type. The brace helpers let callers walk nested blocks line by line. No state
 * carries over between calls.
 */
#include "typetext.h"

#include <QRegularExpression>
#include <QStringList>

QString removeTypeQualifiers(const QString &typeText)
{
    // Whole words only, so type names that merely contain a qualifier ("constant_t",
    // "designed_t", "unsigned") stay whole. A scan rather than a regular expression: the load
    // asks this of every row's type several times.
    auto isWordChar = [](QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); };
    auto isQualifier = [](const QStringRef &word) {
        return word == QLatin1String("const") || word == QLatin1String("volatile") ||
            word == QLatin1String("static") || word == QLatin1String("signed");
    };
    const int n = typeText.size();
    int i = 0;
    while (i < n) {
        if (!isWordChar(typeText.at(i))) {
            ++i;
            continue;
        }
        int end = i;
        while (end < n && isWordChar(typeText.at(end)))
            ++end;
        if (isQualifier(typeText.midRef(i, end - i)))
            break;
        i = end;
    }
    // The first loop stops with i on the first qualifier, so reaching n means there is none, and
    // the copy below is skipped.
    if (i >= n)
        return typeText.trimmed(); // nothing to take out
    QString t;
    t.reserve(n);
    t.append(typeText.constData(), i);
    while (i < n) {
        if (!isWordChar(typeText.at(i))) {
            t.append(typeText.at(i++));
            continue;
        }
        int end = i;
        while (end < n && isWordChar(typeText.at(end)))
            ++end;
        // Only the word is dropped, not the blanks around it: "unsigned const int" becomes
        // "unsigned  int" with two blanks.
        const QStringRef word = typeText.midRef(i, end - i);
        if (!isQualifier(word))
            t.append(word);
        i = end;
    }
    return t.trimmed();
}

bool parseDeclarator(const QString &declaration, Declarator *declarator)
{
    QString decl = declaration;
    decl.remove(QLatin1Char(';'));
    decl = decl.trimmed();

    Declarator d;
    // Tried first because the split at blanks below would take the width for the name: "uint32_t
    // running : 1" ends in the word "1".
    static const QRegularExpression bitField(QStringLiteral("^(.*\\S)\\s+(\\w+)\\s*:\\s*(\\d+)$"));
    const QRegularExpressionMatch field = bitField.match(decl);
    if (field.hasMatch()) {
        d.name = field.captured(2);
        d.bitWidth = field.captured(3).toInt();
        d.typeName = field.captured(1).simplified() + QStringLiteral(" : ") + field.captured(3);
        *declarator = d;
        return true;
    }

    // "*" is a word of its own wherever it stands ("int **pp", "struct q * const p").
    decl.replace(QLatin1Char('*'), QStringLiteral(" * "));
    QStringList words = decl.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty())
        return false;
    d.name = words.takeLast();
    // A last word of "*" or "const" means the declaration ends in its type, as "char *" does. The
    // caller's declarator stays untouched.
    if (d.name == QLatin1String("*") || d.name == QLatin1String("const"))
        return false;
    int lastStar = -1;
    for (int i = 0; i < words.size(); ++i) {
        if (words.at(i) == QLatin1String("*")) {
            ++d.pointerDepth;
            lastStar = i;
        }
    }
    // The search starts at the last star, so a "const" of the pointed-to type does not count:
    // "const char *p" gives false, "struct q * const p" gives true.
    d.constPointer = lastStar >= 0 && words.indexOf(QStringLiteral("const"), lastStar) > lastStar;
    const int firstStar = words.indexOf(QStringLiteral("*"));
    // Words between or after the stars are left out of the type, so "int * const * p" becomes
    // "int**".
    const QStringList base = firstStar < 0 ? words : words.mid(0, firstStar);
    d.typeName = base.join(QLatin1Char(' ')) + QString(d.pointerDepth, QLatin1Char('*'));
    if (d.constPointer)
        d.typeName += QStringLiteral(" const");
    *declarator = d;
    return true;
}

QString typeAnswerHead(const QString &typeAnswer)
{
    const QLatin1String marker("type = ");
    const int at = typeAnswer.indexOf(marker);
    if (at < 0)
        return QString();
    const int from = at + marker.size();
    const int end = typeAnswer.indexOf(QLatin1Char('\n'), from);
    return (end < 0 ? typeAnswer.mid(from) : typeAnswer.mid(from, end - from)).trimmed();
}

bool isCompoundTypeHead(const QString &head)
{
    // "struct" and "union" are matched without a blank after them, so that anonymous ones ("struct
    // {") pass too. The brace at the end is required: "struct node *" opens no layout.
    const QString bare = removeTypeQualifiers(head);
    return (bare.startsWith(QLatin1String("struct")) || bare.startsWith(QLatin1String("union")) ||
            bare.startsWith(QLatin1String("class "))) &&
        bare.endsWith(QLatin1Char('{'));
}

bool isAccessLabel(const QString &line)
{
    return line == QLatin1String("public:") || line == QLatin1String("private:") ||
        line == QLatin1String("protected:");
}

int typePointerLevels(const QString &typeAnswer, bool *constPointer)
{
    // Without a brace lastIndexOf gives -1, so the whole text is the tail. With one, stars of
    // pointer members inside the block are not counted.
    QString tail = typeAnswer.mid(typeAnswer.lastIndexOf(QLatin1Char('}')) + 1);
    const int bracket = tail.indexOf(QLatin1Char('['));
    // Dimensions are cut off, so an array of pointers "} *[4]" counts one level.
    if (bracket >= 0)
        tail.truncate(bracket);
    const int levels = tail.count(QLatin1Char('*'));
    if (constPointer) {
        const int lastStar = tail.lastIndexOf(QLatin1Char('*'));
        *constPointer = lastStar >= 0 && tail.indexOf(QLatin1String("const"), lastStar) > lastStar;
    }
    return levels;
}

ValueType sampleValueType(const QString &typeName, const QString &typeAnswer, int size)
{
    const QString head = removeTypeQualifiers(typeAnswerHead(typeAnswer));
    ValueType type = TYPE_UNKNOWN;
    if (head.isEmpty()) {
        type = valueTypeFromTypeText(typeName);
    } else if (isCompoundTypeHead(head)) {
        // A pointer to a pointer to a structure holds an address like any other pointer; the
        // structure itself and a pointer to it are expanded, not sampled.
        type = typePointerLevels(typeAnswer) >= 2 ? TYPE_UINT32 : TYPE_UNKNOWN;
    } else if (head.startsWith(QLatin1String("enum ")) || head == QLatin1String("enum")) {
        // Enumerations take the size the compiler gave them (short enums on ARM).
        type = size == 1 ? TYPE_UINT8
            : size == 2  ? TYPE_UINT16
            : size == 4  ? TYPE_UINT32
                         : TYPE_UNKNOWN;
    } else if (head.contains(QLatin1Char('*')) && !head.contains(QLatin1Char('['))) {
        // A pointer whose target is not a structure: its value is an address.
        type = TYPE_UINT32;
    } else {
        type = valueTypeFromTypeText(head);
    }
    // A last check for every branch: a pointer entry of 8 bytes does not fit TYPE_UINT32 and ends
    // as TYPE_UNKNOWN.
    return valueTypeByteCount(type) == size ? type : TYPE_UNKNOWN;
}

int braceBalance(const QString &line)
{
    // An enumeration printed on one line, "enum state {A, B}", nets 0 and so opens no block.
    return line.count(QLatin1Char('{')) - line.count(QLatin1Char('}'));
}

int closingLine(const QStringList &lines, int open)
{
    int depth = 0;
    for (int j = open; j < lines.size(); ++j) {
        depth += braceBalance(lines.at(j));
        // The opening line itself is never returned, even when its braces balance. For "struct a
        // {", "union {", "} u;", "};" the depth runs 1, 2, 1, 0 and the result is index 3.
        if (depth <= 0 && j > open)
            return j;
    }
    return -1;
}

QString closingName(const QString &line)
{
    // Dimensions stay in the name ("half[2]" of "} half[2];"); TypeLayout::readBlock looks for the
    // "[" to tell arrays from single members.
    QString name = line.trimmed();
    name.remove(QLatin1Char('}'));
    name.remove(QLatin1Char(';'));
    return name.trimmed();
}
