#pragma once

#include "mitokendialogue.h"
#include "typeanalyser.h"
#include "typelayout.h"
#include "variableinfo.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class GdbSession;

// The fast load's analysis: the same rules as TypeAnalyser (it runs TypeAnalyser itself), so
// the tree is the one the one-question-per-row dialogue gives, row for row, but the questions
// are answered with far fewer commands and without waiting per command:
//   - a question already answered is not asked again;
//   - the type and the size of a member or an element depend only on the type of its parent
//     and the member's name: they are asked once per parent type ("ptype" and "sizeof" of the
//     first such member) and answered for every other one from that reply;
//   - the address of a member of a structure that is not behind a pointer is the parent's
//     address plus the member's offset, learned from the first such member the debugger placed;
//     an element's address is the array's address plus index times the element size;
//   - in a C file, the type and the size of an entry are those of every other entry of the
//     file declared with the same type (and dimensions): they are asked once per declared type
//     and file;
//   - everything else is asked as it stands.
// The analysis runs in passes: a pass that meets unanswered questions collects them (one
// per type where a type answers for many), they are sent together with MI tokens, and the
// variables that met them are analysed again, until none meets an open question.
class FastTypeAnalysis
{
public:
    FastTypeAnalysis(GdbSession &session, TypeAnalyser::Progress progress = {});

    // Analyses every variable of sourceFiles in place, in listing order.
    void analyseAll(QList<SourceFileEntry> &sourceFiles);

    // Called with the number of listed variables whose analysis is complete, the number
    // listed and the tree rows of those complete, each time a variable completes.
    using Done = std::function<void(int done, int total, int rows)>;
    void setDoneCallback(Done done) { m_done = std::move(done); }

    // Commands sent to the debugger.
    int commandCount() const { return m_dialogue.commandCount(); }

    // The elements of a list the debugger printed for "{(void *)&(a), ...}" (addresses:
    // "0x2000 <a>") or "{sizeof(a), ...}" (sizes: "12"), in order; empty when it is not such a
    // list of C symbols' addresses or of sizes, one per entry.
    static QStringList readValueList(const QString &value, bool addresses);

private:
    // Asks the addresses and sizes of the listed variables many to a question (see the
    // definition).
    void askListedQuestions(const QList<SourceFileEntry> &sourceFiles);
    // A finished member kept as the pattern of the same member of every parent of the same
    // type in the same place: its entry, and its parent's expression and address.
    struct Pattern
    {
        VariableInfo entry;
        QString parentExpression;
        quint32 parentAddress = VariableInfo::UnknownAddress;
        // Something below it depends on the structures on the path to it (see
        // entryFinished): it is kept under a key that holds that path.
        bool pathBound = false;
    };
    // The reuse of finished entries (TypeAnalyser::setEntryReuse): of the same entry in an
    // earlier pass, or of the same member of another parent (a pattern).
    bool reuseEntry(VariableInfo &var, const VariableInfo &parent, const QStringList &structPath);
    void entryFinished(const VariableInfo &var, const VariableInfo *parent);
    // The key of var's pattern below parent; empty where none applies. withPath is that key
    // for a pattern that holds only below the structures of structPath.
    QString patternKey(const VariableInfo &var, const VariableInfo &parent);
    static QString withPath(const QString &key, const QStringList &structPath);
    // var, an element of array, made from array's first element where that is final; false
    // where it is not.
    bool reuseFirstElement(VariableInfo &var, const VariableInfo &array);
    // var made from pattern for parent; false when the pattern does not fit.
    static bool instantiate(const Pattern &pattern, const VariableInfo &parent, VariableInfo &var);
    // The reply to command, asked or derived (null when neither).
    const QString *known(const QString &command) const;
    QString answer(const QString &command);
    QString derive(const QString &command, bool *ask, bool *defer);
    // The key under which the type and size answers of var hold for every entry of the same
    // declared type in the file under analysis; empty where none is shared.
    QString declaredTypeKey(const VariableInfo &var);
    // Queues command for the next batch.
    void ask(const QString &command);
    // The line that asks command of the debugger, for the variable under analysis.
    QString wireForm(const QString &command) const;
    void sendQuestions();
    // readAddress of a parent's address reply; the members of one parent ask it in turn, so
    // the last one read is kept.
    bool readParentAddress(const QString &reply, quint32 *address, QString *annotation);
    // Takes the layout of the type body bodyKey: the sizes and offsets of its members.
    void useLayout(const QString &bodyKey, const TypeLayout::Nested &layout);
    // Takes the layout of the type of expression (whose body is bodyKey) from the layout of
    // the structure it is a member of, where that holds it.
    void layoutFromEnclosing(const QString &expression, const QString &bodyKey);

