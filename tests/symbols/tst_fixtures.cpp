// Whole loads of the fixture firmware through the real gdb-multiarch and the real loader. The
// expected trees come from the C types of firmware/fixtures and from arm-none-eabi-nm.
#include "log.h"
#include "platform.h"
#include "symbols/gdbthread.h"
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"
#include "symboltestsupport.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace SymbolTestSupport;

namespace {

// The tree of a finished load as text lines, with the count line the window and the command
// line show. A row with a check box ends with its sample type in brackets.
QStringList loadedTree(SymbolLoader &loader)
{
    SelectiveEditableModel model;
    // The tester is attached before the rebuild so that the row insertions are checked as well. In
    // QtTest mode an inconsistent model fails the running test even when the text lines come out
    // right.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QList<int> fileRows =
        VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    QStringList lines = VariableTreeBuilder::treeLines(model, fileRows, true);
    // The count is taken from the loader, not from the model, and is appended as the last line. An
    // expected tree must therefore end with the same count line.
    lines << QStringLiteral("%1 watchable variables").arg(loader.variableCount());
    return lines;
}

// Compares two trees; on a difference prints a unified diff of them.
bool sameTree(const QStringList &actual, const QStringList &expected)
{
    if (actual == expected)
        return true;
    QTemporaryDir dir;
    const QString a = dir.filePath(QStringLiteral("expected")),
                  b = dir.filePath(QStringLiteral("actual"));
    // The expected text goes in first and comes first on the command line of diff, so "-" lines
    // are expected rows and "+" lines are actual ones. Both texts end with a line break, which
    // keeps diff from remarking on a missing one.
    for (const auto &[path, text] : {std::pair {a, expected}, std::pair {b, actual}}) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write((text.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    QProcess diff;
    // The diff is an aid for the reader. If the program cannot be started, the output is empty and
    // the result is still false, so the calling QVERIFY fails either way.
    diff.start(QStringLiteral("diff"), {QStringLiteral("-u"), a, b});
    diff.waitForFinished();
    qWarning().noquote() << "tree differs:\n" + QString::fromUtf8(diff.readAllStandardOutput());
    return false;
}

// fixture_many: 100 structures of 8 bytes, each with its three members.
QStringList expectedManyTree(const QHash<QString, quint32> &symbols)
{
    // Eight digits padded with zeros, as in the tree lines: 0x8000 becomes "00008000".
    auto hex = [](quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); };
    // A name that nm did not list reads as 0 here, which is why the caller checks for "samples"
    // before it builds this tree.
    const quint32 base = symbols.value(QStringLiteral("samples"));
    QStringList lines {QStringLiteral(TENLARIX_SOURCE_DIR "/firmware/fixtures/many.c:"),
                       QStringLiteral("  sample_count\tuint32_t\t4\t") +
                           hex(symbols.value(QStringLiteral("sample_count"))) +
                           QStringLiteral("\t[TYPE_UINT32]"),
                       QStringLiteral("  samples[100]\tstruct sample\t800\t") + hex(base)};
    for (quint32 i = 0; i < 100; ++i) {
        // For i = 2 the structure starts at base + 16, so stamp is at base + 16, level at base +
        // 20 and channel at base + 22. The byte at base + 23 is padding and has no row.
        const quint32 at = base + i * 8;
        lines << QStringLiteral("    samples[%1]\tstruct sample\t8\t").arg(i) + hex(at)
              << QStringLiteral("      stamp\tuint32_t\t4\t") + hex(at) +
                QStringLiteral("\t[TYPE_UINT32]")
              << QStringLiteral("      level\tint16_t\t2\t") + hex(at + 4) +
                QStringLiteral("\t[TYPE_SHORT]")
              << QStringLiteral("      channel\tuint8_t\t1\t") + hex(at + 6) +
                QStringLiteral("\t[TYPE_UINT8]");
    }
    // The count is of listed variables, not of rows with a check box. Here 301 rows end with a
    // sample type, sample_count and three in each of the 100 structures, yet the number is 2.
    lines << QStringLiteral("2 watchable variables");
    return lines;
}

// A log that cannot be opened reads as empty text instead of ending the test here.
QString logText()
{
    QFile file(logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

// Runs whole loads and compares what the loader, the tree and the log say afterwards. Each test
// makes its own loader, while the temporary directory and the nm addresses of fixture_symbols are
// set up once in initTestCase(). Qt Test calls init() before every test function and every data
// row, so the log a test reads starts empty.
class TestFixtures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void wholeTreeOfSymbolsFixture();
    void wholeTreeOfArrayOfStructures();
    void wholeTreeOfDeclarationsFixture();
    void addressRuleOnEveryProgram_data();
    void addressRuleOnEveryProgram();
    void newlibProgramHasNoAddressBehindPointers();
    void directoryIsRejected();
    void progressTextsAndLog();
    void pathWithBlanksAndNonAscii();
    void imageWithoutDebugInformation();
    void rejectedFile_data();
    void rejectedFile();
    void missingDebugger();
    void debuggerKilledDuringLoad();
    void loadAskedForDuringLoadIsRefused();

private:
    // Serves as the data directory during the run and holds the files that tests copy or write. It
    // is deleted together with the test object.
    QTemporaryDir m_dir;
    // Addresses by symbol name, valid for fixture_symbols and byte-for-byte copies of it. A test
    // that loads another program has to ask nm for that program's own.
    QHash<QString, quint32> m_symbols;
};

// Checks the tools and fixtures the other tests build on. When one of these checks fails, Qt Test
// does not run the test functions at all, so a missing tool shows up once and not as a row of odd
// failures.
void TestFixtures::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!findDebuggerProgram().isEmpty(), "no debugger installed (gdb-multiarch)");
    QVERIFY(QFile::exists(fixturePath(QStringLiteral("fixture_symbols"))));
    m_symbols = nmSymbols(fixturePath(QStringLiteral("fixture_symbols")));
    QVERIFY2(m_symbols.contains(QStringLiteral("outer_var")), "arm-none-eabi-nm gave nothing");
    // Keeps an address from the upper half of the 32-bit range in the fixture. Such a value would
    // turn negative in a signed int, so the tree comparison covers that case too.
    QVERIFY(m_symbols.value(QStringLiteral("high_word")) >= 0x80000000u);
    setDataDirectoryOverride(m_dir.path());
}

void TestFixtures::init()
{
    // Tests search the log for what was sent and for what was not sent. Lines left from an earlier
    // load would spoil both kinds of check.
    clearLog();
}

void TestFixtures::cleanupTestCase()
{
    setDataDirectoryOverride(QString());
}

void TestFixtures::wholeTreeOfSymbolsFixture()
{
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_symbols"))),
             SymbolLoader::Outcome::Ok);
    QVERIFY(sameTree(loadedTree(loader),
                     expectedTree(QStringLiteral("fixture_symbols.tree"), m_symbols)));
    // The load's own debugger has ended after "quit".
    QVERIFY(loader.session().debuggerEnded());
    // Checks the thread apart from the process: the debugger having ended does not by itself mean
    // that the thread has finished.
    QVERIFY(loader.session().thread()->isFinished());
}

