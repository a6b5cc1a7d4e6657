// The variable listing: replies to "info variables" captured from gdb-multiarch 13.1.
#include "symbols/variablelistparser.h"
#include "symboltestsupport.h"

#include <QtTest>

using SymbolTestSupport::capturedReply;

namespace {

// One line per file and variable: "file" or "  displayName|expression|typeName|*" (the last
// field marks isPointer).
QStringList describe(const QList<SourceFileEntry> &files)
{
    // An array "uint8_t buf[16]" gives "  buf[16]|buf[16]|uint8_t|". The last bar is there for
    // non-pointers too, with nothing after it.
    QStringList out;
    for (const SourceFileEntry &file : files) {
        out << file.fileName;
        for (const VariableInfo &v : file.variables)
            out << QStringLiteral("  %1|%2|%3|%4")
                       .arg(v.displayName, v.expression, v.typeName,
                            v.isPointer ? QStringLiteral("*") : QString());
    }
    return out;
}

} // namespace

// Feeds reply texts to the parser without running a debugger. Short made-up replies cover one form
// of declaration or record each, captured replies cover real listings, and a generated one covers
// size.
class TestListing : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void capturedListingWithNonDebuggingSymbols();
    void capturedListingEndingWithLastDeclaration();
    void progressNamesEveryFile();
    void largeListingIsReadInOnePass();
    void abiTagsLeftOutOfNames_data();
    void abiTagsLeftOutOfNames();
};

void TestListing::parse_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("expected");

    // Replies are raw machine interface records: "&" echoes the command, "~" carries console text
    // and "^done" is the result. The escapes inside the quotes are part of the reply, hence the
    // doubled backslashes in these strings.
    const QString echo = QStringLiteral("&\"info variables\\n\"\n~\"All defined variables:\\n\"\n");
    // Without the echo of the command the text is not accepted as a listing, although a file
    // section and a sound declaration follow.
    QTest::newRow("no echo, nothing listed")
        << QStringLiteral("~\"\\nFile \"\n~\"a.c:\\n\"\n~\"1:\\tint x;\\n\"\n^done\n(gdb) \n")
        << QStringList();
    QTest::newRow("no file section") << echo + QStringLiteral("^done\n(gdb) \n") << QStringList();
    // Stars move from the name to the type, so "int **pp" is listed as pp of type "int**", while
    // array dimensions stay with the name. The function pointer, the line without a number and the
    // entries after "Non-debugging symbols" must not appear.
    QTest::newRow("declaration forms")
        << echo +
            QStringLiteral("~\"\\nFile \"\n~\"src/main.c:\\n\"\n"
                           "~\"3:\\tunsigned int counter;\\n\"\n"
                           "~\"4:\\tstatic const char *name;\\n\"\n"
                           "~\"5:\\tint **pp;\\n\"\n"
                           "~\"6:\\tuint8_t buf[16];\\n\"\n"
                           "~\"7:\\tint (*handler)(int);\\n\"\n"
                           "~\"no line number;\\n\"\n"
                           "~\"\\nNon-debugging symbols:\\n\"\n~\"0x00008000  x\\n\"\n"
                           "^done\n(gdb) \n")
        << QStringList {
               QStringLiteral("src/main.c:"), QStringLiteral("  counter|counter|unsigned int|"),
               QStringLiteral("  name|name|static const char*|*"),
               QStringLiteral("  pp|pp|int**|*"), QStringLiteral("  buf[16]|buf[16]|uint8_t|")};
    // Regression: a declaration of an anonymous structure or union type, printed over several
    // lines, became a variable named "{" and the variable was lost.
    QTest::newRow("anonymous types over several lines, constant pointer")
        << echo +
            QStringLiteral("~\"\\nFile \"\n~\"d.c:\\n\"\n"
                           "~\"50:\\tunion {\\n    uint32_t u;\\n    float f;\\n"
                           "    struct {...} halves;\\n} punned;\"\n~\"\\n\"\n"
                           "~\"42:\\tstatic struct {\\n    uint32_t ticks;\\n"
                           "    struct {...} inner;\\n} state[2];\"\n~\"\\n\"\n"
                           "~\"24:\\tstruct queue * const log_queue;\\n\"\n"
                           "~\"25:\\tint after;\\n\"\n^done\n(gdb) \n")
        << QStringList {QStringLiteral("d.c:"), QStringLiteral("  punned|punned|union {...}|"),
                        QStringLiteral("  state[2]|state[2]|static struct {...}|"),
                        QStringLiteral("  log_queue|log_queue|struct queue* const|*"),
                        QStringLiteral("  after|after|int|")};
    // Regression: the last declaration shared its piece with "^done" and the prompt when no
    // "Non-debugging symbols" section followed, and was lost or garbled.
    QTest::newRow("last declaration before the result record")
        << echo +
            QStringLiteral("~\"\\nFile \"\n~\"a.c:\\n\"\n~\"1:\\tint first;\\n\"\n"
                           "~\"2:\\tint last;\\n\"\n^done\n(gdb) \n")
        << QStringList {QStringLiteral("a.c:"), QStringLiteral("  first|first|int|"),
                        QStringLiteral("  last|last|int|")};
    // Regression: the record's line break after the file name became part of the name.
    QTest::newRow("file name without line end, CR LF records")
        << QStringLiteral("&\"info variables\\n\"\r\n~\"\\nFile \"\r\n~\"b.c:\\n\"\r\n"
                          "~\"9:\\tshort s;\\n\"\r\n^done\r\n(gdb) \r\n")
        << QStringList {QStringLiteral("b.c:"), QStringLiteral("  s|s|short|")};
    // The path is escaped twice, once for C++ and once in the reply: four backslashes here are two
    // in the reply and one in the file name.
    QTest::newRow("Windows path with escaped backslashes")
        << echo +
            QStringLiteral("~\"\\nFile \"\n~\"C:\\\\fw\\\\main.c:\\n\"\n~\"2:\\tu8 flag;\\n\"\n"
                           "^done\n(gdb) \n")
        << QStringList {QStringLiteral("C:\\fw\\main.c:"), QStringLiteral("  flag|flag|u8|")};
    // The function pointer is left out but its file keeps a heading, and the section of the next
    // file must still be recognised after it.
    QTest::newRow("file of functions only")
        << echo +
            QStringLiteral("~\"\\nFile \"\n~\"f.c:\\n\"\n~\"9:\\tint (*p_add)(int, int);\\n\"\n"
                           "~\"\\nFile \"\n~\"g.c:\\n\"\n~\"1:\\tdouble d;\\n\"\n^done\n(gdb) \n")
        << QStringList {QStringLiteral("f.c:"), QStringLiteral("g.c:"),
                        QStringLiteral("  d|d|double|")};
    // The last record has neither a closing quote nor a line end. It has to be dropped, not listed
    // as a variable named "cu", and the complete one before it is kept.
    QTest::newRow("reply cut inside the last record")
        << echo +
            QStringLiteral("~\"\\nFile \"\n~\"a.c:\\n\"\n~\"1:\\tint whole;\\n\"\n~\"2:\\tint cu")
        << QStringList {QStringLiteral("a.c:"), QStringLiteral("  whole|whole|int|")};
}

