#include "fasttypeanalysis.h"

#include "gdbsession.h"
#include "membertypeanswer.h"
#include "micommand.h"
#include "mireply.h"
#include "typelayout.h"
#include "typetext.h"
#include "variabletreebuilder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

namespace {

// Pending events are handled at most this often during a pass.
constexpr qint64 ProgressIntervalMs = 50;

enum class Question { Other, Size, Address, Type };

// The question a command asks and the expression it asks about.
Question questionOf(const QString &command, QString *expression)
{
    bool evaluated = false;
    QString text = MiCommand::evaluatedExpression(command, &evaluated);
    Question kind = Question::Other;
    int prefix = 0;
    if (evaluated) {
        if (text.startsWith(QLatin1String("sizeof("))) {
            kind = Question::Size;
            prefix = 7;
        } else if (text.startsWith(QLatin1String("&("))) {
            kind = Question::Address;
            prefix = 2;
        }
    } else {
        bool console = false;
        text = MiCommand::anyConsoleCommand(command, &console);
        if (console && text.startsWith(QLatin1String("ptype ("))) {
            kind = Question::Type;
            prefix = 7;
        }
    }
    if (kind == Question::Other || !text.endsWith(QLatin1Char(')')))
        return Question::Other;
    *expression = text.mid(prefix, text.size() - prefix - 1);
    return kind;
}

// The last step of an expression: its parent, and ".name", "->name" or "[]" with the index.
struct Step
{
    QString parent;
    QString accessor;
    int index = -1;

    // A member's name, without the "." or "->" before it.
    QString memberName() const
    {
        return accessor.mid(accessor.startsWith(QLatin1String("->")) ? 2 : 1);
    }
};

bool lastStep(const QString &expression, Step *step)
{
    const int n = expression.size();
    if (expression.endsWith(QLatin1Char(']'))) {
        const int open = expression.lastIndexOf(QLatin1Char('['));
        bool ok = false;
        const int index = open > 0 ? expression.midRef(open + 1, n - open - 2).toInt(&ok) : -1;
        if (!ok || index < 0)
            return false;
        step->parent = expression.left(open);
        step->accessor = QStringLiteral("[]");
        step->index = index;
        return true;
    }
    int i = n;
    while (i > 0 &&
           (expression.at(i - 1).isLetterOrNumber() || expression.at(i - 1) == QLatin1Char('_')))
        --i;
    if (i == n)
        return false;
    if (i >= 2 && expression.at(i - 1) == QLatin1Char('.')) {
        step->parent = expression.left(i - 1);
        step->accessor = expression.mid(i - 1);
    } else if (i >= 3 && expression.midRef(i - 2, 2) == QLatin1String("->")) {
        step->parent = expression.left(i - 2);
        step->accessor = expression.mid(i - 2);
    } else {
        return false;
    }
    return true;
}

// The type text with the bodies of structures, unions and enumerations taken out: what says
// whether it is a pointer, an array or a function ("struct node  *", "int [4]").
QString outline(const QString &typeText)
{
    QString out;
    int depth = 0;
    for (const QChar c : typeText) {
        if (c == QLatin1Char('{'))
            ++depth;
        else if (c == QLatin1Char('}'))
            depth = qMax(0, depth - 1);
        else if (depth == 0)
            out += c;
    }
    return out;
}

// An address reply's number and symbol annotation ("s+16" of "0x20000010 <s+16>").
bool readAddress(const QString &reply, quint32 *address, QString *annotation)
{
    bool found = false;
    const QString value = MiReply::resultField(reply, QStringLiteral("value"), &found);
    bool annotated = false;
    if (!found || !TypeAnalyser::parseAddress(value, address, &annotated))
        return false;
    annotation->clear();
    if (annotated) {
        *annotation = TypeAnalyser::addressSymbol(value);
        if (annotation->isEmpty())
            *annotation = QStringLiteral("?");
    }
    return true;
}

// The address reply the debugger gives for an address offset bytes past one it annotated
// as annotation (empty: not annotated).
QString addressReply(quint32 address, const QString &annotation, qint64 offset)
{
    QString reply;
    reply.reserve(48 + annotation.size());
    reply += QLatin1String("^done,value=\"0x");
    reply += QString::number(address, 16);
    if (!annotation.isEmpty()) {
        QStringRef symbol(&annotation);
        qint64 base = 0;
        const int plus = annotation.lastIndexOf(QLatin1Char('+'));
        bool ok = false;
        if (plus > 0) {
            base = annotation.midRef(plus + 1).toLongLong(&ok);
            if (ok)
                symbol = annotation.leftRef(plus);
            else
                base = 0;
        }
        const qint64 at = base + offset;
        reply += QLatin1String(" <");
        reply += symbol;
        if (at > 0)
            reply += QLatin1Char('+');
        if (at != 0)
            reply += QString::number(at);
        reply += QLatin1Char('>');
    }
    reply += QLatin1String("\"\n");
    return reply;
}

// The reply of a console command that printed text (one line or more, without the last line
// break), as the debugger gives it.
QString consoleReply(const QString &text)
{
    return QLatin1Char('~') + MiCommand::quoted(text + QLatin1Char('\n')) +
        QStringLiteral("\n^done\n");
}

// A reply that holds for every entry of the declared type under key: a type ("type = ..." on
// the console stream) or a size.
bool holdsForDeclaredType(const QString &key, const QString &reply)
{
    if (MiReply::resultClass(reply) != QLatin1String("done"))
        return false;
    if (key.startsWith(QLatin1Char('t')))
        return MiReply::streamText(reply, QLatin1Char('~')).contains(QLatin1String("type = "));
    bool found = false;
    MiReply::resultField(reply, QStringLiteral("value"), &found);
    return found;
}

} // namespace