    // What a type answer says, worked out once per answer.
    struct TypeFacts
    {
        // The console text from "type = " ("" for an answer without one).
        QString text;
        // Numbers of the whole text and of the text up to the structure's closing brace (the
        // same for a structure and a pointer to it), as keys of m_byType.
        QString textKey;
        QString bodyKey;
        // The text without the bodies of structures, unions and enumerations (outline()).
        QString shape;
    };
    // The facts of the type of expression, when its "ptype" is answered (null if not).
    const TypeFacts *factsOf(const QString &expression);

    GdbSession &m_session;
    TypeAnalyser::Progress m_progress;
    Done m_done;
    MiTokenDialogue m_dialogue;
    // Replies by command, as the debugger gave them.
    QHash<QString, QString> m_answers;
    // Replies derived for the listed variable under analysis, by command; dropped when the
    // next one begins. Every type reply among them shares its text with a reply kept in
    // m_answers, m_byType or m_byDeclaredType (see m_factsByReply).
    QHash<QString, QString> m_derived;
    // Questions of the running pass, in the order met, and the lines that ask them.
    QStringList m_questions;
    QStringList m_lines;
    QSet<QString> m_questionSet;
    // Questions of the running pass that wait for the answer to another one, with their lines.
    QHash<QString, QString> m_deferred;
    // Per-type keys whose first question is in m_questions: key -> that command; for an
    // address, the reply the member's offset counts from (the parent's address or the value of
    // the pointer it is reached through).
    QHash<QString, QString> m_learning;
    QHash<QString, QString> m_learningBase;
    // Replies that answer a type, size or address question for every member or element of the
    // same kind: key -> reply (for addresses: the offset as decimal text, or the error reply).
    QHash<QString, QString> m_byType;
    // The parent address reply read last, and what it said (readParentAddress).
    QString m_parentReply;
    quint32 m_parentAddress = 0;
    QString m_parentAnnotation;
    bool m_parentPlaced = false;
    // Address keys whose members cannot be placed by offset (the debugger placed them apart).
    QSet<QString> m_unplaceable;
    // Type keys of members whose type their parent's answer does not show (MemberTypeAnswer).
    QSet<QString> m_typeNotInParent;
    // Facts of the answered types: by expression, by reply data, and the type texts' numbers.
    QHash<QString, const TypeFacts *> m_factsByExpression;
    QHash<const QChar *, const TypeFacts *> m_factsByReply;
    QHash<QString, int> m_typeIds;
    std::vector<std::unique_ptr<TypeFacts>> m_facts;
    // Type bodies (by number) whose layout was asked for; those whose question is in this
    // pass; the layout questions of this pass, with their body.
    QSet<QString> m_layoutTried;
    QSet<QString> m_layoutPending;
    QHash<QString, QString> m_layoutQuestions;
    // Layouts (by type body) that hold those of members written out in place.
    QHash<QString, TypeLayout::Nested> m_layouts;
    // Whether a declared type text names a type (declaredTypeKey), by the text.
    QHash<QString, bool> m_namesType;
    // The file of the variable under analysis, where type names name one type each (a C
    // file); empty elsewhere.
    QString m_scope;
    // The declared-type key (see declaredTypeKey) of the entry whose size or type question is
    // about to be asked, and those two questions.
    QString m_askedKey;
    QString m_askedType;
    QString m_askedSize;
    // Type and size answers by 't' or 's' and the declared-type key; the keys whose question
    // is in this pass, with it.
    QHash<QString, QString> m_byDeclaredType;
    QHash<QString, QString> m_declaredLearning;
    // Questions met that were not answered yet, counted over the whole analysis.
    int m_misses = 0;
    // The entries under analysis, the listed variable first: the misses counted when each
    // began, whether everything it depends on outside itself was complete, and, once its
    // first member or element begins, whether its own questions were all answered.
    struct Frame
    {
        Frame(int misses, bool context)
            : missesAtStart(misses)
            , contextComplete(context)
        {
        }
        int missesAtStart = 0;
        bool contextComplete = false;
        bool childrenMet = false;
        bool ownComplete = false;
        // Something below it is bound to where it is (see entryFinished).
        bool placeBound = false;
        // Something below it depends on the structures on the path to it.
        bool pathBound = false;
        QString patternKey;
        QString pathKey;
    };
    std::vector<Frame> m_frames;
    // Finished entries (members and elements, with theirs) of the listed variable under
    // analysis, by expression; those of the listed variables still to be analysed again, by
    // file and variable number.
    struct Kept
    {
        VariableInfo entry;
        bool placeBound = false;
        bool pathBound = false;
    };
    QHash<QString, Kept> m_finishedHere;
    QHash<quint64, QHash<QString, Kept>> m_finishedEntries;
    // Patterns by key (patternKey).
    QHash<QString, Pattern> m_patterns;
};
