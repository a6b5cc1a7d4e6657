// The pure parts of the type analysis: expression paths, marker cuts, the size table, address
// replies and the members read from "ptype" replies captured from gdb-multiarch 13.1.
#include "symbols/mireply.h"
#include "symbols/typeanalyser.h"
#include "symbols/typelayout.h"
#include "symbols/typetext.h"
#include "symboltestsupport.h"

#include <QtTest>

namespace {

// "displayName|expression|typeName" per member, with "|*" for a pointer.
QStringList describe(const QList<VariableInfo> &members)
{
    // Each member becomes one string, so a failed comparison names the row and the part that
    // differs. The pointer mark is a fourth field, added only when isPointer is set:
    // "next|head->next|struct node*|*" against "value|head->value|int".
    QStringList out;
    for (const VariableInfo &m : members)
        out << m.displayName + QLatin1Char('|') + m.expression + QLatin1Char('|') + m.typeName +
                (m.isPointer ? QStringLiteral("|*") : QString());
    return out;
}

// Builds the least that readMembers is given here: the path to the parent and whether that parent
// is a pointer. The flag decides how a member is joined to the path, "head->value" when it is true
// and "outer_var.tag" when it is false. The parent's type is not set, as the members come from the
// reply text.
VariableInfo entry(const QString &expression, bool pointer)
{
    VariableInfo v;
    v.expression = expression;
    v.isPointer = pointer;
    return v;
}

} // namespace

// Qt Test runs the private slots as tests. A slot named like a test with "_data" added fills that
// test's table first, and the test then runs once per row, so the two names must stay in step and
// each QFETCH must use the name and type of a column.
class TestTypeAnalysis : public QObject
{
    Q_OBJECT

private slots:
    void layoutMembers_data();
    void layoutMembers();
    void nestedLayoutMembers_data();
    void nestedLayoutMembers();
    void layoutRefusesOtherTexts_data();
    void layoutRefusesOtherTexts();
    void splitExpressionPath_data();
    void splitExpressionPath();
    void textBetween_data();
    void textBetween();
    void sizeTable_data();
    void sizeTable();
    void qualifiersAreWholeWords_data();
    void qualifiersAreWholeWords();
    void declarators_data();
    void declarators();
    void sampleTypes_data();
    void sampleTypes();
    void parseAddress_data();
    void parseAddress();
    void readMembers_data();
    void readMembers();
};

// Separators are tokens of their own, so "head->u.f" gives five tokens and the path can be put
// together again with the right operator at each step. An index stays with its name: "arr[4]" is
// one token.
void TestTypeAnalysis::splitExpressionPath_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QStringList>("tokens");
    QTest::newRow("member array") << QStringLiteral("s.arr[4]") << QStringList {"s", ".", "arr[4]"};
    QTest::newRow("pointer and union")
        << QStringLiteral("head->u.f") << QStringList {"head", "->", "u", ".", "f"};
    // After the star, the parentheses and the blanks are gone, "(*pp) -> x" gives the same tokens
    // as "pp->x" would.
    QTest::newRow("blanks, star and parentheses dropped")
        << QStringLiteral("(*pp) -> x") << QStringList {"pp", "->", "x"};
    QTest::newRow("plain name") << QStringLiteral("buf[16]") << QStringList {"buf[16]"};
}

void TestTypeAnalysis::splitExpressionPath()
{
    QFETCH(QString, expression);
    QFETCH(QStringList, tokens);
    QCOMPARE(TypeAnalyser::splitExpressionPath(expression), tokens);
}

// A null marker leaves its side open: without a begin marker the result starts at the source's
// first character, without an end marker it runs to the last. A marker that is given but not found
// yields an empty result, not the rest of the text.
void TestTypeAnalysis::textBetween_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("begin");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("result");
    QTest::newRow("both") << "^done,value=\"8\""
                          << "value=\""
                          << "\""
                          << "8";
    // Both markers count at their first occurrence. Cutting at the last "]" instead would give
    // "1]b[2".
    QTest::newRow("first occurrences") << "a[1]b[2]"
                                       << "["
                                       << "]"
                                       << "1";
    QTest::newRow("no begin marker") << "abc;def" << QString() << ";"
                                     << "abc";
    QTest::newRow("no end marker") << "type = int *"
                                   << "type = " << QString() << "int *";
    QTest::newRow("begin missing") << "^error,msg=\"x\""
                                   << "value=\""
                                   << "\""
                                   << "";
    // The begin marker itself ends in a quote, the same character as the end marker. The search
    // for the end must therefore start behind the begin marker: here only "8" is left there, no
    // quote follows, and the result is empty.
    QTest::newRow("end missing after begin") << "value=\"8"
                                             << "value=\""
                                             << "\""
                                             << "";
    QTest::newRow("case-sensitive") << "Value=\"8\""
                                    << "value=\""
                                    << "\""
                                    << "";
}