FastTypeAnalysis::FastTypeAnalysis(GdbSession &session, TypeAnalyser::Progress progress)
    : m_session(session)
    , m_progress(std::move(progress))
    , m_dialogue(session)
{
}

QStringList FastTypeAnalysis::readValueList(const QString &value, bool addresses)
{
    // "{0x916c <buf>, 0x9045 <v_char>, 0x8018}" or "{232, 4, 4}": C symbols hold no blank,
    // comma or bracket.
    static const QRegularExpression address(QStringLiteral("^0x[0-9a-f]{1,8}( <[^<>, ]+>)?$"));
    static const QRegularExpression number(QStringLiteral("^[0-9]{1,10}$"));
    if (!value.startsWith(QLatin1Char('{')) || !value.endsWith(QLatin1Char('}')))
        return {};
    const QStringList elements = value.mid(1, value.size() - 2).split(QStringLiteral(", "));
    for (const QString &e : elements) {
        // A run of equal values printed once ("4 <repeats 12 times>") is not one per entry.
        if (!(addresses ? address : number).match(e).hasMatch())
            return {};
    }
    return elements;
}

void FastTypeAnalysis::askListedQuestions(const QList<SourceFileEntry> &sourceFiles)
{
    // The address and size questions of every listed variable of a C file with a plain name,
    // a hundred to one question: "{(void *)&(a), (void *)&(b)}" gives "{0x2000 <a>, 0x2004
    // <b>}" (cast to one pointer type, so that no element is printed as a string), and
    // "{sizeof(a), sizeof(b)}" gives "{12, 4}" (with equal neighbours printed one by one).
    // Each answer is the one "&(a)" or "sizeof(a)" gets, but for the string the debugger
    // adds after the address of a char. A group the debugger refuses (one of its names has no
    // address) is left to the questions of its variables, asked as they stand.
    static const QRegularExpression plain(QStringLiteral("^('[^']+'::)?[A-Za-z_][A-Za-z0-9_]*$"));
    constexpr int PerQuestion = 100;
    QList<QStringList> groups {QStringList()};
    for (const SourceFileEntry &file : sourceFiles) {
        if (!file.fileName.endsWith(QLatin1String(".c:")))
            continue;
        for (VariableInfo var : file.variables) {
            TypeAnalyser::splitArrayName(var);
            if (var.bitWidth >= 0 || !plain.match(var.expression).hasMatch())
                continue;
            if (groups.last().size() == PerQuestion)
                groups.append(QStringList());
            groups.last().append(var.expression);
        }
    }
    if (groups.size() == 1 && groups.first().size() < 2)
        return; // one variable or none: its own questions are as short
    auto listQuestion = [](const QStringList &group, const QString &before) {
        QStringList items;
        for (const QString &expression : group)
            items.append(before + expression + QLatin1Char(')'));
        return MiCommand::evaluate(QLatin1Char('{') + items.join(QStringLiteral(", ")) +
                                   QLatin1Char('}'));
    };
    QStringList questions {QStringLiteral("-gdb-set print repeats unlimited")};
    for (const QStringList &group : qAsConst(groups)) {
        questions.append(listQuestion(group, QStringLiteral("(void *)&(")));
        questions.append(listQuestion(group, QStringLiteral("sizeof(")));
    }
    const QStringList replies = m_dialogue.exchangeAll(questions);
    for (int g = 0; g < groups.size(); ++g) {
        for (const bool addresses : {true, false}) {
            const QString reply = replies.value(1 + 2 * g + (addresses ? 0 : 1));
            if (MiReply::resultClass(reply) != QLatin1String("done"))
                continue;
            const QStringList values =
                readValueList(MiReply::resultField(reply, QStringLiteral("value")), addresses);
            const QStringList &group = groups.at(g);
            if (values.size() != group.size())
                continue;
            for (int i = 0; i < values.size(); ++i)
                m_answers.insert(addresses ? TypeAnalyser::addressQuestion(group.at(i))
                                           : TypeAnalyser::sizeQuestion(group.at(i)),
                                 QStringLiteral("^done,value=") + MiCommand::quoted(values.at(i)) +
                                     QLatin1Char('\n'));
        }
    }
}