void TestFixtures::wholeTreeOfArrayOfStructures()
{
    const QString elf = fixturePath(QStringLiteral("fixture_many"));
    const QHash<QString, quint32> symbols = nmSymbols(elf);
    // Without this check a missing symbol would count as address 0, and the failure would show as
    // a tree full of wrong addresses.
    QVERIFY(symbols.contains(QStringLiteral("samples")));
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(elf), SymbolLoader::Outcome::Ok);
    QVERIFY(sameTree(loadedTree(loader), expectedManyTree(symbols)));
}

void TestFixtures::progressTextsAndLog()
{
    // The one-question-per-row dialogue: one text and one exchange per analysed row, in tree
    // order (the fast load's texts and log are checked in the fast-load suite).
    SymbolLoader loader;
    // The mode has to be chosen before readSymbolFile(), which runs the whole load before it
    // returns.
    loader.setExactLoad(true);
    QStringList texts;
    connect(&loader, &SymbolLoader::loadingTextChanged,
            [&texts](const QString &text) { texts << text; });
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_many"))),
             SymbolLoader::Outcome::Ok);
    // Guards the at(6) below, since QList::at() with an index beyond the end is a fatal assertion
    // in debug builds, not a test failure.
    QVERIFY(texts.size() > 6);
    QCOMPARE(texts.mid(0, 6),
             (QStringList {
                 "start reading...", "read variables...",
                 "read " TENLARIX_SOURCE_DIR "/firmware/fixtures/many.c:", "parsing variables...",
                 "analysing variable sample_count...", "analysing variable samples[100]..."}));
    // The array as a whole comes before its elements, and an element before its members, so a
    // row's text follows that of its parent.
    QCOMPARE(texts.at(6), QStringLiteral("analysing variable samples[0]..."));
    QVERIFY(texts.contains(QStringLiteral("analysing variable samples[99].channel...")));
    QCOMPARE(texts.last(), QStringLiteral("reading complete."));

    const QString log = logText();
    // What is sent is logged with CR LF after the closing marks, whereas a received reply keeps
    // the debugger's own line break. The patterns below differ in their endings for that reason.
    QVERIFY(log.contains(QStringLiteral("] ###SEND: -symbol-info-variables###\r\n")));
    QVERIFY(log.contains(
        QStringLiteral("] ###SEND: -data-evaluate-expression \"sizeof(samples)\"###\r\n")));
    // The reply completes on its result line; the prompt may or may not have come with it.
    QVERIFY(log.contains(QStringLiteral("] @@@RECV: ^done,value=\"800\"\n")));
    QVERIFY(log.contains(QStringLiteral("] ###SEND: quit###\r\n")));
    QVERIFY(!log.contains(QStringLiteral("gdb Error")));
}