void TestTypeAnalysis::textBetween()
{
    QFETCH(QString, source);
    QFETCH(QString, begin);
    QFETCH(QString, end);
    QFETCH(QString, result);
    QCOMPARE(TypeAnalyser::textBetween(source, begin, end), result);
}

// A size of 0 means that the table has no entry, not that the type is empty. The sizes are those
// of a 32-bit target, where "unsigned long" takes 4 bytes. Qualifiers are dropped before the
// lookup, so "static volatile uint16_t" is found as "uint16_t".
void TestTypeAnalysis::sizeTable_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("size");
    QTest::newRow("u8") << "u8" << 1;
    QTest::newRow("unsigned char") << "unsigned char" << 1;
    // "signed" is dropped like a qualifier, which leaves "char" to be looked up.
    QTest::newRow("signed char is char") << "signed char" << 1;
    QTest::newRow("static volatile uint16_t") << "static volatile uint16_t" << 2;
    QTest::newRow("const int") << "const int" << 4;
    QTest::newRow("unsigned long") << "unsigned long" << 4;
    QTest::newRow("float") << "float" << 4;
    QTest::newRow("double") << "double" << 8;
    // The type is 8 bytes wide, but the table does not list it, so 0 is expected. Such a type gets
    // its value type from the debugger's answer, as the 64-bit rows of sampleTypes show.
    QTest::newRow("int64_t not in table") << "int64_t" << 0;
    QTest::newRow("pointer not in table") << "int*" << 0;
    QTest::newRow("structure not in table") << "struct item" << 0;
    QTest::newRow("bit field not in table") << "unsigned int : 1" << 0;
    // Regression: qualifiers were cut out as substrings, so these became "ant_t" and "de_t".
    QTest::newRow("typedef holding const") << "constant_t" << 0;
    QTest::newRow("typedef holding signed") << "designed_t" << 0;
}

// A qualifier is removed only where it stands as a whole word, wherever that is in the text. The
// blank next to it goes too, so the result can be compared with or looked up as a plain type name.
void TestTypeAnalysis::qualifiersAreWholeWords_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("bare");
    QTest::newRow("constant_t") << "constant_t"
                                << "constant_t";
    QTest::newRow("designed_t") << "volatile designed_t"
                                << "designed_t";
    // The same word occurs twice: the storage class in front is dropped, while the start of
    // "static_counter_t" stays because an underscore continues the word.
    QTest::newRow("static_counter_t") << "static static_counter_t"
                                      << "static_counter_t";
    QTest::newRow("signed char") << "signed char"
                                 << "char";
    // "unsigned" contains "signed". A substring cut would leave "un int", a name that no longer
    // says which type it is.
    QTest::newRow("unsigned stays") << "const unsigned int"
                                    << "unsigned int";
    QTest::newRow("two qualifiers") << "const volatile uint32_t"
                                    << "uint32_t";
    // A qualifier behind the star is removed as well, together with the blank before it, while the
    // blank between "node" and the star stays.
    QTest::newRow("constant pointer") << "struct node * const"
                                      << "struct node *";
    // Digits and underscores are word characters on either side, so none of these three names
    // holds a qualifier and the text comes back unchanged.
    QTest::newRow("digits and underscores") << "const2_t _const static_"
                                            << "const2_t _const static_";
}

void TestTypeAnalysis::qualifiersAreWholeWords()
{
    QFETCH(QString, type);
    QFETCH(QString, bare);
    QCOMPARE(removeTypeQualifiers(type), bare);
}