void FastTypeAnalysis::analyseAll(QList<SourceFileEntry> &sourceFiles)
{
    const QList<SourceFileEntry> listed = sourceFiles;
    askListedQuestions(listed);
    QElapsedTimer sinceEvents;
    sinceEvents.start();
    TypeAnalyser analyser(
        m_session,
        [this, &sinceEvents](const QString &text) {
            // Every analysed entry is reported (the window shows the text at most every
            // 50 ms); pending events are handled at that pace too, so the window stays usable
            // while a pass runs without the debugger.
            if (m_progress)
                m_progress(text);
            if (sinceEvents.elapsed() >= ProgressIntervalMs) {
                sinceEvents.restart();
                QCoreApplication::processEvents(QEventLoop::AllEvents);
            }
        },
        [this](const QString &command) { return answer(command); });
    analyser.setEntryReuse(
        [this](VariableInfo &var, const VariableInfo &parent, const QStringList &structPath) {
            return reuseEntry(var, parent, structPath);
        },
        [this](const VariableInfo &var, const VariableInfo *parent) {
            entryFinished(var, parent);
        });
    analyser.setEntryAsked([this](const VariableInfo &var) {
        m_askedKey = declaredTypeKey(var);
        m_askedType = m_askedKey.isEmpty() ? QString() : TypeAnalyser::typeQuestion(var.expression);
        m_askedSize = m_askedKey.isEmpty() ? QString() : TypeAnalyser::sizeQuestion(var.expression);
    });

    // The first pass meets every variable's own questions (its address, size and type). The
    // passes after it expand one variable of each declared type only, a level deeper each
    // time, until their trees are whole: by then nearly every member and element question of
    // the others is answered by type, and they are analysed once or twice more rather than once
    // per level.
    QList<QPair<int, int>> pending;
    QList<QPair<int, int>> others;
    QSet<QString> typesSeen;
    for (int f = 0; f < listed.size(); ++f)
        for (int v = 0; v < listed.at(f).variables.size(); ++v)
            pending.append({f, v});
    const int total = pending.size();
    int done = 0;
    int rows = 0;
    bool firstPass = true;

    while (!pending.isEmpty() && m_session.answering()) {
        m_questions.clear();
        m_lines.clear();
        m_questionSet.clear();
        m_learning.clear();
        m_deferred.clear();
        m_declaredLearning.clear();
        m_learningBase.clear();
        QList<QPair<int, int>> again;
        for (const auto &at : qAsConst(pending)) {
            // In C a type name names one type in a file; a C++ class's member types may be
            // named relative to the class.
            const QString &fileName = listed.at(at.first).fileName;
            m_scope = fileName.endsWith(QLatin1String(".c:")) ? fileName : QString();
            VariableInfo var = listed.at(at.first).variables.at(at.second);
            const int missesBefore = m_misses;
            m_derived.clear();
            m_factsByExpression.clear();
            const quint64 id = (quint64(at.first) << 32) | quint32(at.second);
            m_finishedHere = m_finishedEntries.take(id);
            m_frames.clear();
            m_frames.emplace_back(m_misses, true);
            analyser.analyseVariable(var, nullptr);
            sourceFiles[at.first].variables[at.second] = var;
            if (m_misses == missesBefore) {
                m_finishedHere.clear();
                if (m_done)
                    m_done(++done, total, rows += VariableTreeBuilder::rowCount(var));
                continue;
            }
            m_finishedEntries.insert(id, std::move(m_finishedHere));
            m_finishedHere.clear();
            if (firstPass) {
                // The declared type with the dimensions the expression carries.
                const VariableInfo &declared = listed.at(at.first).variables.at(at.second);
                const int bracket = declared.expression.indexOf(QLatin1Char('['));
                const QString typeKey = declared.typeName + QChar(0x1f) +
                    (bracket < 0 ? QString() : declared.expression.mid(bracket));
                if (typesSeen.contains(typeKey)) {
                    others.append(at);
                    continue;
                }
                typesSeen.insert(typeKey);
            }
            again.append(at);
        }
        firstPass = false;
        if (again.isEmpty()) {
            if (others.isEmpty())
                break;
            // The representatives are whole: the others go through the same passes now.
            pending = others;
            others.clear();
            continue;
        }
        if (m_questions.isEmpty()) {
            // Questions that waited for others that were never asked: ask them as they stand,
            // so no row keeps a missing answer.
            for (auto it = m_deferred.constBegin(); it != m_deferred.constEnd(); ++it) {
                m_questions.append(it.key());
                m_lines.append(it.value());
            }
            if (m_questions.isEmpty()) {
                if (others.isEmpty())
                    break;
                pending = others;
                others.clear();
                continue;
            }
        }
        sendQuestions();
        pending = again;
    }
}