void TestFixtures::pathWithBlanksAndNonAscii()
{
    const QString dir = m_dir.filePath(QStringLiteral("dir with blanks"));
    QVERIFY(QDir().mkpath(dir));
    // Together with the directory name this puts blanks and non-ASCII characters into one path,
    // which has to survive the way to the debugger's command and back.
    const QString copy = dir + QStringLiteral("/固件 符号.elf");
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("fixture_symbols")), copy));
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(copy), SymbolLoader::Outcome::Ok);
    // The path must be reported as it was given, without any quoting or escaping used towards the
    // debugger. The copy has the same contents, so m_symbols still gives the right addresses.
    QCOMPARE(loader.symbolFile(), copy);
    QVERIFY(sameTree(loadedTree(loader),
                     expectedTree(QStringLiteral("fixture_symbols.tree"), m_symbols)));
}

void TestFixtures::imageWithoutDebugInformation()
{
    // Regression: a file without debug information loaded as "0 watchable variables" with no
    // word of why.
    SymbolLoader loader;
    const QString elf = fixturePath(QStringLiteral("fixture_nodebug"));
    // This outcome is distinct from FileRejected: the debugger can read the file, but there is
    // nothing in it to list.
    QCOMPARE(loader.readSymbolFile(elf), SymbolLoader::Outcome::NoDebugInformation);
    QCOMPARE(loader.failureReason(),
             QStringLiteral("no debug information in ") + elf +
                 QStringLiteral(": build it with -g"));
    QVERIFY(loader.sourceFiles().isEmpty());
    // The load has to stop before it asks for the variables, and the thread must be finished on
    // this early way out too.
    QVERIFY(!logText().contains(QStringLiteral("-symbol-info-variables")));
    QVERIFY(loader.session().thread()->isFinished());
}

void TestFixtures::directoryIsRejected()
{
    SymbolLoader loader;
    // The directory exists, so a mere check for existence would let it through. The reason must be
    // the loader's own text in full, not a message of the debugger.
    QCOMPARE(loader.readSymbolFile(m_dir.path()), SymbolLoader::Outcome::FileRejected);
    QCOMPARE(loader.failureReason(),
             m_dir.path() + QStringLiteral(": is a directory, not a symbol file"));
    QVERIFY(loader.sourceFiles().isEmpty());
}

void TestFixtures::wholeTreeOfDeclarationsFixture()
{
    const QString elf = fixturePath(QStringLiteral("fixture_decls"));
    const QHash<QString, quint32> symbols = nmSymbols(elf);
    QVERIFY(symbols.contains(QStringLiteral("log_queue_obj")));
    // The fault this fixture pins needs the vector table at address 0.
    QCOMPARE(symbols.value(QStringLiteral("vectorTable"), 1), 0u);
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(elf), SymbolLoader::Outcome::Ok);
    QVERIFY(
        sameTree(loadedTree(loader), expectedTree(QStringLiteral("fixture_decls.tree"), symbols)));
}