// A declaration is split into the name, the type text and what the stars and the colon say. The
// type is written in one form whatever the blanks in the input: stars directly behind the base
// type, " : " before a bit width. A bitWidth of -1 means that the member is no bit field, and a
// closing semicolon is ignored.
void TestTypeAnalysis::declarators_data()
{
    QTest::addColumn<QString>("declaration");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("depth");
    QTest::addColumn<bool>("constPointer");
    QTest::addColumn<int>("bitWidth");
    QTest::newRow("plain") << "unsigned int counter;"
                           << "counter"
                           << "unsigned int" << 0 << false << -1;
    // Regression: "int **pp" became the row *pp typed int*, at the address pp points to.
    QTest::newRow("pointer to pointer") << "int **pp"
                                        << "pp"
                                        << "int**" << 2 << false << -1;
    // The const stands before the star and so belongs to the characters, not to the pointer: it
    // stays in the type text and constPointer is false.
    QTest::newRow("pointer to const text") << "static const char *name"
                                           << "name"
                                           << "static const char*" << 1 << false << -1;
    // A const behind the last star makes the pointer itself constant. It is kept as " const" at
    // the end of the type and must not be taken for part of the name.
    QTest::newRow("constant pointer") << "struct queue * const q"
                                      << "q"
                                      << "struct queue* const" << 1 << true << -1;
    // Only the outermost pointer decides constPointer. Here the const belongs to the inner one, so
    // the flag is false, and the type text leaves that const out: "char**" with a depth of 2.
    QTest::newRow("pointer to constant pointer") << "char * const *names"
                                                 << "names"
                                                 << "char**" << 2 << false << -1;
    // Dimensions stay with the name, so the type is that of one element and the depth is 0.
    QTest::newRow("two dimensions") << "int m[3][4]"
                                    << "m[3][4]"
                                    << "int" << 0 << false << -1;
    // Regression: the name column showed the width and the type "uint32_t running :".
    QTest::newRow("bit field") << "uint32_t running : 1;"
                               << "running"
                               << "uint32_t : 1" << 0 << false << 1;
    // Without blanks around the colon the result has the same form as with them: "int level:4"
    // gives the type "int : 4", the name "level" and the width 4.
    QTest::newRow("bit field, no blanks") << "int level:4"
                                          << "level"
                                          << "int : 4" << 0 << false << 4;
    // The braces of the short form hold dots instead of members. They belong to the type, and the
    // name is the word behind them.
    QTest::newRow("anonymous short form") << "static struct {...} state"
                                          << "state"
                                          << "static struct {...}" << 0 << false << -1;
}

void TestTypeAnalysis::declarators()
{
    QFETCH(QString, declaration);
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(int, depth);
    QFETCH(bool, constPointer);
    QFETCH(int, bitWidth);
    Declarator d;
    QVERIFY(parseDeclarator(declaration, &d));
    QCOMPARE(d.name, name);
    QCOMPARE(d.typeName, type);
    QCOMPARE(d.pointerDepth, depth);
    QCOMPARE(d.constPointer, constPointer);
    QCOMPARE(d.bitWidth, bitWidth);
}