bool FastTypeAnalysis::reuseEntry(VariableInfo &var, const VariableInfo &parent,
                                  const QStringList &structPath)
{
    // The parent's own questions (its size, address, type and pointer value) all come before
    // its first member or element.
    Frame &up = m_frames.back();
    if (!up.childrenMet) {
        up.childrenMet = true;
        up.ownComplete = m_misses == up.missesAtStart;
    }
    // Below an entry that met a missing answer, every member or element would wait for it
    // too: they are left as they are until a later pass, when the variable is analysed again.
    if (!up.ownComplete)
        return true;
    const auto kept = m_finishedHere.constFind(var.expression);
    if (kept != m_finishedHere.constEnd()) {
        var = kept->entry;
        up.placeBound = up.placeBound || kept->placeBound;
        up.pathBound = up.pathBound || kept->pathBound;
        return true;
    }
    if (parent.isArray && var.isArrayElement && reuseFirstElement(var, parent))
        return true;
    const bool contextComplete = up.contextComplete;
    QString key;
    QString pathKey;
    if (contextComplete) {
        // A pattern that met no pointer holds wherever its parent type is; one that did, only
        // below the same structures.
        key = patternKey(var, parent);
        auto pattern = key.isEmpty() ? m_patterns.constEnd() : m_patterns.constFind(key);
        if (!key.isEmpty() && pattern == m_patterns.constEnd()) {
            pathKey = withPath(key, structPath);
            pattern = m_patterns.constFind(pathKey);
        }
        if (pattern != m_patterns.constEnd() && instantiate(*pattern, parent, var)) {
            up.pathBound = up.pathBound || pattern->pathBound;
            return true;
        }
    }
    m_frames.emplace_back(m_misses, contextComplete);
    m_frames.back().patternKey = key;
    m_frames.back().pathKey = pathKey;
    return false;
}

void FastTypeAnalysis::entryFinished(const VariableInfo &var, const VariableInfo *parent)
{
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    // Where the entry is decides more than its addresses when it holds a pointer whose value
    // the debugger reads (a constant pointer's target) or an address placed relative to
    // another member (see below).
    const bool placeBound =
        frame.placeBound || (var.isPointer && !var.behindPointer) || var.addressUnannotated;
    // A pointer member to a structure on the path from the listed variable is not expanded
    // (see TypeAnalyser::analyseEntry): what lies below such a member depends on that path.
    bool pathBound = frame.pathBound || var.isPointer;
    for (const VariableInfo &member : var.members)
        pathBound = pathBound || member.typeName.contains(QLatin1Char('*'));
    if (!m_frames.empty()) {
        m_frames.back().placeBound = m_frames.back().placeBound || placeBound;
        m_frames.back().pathBound = m_frames.back().pathBound || pathBound;
    }
    // Kept only when it is final: nothing it met was missing, and nothing it depends on
    // outside itself was (its parents' own answers). An address the debugger gave without a
    // symbol is placed relative to the parent's first member, which this does not follow.
    if (!parent || !frame.contextComplete || m_misses != frame.missesAtStart ||
        var.addressUnannotated)
        return;
    m_finishedHere.insert(var.expression, {var, placeBound, pathBound});
    if (placeBound || frame.patternKey.isEmpty())
        return;
    const QString &key = pathBound ? frame.pathKey : frame.patternKey;
    if (!key.isEmpty() && !m_patterns.contains(key))
        m_patterns.insert(key, {var, parent->expression, parent->address, pathBound});
}

QString FastTypeAnalysis::patternKey(const VariableInfo &var, const VariableInfo &parent)
{
    // Members of structures only: an element's name carries its array's. Not below a constant
    // pointer into the image: the members lie where it points, which the pointer's own
    // address does not tell.
    if (parent.isArray || !parent.isStruct || parent.targetFixed ||
        !var.expression.startsWith(parent.expression))
        return QString();
    const QStringRef accessor = var.expression.midRef(parent.expression.size());
    if (!accessor.startsWith(QLatin1Char('.')) && !accessor.startsWith(QLatin1String("->")))
        return QString();
    const TypeFacts *facts = factsOf(parent.expression);
    if (!facts || facts->text.isEmpty())
        return QString();
    // What a member's analysis takes from its parent besides the type: whether it is reached
    // through a pointer, held by the image and placed at all.
    const int flags = (parent.behindPointer ? 1 : 0) | (parent.notInImage ? 2 : 0) |
        (parent.targetFixed ? 4 : 0) | (parent.isPointer ? 8 : 0) |
        (parent.address == VariableInfo::UnknownAddress ? 16 : 0);
    QString key;
    key.reserve(facts->bodyKey.size() + accessor.size() + 4);
    key += facts->bodyKey;
    key += QChar(0x1f);
    key += accessor;
    key += QChar(0x1f);
    key += QString::number(flags);
    return key;
}

QString FastTypeAnalysis::withPath(const QString &key, const QStringList &structPath)
{
    QString withPath;
    withPath.reserve(key.size() + 1 + 24 * structPath.size());
    withPath += key;
    withPath += QChar(0x1f);
    for (const QString &onPath : structPath) {
        withPath += onPath;
        withPath += QChar(0x1e);
    }
    return withPath;
}