namespace {

// The typedef names among types that stand for a pointer to a structure or union (an RTOS
// handle), asked of the debugger directly: "ptype NAME" ends with "} *".
QSet<QString> pointerTypedefs(const QString &elf, const QSet<QString> &typeNames)
{
    // With "-batch" the debugger ends by itself after the last command, and "-nx" keeps a user's
    // init file from changing the output.
    QStringList args {QStringLiteral("-batch"), QStringLiteral("-nx")};
    for (const QString &name : typeNames) {
        // The echo puts a line "@@@ NAME" before each answer, which is how the loop below tells
        // the answers apart. The doubled backslash leaves "\n" for the debugger's echo to turn
        // into a line break.
        args << QStringLiteral("-ex") << QStringLiteral("echo @@@ %1\\n").arg(name)
             << QStringLiteral("-ex") << QStringLiteral("ptype ") + name;
    }
    args << elf;
    QProcess gdb;
    // Error texts arrive in the same stream as the answers. They do not match the pattern for a
    // pointer, so a name the debugger cannot resolve is not taken for a handle.
    gdb.setProcessChannelMode(QProcess::MergedChannels);
    gdb.start(findDebuggerProgram(), args);
    gdb.waitForFinished(120000);
    QSet<QString> pointers;
    QString current;
    QString last;
    // Judges the section that has just ended by its last non-blank line. "} *" and "} * const"
    // make the name a handle, while "}" is a plain structure, "} **" a pointer to a pointer, and
    // "type = char *" no structure at all.
    auto close = [&]() {
        if (!current.isEmpty() &&
            QRegularExpression(QStringLiteral("^\\}\\s*\\*\\s*(const)?\\s*$"))
                .match(last)
                .hasMatch())
            pointers.insert(current);
    };
    for (const QString &line : lines(QString::fromLocal8Bit(gdb.readAll()))) {
        if (line.startsWith(QLatin1String("@@@ "))) {
            // A new marker ends the section before it. At the first marker the current name is
            // still empty, and close() does nothing.
            close();
            current = line.mid(4).trimmed();
            last.clear();
        } else if (!line.trimmed().isEmpty()) {
            last = line.trimmed();
        }
    }
    // No marker follows the last name, so its section has to be closed here or that handle would
    // be missed.
    close();
    return pointers;
}

void collectTypeNames(const QList<VariableInfo> &vars, QSet<QString> &names)
{
    for (const VariableInfo &v : vars) {
        QString t = v.typeName;
        // The qualifiers are removed as whole words: "static volatile uint16_t" becomes
        // "uint16_t", but a type called "const_t" keeps its name.
        for (const char *q : {"static", "volatile", "const"})
            t.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(q))),
                      QString());
        t = t.simplified();
        // Text with a star already shows that it is a pointer, and braces, colons or brackets do
        // not make a plain name to ask for. What is left includes names such as "struct outer",
        // whose "ptype" ends with "}" and so does no harm.
        if (!t.isEmpty() && !t.contains(QLatin1Char('*')) && !t.contains(QLatin1Char('{')) &&
            !t.contains(QLatin1Char(':')) && !t.contains(QLatin1Char('[')))
            names.insert(t);
        // Handles may occur at any depth, so the members and array elements are searched as well.
        // The set drops the many repeats.
        collectTypeNames(v.members, names);
        collectTypeNames(v.elements, names);
    }
}

// Address ranges [start, end) of the sized data symbols of an ELF ("arm-none-eabi-nm -S").
QList<QPair<quint32, quint32>> dataRanges(const QString &elf)
{
    QProcess nm;
    nm.start(QStringLiteral("arm-none-eabi-nm"), {QStringLiteral("-S"), elf});
    nm.waitForFinished(60000);
    QList<QPair<quint32, quint32>> ranges;
    // A symbol without a size has one number less and does not match. Text symbols (t, T) are
    // accepted besides bss, data and read-only ones, so objects placed in a text section count
    // too.
    static const QRegularExpression line(
        QStringLiteral("^([0-9a-fA-F]+) ([0-9a-fA-F]+) [bBdDrRtT] "));
    for (const QString &text : lines(QString::fromLocal8Bit(nm.readAllStandardOutput()))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch()) {
            const quint32 start = m.captured(1).toUInt(nullptr, 16);
            // The end is the first address after the symbol: start 0x20000010 with size 4 gives
            // [0x20000010, 0x20000014). insideSomeSymbol() relies on this when it compares with
            // <=.
            ranges.append({start, start + m.captured(2).toUInt(nullptr, 16)});
        }
    }
    return ranges;
}

// Walks the tree of one variable after another and gathers the faults as text instead of stopping
// at the first. The two counters let a test demand that the walk really met enough rows for an
// empty fault list to mean something.
struct RuleCheck
{
    // These are references to the caller's containers, not copies. Both must outlive this object,
    // also after checkAddressRule() has returned it by value.
    const QList<QPair<quint32, quint32>> &ranges;
    const QSet<QString> &handles;
    QStringList faults;
    int checked = 0;
    int behindPointer = 0;