// The value type is found from three inputs: the type name, the debugger's answer to a type query
// and the size in bytes. A plain scalar name needs no answer; for other names the answer tells
// what stands behind the name, and the size has to agree with it. TYPE_UNKNOWN means that the
// variable cannot be sampled as one value.
void TestTypeAnalysis::sampleTypes_data()
{
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("type");
    QTest::newRow("scalar name, no type query") << "uint16_t"
                                                << "" << 2 << int(TYPE_UINT16);
    QTest::newRow("typedef of int") << "constant_t"
                                    << "type = int\n"
                                    << 4 << int(TYPE_INT);
    // An enumeration is sampled as an unsigned integer of its size, whatever its enumerators are:
    // 2 bytes give TYPE_UINT16 here, 1 byte gives TYPE_UINT8 in the next row.
    QTest::newRow("short enumeration") << "enum mode"
                                       << "type = enum mode {A, B = 300}\n"
                                       << 2 << int(TYPE_UINT16);
    QTest::newRow("byte enumeration") << "enum state"
                                      << "type = enum state {A, B}\n"
                                      << 1 << int(TYPE_UINT8);
    // A pointer to a scalar is sampled as the address it holds, a 4-byte unsigned integer, and not
    // as the value it points to.
    QTest::newRow("pointer to text") << "char*"
                                     << "type = char *\n"
                                     << 4 << int(TYPE_UINT32);
    QTest::newRow("constant pointer to int") << "int* const"
                                             << "type = int * const\n"
                                             << 4 << int(TYPE_UINT32);
    // One star behind a structure gives no value type. The tree test has the matching case: the
    // row of such a pointer has its members below it and no check box.
    QTest::newRow("pointer to structure") << "struct q*"
                                          << "type = struct q {\n    int a;\n} *\n"
                                          << 4 << int(TYPE_UNKNOWN);
    // With two stars the target is another pointer, not a structure with members, so the variable
    // is again a plain 4-byte address.
    QTest::newRow("pointer to pointer to structure") << "struct q**"
                                                     << "type = struct q {\n    int a;\n} **\n"
                                                     << 4 << int(TYPE_UINT32);
    // The size alone must not decide: this structure has 4 bytes, as an int has, and still has no
    // value type.
    QTest::newRow("structure") << "struct q"
                               << "type = struct q {\n    int a;\n}\n"
                               << 4 << int(TYPE_UNKNOWN);
    QTest::newRow("64-bit integer") << "int64_t"
                                    << "type = long long\n"
                                    << 8 << int(TYPE_INT64);
    QTest::newRow("unsigned 64-bit integer") << "u64_t"
                                             << "type = unsigned long long\n"
                                             << 8 << int(TYPE_UINT64);
    QTest::newRow("double") << "real_t"
                            << "type = double\n"
                            << 8 << int(TYPE_DOUBLE);
    // The answer says int, which takes 4 bytes, but the size is 2. Neither is preferred over the
    // other, and the type stays unknown.
    QTest::newRow("size does not fit") << "odd_t"
                                       << "type = int\n"
                                       << 2 << int(TYPE_UNKNOWN);
}

void TestTypeAnalysis::sampleTypes()
{
    QFETCH(QString, typeName);
    QFETCH(QString, answer);
    QFETCH(int, size);
    QFETCH(int, type);
    // The type column holds an int, so the enumeration is converted before the comparison.
    QCOMPARE(int(sampleValueType(typeName, answer, size)), type);
}

void TestTypeAnalysis::sizeTable()
{
    QFETCH(QString, type);
    QFETCH(int, size);
    QCOMPARE(TypeAnalyser::tableSize(type), size);
    // Ties the two functions together: a name counts as scalar exactly when the table has a size
    // for it.
    QCOMPARE(TypeAnalyser::isScalarName(type), size > 0);
}

// The value is an address, which may be followed by the symbol in angle brackets and, for a
// character array, by its text. "annotated" tells whether the symbol was there.
void TestTypeAnalysis::parseAddress_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<quint32>("address");
    QTest::addColumn<bool>("annotated");
    QTest::newRow("annotated") << "0x9470 <p_text>" << true << quint32(0x9470) << true;
    // Regression: addresses from 0x80000000 on did not fit a signed integer and read as 0.
    QTest::newRow("high section") << "0x80000004 <high_word>" << true << quint32(0x80000004)
                                  << true;
    // The last aligned word of the 32-bit address space must still be read as an unsigned number.
    QTest::newRow("top of the address space")
        << "0xfffffffc" << true << quint32(0xfffffffc) << false;
    QTest::newRow("char array with its text")
        << "0x9a09 <buf+1> \"\"" << true << quint32(0x9a09) << true;
    // Address 0 is a valid result, so a caller has to look at the returned bool and not at the
    // address to see whether parsing worked.
    QTest::newRow("unannotated") << "0x0" << true << quint32(0) << false;
    // This is 2 to the power of 32, one more than quint32 can hold. It is refused, since cutting
    // it to 32 bits would give the believable address 0.
    QTest::newRow("more than 32 bits") << "0x100000000" << false << quint32(0) << false;
    QTest::newRow("empty") << "" << false << quint32(0) << false;
    // Angle brackets alone do not make an address: a number has to come first.
    QTest::newRow("not a number") << "<optimized out>" << false << quint32(0) << false;
}

void TestTypeAnalysis::parseAddress()
{
    QFETCH(QString, value);
    QFETCH(bool, ok);
    QFETCH(quint32, address);
    QFETCH(bool, annotated);
    quint32 a = 0;
    bool ann = false;
    QCOMPARE(TypeAnalyser::parseAddress(value, &a, &ann), ok);
    // For refused texts only the returned bool is checked. The address and annotated columns of
    // those rows are fillers, and nothing is required of the two outputs.
    if (ok) {
        QCOMPARE(a, address);
        QCOMPARE(ann, annotated);
    }
}