namespace {

// Moves an entry and everything below it from below one parent to below another of the same
// type: the expressions get the other parent's, the addresses move by shift.
bool rebase(VariableInfo &entry, const QString &from, const QString &to, quint32 shift)
{
    if (!entry.expression.startsWith(from))
        return false;
    entry.expression = to + entry.expression.midRef(from.size());
    if (entry.address != VariableInfo::UnknownAddress)
        entry.address += shift;
    for (VariableInfo &element : entry.elements)
        if (!rebase(element, from, to, shift))
            return false;
    for (VariableInfo &member : entry.members)
        if (!rebase(member, from, to, shift))
            return false;
    return true;
}

// rebase for an element made from another element of its array: the element's name and the
// names of the elements below it (an array of arrays names them after it: "m[1][2]") change
// too; a member's name stays.
bool rebaseElement(VariableInfo &entry, const VariableInfo &from, const VariableInfo &to,
                   quint32 shift)
{
    if (!rebase(entry, from.expression, to.expression, shift))
        return false;
    std::function<void(VariableInfo &)> rename = [&](VariableInfo &element) {
        if (!element.displayName.startsWith(from.displayName))
            return;
        element.displayName = to.displayName + element.displayName.midRef(from.displayName.size());
        for (VariableInfo &inner : element.elements)
            rename(inner);
    };
    rename(entry);
    return entry.displayName == to.displayName;
}

} // namespace

bool FastTypeAnalysis::reuseFirstElement(VariableInfo &var, const VariableInfo &array)
{
    // An element is its array's first one moved by its index: the same type, size and
    // members, at index times the element size further on. Only a first element that is final
    // and bound to no place stands for the others (an element holding a constant pointer has
    // a target of its own).
    const VariableInfo &first = array.elements.first();
    if (&first == &var || first.size <= 0)
        return false;
    const auto kept = m_finishedHere.constFind(first.expression);
    if (kept == m_finishedHere.constEnd() || kept->placeBound)
        return false;
    const QString &expression = var.expression;
    if (!expression.endsWith(QLatin1Char(']')))
        return false;
    const int open = expression.lastIndexOf(QLatin1Char('['));
    bool ok = false;
    const int index = expression.midRef(open + 1, expression.size() - open - 2).toInt(&ok);
    if (open < 0 || !ok || index <= 0)
        return false;
    VariableInfo made = kept->entry;
    if (!rebaseElement(made, first, var, quint32(index) * quint32(first.size)))
        return false;
    var = std::move(made);
    Frame &up = m_frames.back();
    up.pathBound = up.pathBound || kept->pathBound;
    return true;
}

bool FastTypeAnalysis::instantiate(const Pattern &pattern, const VariableInfo &parent,
                                   VariableInfo &var)
{
    VariableInfo made = pattern.entry;
    if (!rebase(made, pattern.parentExpression, parent.expression,
                parent.address - pattern.parentAddress))
        return false;
    var = made;
    return true;
}

const QString *FastTypeAnalysis::known(const QString &command) const
{
    const auto derived = m_derived.constFind(command);
    if (derived != m_derived.constEnd())
        return &*derived;
    const auto asked = m_answers.constFind(command);
    return asked != m_answers.constEnd() ? &*asked : nullptr;
}

const FastTypeAnalysis::TypeFacts *FastTypeAnalysis::factsOf(const QString &expression)
{
    const auto worked = m_factsByExpression.constFind(expression);
    if (worked != m_factsByExpression.constEnd())
        return *worked;
    const QString *reply = known(TypeAnalyser::typeQuestion(expression));
    if (!reply)
        return nullptr;
    // A type answered for many members is one shared reply (see m_byType): its facts are
    // worked out once. Replies are never dropped, so their data stays where it is.
    const TypeFacts *&facts = m_factsByReply[reply->constData()];
    if (!facts) {
        auto made = std::make_unique<TypeFacts>();
        QString text = MiReply::streamText(*reply, QLatin1Char('~'));
        const int at = text.indexOf(QLatin1String("type = "));
        made->text = at < 0 ? QString() : text.mid(at);
        const int close = made->text.lastIndexOf(QLatin1Char('}'));
        const QString body = close < 0 ? made->text : made->text.left(close + 1);
        auto numberOf = [this](const QString &typeText) {
            const auto id = m_typeIds.constFind(typeText);
            return QString::number(
                id != m_typeIds.constEnd() ? *id : *m_typeIds.insert(typeText, m_typeIds.size()));
        };
        made->textKey = numberOf(made->text);
        made->bodyKey = numberOf(body);
        made->shape = outline(made->text.mid(7)).trimmed();
        facts = made.get();
        m_facts.push_back(std::move(made));
    }
    m_factsByExpression.insert(expression, facts);
    return facts;
}

void FastTypeAnalysis::ask(const QString &command)
{
    ++m_misses;
    if (m_questionSet.contains(command))
        return;
    m_questionSet.insert(command);
    m_questions.append(command);
    m_lines.append(wireForm(command));
}