void TestListing::parse()
{
    QFETCH(QString, reply);
    QFETCH(QStringList, expected);
    QCOMPARE(describe(VariableListParser::parseVariableList(reply)), expected);
}

void TestListing::capturedListingWithNonDebuggingSymbols()
{
    const QString reply = capturedReply(QStringLiteral("info_variables_symbols.mi"));
    // Makes sure the capture still has the section this test is about. The other captured listing
    // is checked for the opposite, so both ways a listing can end stay covered.
    QVERIFY(reply.contains(QStringLiteral("Non-debugging symbols")));
    const QList<SourceFileEntry> files = VariableListParser::parseVariableList(reply);
    const QString dir = QStringLiteral("/work/main/firmware/fixtures/");
    QStringList names;
    for (const SourceFileEntry &f : files)
        names << f.fileName;
    // Comes before the checks by index: a mismatch ends the test here, so files.at(1) to
    // files.at(6) below are within range and mean the files named in this list.
    QCOMPARE(
        names,
        (QStringList {dir + "arrays.c:", dir + "funcs.c:", dir + "high.c:", dir + "static_a.c:",
                      dir + "static_b.c:", dir + "structs.c:", dir + "types.c:"}));
    QCOMPARE(files.at(1).variables.size(), 0); // function pointers only
    // The sizes are compared before first() is used, because first() on an empty list is an error
    // in itself.
    QCOMPARE(files.at(3).variables.size(), 1);
    QCOMPARE(files.at(4).variables.size(), 1);
    QCOMPARE(files.at(3).variables.first().typeName, QStringLiteral("static int"));
    // A reference into files, so it is valid just as long as that list is left unchanged.
    const QList<VariableInfo> &types = files.at(6).variables;
    QCOMPARE(types.size(), 32);
    // The last declaration before the non-debugging symbols.
    QCOMPARE(types.last().displayName, QStringLiteral("s_vu16"));
    QCOMPARE(types.last().typeName, QStringLiteral("static volatile uint16_t"));
    // The expression equals the display name for these top-level variables, and the array keeps
    // its dimension in both. Of the six, the two pointers carry the star.
    QCOMPARE(
        describe({files.at(5)}),
        (QStringList {dir + "structs.c:", "  head|head|struct node*|*",
                      "  nodes[2]|nodes[2]|struct node|", "  outer_var|outer_var|struct outer|",
                      "  p_inner|p_inner|struct inner*|*", "  peer_a_obj|peer_a_obj|struct peer_a|",
                      "  peer_b_obj|peer_b_obj|struct peer_b|"}));
}