    // Must strip the same qualifiers as collectTypeNames(), because the result is looked up in the
    // handles found from those names.
    static QString bareType(QString t)
    {
        for (const char *q : {"static", "volatile", "const"})
            t.replace(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(q))),
                      QString());
        return t.simplified();
    }

    // The entry must fit into one symbol as a whole. One that starts in a symbol and runs over its
    // end is refused, even when another symbol follows directly.
    bool insideSomeSymbol(quint32 address, int size) const
    {
        for (const auto &r : ranges) {
            if (address >= r.first && address + quint32(size) <= r.second)
                return true;
        }
        return false;
    }

    // base, size: the listed variable the entry belongs to, with its nm address and size; below
    // a constant pointer into the image, the entry must lie inside some data symbol instead.
    void walk(const VariableInfo &v, bool underPointer, bool underFixed, quint32 base, int size,
              const QString &path)
    {
        // Builds a path for the fault messages, such as "many.c/samples[100]/samples[2]/level".
        const QString where = path + QLatin1Char('/') + v.displayName;
        if (underPointer) {
            ++behindPointer;
            // This holds for every entry behind a pointer, with or without a check box, since the
            // pointer's target is not known until the program runs.
            if (v.address != VariableInfo::UnknownAddress)
                faults << where + QStringLiteral(": address behind a pointer");
        }
        if (VariableTreeBuilder::isWatchable(v)) {
            ++checked;
            // For a variable of 24 bytes, a 4-byte entry at base + 20 fits exactly, as 24 <= 24,
            // while one at base + 22 would end at 26 and is a fault.
            const bool inside = underFixed
                ? insideSomeSymbol(v.address, v.size)
                : v.address >= base && v.address + quint32(v.size) <= base + quint32(size);
            if (underPointer || !inside)
                faults << where +
                        QStringLiteral(": check box at %1, outside its variable at %2")
                            .arg(v.address, 8, 16, QLatin1Char('0'))
                            .arg(base, 8, 16, QLatin1Char('0'));
        }
        const QString t = bareType(v.typeName);
        // A pointer shows either by its type text or, when a typedef hides the star, by being
        // among the handles.
        const bool pointer = t.endsWith(QLatin1Char('*')) || handles.contains(t);
        // Looks at the unstripped type text, because the qualifier matters here: "struct queue*
        // const" cannot be redirected and its target is fixed in the image, whereas "const struct
        // queue*" may point elsewhere later.
        const bool fixed = v.typeName.simplified().endsWith(QLatin1String("* const"));
        const bool below = underPointer || (pointer && !fixed && !v.members.isEmpty());
        // Once below a constant pointer, deeper entries are still measured against the symbols,
        // because they no longer lie in the variable whose base and size are passed down.
        const bool belowFixed = underFixed || (pointer && fixed);
        for (const VariableInfo &m : v.members)
            walk(m, below, belowFixed, base, size, where);
        // Elements take over the state of the array itself, not that of its type. In an array of
        // pointers, each element lies in the array and has an address; what it points to is
        // decided when the element's own members are walked.
        for (const VariableInfo &e : v.elements)
            walk(e, underPointer, underFixed, base, size, where);
    }
};

} // namespace