QString FastTypeAnalysis::wireForm(const QString &command) const
{
    // In a C file "ptype/r" prints what "ptype" does: the raw form leaves out only C++'s
    // substitution of a class's typedefs and template arguments, and the type printers of the
    // debugger's Python, which cost it about half of each type answer. In C++ files the
    // question goes as it stands.
    if (m_scope.isEmpty())
        return command;
    static const QString type = QStringLiteral("ptype (");
    static const QString layout = QStringLiteral("ptype/o (");
    if (command.startsWith(type))
        return QStringLiteral("ptype/r (") + command.midRef(type.size());
    if (command.startsWith(layout))
        return QStringLiteral("ptype/ro (") + command.midRef(layout.size());
    return command;
}

QString FastTypeAnalysis::declaredTypeKey(const VariableInfo &var)
{
    if (m_scope.isEmpty())
        return QString();
    auto known = m_namesType.constFind(var.typeName);
    if (known == m_namesType.constEnd()) {
        // A tag alone (a structure written out in place, named after its member) names no
        // type.
        QString bare = removeTypeQualifiers(var.typeName);
        bare.remove(QLatin1Char('*'));
        bare = bare.trimmed();
        const bool namesType = !var.typeName.contains(QLatin1Char('{')) &&
            !var.typeName.contains(QLatin1Char('(')) && !bare.isEmpty() &&
            bare != QLatin1String("struct") && bare != QLatin1String("union") &&
            bare != QLatin1String("enum");
        known = m_namesType.insert(var.typeName, namesType);
    }
    if (!*known)
        return QString();
    QString key = m_scope + QChar(0x1f) + var.typeName;
    if (var.isArray) {
        key += QLatin1Char('[') + QString::number(var.arrayLength) + QLatin1Char(']');
        for (int d : var.innerDimensions)
            key += QLatin1Char('[') + QString::number(d) + QLatin1Char(']');
    }
    return key;
}

QString FastTypeAnalysis::answer(const QString &command)
{
    if (const QString *reply = known(command))
        return *reply;
    QString declaredKey;
    if (!m_askedKey.isEmpty()) {
        if (command == m_askedType)
            declaredKey = QLatin1Char('t') + m_askedKey;
        else if (command == m_askedSize)
            declaredKey = QLatin1Char('s') + m_askedKey;
    }
    if (!declaredKey.isEmpty()) {
        const auto byDeclared = m_byDeclaredType.constFind(declaredKey);
        if (byDeclared != m_byDeclaredType.constEnd()) {
            m_derived.insert(command, *byDeclared);
            return *byDeclared;
        }
        if (m_declaredLearning.contains(declaredKey)) {
            ++m_misses;
            m_deferred.insert(command, wireForm(command));
            return QString();
        }
    }
    bool mustAsk = false;
    bool defer = false;
    const QString derived = derive(command, &mustAsk, &defer);
    if (mustAsk) {
        ask(command);
        if (!declaredKey.isEmpty())
            m_declaredLearning.insert(declaredKey, command);
        return QString();
    }
    if (defer) {
        ++m_misses;
        m_deferred.insert(command, wireForm(command));
        return QString();
    }
    m_derived.insert(command, derived);
    if (!declaredKey.isEmpty() && holdsForDeclaredType(declaredKey, derived))
        m_byDeclaredType.insert(declaredKey, derived);
    return derived;
}