void TestListing::capturedListingEndingWithLastDeclaration()
{
    const QString reply = capturedReply(QStringLiteral("info_variables_many.mi"));
    QVERIFY(!reply.contains(QStringLiteral("Non-debugging symbols")));
    // The last declaration, samples, is followed directly by the result record here, so it would
    // be the one to suffer if the end of the listing were misread.
    QCOMPARE(describe(VariableListParser::parseVariableList(reply)),
             (QStringList {QStringLiteral("/work/main/firmware/fixtures/many.c:"),
                           QStringLiteral("  sample_count|sample_count|uint32_t|"),
                           QStringLiteral("  samples[100]|samples[100]|struct sample|")}));
}

void TestListing::progressNamesEveryFile()
{
    QStringList texts;
    VariableListParser::parseVariableList(
        capturedReply(QStringLiteral("info_variables_symbols.mi")),
        [&texts](const QString &text) { texts << text; });
    // There is one text for each of the seven files, including funcs.c, which has no variables to
    // list.
    QCOMPARE(texts.size(), 7);
    // The colon at the end belongs to the file name as it is stored; it is not added for the
    // progress text.
    QCOMPARE(texts.first(), QStringLiteral("read /work/main/firmware/fixtures/arrays.c:"));
    QCOMPARE(texts.last(), QStringLiteral("read /work/main/firmware/fixtures/types.c:"));
}

void TestListing::largeListingIsReadInOnePass()
{
    // 20000 declarations in 200 files: every one is read, in order.
    QString reply = QStringLiteral("&\"info variables\\n\"\n~\"All defined variables:\\n\"\n");
    for (int f = 0; f < 200; ++f) {
        reply += QStringLiteral("~\"\\nFile \"\n~\"f%1.c:\\n\"\n").arg(f);
        // The first arg() replaces both places of %1 with the variable's number, and the second
        // then fills %2 with that of the file. For file 199 and variable 99 this gives "99:\tint
        // v199_99;".
        for (int v = 0; v < 100; ++v)
            reply += QStringLiteral("~\"%1:\\tint v%2_%1;\\n\"\n").arg(v).arg(f);
    }
    reply += QStringLiteral("^done\n(gdb) \n");
    const QList<SourceFileEntry> files = VariableListParser::parseVariableList(reply);
    QCOMPARE(files.size(), 200);
    // The last variable of the last file and the first of the first are compared by name, so a
    // listing that is cut short or shifted by one is noticed.
    QCOMPARE(files.at(199).variables.size(), 100);
    QCOMPARE(files.at(199).variables.at(99).expression, QStringLiteral("v199_99"));
    QCOMPARE(files.at(0).variables.at(0).expression, QStringLiteral("v0_0"));
}

void TestListing::abiTagsLeftOutOfNames_data()
{
    QTest::addColumn<QString>("listed");
    QTest::addColumn<QString>("name");
    QTest::newRow("std::string") << "banner[abi:cxx11]"
                                 << "banner";
    QTest::newRow("qualified") << "app::log[abi:cxx11]"
                               << "app::log";
    // A name can carry several tags in a row, so removing just the first would leave
    // "state[abi:v2]".
    QTest::newRow("two tags") << "state[abi:v1][abi:v2]"
                              << "state";
    // The tag may stand in the middle of a name. Cutting the text off at the first bracket would
    // lose ">::last".
    QTest::newRow("tag inside a template argument") << "Box<std::string[abi:cxx11]>::last"
                                                    << "Box<std::string>::last";
    // Brackets are removed for what they contain, not for being brackets: the dimension of an
    // array is part of its display name and expression and has to stay.
    QTest::newRow("dimensions stay") << "table[4]"
                                     << "table[4]";
    QTest::newRow("plain") << "counter"
                           << "counter";
}

void TestListing::abiTagsLeftOutOfNames()
{
    QFETCH(QString, listed);
    QFETCH(QString, name);
    // Calls the helper directly, so a failure points to the handling of tags and not to the
    // reading of records.
    QCOMPARE(VariableListParser::withoutAbiTags(listed), name);
}

// The parser works on plain text, so an application object without a graphical interface is
// enough.
QTEST_GUILESS_MAIN(TestListing)
#include "tst_listing.moc"
