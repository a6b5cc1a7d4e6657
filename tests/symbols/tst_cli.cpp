// The command-line front end: tree output and exit codes.
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"
#include "symboltestsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using namespace SymbolTestSupport;

namespace {

// What one run of the program left behind. An exit code of -1 with empty texts means that it did
// not start, crashed or ran out of time.
struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runCli(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli"), args);
    Run r;
    // After a timeout the QProcess destructor kills the program, so a hanging run does not outlive
    // the test.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.exitCode = p.exitCode();
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

// Runs the built tenlarix-cli as a separate process and checks its two output streams and its exit
// code. Qt Test calls each test that has a _data function once per row of that function.
class TestCli : public QObject
{
    Q_OBJECT

private slots:
    void printsWholeTree();
    void printsTheWindowsTree_data();
    void printsTheWindowsTree();
    void failures_data();
    void failures();
    void signalStopsTheLoad_data();
    void signalStopsTheLoad();

private:
    // Belongs to the test object, so a file written while the rows are made still exists when the
    // tests use it. The folder is removed with the object.
    QTemporaryDir m_dir;
};

// Compares with a stored tree. printsTheWindowsTree takes its expected lines from the symbol
// classes themselves, so a mistake that the program has in common with them can show only here.
void TestCli::printsWholeTree()
{
    const QString elf = fixturePath(QStringLiteral("fixture_symbols"));
    const Run r = runCli({QStringLiteral("symbols"), elf});
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    // The command line prints no check boxes: the sample types of the expected tree go.
    QStringList expected = expectedTree(QStringLiteral("fixture_symbols.tree"), nmSymbols(elf));
    // A line ending in a tab and "[TYPE_FLOAT]" loses both; lines without such an ending stay as
    // they are.
    expected.replaceInStrings(QRegularExpression(QStringLiteral("\\t\\[TYPE_\\w+\\]$")), QString());
    // The sizes are compared first, so a missing or extra row is reported as a count before the
    // lists are compared.
    QCOMPARE(lines(r.out).size(), expected.size());
    QCOMPARE(lines(r.out), expected);
}

void TestCli::printsTheWindowsTree_data()
{
    QTest::addColumn<QString>("fixture");
    for (const char *name :
         {"fixture_symbols", "fixture_decls", "fixture_linked", "fixture_cxx", "fixture_many"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

void TestCli::printsTheWindowsTree()
{
    // The command line prints the tree from the analysed data, without building rows: line for
    // line the rows the window builds from the same load.
    QFETCH(QString, fixture);
    const QString elf = fixturePath(fixture);
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(elf), SymbolLoader::Outcome::Ok);
    SelectiveEditableModel model;
    const QList<int> fileRows =
        VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    QStringList expected = VariableTreeBuilder::treeLines(model, fileRows);
    // The program ends its output with this count, which is not a row of the tree and has to be
    // added.
    expected << QStringLiteral("%1 watchable variables").arg(loader.variableCount());
    const Run r = runCli({QStringLiteral("symbols"), elf});
    QCOMPARE(r.exitCode, 0);
    // Without this, a load that found next to nothing would pass as long as both sides agreed.
    QVERIFY(expected.size() > 5);
    QCOMPARE(lines(r.out), expected);
}

void TestCli::failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    // The space in the name also checks that such a path reaches the debugger in one piece.
    const QString notElf = m_dir.filePath(QStringLiteral("plain text.elf"));
    QFile f(notElf);
    if (f.open(QIODevice::WriteOnly))
        f.write("plain text\n");
    f.close();
    const QString elf = fixturePath(QStringLiteral("fixture_symbols"));

    // The rows expect 1 for a mistake in the arguments, 2 for a path that cannot be read as a
    // symbol file, 3 for a debugger that cannot be run and 5 for a file without debug information.
    QTest::newRow("no arguments") << QStringList() << 1 << QStringLiteral("usage: tenlarix-cli");
    QTest::newRow("unknown command")
        << QStringList {"plot"} << 1 << QStringLiteral("unknown command plot");
    QTest::newRow("no file") << QStringList {"symbols"} << 1
                             << QStringLiteral("no symbol file given");
    QTest::newRow("two files") << QStringList {"symbols", elf, elf} << 1
                               << QStringLiteral("more than one file given");
    QTest::newRow("unknown option")
        << QStringList {"symbols", "--fast", elf} << 1 << QStringLiteral("unknown option --fast");
    QTest::newRow("missing file") << QStringList {"symbols", m_dir.filePath("none.elf")} << 2
                                  << m_dir.filePath("none.elf") + QStringLiteral(": no such file");
    // Regression: a directory was reported as "no such file".
    QTest::newRow("directory") << QStringList {"symbols", m_dir.path()} << 2
                               << m_dir.path() + QStringLiteral(": is a directory");
    // Regression: a file without debug information printed "0 watchable variables" and
    // succeeded.
    QTest::newRow("no debug information")
        << QStringList {"symbols", fixturePath(QStringLiteral("fixture_nodebug"))} << 5
        << fixturePath(QStringLiteral("fixture_nodebug")) +
            QStringLiteral(": the file holds no debug information; build it with -g");
    QTest::newRow("not ELF") << QStringList {"symbols", notElf} << 2
                             << QStringLiteral("file format not recognized");
    // The ELF is a good one and the debugger path lies in the test's own folder, where nothing has
    // that name. The outcome therefore does not depend on the debuggers installed.
    QTest::newRow("missing debugger")
        << QStringList {"symbols", "--debugger", m_dir.filePath("no-gdb"), elf} << 3
        << QStringLiteral("cannot run the debugger: debugger not found: ") +
            m_dir.filePath("no-gdb") + QStringLiteral("; install gdb-multiarch");
}

void TestCli::failures()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const Run r = runCli(args);
    QCOMPARE(r.exitCode, exitCode);
    // Only a part has to match, as the message may stand among other text such as a prefix; on
    // failure the whole error output is shown.
    QVERIFY2(r.err.contains(message), qPrintable(r.err));
    // A failed run must print nothing here, or a reader of the output could take a partial tree
    // for a result.
    QCOMPARE(r.out, QString());
}

void TestCli::signalStopsTheLoad_data()
{
    QTest::addColumn<int>("signal");
    // The rows carry the signal's number because the exit code is computed from it: SIGINT is 2
    // and gives 130, SIGTERM is 15 and gives 143.
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

void TestCli::signalStopsTheLoad()
{
    // A signal in the middle of a large load cancels it: the debugger ends, the load's
    // temporary folder goes, nothing is printed, and the exit code tells the signal.
    QFETCH(int, signal);
    QTemporaryDir temp;
    QVERIFY(temp.isValid());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The program puts its temporary folders below this one, so the entries counted later come
    // from this run and no other.
    env.insert(QStringLiteral("TMPDIR"), temp.path());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli"),
            {QStringLiteral("symbols"), fixturePath(QStringLiteral("fixture_scale"))});
    // The process id used for the signal is valid only once the program has started.
    QVERIFY(p.waitForStarted());
    // The folder is made with the load's first large batch, long before its end.
    const QStringList pattern {QStringLiteral("tenlarix-mi-*")};
    QTRY_VERIFY_WITH_TIMEOUT(!QDir(temp.path()).entryList(pattern, QDir::Dirs).isEmpty(), 60000);
    // The signal goes to this one process, whereas Ctrl-C in a terminal reaches the whole
    // foreground group. The debugger does not get it from here, so the program has to end it.
    QCOMPARE(::kill(pid_t(p.processId()), signal), 0);
    QVERIFY(p.waitForFinished(60000));
    // A signal that is not handled would show as CrashExit; NormalExit means that the program
    // caught it and returned by itself.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 128 + signal);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()),
             QStringLiteral("tenlarix-cli: stopped by signal %1 during the load; no tree printed\n")
                 .arg(signal));
    // The wait above saw a folder with this pattern, so an empty list now means that it was
    // removed.
    QCOMPARE(QDir(temp.path()).entryList(pattern, QDir::Dirs), QStringList());
}

// Runs on a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