QString FastTypeAnalysis::derive(const QString &command, bool *mustAsk, bool *defer)
{
    QString expression;
    const Question kind = questionOf(command, &expression);
    Step step;
    if (kind == Question::Other || !lastStep(expression, &step)) {
        *mustAsk = true;
        return QString();
    }
    // A question about the parent still open in this pass: this one waits for its answer
    // rather than being asked as it stands.
    auto pending = [this](const QString &question) {
        return m_questionSet.contains(question) || m_deferred.contains(question);
    };
    const TypeFacts *parent = factsOf(step.parent);
    if (!parent || parent->text.isEmpty()) {
        // The parent's type was not asked for (a union a member is reached through): it is
        // asked, or answered from its own parent's type, like any other.
        const QString parentQuestion = TypeAnalyser::typeQuestion(step.parent);
        if (!pending(parentQuestion))
            answer(parentQuestion);
        parent = factsOf(step.parent);
        if (!parent || parent->text.isEmpty()) {
            // Answered without a type (an error): this question is asked as it stands.
            if (known(parentQuestion))
                *mustAsk = true;
            else
                *defer = true;
            return QString();
        }
    }

    // The key of everything that is the same for this member (or element) of every parent of
    // this type: the type by its number, and the member or the element.
    const QChar kindKey = QLatin1Char(kind == Question::Size       ? 's'
                                          : kind == Question::Type ? 't'
                                                                   : 'a');
    QString key;
    if (step.index >= 0) {
        key = kindKey + parent->textKey + QChar(0x1f) + step.accessor;
    } else {
        // A member's type, size and offset are those of the structure's body, whether the
        // parent is the structure itself, a pointer to it or a constant pointer ("} *",
        // "} * const"), and whether it is reached with "." or "->".
        key = kindKey + parent->bodyKey + QChar(0x1f) + step.memberName();
    }

    // The size or offset of a member of a structure or union in place, which a layout of the
    // structure's type gives.
    const bool inLayout = kind != Question::Type && step.index < 0 &&
        step.accessor.startsWith(QLatin1Char('.')) && !parent->shape.contains(QLatin1Char('*')) &&
        !parent->shape.contains(QLatin1Char('['));
    if (inLayout && !m_layoutTried.contains(parent->bodyKey))
        layoutFromEnclosing(step.parent, parent->bodyKey);

    auto learnFirst = [&]() {
        // The size and offset of a member of a structure or union in place come from the
        // layout of its type ("ptype/o"), asked once per type; what it does not answer is
        // learned from the first member met, as any other question.
        if (inLayout && !m_layoutTried.contains(parent->bodyKey)) {
            m_layoutTried.insert(parent->bodyKey);
            m_layoutPending.insert(parent->bodyKey);
            const QString question = TypeAnalyser::layoutQuestion(step.parent);
            m_layoutQuestions.insert(question, parent->bodyKey);
            ask(question);
            *defer = true;
            return QString();
        }
        if (m_layoutPending.contains(parent->bodyKey)) {
            *defer = true;
            return QString();
        }
        if (m_learning.contains(key)) {
            *defer = true;
        } else {
            m_learning.insert(key, command);
            *mustAsk = true;
        }
        return QString();
    };

    if (kind != Question::Address) {
        const auto byType = m_byType.constFind(key);
        if (byType != m_byType.constEnd())
            return *byType;
        if (kind == Question::Type && step.index < 0 && !m_scope.isEmpty() &&
            !m_typeNotInParent.contains(key)) {
            // A member whose type the parent's answer shows (an enumeration, a union written
            // out in place) needs no question of its own; in a C file, where the debugger
            // prints types as C.
            const QString text = MemberTypeAnswer::read(parent->text, step.memberName());
            if (!text.isEmpty())
                return *m_byType.insert(key, consoleReply(text));
            m_typeNotInParent.insert(key);
        }
        return learnFirst();
    }

    // Addresses: only where the parent is a structure, union or array in place, or a
    // pointer whose value the debugger was asked for (a constant pointer into the image).
    const QString &shape = parent->shape;
    const bool throughPointer = step.accessor.startsWith(QLatin1String("->"));
    if (shape.contains(QLatin1Char('(')) ||
        (!throughPointer && step.index < 0 && shape.contains(QLatin1Char('*'))) ||
        (throughPointer && shape.count(QLatin1Char('*')) != 1)) {
        *mustAsk = true;
        return QString();
    }
    const QString baseQuestion = throughPointer ? TypeAnalyser::valueQuestion(step.parent)
                                                : TypeAnalyser::addressQuestion(step.parent);
    const QString *parentReply = known(baseQuestion);
    if (!parentReply && !throughPointer && !pending(baseQuestion)) {
        // A parent not asked for (a union a member is reached through) is placed like any
        // other member.
        answer(baseQuestion);
        parentReply = known(baseQuestion);
    }
    quint32 parentAddress = 0;
    QString annotation;
    if (!parentReply) {
        if (pending(baseQuestion))
            *defer = true;
        else
            *mustAsk = true;
        return QString();
    }
    if (!readParentAddress(*parentReply, &parentAddress, &annotation)) {
        // A parent the debugger cannot place (optimized out, not in memory) has no member or
        // element it can place either: its refusal stands for theirs.
        if (!throughPointer && MiReply::resultClass(*parentReply) == QLatin1String("error"))
            return *parentReply;
        *mustAsk = true;
        return QString();
    }

    if (step.index >= 0) {
        // An element: the array's address plus index times the element size.
        const int open = shape.indexOf(QLatin1Char('['));
        const int close = shape.indexOf(QLatin1Char(']'), open);
        bool ok = false;
        const qint64 length =
            open < 0 || close < 0 ? 0 : shape.midRef(open + 1, close - open - 1).toLongLong(&ok);
        const QString sizeQuestion = TypeAnalyser::sizeQuestion(step.parent);
        const QString *sizeReply = known(sizeQuestion);
        if (!sizeReply && pending(sizeQuestion)) {
            *defer = true;
            return QString();
        }
        bool sizeOk = false;
        const qint64 size = !sizeReply
            ? 0
            : MiReply::resultField(*sizeReply, QStringLiteral("value")).toLongLong(&sizeOk);
        if (!ok || !sizeOk || length <= 0 || size <= 0 || size % length != 0) {
            *mustAsk = true;
            return QString();
        }
        const qint64 offset = step.index * (size / length);
        return addressReply(quint32(parentAddress + quint64(offset)), annotation, offset);
    }

    // A member: the parent's address plus the member's offset, learned from the first one.
    const bool aggregate =
        shape.contains(QLatin1String("struct")) || shape.contains(QLatin1String("union"));
    if (!aggregate || shape.contains(QLatin1Char('[')) || m_unplaceable.contains(key)) {
        *mustAsk = true;
        return QString();
    }
    const auto byType = m_byType.constFind(key);
    if (byType == m_byType.constEnd()) {
        const QString learnt = learnFirst();
        // The parent's address may be a derived answer, which is not kept past this entry.
        if (*mustAsk)
            m_learningBase.insert(key, *parentReply);
        return learnt;
    }
    bool isOffset = false;
    const qint64 offset = byType->toLongLong(&isOffset);
    if (!isOffset)
        return *byType; // the debugger's error for this member, such as a bit field's
    return addressReply(quint32(parentAddress + quint64(offset)), annotation, offset);
}