void TestTypeAnalysis::readMembers_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<bool>("pointer");
    QTest::addColumn<QStringList>("members");

    // Regression: members of the named union "u" were reached as outer_var.f instead of
    // through the union's name.
    QTest::newRow("captured outer_var")
        << SymbolTestSupport::capturedReply(QStringLiteral("ptype_outer_var.mi"))
        << QStringLiteral("outer_var") << false
        << QStringList {"tag|outer_var.tag|uint8_t",
                        "pos|outer_var.pos|struct inner",
                        "half|outer_var.half|struct",
                        "word|outer_var.word|uint32_t",
                        "real|outer_var.real|float",
                        "f|outer_var.u.f|float",
                        "raw|outer_var.u.raw|uint32_t",
                        "flag|outer_var.flag|unsigned int : 1",
                        "mode|outer_var.mode|unsigned int : 3",
                        "tail|outer_var.tail|int"};
    // The last line closes the block with "} *", which must not be read as a member. The echoed
    // command in the "&" line is not part of the type text. As the parent is a pointer, both paths
    // use "->".
    QTest::newRow("captured pointer to a list node")
        << QStringLiteral("&\"ptype (head)\\n\"\n~\"type = struct node {\\n\"\n"
                          "~\"    int value;\\n\"\n~\"    struct node *next;\\n\"\n~\"} *\\n\"\n"
                          "^done\n(gdb) \n")
        << QStringLiteral("head") << true
        << QStringList {"value|head->value|int", "next|head->next|struct node*|*"};
    // The expression is one element, while the type text describes the whole array and ends in "}
    // [3]". The dimension is skipped, and the members hang below "items[0]".
    QTest::newRow("array of structures closes with a dimension")
        << QStringLiteral("~\"type = struct item {\\n\"\n~\"    uint16_t id;\\n\"\n"
                          "~\"    uint8_t flags;\\n\"\n~\"} [3]\\n\"\n^done\n")
        << QStringLiteral("items[0]") << false
        << QStringList {"id|items[0].id|uint16_t", "flags|items[0].flags|uint8_t"};
    // The name of a block comes only after its members, at the closing brace, so paths are known
    // late. The named union "v" gets no row but enters the paths, as in "p->v.bytes[4]". The
    // structure "pair" gets one row, and what lies inside it, "in" and "a", gets none. The
    // structure without a name adds nothing to the path, so "lo" is reached as "p->lo". The
    // function pointer "cb" is left out.
    QTest::newRow("nested blocks, function pointer, array member")
        << QStringLiteral("~\"type = struct ctl {\\n\"\n"
                          "~\"    union {\\n\"\n"
                          "~\"        struct {\\n\"\n"
                          "~\"            union {\\n\"\n"
                          "~\"                int a;\\n\"\n"
                          "~\"            } in;\\n\"\n"
                          "~\"        } pair;\\n\"\n"
                          "~\"        uint8_t bytes[4];\\n\"\n"
                          "~\"    } v;\\n\"\n"
                          "~\"    void (*cb)(int);\\n\"\n"
                          "~\"    struct {\\n\"\n"
                          "~\"        short lo;\\n\"\n"
                          "~\"    };\\n\"\n"
                          "~\"    const char *name;\\n\"\n"
                          "~\"}\\n\"\n^done\n")
        << QStringLiteral("p") << true
        << QStringList {"pair|p->v.pair|struct", "bytes[4]|p->v.bytes[4]|uint8_t", "lo|p->lo|short",
                        "name|p->name|const char*|*"};
    // The placeholder line stands where members would be and must not become a row.
    QTest::newRow("incomplete type")
        << QStringLiteral("~\"type = struct opaque {\\n\"\n~\"    <incomplete type>\\n\"\n"
                          "~\"}\\n\"\n^done\n")
        << QStringLiteral("o") << false << QStringList();
    // The message comes in "&" lines and in the result record, with no "~" line, so the extracted
    // type text has no type in it and no members follow.
    QTest::newRow("error reply") << QStringLiteral("&\"ptype (x)\\n\"\n&\"No symbol \\\"x\\\" "
                                                   "in current context.\\n\"\n^error,msg=\"No "
                                                   "symbol \\\"x\\\" in current context.\"\n")
                                 << QStringLiteral("x") << false << QStringList();
}