namespace {

// Checks the address rule on a whole load: every listed variable is where nm says (or has no
// address), nothing reached through a pointer has an address, and every row with a check box
// lies inside its variable (below a constant pointer: inside some data symbol). Pointers are
// judged by their type text and, for typedef names, by the debugger's own "ptype".
RuleCheck checkAddressRule(const SymbolLoader &loader, const QHash<QString, quint32> &symbols,
                           const QList<QPair<quint32, quint32>> &ranges,
                           const QSet<QString> &handles)
{
    RuleCheck check {ranges, handles, {}, 0, 0};
    for (const SourceFileEntry &file : loader.sourceFiles()) {
        // The file name ends with a colon in the listing. "/src/newlib.c:" becomes "newlib.c",
        // which also serves as the scope in the symbol keys.
        const QString scope = QFileInfo(file.fileName.chopped(1)).fileName();
        for (const VariableInfo &v : file.variables) {
            // nm knows "samples", not "samples[100]". Without a bracket indexOf() gives -1, and
            // left(-1) returns the whole name.
            QString name = v.displayName.left(v.displayName.indexOf(QLatin1Char('[')));
            // The key "name@file" is tried first, so that variables of the same name in different
            // files are each compared with their own address. The plain name is the fallback.
            const quint32 base = symbols.value(name + QLatin1Char('@') + scope,
                                               symbols.value(name, VariableInfo::UnknownAddress));
            if (base == VariableInfo::UnknownAddress) {
                // Listed in the debug information but given no storage in the image (the C
                // library's unused lock variables): no address, so nothing to tick.
                if (v.address != VariableInfo::UnknownAddress)
                    check.faults << name +
                            QStringLiteral(": address of a variable not in the image");
                // With no address to measure from, the rows below such a variable are not walked.
                continue;
            }
            // A listed variable lives where nm says, or has no address at all (a constant that
            // the debugger knows only by its value).
            if (v.address != base && v.address != VariableInfo::UnknownAddress)
                check.faults << name +
                        QStringLiteral(": address %1, nm says %2")
                            .arg(v.address, 8, 16, QLatin1Char('0'))
                            .arg(base, 8, 16, QLatin1Char('0'));
            check.walk(v, false, false, base, v.size, scope);
        }
    }
    return check;
}

// Gathers the type names of the whole tree first, so that one debugger run answers for all of
// them.
QSet<QString> handlesOf(const QString &elf, const SymbolLoader &loader)
{
    QSet<QString> typeNames;
    for (const SourceFileEntry &file : loader.sourceFiles())
        collectTypeNames(file.variables, typeNames);
    return pointerTypedefs(elf, typeNames);
}

} // namespace

void TestFixtures::addressRuleOnEveryProgram_data()
{
    QTest::addColumn<QString>("elf");
    // The least number of rows with a check box that the walk must meet. A load that lost most of
    // its rows would otherwise pass simply because no fault was found.
    QTest::addColumn<int>("minChecked");
    QTest::newRow("demo") << QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf") << 40;
    QTest::newRow("fixture_symbols") << fixturePath(QStringLiteral("fixture_symbols")) << 40;
    QTest::newRow("fixture_decls") << fixturePath(QStringLiteral("fixture_decls")) << 40;
}

void TestFixtures::addressRuleOnEveryProgram()
{
    QFETCH(QString, elf);
    QFETCH(int, minChecked);
    const QHash<QString, quint32> symbols = nmSymbols(elf);
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(elf), SymbolLoader::Outcome::Ok);
    const QList<QPair<quint32, quint32>> ranges = dataRanges(elf);
    const QSet<QString> handles = handlesOf(elf, loader);
    const RuleCheck check = checkAddressRule(loader, symbols, ranges, handles);
    // The message is cut to 20 faults, since one wrong base address can make all the rows below it
    // fail.
    QVERIFY2(check.faults.isEmpty(), qPrintable(check.faults.mid(0, 20).join(QLatin1Char('\n'))));
    QVERIFY2(check.checked >= minChecked, qPrintable(QString::number(check.checked)));
}

