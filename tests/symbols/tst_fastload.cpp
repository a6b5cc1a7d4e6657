// The fast load against the one-question-per-row dialogue: both ways give the same tree on
// every fixture, the demo firmware and the newlib-heavy program; and the token dialogue the
// fast load talks through.
#include "log.h"
#include "platform.h"
#include "symbols/fasttypeanalysis.h"
#include "symbols/gdbsession.h"
#include "symbols/gdbthread.h"
#include "symbols/membertypeanswer.h"
#include "symbols/micommand.h"
#include "symbols/mireply.h"
#include "symbols/mitokendialogue.h"
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/typeanalyser.h"
#include "symbols/typelayout.h"
#include "symbols/typetext.h"
#include "symbols/variabletreebuilder.h"
#include "symboltestsupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

using namespace SymbolTestSupport;

// The log and settings in a fresh folder while it lives.
class ScopedLog
{
public:
    ScopedLog() { setDataDirectoryOverride(m_dir.path()); }
    ~ScopedLog() { setDataDirectoryOverride(QString()); }

private:
    QTemporaryDir m_dir;
};

// The diagnostic log of a fast load of the fixture; empty when the load did not succeed.
static QString logOfFastLoad(const QString &fixture)
{
    ScopedLog scoped;
    SymbolLoader loader;
    if (loader.readSymbolFile(fixturePath(fixture)) != SymbolLoader::Outcome::Ok)
        return QString();
    QFile file(logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Whether the log shows the type ("ptype") or layout ("ptype/o") of expression asked on its
// own, in either form the load sends (see typeQuestionsOfCFilesAreRaw).
static bool typeAsked(const QString &log, const QString &expression, bool layout = false)
{
    const QString tail = QStringLiteral(" (") + expression + QStringLiteral(")###");
    return layout ? log.contains(QStringLiteral("ptype/o") + tail) ||
            log.contains(QStringLiteral("ptype/ro") + tail)
                  : log.contains(QStringLiteral("ptype") + tail) ||
            log.contains(QStringLiteral("ptype/r") + tail);
}

class TestFastLoad : public QObject
{
    Q_OBJECT

private slots:
    void bothWaysGiveTheSameTree_data();
    void bothWaysGiveTheSameTree();
    void progressTextsAndLog();
    void typeAskedOncePerDeclaredType();
    void memberTypeReadFromTheParent_data();
    void memberTypeReadFromTheParent();
    void memberTypesNotAskedWhereTheParentShowsThem_data();
    void nestedLayoutIsTheAskedOne_data();
    void nestedLayoutNotAsked();
    void rawTypeAnswersAreThePlainOnes_data();
    void rawTypeAnswersAreThePlainOnes();
    void typeQuestionsOfCxxFilesAsTheyStand();
    void nestedLayoutIsTheAskedOne();
    void memberTypesNotAskedWhereTheParentShowsThem();
    void listedVariablesAskedInLists();
    void valueLists_data();
    void valueLists();
    void debuggerKilledDuringLoad();
    void cliExactGivesTheSameOutput();
    void tokenRepliesMatchTheirCommands();
    void cliLineAnswersAsConsoleCommand_data();
    void cliLineAnswersAsConsoleCommand();
    void largeBatchAnsweredThroughAFile();
    void endedDebuggerEndsAnExchange();

private:
    static QStringList treeOf(const SymbolLoader &loader)
    {
        SelectiveEditableModel model;
        const QList<int> fileRows =
            VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
        return VariableTreeBuilder::treeLines(model, fileRows);
    }
};

// The lines that differ, as "-exact" / "+fast" with their line numbers, at most 40 of them.
static QString treeDiff(const QStringList &exact, const QStringList &fast)
{
    QStringList out;
    const int n = qMax(exact.size(), fast.size());
    for (int i = 0; i < n && out.size() < 40; ++i) {
        const QString a = exact.value(i, QStringLiteral("<none>"));
        const QString b = fast.value(i, QStringLiteral("<none>"));
        if (a == b)
            continue;
        out << QStringLiteral("%1 - %2").arg(i + 1).arg(a)
            << QStringLiteral("%1 + %2").arg(i + 1).arg(b);
    }
    return out.join(QLatin1Char('\n'));
}

void TestFastLoad::bothWaysGiveTheSameTree_data()
{
    QTest::addColumn<QString>("file");
    // Whether the fast load must need far fewer commands: files whose structures repeat.
    QTest::addColumn<bool>("repeating");
    QTest::newRow("fixture_symbols") << fixturePath(QStringLiteral("fixture_symbols")) << false;
    QTest::newRow("fixture_many") << fixturePath(QStringLiteral("fixture_many")) << true;
    QTest::newRow("fixture_decls") << fixturePath(QStringLiteral("fixture_decls")) << false;
    QTest::newRow("fixture_newlib") << fixturePath(QStringLiteral("fixture_newlib")) << true;
    QTest::newRow("demo") << fixturePath(QStringLiteral("demo")) << false;
    // The generator of the large firmware, small: its passes expand one variable per type
    // first and derive the others from it.
    QTest::newRow("generated") << fixturePath(QStringLiteral("fixture_scale_small")) << true;
    // One tag, two layouts in two files: a type answer is shared within its file only.
    QTest::newRow("fixture_shared") << fixturePath(QStringLiteral("fixture_shared")) << false;
    // One structure type in many places: a member finished in one is the pattern of the same
    // member in another only where nothing below it depends on the place.
    QTest::newRow("fixture_places") << fixturePath(QStringLiteral("fixture_places")) << false;
    // Members whose type answer is read from the parent's.
    QTest::newRow("fixture_members") << fixturePath(QStringLiteral("fixture_members")) << false;
    // C++ names, and a class whose members' type is its own typedef.
    QTest::newRow("fixture_cxx") << fixturePath(QStringLiteral("fixture_cxx")) << false;
    // Real-world C++: libstdc++'s streams, locales and containers, 3,800 rows.
    QTest::newRow("fixture_stdcxx") << fixturePath(QStringLiteral("fixture_stdcxx")) << true;
}

void TestFastLoad::bothWaysGiveTheSameTree()
{
    QFETCH(QString, file);
    QFETCH(bool, repeating);
    QVERIFY2(QFileInfo(file).isFile(), qPrintable(file));

    SymbolLoader exact;
    exact.setExactLoad(true);
    QCOMPARE(exact.readSymbolFile(file), SymbolLoader::Outcome::Ok);
    SymbolLoader fast;
    QVERIFY(!fast.exactLoad()); // the fast load is the default
    QCOMPARE(fast.readSymbolFile(file), SymbolLoader::Outcome::Ok);

    const QStringList exactTree = treeOf(exact);
    const QStringList fastTree = treeOf(fast);
    QVERIFY(exactTree.size() > 10);
    if (fastTree != exactTree)
        QFAIL(qPrintable(QStringLiteral("the trees differ (- exact, + fast):\n") +
                         treeDiff(exactTree, fastTree)));
    QCOMPARE(fast.variableCount(), exact.variableCount());

    // The fast load never asks more than the exact one; where structures repeat, it asks
    // once per type instead of once per row.
    QVERIFY2(
        fast.commandCount() <= exact.commandCount(),
        qPrintable(QStringLiteral("%1 > %2").arg(fast.commandCount()).arg(exact.commandCount())));
    if (repeating)
        QVERIFY2(
            fast.commandCount() * 3 < exact.commandCount(),
            qPrintable(
                QStringLiteral("%1 of %2").arg(fast.commandCount()).arg(exact.commandCount())));
}

void TestFastLoad::progressTextsAndLog()
{
    ScopedLog scoped;
    SymbolLoader loader;
    QStringList texts;
    connect(&loader, &SymbolLoader::loadingTextChanged,
            [&texts](const QString &text) { texts << text; });
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_many"))),
             SymbolLoader::Outcome::Ok);
    QVERIFY(texts.size() > 6);
    QCOMPARE(texts.mid(0, 5),
             (QStringList {"start reading...", "read variables...",
                           "read " TENLARIX_SOURCE_DIR "/firmware/fixtures/many.c:",
                           "parsing variables...", "analysing variable sample_count..."}));
    // Every row is reported (the window shows the text at most every 50 ms).
    QVERIFY(texts.contains(QStringLiteral("analysing variable samples[99].channel...")));
    QCOMPARE(texts.last(), QStringLiteral("reading complete."));

    // The commands sent with their tokens, the replies as they came, each chunk once.
    QFile file(logFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    QVERIFY(log.contains(QStringLiteral("] ###SEND: -symbol-info-variables###\r\n")));
    const QRegularExpression sizeSent(
        QStringLiteral("\\] ###SEND: (\\d+)-data-evaluate-expression "
                       "\"\\{sizeof\\(sample_count\\), sizeof\\(samples\\)\\}\"###"));
    const QRegularExpressionMatch sent = sizeSent.match(log);
    QVERIFY(sent.hasMatch());
    // Each chunk is logged once as it came (a reply may be split anywhere): joined in order
    // they hold the reply once.
    QString received;
    const QRegularExpression chunk(QStringLiteral("@@@RECV: (.*?)@@@\\r\\n\\r\\n"),
                                   QRegularExpression::DotMatchesEverythingOption);
    for (auto it = chunk.globalMatch(log); it.hasNext();)
        received += it.next().captured(1);
    QCOMPARE(received.count(QLatin1Char('\n') + sent.captured(1) +
                            QStringLiteral("^done,value=\"{4, 800}\"")),
             1);
    QVERIFY(log.contains(QStringLiteral("] ###SEND: quit###\r\n")));
    QCOMPARE(log.count(QStringLiteral("###SEND: ")), loader.commandCount());
}

void TestFastLoad::typeAskedOncePerDeclaredType()
{
    // Regression: a member's type was asked once per type of the structure holding it, and a
    // global's size and type once per global, so the questions grew with the rows rather
    // than with the types.
    const QString log = logOfFastLoad(QStringLiteral("fixture_shared"));
    QVERIFY(!log.isEmpty());
    // The entries of shared_a.c declared "struct leaf", in three places.
    const QStringList leaves {QStringLiteral("leaves_a[0]"), QStringLiteral("leaves_a[1]"),
                              QStringLiteral("leaves_a[2]"), QStringLiteral("one_a.first"),
                              QStringLiteral("two_a.second")};
    QStringList asked;
    for (const QString &leaf : leaves) {
        if (typeAsked(log, leaf))
            asked << leaf;
    }
    QCOMPARE(asked.size(), 1);
    // Two globals of one type: their type is asked about once, their sizes (with every
    // other global's) in one list.
    const QString sizeOne = QStringLiteral("-data-evaluate-expression \"sizeof(one_a)\"###");
    const QString sizeOther = QStringLiteral("-data-evaluate-expression \"sizeof(other_a)\"###");
    QCOMPARE(int(log.contains(sizeOne)) + int(log.contains(sizeOther)), 0);
    QCOMPARE(log.count(QStringLiteral("sizeof(one_a), sizeof(other_a)")), 1);
    QCOMPARE(int(typeAsked(log, QStringLiteral("one_a"))) +
                 int(typeAsked(log, QStringLiteral("other_a"))),
             1);
    // shared_b.c's own "struct leaf" is asked about in its file.
    QVERIFY(typeAsked(log, QStringLiteral("leaf_b")));
}

void TestFastLoad::listedVariablesAskedInLists()
{
    // The addresses and sizes of a C file's globals go many to a question; none is asked on
    // its own where its list was answered (the tree is the exact one: bothWaysGiveTheSameTree).
    const QString log = logOfFastLoad(QStringLiteral("fixture_symbols"));
    QVERIFY(!log.isEmpty());
    QVERIFY(log.contains(QStringLiteral("(void *)&(v_char), (void *)&(v_double)")));
    QVERIFY(log.contains(QStringLiteral("sizeof(buf), sizeof(edge20)")));
    for (const QString &name :
         {QStringLiteral("v_char"), QStringLiteral("buf"), QStringLiteral("outer_var"),
          QStringLiteral("high_word"), QStringLiteral("'/work")}) {
        QVERIFY2(!log.contains(QStringLiteral("-data-evaluate-expression \"&(") + name),
                 qPrintable(name));
        QVERIFY2(!log.contains(QStringLiteral("-data-evaluate-expression \"sizeof(") + name),
                 qPrintable(name));
    }
}

void TestFastLoad::valueLists_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("addresses");
    QTest::addColumn<QStringList>("elements");
    QTest::newRow("addresses") << "{0x916c <buf>, 0x9045 <v_char>, 0x80000004 <high_word>}" << true
                               << QStringList {"0x916c <buf>", "0x9045 <v_char>",
                                               "0x80000004 <high_word>"};
    QTest::newRow("offset and none")
        << "{0x20000010 <s+16>, 0x0}" << true << QStringList {"0x20000010 <s+16>", "0x0"};
    QTest::newRow("gcc's static") << "{0x2000 <count.0>}" << true
                                  << QStringList {"0x2000 <count.0>"};
    QTest::newRow("sizes") << "{232, 4, 4, 1}" << false << QStringList {"232", "4", "4", "1"};
    // Equal neighbours printed once stand for several entries: not one per entry.
    QTest::newRow("repeats") << "{4, 4 <repeats 11 times>}" << false << QStringList();
    QTest::newRow("address repeats")
        << "{0x0 <vectors> <repeats 3 times>, 0x2000 <a>}" << true << QStringList();
    // A string after an address (not cast), a C++ name, a size where addresses are read.
    QTest::newRow("string") << "{0x9045 <v_char> \"c\"}" << true << QStringList();
    QTest::newRow("template") << "{0x2100000c <Pair<1, 2>::value>}" << true << QStringList();
    QTest::newRow("kind") << "{232}" << true << QStringList();
    QTest::newRow("not a list") << "0x916c <buf>" << true << QStringList();
    QTest::newRow("limit") << "{1, 2...}" << false << QStringList();
}

void TestFastLoad::valueLists()
{
    QFETCH(QString, value);
    QFETCH(bool, addresses);
    QFETCH(QStringList, elements);
    QCOMPARE(FastTypeAnalysis::readValueList(value, addresses), elements);
}

void TestFastLoad::memberTypeReadFromTheParent_data()
{
    // How the answer about parent.member is read from the answer about parent: "whole" (the
    // debugger's own text), "enum" (an enumeration named without its enumerators) or "no"
    // (asked of the debugger).
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("member");
    QTest::addColumn<QString>("read");
    const QString members = fixturePath(QStringLiteral("fixture_members"));
    QTest::newRow("enumeration") << members << "holder"
                                 << "mode"
                                 << "enum";
    QTest::newRow("two-byte enumeration") << members << "holder"
                                          << "wide"
                                          << "enum";
    QTest::newRow("four-byte enumeration") << members << "holder"
                                           << "huge"
                                           << "enum";
    QTest::newRow("anonymous enumeration") << members << "holder"
                                           << "level"
                                           << "whole";
    QTest::newRow("enumeration behind a typedef") << members << "holder"
                                                  << "kind"
                                                  << "no";
    QTest::newRow("const enumeration") << members << "holder"
                                       << "fixed"
                                       << "enum";
    QTest::newRow("volatile enumeration") << members << "holder"
                                          << "moving"
                                          << "enum";
    QTest::newRow("array of enumerations") << members << "holder"
                                           << "modes"
                                           << "no";
    QTest::newRow("pointer to an enumeration") << members << "holder"
                                               << "mode_ptr"
                                               << "no";
    QTest::newRow("union in place") << members << "holder"
                                    << "u"
                                    << "whole";
    QTest::newRow("structure in place") << members << "holder"
                                        << "pos"
                                        << "whole";
    QTest::newRow("union holding a structure in place") << members << "holder"
                                                        << "w"
                                                        << "no";
    QTest::newRow("union holding an enumeration in place") << members << "holder"
                                                           << "tagged"
                                                           << "no";
    QTest::newRow("enumeration in place in a union") << members << "holder.tagged"
                                                     << "tag"
                                                     << "whole";
    QTest::newRow("enumeration in an anonymous union") << members << "holder"
                                                       << "alias"
                                                       << "enum";
    QTest::newRow("through a pointer") << members << "holder_ptr"
                                       << "u"
                                       << "whole";
    QTest::newRow("structure by name") << members << "outer"
                                       << "inside"
                                       << "no";
    QTest::newRow("after a structure by name") << members << "outer"
                                               << "outer_mode"
                                               << "enum";
    QTest::newRow("member of a member") << members << "outer.inside"
                                        << "level"
                                        << "whole";
    const QString decls = fixturePath(QStringLiteral("fixture_decls"));
    QTest::newRow("anonymous structure's structure in place") << decls << "state"
                                                              << "inner"
                                                              << "whole";
    QTest::newRow("union's structure in place") << decls << "punned"
                                                << "halves"
                                                << "whole";
    QTest::newRow("scalar") << decls << "flag_word"
                            << "count"
                            << "no";
    QTest::newRow("bit field") << decls << "flag_word"
                               << "mode"
                               << "no";
    const QString scale = fixturePath(QStringLiteral("fixture_scale_small"));
    QTest::newRow("generated enumeration") << scale << "f00_g000"
                                           << "state"
                                           << "enum";
    QTest::newRow("generated union") << scale << "f00_g000"
                                     << "u"
                                     << "whole";
}

void TestFastLoad::memberTypeReadFromTheParent()
{
    // What is read must be what the debugger answers: the same text, or for an enumeration
    // named without its enumerators, the same row (an enumeration sampled by its size).
    QFETCH(QString, file);
    QFETCH(QString, parent);
    QFETCH(QString, member);
    QFETCH(QString, read);
    GdbSession session;
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(MiCommand::line(QStringLiteral("-file-exec-and-symbols"), {file}));
    QVERIFY(session.waitGdbReply());
    auto ask = [&session](const QString &command) {
        session.sendGdbCommand(command);
        return session.waitGdbReply() ? session.reply() : QString();
    };
    const QString expression = parent + QStringLiteral(".") + member;
    const QString parentText =
        MiReply::streamText(ask(TypeAnalyser::typeQuestion(parent)), QLatin1Char('~'));
    const QString askedText =
        MiReply::streamText(ask(TypeAnalyser::typeQuestion(expression)), QLatin1Char('~'));
    const int size =
        MiReply::resultField(ask(TypeAnalyser::sizeQuestion(expression)), QStringLiteral("value"))
            .toInt();
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
    QVERIFY2(parentText.startsWith(QStringLiteral("type = ")), qPrintable(parentText));
    QVERIFY2(askedText.startsWith(QStringLiteral("type = ")), qPrintable(askedText));

    bool whole = false;
    const QString text = MemberTypeAnswer::read(parentText.trimmed(), member, &whole);
    if (read == QLatin1String("no")) {
        QVERIFY2(text.isEmpty(), qPrintable(text));
        return;
    }
    QVERIFY2(!text.isEmpty(), qPrintable(parentText));
    QCOMPARE(whole, read == QLatin1String("whole"));
    if (whole) {
        QCOMPARE(text + QLatin1Char('\n'), askedText);
        return;
    }
    const QString head = typeAnswerHead(text);
    QVERIFY2(removeTypeQualifiers(head).startsWith(QLatin1String("enum ")), qPrintable(head));
    QVERIFY2(removeTypeQualifiers(typeAnswerHead(askedText)).startsWith(QLatin1String("enum ")),
             qPrintable(askedText));
    QVERIFY(size > 0);
    const ValueType type = sampleValueType(QStringLiteral("enum"), text, size);
    QVERIFY(type != TYPE_UNKNOWN);
    QCOMPARE(type, sampleValueType(QStringLiteral("enum"), askedText, size));
}

void TestFastLoad::memberTypesNotAskedWhereTheParentShowsThem_data()
{
    QTest::addColumn<QString>("member");
    QTest::addColumn<bool>("asked");
    QTest::newRow("enumeration") << "mode" << false;
    QTest::newRow("anonymous enumeration") << "level" << false;
    QTest::newRow("union in place") << "u" << false;
    QTest::newRow("structure in place") << "pos" << false;
    QTest::newRow("enumeration in an anonymous union") << "alias" << false;
    QTest::newRow("enumeration behind a typedef") << "kind" << true;
    QTest::newRow("union holding an enumeration in place") << "tagged" << true;
    QTest::newRow("array of enumerations") << "modes" << true;
}

void TestFastLoad::memberTypesNotAskedWhereTheParentShowsThem()
{
    QFETCH(QString, member);
    QFETCH(bool, asked);
    const QString log = logOfFastLoad(QStringLiteral("fixture_members"));
    QVERIFY(!log.isEmpty());
    const QRegularExpression question(QStringLiteral("###SEND: \\d+ptype(/r)? \\([^)]*[.>]") +
                                      QRegularExpression::escape(member) +
                                      QStringLiteral("\\)###"));
    QCOMPARE(question.match(log).hasMatch(), asked);
}

void TestFastLoad::nestedLayoutIsTheAskedOne_data()
{
    // The layout of a member written out in place, read from the layout of the structure
    // holding it (path: member names from there), against the debugger's answer about the
    // member itself.
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("enclosing");
    QTest::addColumn<QString>("path");
    const QString members = fixturePath(QStringLiteral("fixture_members"));
    QTest::newRow("structure by name") << members << "outer"
                                       << "inside";
    QTest::newRow("two levels down") << members << "outer"
                                     << "inside.pos";
    QTest::newRow("union two levels down") << members << "outer"
                                           << "inside.w";
    QTest::newRow("structure in a union") << members << "outer"
                                          << "inside.w.halves";
    QTest::newRow("union") << members << "holder"
                           << "u";
    QTest::newRow("union through a pointer") << members << "holder_ptr"
                                             << "tagged";
    const QString decls = fixturePath(QStringLiteral("fixture_decls"));
    QTest::newRow("anonymous structure's") << decls << "state"
                                           << "inner";
    QTest::newRow("union's structure") << decls << "punned"
                                       << "halves";
    QTest::newRow("generated") << fixturePath(QStringLiteral("fixture_scale_small")) << "f00_g000"
                               << "inner";
}

void TestFastLoad::nestedLayoutIsTheAskedOne()
{
    QFETCH(QString, file);
    QFETCH(QString, enclosing);
    QFETCH(QString, path);
    GdbSession session;
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(MiCommand::line(QStringLiteral("-file-exec-and-symbols"), {file}));
    QVERIFY(session.waitGdbReply());
    auto layoutOf = [&session](const QString &expression, TypeLayout::Nested *layout) {
        session.sendGdbCommand(TypeAnalyser::layoutQuestion(expression));
        return session.waitGdbReply() &&
            TypeLayout::read(MiReply::streamText(session.reply(), QLatin1Char('~')), layout);
    };
    TypeLayout::Nested outer;
    TypeLayout::Nested asked;
    const QString accessor = enclosing.endsWith(QLatin1String("_ptr")) ? "->" : ".";
    QVERIFY(layoutOf(enclosing, &outer));
    QVERIFY(layoutOf(enclosing + accessor + path, &asked));
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();

    TypeLayout::Nested read = outer;
    for (const QString &name : path.split(QLatin1Char('.'))) {
        QVERIFY2(read.nested.contains(name), qPrintable(name));
        read = read.nested.value(name);
    }
    QVERIFY(!asked.members.isEmpty());
    QCOMPARE(read.members.keys().size(), asked.members.size());
    for (auto it = asked.members.constBegin(); it != asked.members.constEnd(); ++it) {
        QVERIFY2(read.members.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(read.members.value(it.key()).offset, it->offset);
        QCOMPARE(read.members.value(it.key()).size, it->size);
    }
    QCOMPARE(read.nested.keys().size(), asked.nested.size());
}

void TestFastLoad::nestedLayoutNotAsked()
{
    // The members of state.inner and punned.halves are placed from the layouts of state and
    // punned, which hold theirs.
    const QString log = logOfFastLoad(QStringLiteral("fixture_decls"));
    QVERIFY(!log.isEmpty());
    QVERIFY(typeAsked(log, QStringLiteral("state"), true));
    QVERIFY(typeAsked(log, QStringLiteral("punned"), true));
    QVERIFY(!typeAsked(log, QStringLiteral("state.inner"), true));
    QVERIFY(!typeAsked(log, QStringLiteral("punned.halves"), true));
}

void TestFastLoad::rawTypeAnswersAreThePlainOnes_data()
{
    QTest::addColumn<QString>("fixture");
    // The C library's types, declarations of every kind, members in place and behind
    // pointers, bit fields and function pointers.
    for (const char *fixture : {"fixture_newlib", "fixture_decls", "fixture_members",
                                "fixture_places", "fixture_symbols"})
        QTest::newRow(fixture) << QString::fromLatin1(fixture);
}

void TestFastLoad::rawTypeAnswersAreThePlainOnes()
{
    // In a C file the type and layout questions go in the raw form ("ptype/r", "ptype/ro"):
    // the debugger answers each of them exactly as it answers the plain question.
    QFETCH(QString, fixture);
    const QString log = logOfFastLoad(fixture);
    QVERIFY(!log.isEmpty());
    static const QRegularExpression sent(
        QStringLiteral("###SEND: \\d+(ptype(/r|/ro|/o)? \\(.*\\))###"));
    QStringList raw;
    QStringList plain;
    for (auto it = sent.globalMatch(log); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString flags = match.captured(2);
        if (flags.isEmpty() || flags == QLatin1String("/o")) {
            plain << match.captured(1);
            continue;
        }
        QString question = match.captured(1);
        raw << question;
        question.remove(flags == QLatin1String("/r") ? 5 : 6, flags == QLatin1String("/r") ? 2 : 1);
        plain.append(QString());
        raw.append(question);
    }
    QVERIFY2(plain.count(QString()) == raw.size() / 2,
             qPrintable(QStringLiteral("asked as they stand: ") + plain.join(QLatin1Char(','))));
    QVERIFY(raw.size() >= 10);
    QVERIFY(log.contains(QStringLiteral("ptype/ro (")));

    GdbSession session;
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(
        MiCommand::line(QStringLiteral("-file-exec-and-symbols"), {fixturePath(fixture)}));
    QVERIFY(session.waitGdbReply());
    QStringList replies;
    {
        MiTokenDialogue dialogue(session);
        replies = dialogue.exchangeAll(raw);
    }
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
    QCOMPARE(replies.size(), raw.size());
    for (int i = 0; i < raw.size(); i += 2) {
        QVERIFY2(replies.at(i).contains(QLatin1String("type = ")), qPrintable(raw.at(i)));
        // The echo of the command, on the log stream, is the only difference.
        QStringList rawLines = replies.at(i).split(QLatin1Char('\n'));
        QStringList plainLines = replies.at(i + 1).split(QLatin1Char('\n'));
        rawLines.removeFirst();
        plainLines.removeFirst();
        QCOMPARE(rawLines, plainLines);
    }
}

void TestFastLoad::typeQuestionsOfCxxFilesAsTheyStand()
{
    // A C++ class's typedefs and template arguments are printed substituted only in the plain
    // form: the questions of a C++ file go as they stand, those of its C files raw.
    const QString log = logOfFastLoad(QStringLiteral("fixture_cxx"));
    QVERIFY(!log.isEmpty());
    // "Sample last;" plain, "Channel::Sample last;" raw.
    QVERIFY(typeAsked(log, QStringLiteral("channel")));
    QVERIFY(!log.contains(QStringLiteral("ptype/r (channel)")));
}

void TestFastLoad::debuggerKilledDuringLoad()
{
    SymbolLoader loader;
    connect(&loader, &SymbolLoader::loadingTextChanged, &loader, [&loader](const QString &text) {
        if (text.startsWith(QLatin1String("analysing variable ")))
            loader.killDebugger();
    });
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_symbols"))),
             SymbolLoader::Outcome::DebuggerEnded);
    QVERIFY(loader.session().thread()->isFinished());
    // The listing stays, and the load did not wait out the silence limit of a lost reply.
    QCOMPARE(loader.variableCount(), 51);
    QVERIFY(clock.elapsed() < 60000);
}

void TestFastLoad::cliExactGivesTheSameOutput()
{
    auto run = [](const QStringList &args, QByteArray *out) {
        QProcess p;
        p.start(QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli"), args);
        if (!p.waitForFinished(300000) || p.exitStatus() != QProcess::NormalExit)
            return -1;
        *out = p.readAllStandardOutput();
        return p.exitCode();
    };
    const QString file = fixturePath(QStringLiteral("fixture_decls"));
    QByteArray fast;
    QByteArray exact;
    QCOMPARE(run({QStringLiteral("symbols"), file}, &fast), 0);
    QCOMPARE(run({QStringLiteral("symbols"), QStringLiteral("--exact"), file}, &exact), 0);
    QVERIFY(fast.contains("watchable variables"));
    QCOMPARE(fast, exact);
}

void TestFastLoad::tokenRepliesMatchTheirCommands()
{
    GdbSession session;
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(MiCommand::line(QStringLiteral("-file-exec-and-symbols"),
                                           {fixturePath(QStringLiteral("fixture_symbols"))}));
    QVERIFY(session.waitGdbReply());
    {
        MiTokenDialogue dialogue(session);
        // An error in the middle, console output and the same command twice: each command gets
        // its own reply, in command order.
        const QStringList replies =
            dialogue.exchangeAll({QStringLiteral("-data-evaluate-expression sizeof(int)"),
                                  QStringLiteral("-data-evaluate-expression no_such_symbol_here"),
                                  QStringLiteral("ptype short"),
                                  QStringLiteral("-data-evaluate-expression sizeof(char)"),
                                  QStringLiteral("-data-evaluate-expression sizeof(int)")});
        QCOMPARE(replies.size(), 5);
        QCOMPARE(MiReply::resultField(replies.at(0), QStringLiteral("value")), QStringLiteral("4"));
        QCOMPARE(MiReply::resultClass(replies.at(1)), QStringLiteral("error"));
        QVERIFY(MiReply::resultField(replies.at(1), QStringLiteral("msg"))
                    .contains(QStringLiteral("no_such_symbol_here")));
        QCOMPARE(MiReply::streamText(replies.at(2), QLatin1Char('~')),
                 QStringLiteral("type = short\n"));
        QCOMPARE(MiReply::streamText(replies.at(3), QLatin1Char('~')), QString());
        QCOMPARE(MiReply::resultField(replies.at(3), QStringLiteral("value")), QStringLiteral("1"));
        QCOMPARE(MiReply::resultField(replies.at(4), QStringLiteral("value")), QStringLiteral("4"));
        QCOMPARE(dialogue.commandCount(), 5);
        // A second batch continues the tokens.
        const QStringList more = dialogue.exchangeAll({QStringLiteral("ptype int")});
        QCOMPARE(MiReply::streamText(more.value(0), QLatin1Char('~')),
                 QStringLiteral("type = int\n"));
    }
    // Once the dialogue is gone the session reads the output again.
    session.sendGdbCommand(QStringLiteral("-data-evaluate-expression sizeof(short)"));
    QVERIFY(session.waitGdbReply());
    QCOMPARE(MiReply::resultField(session.reply(), QStringLiteral("value")), QStringLiteral("2"));
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
}

void TestFastLoad::cliLineAnswersAsConsoleCommand_data()
{
    QTest::addColumn<bool>("throughFile");
    QTest::newRow("pipe") << false;
    QTest::newRow("file") << true;
}

void TestFastLoad::cliLineAnswersAsConsoleCommand()
{
    // A console command sent as a plain line gets the same console text and result record as
    // the same command sent through -interpreter-exec, on the pipe and through the file.
    QFETCH(bool, throughFile);
    const QStringList consoleCommands {
        QStringLiteral("ptype (nodes[0])"),
        QStringLiteral("ptype/o (nodes[0])"),
        QStringLiteral("ptype (no_such_symbol_here)"),
        QStringLiteral("ptype (\"a b\\\"c\")"),
        QStringLiteral("ptype ('static_a.c'::counter)"),
        QStringLiteral("ptype/o (head)"),
    };
    QStringList commands;
    for (const QString &command : consoleCommands) {
        const QString line = MiCommand::cliLine(command);
        // Sent as it stands, and read back as the command it carries.
        QCOMPARE(line, command);
        bool ok = false;
        QCOMPARE(MiCommand::anyConsoleCommand(line, &ok), command);
        QVERIFY(ok);
        QCOMPARE(MiCommand::anyConsoleCommand(MiCommand::console(command), &ok), command);
        QVERIFY(ok);
        commands << line << MiCommand::console(command);
    }
    // What a line of its own cannot carry goes through -interpreter-exec.
    for (const QString &command : {QStringLiteral("echo a\nb"), QStringLiteral("-gdb-version"),
                                   QStringLiteral("1ptype int")})
        QCOMPARE(MiCommand::cliLine(command), MiCommand::console(command));
    const int rounds = throughFile ? MiTokenDialogue::RedirectMinimum / commands.size() + 1 : 1;
    QStringList batch;
    for (int i = 0; i < rounds; ++i)
        batch << commands;

    ScopedLog scoped;
    GdbSession session;
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(MiCommand::line(QStringLiteral("-file-exec-and-symbols"),
                                           {fixturePath(QStringLiteral("fixture_symbols"))}));
    QVERIFY(session.waitGdbReply());
    QStringList replies;
    int sent = 0;
    {
        MiTokenDialogue dialogue(session);
        replies = dialogue.exchangeAll(batch);
        sent = dialogue.commandCount();
    }
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
    // The file's set-up and switches were sent only for the large batch.
    QCOMPARE(sent > batch.size(), throughFile);

    QCOMPARE(replies.size(), batch.size());
    for (int i = 0; i < batch.size(); i += 2) {
        const QString &line = replies.at(i);
        const QString &console = replies.at(i + 1);
        const QString command = consoleCommands.at(i / 2 % consoleCommands.size());
        QVERIFY2(!MiReply::resultClass(line).isEmpty(), qPrintable(command));
        QCOMPARE(MiReply::resultClass(line), MiReply::resultClass(console));
        QCOMPARE(MiReply::resultField(line, QStringLiteral("msg")),
                 MiReply::resultField(console, QStringLiteral("msg")));
        QCOMPARE(MiReply::streamText(line, QLatin1Char('~')),
                 MiReply::streamText(console, QLatin1Char('~')));
    }
    QVERIFY(MiReply::streamText(replies.at(0), QLatin1Char('~'))
                .startsWith(QStringLiteral("type = struct node {\n")));
    QCOMPARE(MiReply::resultClass(replies.at(4)), QStringLiteral("error"));
}

void TestFastLoad::largeBatchAnsweredThroughAFile()
{
    ScopedLog scoped;
    GdbSession session;
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(MiCommand::line(QStringLiteral("-file-exec-and-symbols"),
                                           {fixturePath(QStringLiteral("fixture_symbols"))}));
    QVERIFY(session.waitGdbReply());
    // A batch large enough to go through the file: values, errors and console text (with a
    // character the debugger escapes) in turn.
    QStringList commands;
    for (int i = 0; i < MiTokenDialogue::RedirectMinimum; ++i) {
        switch (i % 4) {
        case 0:
            commands << QStringLiteral("-data-evaluate-expression sizeof(char[%1])").arg(i + 1);
            break;
        case 1:
            commands << QStringLiteral("-data-evaluate-expression no_such_symbol_%1").arg(i);
            break;
        case 2:
            commands << QStringLiteral("ptype short");
            break;
        default:
            commands << MiCommand::console(QStringLiteral("echo \"%1\"\\n").arg(i));
            break;
        }
    }
    QStringList redirected;
    QStringList piped;
    int redirectedCommands = 0;
    // Batches that do not go to the debugger's Python (tst_pythonbatch) go this way.
    {
        MiTokenDialogue dialogue(session);
        dialogue.setPythonBatches(false);
        redirected = dialogue.exchangeAll(commands);
        redirectedCommands = dialogue.commandCount();
    }
    {
        MiTokenDialogue dialogue(session);
        dialogue.setPythonBatches(false);
        dialogue.setRedirectLargeBatches(false);
        piped = dialogue.exchangeAll(commands);
        QCOMPARE(dialogue.commandCount(), commands.size());
    }
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();

    // The file was used: its set-up (file, overwrite, redirect) and the switches around the
    // batch were sent.
    QCOMPARE(redirectedCommands, commands.size() + 5);
    QCOMPARE(redirected.size(), commands.size());
    for (int i = 0; i < commands.size(); ++i) {
        QCOMPARE(redirected.at(i), piped.at(i));
        switch (i % 4) {
        case 0:
            QCOMPARE(MiReply::resultField(redirected.at(i), QStringLiteral("value")),
                     QString::number(i + 1));
            break;
        case 1:
            QCOMPARE(MiReply::resultClass(redirected.at(i)), QStringLiteral("error"));
            break;
        case 2:
            QCOMPARE(MiReply::streamText(redirected.at(i), QLatin1Char('~')),
                     QStringLiteral("type = short\n"));
            break;
        default:
            QCOMPARE(MiReply::streamText(redirected.at(i), QLatin1Char('~')),
                     QStringLiteral("\"%1\"\n").arg(i));
            break;
        }
    }
    // The log keeps the commands and the replies read from the file.
    QFile file(logFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString log = QString::fromUtf8(file.readAll());
    QVERIFY(log.contains(QStringLiteral("-gdb-set logging enabled on###")));
    QVERIFY(log.contains(QStringLiteral("-gdb-set logging enabled off###")));
    QVERIFY(log.contains(
        QStringLiteral("^done,value=\"%1\"").arg(MiTokenDialogue::RedirectMinimum - 3)));
}

void TestFastLoad::endedDebuggerEndsAnExchange()
{
    GdbSession session;
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(MiCommand::line(QStringLiteral("-file-exec-and-symbols"),
                                           {fixturePath(QStringLiteral("fixture_newlib"))}));
    QVERIFY(session.waitGdbReply());
    MiTokenDialogue dialogue(session);
    QStringList commands;
    for (int i = 0; i < 20000; ++i)
        commands << QStringLiteral("ptype (struct _reent)");
    // The debugger ends while the batch is being answered: the exchange returns at its end
    // with one (possibly empty) reply per command, instead of waiting for the silence limit.
    session.setSilenceLimit(600000);
    QTimer::singleShot(50, &session, [&session] { session.kill(); });
    QElapsedTimer clock;
    clock.start();
    const QStringList replies = dialogue.exchangeAll(commands);
    QCOMPARE(replies.size(), commands.size());
    QVERIFY(session.debuggerEnded());
    QVERIFY(replies.last().isEmpty());
    QVERIFY(clock.elapsed() < 300000);
}

QTEST_GUILESS_MAIN(TestFastLoad)
#include "tst_fastload.moc"