void TestTypeAnalysis::readMembers()
{
    QFETCH(QString, reply);
    QFETCH(QString, expression);
    QFETCH(bool, pointer);
    QFETCH(QStringList, members);
    // Stops a row whose reply is empty, which could otherwise pass for a type without members.
    QVERIFY(!reply.isEmpty());
    // In GDB's machine interface "~" marks console output, "&" the log and "^" the result. Only
    // the console lines carry the type, and they are joined and unescaped before the members are
    // read.
    const QString typeText = MiReply::streamText(reply, QLatin1Char('~'));
    QCOMPARE(describe(TypeAnalyser::readMembers(entry(expression, pointer), typeText)), members);
}

namespace {

// A structure as gdb-multiarch 13 prints it with ptype/o: holes, a named union, a structure
// written out in place (with its own members at their offsets), bit fields, pointers, an
// anonymous union and an array of arrays.
const char *const StructLayout =
    "/* offset      |    size */  type = struct f00_t53 {\n"
    "/*      0      |       4 */    long v0;\n"
    "/*     11      |       3 */    uint8_t buf[3];\n"
    "/* XXX  2-byte hole      */\n"
    "/*     16      |       4 */    union {\n"
    "/*                     4 */        uint32_t word;\n"
    "/*                     4 */        uint8_t bytes[4];\n"
    "\n"
    "                                   /* total size (bytes):    4 */\n"
    "                               } u;\n"
    "/*     20      |       1 */    enum f00_t53_state state;\n"
    "/*     24      |     200 */    struct f00_t40 {\n"
    "/*     24      |       8 */        double v0;\n"
    "/*     52: 0   |       4 */        unsigned int mode : 3;\n"
    "/*    216      |       4 */        struct f00_t40 *next;\n"
    "\n"
    "                                   /* total size (bytes):  200 */\n"
    "                               } inner;\n"
    "/*    224      |       4 */    struct f00_t53 *next;\n"
    "/*    228: 0   |       4 */    unsigned int flag : 1;\n"
    "/*    232      |       4 */    union {\n"
    "/*                     4 */        int32_t raw;\n"
    "/*                     4 */        float scaled;\n"
    "\n"
    "                                   /* total size (bytes):    4 */\n"
    "                               };\n"
    "/*    236      |      12 */    int16_t grid[2][3];\n"
    "/*    248      |       4 */    void (*handler)(int);\n"
    "\n"
    "                               /* total size (bytes):  252 */\n"
    "                             }\n";

} // namespace

// The expected numbers are those printed in StructLayout: the first column is the offset and the
// second the size. Members are stored by their bare name without dimensions, "buf" for "buf[3]".
void TestTypeAnalysis::layoutMembers_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("member");
    QTest::addColumn<qint64>("offset"); // -1: not in the layout
    QTest::addColumn<qint64>("size");
    const QString s = QString::fromLatin1(StructLayout);
    // "v0" is also the first member of "inner", with offset 24 and size 8. The outer one must win:
    // offset 0, size 4.
    QTest::newRow("first") << s << "v0" << qint64(0) << qint64(4);
    QTest::newRow("array after a hole") << s << "buf" << qint64(11) << qint64(3);
    QTest::newRow("named union") << s << "u" << qint64(16) << qint64(4);
    // "word" is reached as "u.word", so it must not appear among the outer structure's own
    // members.
    QTest::newRow("named union's member is the union's") << s << "word" << qint64(-1) << qint64(0);
    QTest::newRow("enumeration") << s << "state" << qint64(20) << qint64(1);
    QTest::newRow("structure in place") << s << "inner" << qint64(24) << qint64(200);
    // "next" also occurs inside "inner" at offset 216. The outer member is the one at 224.
    QTest::newRow("pointer to its own type") << s << "next" << qint64(224) << qint64(4);
    QTest::newRow("bit field left out") << s << "flag" << qint64(-1) << qint64(0);
    // Lines inside a union show no offset. The member takes the offset of the union around it,
    // 232, and is listed with the outer members because that union has no name.
    QTest::newRow("anonymous union's member") << s << "scaled" << qint64(232) << qint64(4);
    // The size covers the whole array: 2 times 3 elements of 2 bytes make 12.
    QTest::newRow("array of arrays") << s << "grid" << qint64(236) << qint64(12);
    QTest::newRow("function pointer left out") << s << "handler" << qint64(-1) << qint64(0);
    // Here the type itself is a union, so no enclosing line gives an offset, and each member
    // starts at 0.
    const QString u =
        QStringLiteral("/* offset      |    size */  type = union {\n"
                       "/*                     4 */    uint32_t word;\n"
                       "/*                     4 */    uint8_t bytes[4];\n"
                       "\n"
                       "                               /* total size (bytes):    4 */\n"
                       "                             }\n");
    QTest::newRow("union's member") << u << "bytes" << qint64(0) << qint64(4);
}