void TestFixtures::newlibProgramHasNoAddressBehindPointers()
{
    const QString elf = fixturePath(QStringLiteral("fixture_newlib"));
    const QHash<QString, quint32> symbols = nmSymbols(elf);
    QVERIFY(symbols.contains(QStringLiteral("__malloc_av_")));
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(elf), SymbolLoader::Outcome::Ok);
    const QSet<QString> handles = handlesOf(elf, loader);
    // The fixture's own handles and the C library's bin pointers are among them.
    QVERIFY(handles.contains(QStringLiteral("TaskHandle")));
    QVERIFY(handles.contains(QStringLiteral("QueueHandle")));
    QVERIFY(handles.contains(QStringLiteral("mbinptr")));

    const QList<QPair<quint32, quint32>> ranges = dataRanges(elf);
    const RuleCheck check = checkAddressRule(loader, symbols, ranges, handles);
    QVERIFY2(check.faults.isEmpty(), qPrintable(check.faults.mid(0, 20).join(QLatin1Char('\n'))));
    QVERIFY(check.checked > 50);
    // Shows that the walk did get behind pointers. Without such entries the rule under test would
    // hold trivially.
    QVERIFY(check.behindPointer > 100);

    // The fixture's own module state, exactly.
    SelectiveEditableModel model;
    const QList<int> fileRows =
        VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    const QStringList all = VariableTreeBuilder::treeLines(model, fileRows, true);
    // The searches below start from this file's heading, so rows of files listed earlier cannot be
    // mistaken for the fixture's own.
    const int at = all.indexOf(QStringLiteral(TENLARIX_SOURCE_DIR "/firmware/fixtures/newlib.c:"));
    QVERIFY(at >= 0);
    auto hex = [](quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); };
    const quint32 state = symbols.value(QStringLiteral("state"));
    // The offsets follow the alignment of the members: ticks takes bytes 0 to 3, lastValue needs a
    // multiple of 8 and starts at 8, counts at 16 holds two 2-byte members, and buffer fills 20 to
    // 23, 24 bytes in total. The pointer itself can be sampled as a 32-bit value.
    const QStringList stateRows {
        QStringLiteral("  state\tstatic struct {...}\t24\t") + hex(state),
        QStringLiteral("    ticks\tuint32_t\t4\t") + hex(state) + QStringLiteral("\t[TYPE_UINT32]"),
        QStringLiteral("    lastValue\tdouble\t8\t") + hex(state + 8) +
            QStringLiteral("\t[TYPE_DOUBLE]"),
        QStringLiteral("    counts\tstruct\t4\t") + hex(state + 16),
        QStringLiteral("      parsed\tuint16_t\t2\t") + hex(state + 16) +
            QStringLiteral("\t[TYPE_UINT16]"),
        QStringLiteral("      failed\tuint16_t\t2\t") + hex(state + 18) +
            QStringLiteral("\t[TYPE_UINT16]"),
        QStringLiteral("    buffer\tchar*\t4\t") + hex(state + 20) +
            QStringLiteral("\t[TYPE_UINT32]"),
    };
    const int stateAt = all.indexOf(stateRows.first(), at);
    // Also catches -1, the result when the row is not found; the message then shows the tree from
    // this file on.
    QVERIFY2(stateAt > at, qPrintable(all.mid(at).join(QLatin1Char('\n'))));
    QCOMPARE(all.mid(stateAt, stateRows.size()), stateRows);
    const int handleAt = all.indexOf(QStringLiteral("  commandQueue\tQueueHandle\t4\t") +
                                         hex(symbols.value(QStringLiteral("commandQueue"))),
                                     at);
    QVERIFY(handleAt > at);
    // The handle's row has its own address, but the members behind it show the unknown address and
    // no sample type, which means no check box.
    QCOMPARE(all.mid(handleAt + 1, 2),
             (QStringList {QStringLiteral("    head\tint8_t*\t4\tffffffff"),
                           QStringLiteral("    tail\tint8_t*\t4\tffffffff")}));
}

void TestFixtures::rejectedFile_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    QTest::newRow("not ELF") << QStringLiteral("text.elf") << QByteArray("just text\n")
                             << QStringLiteral(
                                    "not in executable format: file format not recognized");
    QTest::newRow("not ELF, blanks and non-ASCII in the name")
        << QStringLiteral("固件 文本.elf") << QByteArray("just text\n")
        << QStringLiteral("not in executable format: file format not recognized");
    QTest::newRow("missing") << QStringLiteral("gone.axf") << QByteArray()
                             << QStringLiteral("No such file or directory.");
}

void TestFixtures::rejectedFile()
{
    QFETCH(QString, fileName);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(fileName);
    // Empty content stands for a file that is not created at all, which is the "missing" row. The
    // block closes the file, and so writes it out, before the loader opens it.
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(path), SymbolLoader::Outcome::FileRejected);
    // The debugger's own message, naming the file.
    QVERIFY2(loader.failureReason().contains(path), qPrintable(loader.failureReason()));
    // Compares just the end of the message, as the debugger puts the path and its own wording in
    // front.
    QVERIFY2(loader.failureReason().endsWith(reason), qPrintable(loader.failureReason()));
    QVERIFY(loader.sourceFiles().isEmpty());
    QCOMPARE(loader.variableCount(), 0);
    QVERIFY(logText().contains(QStringLiteral("] ###SEND: quit###\r\n")));
    QVERIFY(!logText().contains(QStringLiteral("-symbol-info-variables")));
    QVERIFY(loader.session().thread()->isFinished());
}

