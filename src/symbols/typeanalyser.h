#pragma once

#include "variableinfo.h"

#include <QHash>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

class GdbSession;

// Fills in size, address and layout of listed variables by asking the debugger, and expands
// arrays into elements and structures and unions into members, recursively:
//   sizeQuestion: sizeof(E)    size, for types outside the size table and arrays
//   addressQuestion: &(E)      address, unless E is reached through a pointer
//   typeQuestion: ptype (E)    layout, unless E is a scalar that is not an array
//   valueQuestion: E           value of a constant pointer to a structure
// Addresses are unsigned 32-bit numbers; an address the debugger cannot give stays
// VariableInfo::UnknownAddress, and so does every entry reached through a pointer (its place
// is set at run time) except below a constant pointer that is not null in the image, and every
// entry of a listed variable that the image does not hold at its address (heldByImage). A pointer
// to a structure is also one hidden behind a typedef (an RTOS handle), seen in its type
// answer; its members are reached with "->". Bit fields are not asked about: they have no
// byte address and size 0. Each leaf gets the value type its samples decode as
// (sampleValueType); the tree offers a check box only where there is one.
class TypeAnalyser
{
public:
    // Called with "analysing variable " + expression + "..." for every analysed entry.
    using Progress = std::function<void(const QString &text)>;

    // Arrays of non-structures get element entries only up to this length.
    static constexpr int ElementLimit = 20;

    // Answers one question (a command) with the debugger's reply text.
    using Exchange = std::function<QString(const QString &command)>;

    explicit TypeAnalyser(GdbSession &session, Progress progress = {});
    // Questions go to exchange instead of one round trip each through the session; the
    // session still tells whether the debugger has ended.
    TypeAnalyser(GdbSession &session, Progress progress, Exchange exchange);

    // Called with the entry whose size or type question ("sizeof", "ptype") is about to go to
    // the exchange, so that the exchange can answer it from the same question about another
    // entry.
    using EntryAsked = std::function<void(const VariableInfo &var)>;
    void setEntryAsked(EntryAsked entryAsked) { m_entryAsked = std::move(entryAsked); }

    // An analysis that goes over the same entries more than once (the fast load's passes) can
    // keep the entries it has finished: before an entry (not a listed variable) is analysed,
    // reuse may fill it in whole, elements and members included, and return true (it gets the
    // structures expanded on the path to it); after an entry is analysed, finished is called
    // with it.
    using Reuse = std::function<bool(VariableInfo &var, const VariableInfo &parent,
                                     const QStringList &structPath)>;
    using Finished = std::function<void(const VariableInfo &var, const VariableInfo *parent)>;
    void setEntryReuse(Reuse reuse, Finished finished)
    {
        m_reuse = std::move(reuse);
        m_finished = std::move(finished);
    }

    // Analyses var (a top-level variable when parent is null), and its elements and members.
    // Does nothing once the debugger has ended or stayed silent past the limit.
    void analyseVariable(VariableInfo &var, VariableInfo *parent);

    // Every match, in order, of "([\w\[\]]+)|(->)|(\.)": names with their brackets, "->" and
    // "."; blanks, "*" and parentheses are dropped. "s.arr[4]" gives s, ".", arr[4].
    static QStringList splitExpressionPath(const QString &expression);

    // The text after the first begin (position 0 when begin is null) up to the first end after
    // it (the rest when end is null), both excluded; empty when a marker is not found.
    static QString textBetween(const QString &source, const QString &begin, const QString &end);

    // Size of a type text from the fixed size table after qualifier removal; 0 when it is not
    // in the table.
    static int tableSize(const QString &typeName);
    // Whether the type text (after qualifier removal) is one of the scalar names that need no
    // type query.
    static bool isScalarName(const QString &typeName);

    // Reads an address reply value such as "0x20000004 <buf+4>" or "0x20" into *address.
    // *annotated tells whether a symbol annotation followed. False for anything that is not a
    // hexadecimal number of at most 32 bits.
    static bool parseAddress(const QString &value, quint32 *address, bool *annotated);

    // The member entries of var from the console text of the reply to "ptype (var)" (starting
    // at "type = "). Members of an anonymous union are reached directly (s.word), members of a
    // named union through the union's name (s.u.f); both are listed as direct members.
    // Anonymous nested structures become one member of type "struct" named after their
    // closing line; function-pointer members are left out.
    static QList<VariableInfo> readMembers(const VariableInfo &var, const QString &typeText);

    // Whether the entries below parent are reached through a pointer, so that none of them has
    // an address: parent is such an entry itself, or a pointer (not an array of pointers) that
    // is not a constant one into the image (targetFixed).
    static bool reachedThroughPointer(const VariableInfo &parent);

    // A dimension on the last component of var's expression makes var an array: the
    // expression loses the dimensions, the first is the length, the others are kept as
    // innerDimensions. Array elements are left alone. Returns whether var is such an array.
    static bool splitArrayName(VariableInfo &var);

    // The element entries of an array: copies of it with their own expression ("m[1]") and
    // name, not yet analysed. An element of an array of arrays is an array itself, typed with
    // its dimension ("int [4]").
    static QList<VariableInfo> makeElements(const VariableInfo &array);

    // The questions, each one command line (MiCommand): -data-evaluate-expression "sizeof(E)",
    // "&(E)", "E" with the expression quoted, and ptype (E) as a plain console line.
    static QString sizeQuestion(const QString &expression);
    static QString addressQuestion(const QString &expression);
    static QString typeQuestion(const QString &expression);
    static QString valueQuestion(const QString &expression);
    // ptype/o (E) as a plain console line: the layout of a structure or union with the offset
    // and size of each member (the fast load's question, see TypeLayout).
    static QString layoutQuestion(const QString &expression);

    // The symbol annotation of an address reply value: "s+16" of "0x20000010 <s+16>",
    // "Pair<1, 2>::value" of "0x2100000c <Pair<1, 2>::value>", "v" of "0x903a <v> \"ab\"".
    // Empty when there is none.
    static QString addressSymbol(const QString &addressValue);

    // Whether the address reply of a listed variable ("0x2100000c <counter>") names the
    // variable's own symbol from the ELF's symbol table (VariableInfo::symbolName) at that very
    // address. Always true for an entry without a symbol name.
    static bool heldByImage(const VariableInfo &var, const QString &addressValue);

private:
    void analyse(VariableInfo &var, VariableInfo *parent, QStringList &structPath);
    void analyseEntry(VariableInfo &var, VariableInfo *parent, QStringList &structPath);
    QString exchange(const QString &command);
    // The console text of a type reply.
    QString typeTextOf(const QString &reply);
    static QString structKey(const QString &typeName);
    // readMembers(var, typeText), read once per type text: the members of every entry with
    // that text differ only in the expression they start from.
    QList<VariableInfo> membersOf(const VariableInfo &var, const QString &typeText);

    GdbSession &m_session;
    // Members by type text, read below an entry with an empty expression (see membersOf).
    QHash<QString, QList<VariableInfo>> m_membersByText;
    // Console texts of the type replies an exchange gave, by the reply's data (with the reply).
    QHash<const QChar *, QPair<QString, QString>> m_typeTexts;
    Progress m_progress;
    Exchange m_exchange;
    EntryAsked m_entryAsked;
    Reuse m_reuse;
    Finished m_finished;
};