void TestTypeAnalysis::layoutMembers()
{
    QFETCH(QString, text);
    QFETCH(QString, member);
    QFETCH(qint64, offset);
    QFETCH(qint64, size);
    QHash<QString, TypeLayout::Member> members;
    QVERIFY(TypeLayout::read(text, &members));
    // An offset of -1 asks for the member to be absent. Its place and size are compared only when
    // it should be there.
    QCOMPARE(members.contains(member), offset >= 0);
    if (offset >= 0) {
        QCOMPARE(members.value(member).offset, offset);
        QCOMPARE(members.value(member).size, size);
    }
}

void TestTypeAnalysis::nestedLayoutMembers_data()
{
    QTest::addColumn<QString>("nested");
    QTest::addColumn<QString>("member");
    QTest::addColumn<qint64>("offset"); // -1: not in the layout
    QTest::addColumn<qint64>("size");
    // Offsets count from the start of the member written out in place.
    QTest::newRow("structure's first") << "inner"
                                       << "v0" << qint64(0) << qint64(8);
    // The text prints offsets from the start of the outermost structure. "next" stands at 216 and
    // "inner" at 24, which gives 216 - 24 = 192.
    QTest::newRow("structure's pointer") << "inner"
                                         << "next" << qint64(192) << qint64(4);
    QTest::newRow("structure's bit field left out") << "inner"
                                                    << "mode" << qint64(-1) << qint64(0);
    // The union starts at 16 and its members share that place, so their offset inside it is 0.
    QTest::newRow("union's member") << "u"
                                    << "bytes" << qint64(0) << qint64(4);
}

void TestTypeAnalysis::nestedLayoutMembers()
{
    QFETCH(QString, nested);
    QFETCH(QString, member);
    QFETCH(qint64, offset);
    QFETCH(qint64, size);
    TypeLayout::Nested layout;
    QVERIFY(TypeLayout::read(QString::fromLatin1(StructLayout), &layout));
    // Only the named members written out in place have a layout of their own.
    QCOMPARE(layout.nested.size(), 2);
    // Has to come before the lookup below: indexing a non-const associative container with a
    // missing key would add an empty layout, and the rows that expect an absent member would then
    // pass.
    QVERIFY(layout.nested.contains(nested));
    const TypeLayout::Nested &inner = layout.nested[nested];
    QCOMPARE(inner.members.contains(member), offset >= 0);
    if (offset >= 0) {
        QCOMPARE(inner.members.value(member).offset, offset);
        QCOMPARE(inner.members.value(member).size, size);
    }
}

// Each text lacks something read needs: a structure or union, a type at all, the closing brace, or
// the offset and size in front of a member. The last one is what a plain ptype without offsets
// prints.
void TestTypeAnalysis::layoutRefusesOtherTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("scalar") << QStringLiteral("type = long\n");
    QTest::newRow("no type") << QStringLiteral("No symbol \"x\" in current context.\n");
    QTest::newRow("cut short") << QStringLiteral("type = struct s {\n/*  0  |  4 */    int a;\n");
    QTest::newRow("member without place") << QStringLiteral("type = struct s {\n    int a;\n}\n");
}

void TestTypeAnalysis::layoutRefusesOtherTexts()
{
    QFETCH(QString, text);
    QHash<QString, TypeLayout::Member> members;
    QVERIFY(!TypeLayout::read(text, &members));
    // The text that is cut short has a complete line for "a" before it ends. The hash must still
    // be empty, so a refused text leaves no partial layout that a caller could use by mistake.
    QVERIFY(members.isEmpty());
}

// The tests need no window system, so the main function made here creates a QCoreApplication. The
// moc file has to be included below because the class with Q_OBJECT is defined in this source file
// and not in a header.
QTEST_GUILESS_MAIN(TestTypeAnalysis)
#include "tst_typeanalysis.moc"