void TestFixtures::missingDebugger()
{
    SymbolLoader loader;
    QStringList texts;
    connect(&loader, &SymbolLoader::loadingTextChanged,
            [&texts](const QString &text) { texts << text; });
    // Lies in the temporary directory, where no test creates it, so the result does not depend on
    // the debuggers installed on the machine.
    const QString program = m_dir.filePath(QStringLiteral("no-gdb-here"));
    loader.setDebuggerProgram(program);
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_symbols"))),
             SymbolLoader::Outcome::DebuggerFailed);
    // The reason names what was looked for and how to install a debugger.
    QCOMPARE(loader.failureReason(),
             QStringLiteral("debugger not found: ") + program + QStringLiteral("; ") +
                 SymbolLoader::debuggerInstallHint());
    QVERIFY(SymbolLoader::debuggerInstallHint().contains(QStringLiteral("gdb-multiarch")));
    QCOMPARE(loader.session().endCode(), CGDBThread::EndDebuggerMissing);
    QVERIFY(logText().contains(QStringLiteral("] gdb Error\r\n")));
    // The reason has to be the last thing in the log, so nothing may be logged after the failure.
    QVERIFY(logText().endsWith(loader.failureReason() + QStringLiteral("\r\n")));
    // The load gives up after its first text, before it announces that variables are read.
    QCOMPARE(texts, QStringList {QStringLiteral("start reading...")});
    QVERIFY(loader.sourceFiles().isEmpty());
}

void TestFixtures::debuggerKilledDuringLoad()
{
    // The one-question-per-row dialogue, where the rows before the kill are complete.
    SymbolLoader loader;
    loader.setExactLoad(true);
    // The kill comes from inside the load, while readSymbolFile() is still running. Tying it to a
    // progress text makes it strike at the same row in every run, which a timer could not do.
    connect(&loader, &SymbolLoader::loadingTextChanged, &loader, [&loader](const QString &text) {
        if (text == QLatin1String("analysing variable outer_var..."))
            loader.killDebugger();
    });
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_symbols"))),
             SymbolLoader::Outcome::DebuggerEnded);
    QVERIFY(loader.session().thread()->isFinished());
    // Everything analysed before the kill is as in a whole load; what was not reached keeps
    // the unknown address and size 0, so it has no check box.
    const QStringList expected = expectedTree(QStringLiteral("fixture_symbols.tree"), m_symbols);
    const QStringList actual = loadedTree(loader);
    // Variables that were not reached keep their own rows from the listing. What is missing are
    // the rows below them, which arise during the analysis: 10 + 2 + 12 = 24.
    QCOMPARE(actual.size(), expected.size() - 24 /* 10 members and 2 members below outer_var
                                                      and p_inner, 12 below the peers */);
    // Looks for the complete row with its address, and the comparison below stops just before it,
    // because outer_var was being analysed when the kill came.
    const int outer = expected.indexOf(
        QStringLiteral("  outer_var\tstruct outer\t28\t") +
        VariableTreeBuilder::addressText(m_symbols.value(QStringLiteral("outer_var"))));
    QVERIFY(outer > 0);
    QCOMPARE(actual.mid(0, outer), expected.mid(0, outer));
    QVERIFY(actual.contains(QStringLiteral("  v_int\tint\t0\tffffffff")));
    QVERIFY(actual.contains(QStringLiteral("  s_vu16\tstatic volatile uint16_t\t0\tffffffff")));
    QCOMPARE(actual.last(), QStringLiteral("51 watchable variables"));
}

void TestFixtures::loadAskedForDuringLoadIsRefused()
{
    SymbolLoader loader;
    QList<SymbolLoader::Outcome> nested;
    connect(&loader, &SymbolLoader::loadingTextChanged, &loader,
            [&loader, &nested](const QString &text) {
                // This text comes in the middle of the outer load, after the listing was read and
                // before the analysis. The list ends up with exactly one entry, so the nested call
                // was made once and returned at once.
                if (text == QLatin1String("parsing variables..."))
                    nested << loader.readSymbolFile(fixturePath(QStringLiteral("fixture_many")));
            });
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_symbols"))),
             SymbolLoader::Outcome::Ok);
    QCOMPARE(nested, QList<SymbolLoader::Outcome> {SymbolLoader::Outcome::None});
    // The refused request must leave the running load untouched: the tree is that of
    // fixture_symbols, with nothing of fixture_many in it.
    QVERIFY(sameTree(loadedTree(loader),
                     expectedTree(QStringLiteral("fixture_symbols.tree"), m_symbols)));
}

// A QCoreApplication is enough for the processes and signals used here, so the tests run without a
// display.
QTEST_GUILESS_MAIN(TestFixtures)
#include "tst_fixtures.moc"