bool FastTypeAnalysis::readParentAddress(const QString &reply, quint32 *address,
                                         QString *annotation)
{
    if (reply != m_parentReply) {
        m_parentReply = reply;
        m_parentPlaced = readAddress(reply, &m_parentAddress, &m_parentAnnotation);
    }
    *address = m_parentAddress;
    *annotation = m_parentAnnotation;
    return m_parentPlaced;
}

void FastTypeAnalysis::sendQuestions()
{
    const QStringList replies = m_dialogue.exchangeAll(m_lines);
    for (int i = 0; i < m_questions.size(); ++i)
        m_answers.insert(m_questions.at(i), replies.value(i));

    for (auto it = m_layoutQuestions.constBegin(); it != m_layoutQuestions.constEnd(); ++it) {
        m_layoutPending.remove(it.value());
        TypeLayout::Nested layout;
        const QString reply = m_answers.value(it.key());
        if (MiReply::resultClass(reply) != QLatin1String("done") ||
            !TypeLayout::read(MiReply::streamText(reply, QLatin1Char('~')), &layout))
            continue; // the members are learned one by one instead
        useLayout(it.value(), layout);
    }
    m_layoutQuestions.clear();

    for (auto it = m_declaredLearning.constBegin(); it != m_declaredLearning.constEnd(); ++it) {
        const QString reply = m_answers.value(it.value());
        if (holdsForDeclaredType(it.key(), reply))
            m_byDeclaredType.insert(it.key(), reply);
    }
    m_declaredLearning.clear();

    for (auto it = m_learning.constBegin(); it != m_learning.constEnd(); ++it) {
        const QString &key = it.key();
        const QString reply = m_answers.value(it.value());
        if (reply.isEmpty())
            continue; // not answered: the first of the rest asks again
        if (!key.startsWith(QLatin1Char('a'))) {
            m_byType.insert(key, reply);
            continue;
        }
        quint32 parentAddress = 0;
        quint32 address = 0;
        QString parentAnnotation;
        QString annotation;
        // The base the member's offset counts from: the parent's address, or the value of
        // a pointer the member is reached through, as it was when the question was asked.
        const bool parentPlaced =
            readAddress(m_learningBase.value(key), &parentAddress, &parentAnnotation);
        if (MiReply::resultClass(reply) != QLatin1String("done")) {
            m_byType.insert(key, reply);
        } else if (parentPlaced && readAddress(reply, &address, &annotation) &&
                   annotation.isEmpty() == parentAnnotation.isEmpty()) {
            m_byType.insert(key, QString::number(qint64(address) - qint64(parentAddress)));
            // The reply as the debugger gave it stays the answer for this member.
        } else {
            m_unplaceable.insert(key);
        }
    }
}

void FastTypeAnalysis::useLayout(const QString &bodyKey, const TypeLayout::Nested &layout)
{
    m_layoutTried.insert(bodyKey);
    if (!layout.nested.isEmpty())
        m_layouts.insert(bodyKey, layout);
    for (auto m = layout.members.constBegin(); m != layout.members.constEnd(); ++m) {
        const QString member = bodyKey + QChar(0x1f) + m.key();
        m_byType.insert(QLatin1Char('a') + member, QString::number(m->offset));
        m_byType.insert(QLatin1Char('s') + member,
                        QStringLiteral("^done,value=\"%1\"\n").arg(m->size));
    }
}

void FastTypeAnalysis::layoutFromEnclosing(const QString &expression, const QString &bodyKey)
{
    // A member of a structure whose layout is known: that layout holds the member's own when
    // the debugger wrote its type out in place.
    Step step;
    if (!lastStep(expression, &step) || step.index >= 0)
        return;
    const TypeFacts *enclosing = factsOf(step.parent);
    if (!enclosing)
        return;
    const auto layout = m_layouts.constFind(enclosing->bodyKey);
    if (layout == m_layouts.constEnd())
        return;
    const auto nested = layout->nested.constFind(step.memberName());
    if (nested == layout->nested.constEnd())
        return;
    useLayout(bodyKey, *nested);
}
