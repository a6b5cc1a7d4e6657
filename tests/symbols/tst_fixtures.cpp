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
#include <QTemporaryDir>
#include <QtTest>

using namespace SymbolTestSupport;

namespace {

// The tree of a finished load as text lines, with the count line the window and the command
// line show.
QStringList loadedTree(SymbolLoader &loader)
{
    SelectiveEditableModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QList<int> fileRows =
        VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    QStringList lines = VariableTreeBuilder::treeLines(model, fileRows);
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
    for (const auto &[path, text] : {std::pair {a, expected}, std::pair {b, actual}}) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write((text.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8());
    }
    QProcess diff;
    diff.start(QStringLiteral("diff"), {QStringLiteral("-u"), a, b});
    diff.waitForFinished();
    qWarning().noquote() << "tree differs:\n" + QString::fromUtf8(diff.readAllStandardOutput());
    return false;
}

// fixture_many: 100 structures of 8 bytes, each with its three members.
QStringList expectedManyTree(const QHash<QString, quint32> &symbols)
{
    auto hex = [](quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QLatin1Char('0')); };
    const quint32 base = symbols.value(QStringLiteral("samples"));
    QStringList lines {QStringLiteral(TENLARIX_SOURCE_DIR "/firmware/fixtures/many.c:"),
                       QStringLiteral("  sample_count\tuint32_t\t4\t") +
                           hex(symbols.value(QStringLiteral("sample_count"))),
                       QStringLiteral("  samples[100]\tstruct sample\t800\t") + hex(base)};
    for (quint32 i = 0; i < 100; ++i) {
        const quint32 at = base + i * 8;
        lines << QStringLiteral("    samples[%1]\tstruct sample\t8\t").arg(i) + hex(at)
              << QStringLiteral("      stamp\tuint32_t\t4\t") + hex(at)
              << QStringLiteral("      level\tint16_t\t2\t") + hex(at + 4)
              << QStringLiteral("      channel\tuint8_t\t1\t") + hex(at + 6);
    }
    lines << QStringLiteral("2 watchable variables");
    return lines;
}

QString logText()
{
    QFile file(logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestFixtures : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void wholeTreeOfSymbolsFixture();
    void wholeTreeOfArrayOfStructures();
    void progressTextsAndLog();
    void pathWithBlanksAndNonAscii();
    void imageWithoutDebugInformation();
    void rejectedFile_data();
    void rejectedFile();
    void missingDebugger();
    void debuggerKilledDuringLoad();
    void loadAskedForDuringLoadIsRefused();

private:
    QTemporaryDir m_dir;
    QHash<QString, quint32> m_symbols;
};

void TestFixtures::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(!findDebuggerProgram().isEmpty(), "no debugger installed (gdb-multiarch)");
    QVERIFY(QFile::exists(fixturePath(QStringLiteral("fixture_symbols"))));
    m_symbols = nmSymbols(fixturePath(QStringLiteral("fixture_symbols")));
    QVERIFY2(m_symbols.contains(QStringLiteral("outer_var")), "arm-none-eabi-nm gave nothing");
    QVERIFY(m_symbols.value(QStringLiteral("high_word")) >= 0x80000000u);
    setDataDirectoryOverride(m_dir.path());
}

void TestFixtures::init()
{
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
    QVERIFY(loader.session().thread()->isFinished());
}

void TestFixtures::wholeTreeOfArrayOfStructures()
{
    const QString elf = fixturePath(QStringLiteral("fixture_many"));
    const QHash<QString, quint32> symbols = nmSymbols(elf);
    QVERIFY(symbols.contains(QStringLiteral("samples")));
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(elf), SymbolLoader::Outcome::Ok);
    QVERIFY(sameTree(loadedTree(loader), expectedManyTree(symbols)));
}

void TestFixtures::progressTextsAndLog()
{
    SymbolLoader loader;
    QStringList texts;
    connect(&loader, &SymbolLoader::loadingTextChanged,
            [&texts](const QString &text) { texts << text; });
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_many"))),
             SymbolLoader::Outcome::Ok);
    QVERIFY(texts.size() > 6);
    QCOMPARE(texts.mid(0, 6),
             (QStringList {
                 "start reading...", "read variables...",
                 "read " TENLARIX_SOURCE_DIR "/firmware/fixtures/many.c:", "parsing variables...",
                 "analysing variable sample_count...", "analysing variable samples[100]..."}));
    QCOMPARE(texts.at(6), QStringLiteral("analysing variable samples[0]..."));
    QVERIFY(texts.contains(QStringLiteral("analysing variable samples[99].channel...")));
    QCOMPARE(texts.last(), QStringLiteral("reading complete."));

    const QString log = logText();
    QVERIFY(log.contains(QStringLiteral("] ###SEND: info variables###\r\n")));
    QVERIFY(log.contains(
        QStringLiteral("] ###SEND: -data-evaluate-expression sizeof(samples)###\r\n")));
    // The reply completes on its result line; the prompt may or may not have come with it.
    QVERIFY(log.contains(QStringLiteral("] @@@RECV: ^done,value=\"800\"\n")));
    QVERIFY(log.contains(QStringLiteral("] ###SEND: quit###\r\n")));
    QVERIFY(!log.contains(QStringLiteral("gdb Error")));
}

void TestFixtures::pathWithBlanksAndNonAscii()
{
    const QString dir = m_dir.filePath(QStringLiteral("dir with blanks"));
    QVERIFY(QDir().mkpath(dir));
    const QString copy = dir + QStringLiteral("/固件 符号.elf");
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("fixture_symbols")), copy));
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(copy), SymbolLoader::Outcome::Ok);
    QCOMPARE(loader.symbolFile(), copy);
    QVERIFY(sameTree(loadedTree(loader),
                     expectedTree(QStringLiteral("fixture_symbols.tree"), m_symbols)));
}

void TestFixtures::imageWithoutDebugInformation()
{
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_nodebug"))),
             SymbolLoader::Outcome::Ok);
    QVERIFY(loader.sourceFiles().isEmpty());
    QCOMPARE(loadedTree(loader), QStringList {QStringLiteral("0 watchable variables")});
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
    if (!content.isEmpty()) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(path), SymbolLoader::Outcome::FileRejected);
    // The debugger's own message, naming the file.
    QVERIFY2(loader.failureReason().contains(path), qPrintable(loader.failureReason()));
    QVERIFY2(loader.failureReason().endsWith(reason), qPrintable(loader.failureReason()));
    QVERIFY(loader.sourceFiles().isEmpty());
    QCOMPARE(loader.variableCount(), 0);
    QVERIFY(logText().contains(QStringLiteral("] ###SEND: quit###\r\n")));
    QVERIFY(!logText().contains(QStringLiteral("info variables")));
    QVERIFY(loader.session().thread()->isFinished());
}

void TestFixtures::missingDebugger()
{
    SymbolLoader loader;
    QStringList texts;
    connect(&loader, &SymbolLoader::loadingTextChanged,
            [&texts](const QString &text) { texts << text; });
    const QString program = m_dir.filePath(QStringLiteral("no-gdb-here"));
    loader.setDebuggerProgram(program);
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_symbols"))),
             SymbolLoader::Outcome::DebuggerFailed);
    QCOMPARE(loader.failureReason(), QStringLiteral("debugger not found: ") + program);
    QCOMPARE(loader.session().endCode(), CGDBThread::EndDebuggerMissing);
    QVERIFY(logText().endsWith(QStringLiteral("] gdb Error\r\n")));
    QCOMPARE(texts, QStringList {QStringLiteral("start reading...")});
    QVERIFY(loader.sourceFiles().isEmpty());
}

void TestFixtures::debuggerKilledDuringLoad()
{
    SymbolLoader loader;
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
    QCOMPARE(actual.size(), expected.size() - 24 /* 10 members and 2 members below outer_var
                                                      and p_inner, 12 below the peers */);
    const int outer = expected.indexOf(
        QStringLiteral("  outer_var\tstruct outer\t28\t") +
        VariableTreeBuilder::addressText(m_symbols.value(QStringLiteral("outer_var"))));
    QVERIFY(outer > 0);
    QCOMPARE(actual.mid(0, outer), expected.mid(0, outer));
    QVERIFY(actual.contains(QStringLiteral("  v_int\tint\t0\tffffffff")));
    QVERIFY(actual.contains(QStringLiteral("  s_vu16\tstatic volatile uint16_t\t0\tffffffff")));
    QCOMPARE(actual.last(), QStringLiteral("48 watchable variables"));
}

void TestFixtures::loadAskedForDuringLoadIsRefused()
{
    SymbolLoader loader;
    QList<SymbolLoader::Outcome> nested;
    connect(&loader, &SymbolLoader::loadingTextChanged, &loader,
            [&loader, &nested](const QString &text) {
                if (text == QLatin1String("parsing variables..."))
                    nested << loader.readSymbolFile(fixturePath(QStringLiteral("fixture_many")));
            });
    QCOMPARE(loader.readSymbolFile(fixturePath(QStringLiteral("fixture_symbols"))),
             SymbolLoader::Outcome::Ok);
    QCOMPARE(nested, QList<SymbolLoader::Outcome> {SymbolLoader::Outcome::None});
    QVERIFY(sameTree(loadedTree(loader),
                     expectedTree(QStringLiteral("fixture_symbols.tree"), m_symbols)));
}

QTEST_GUILESS_MAIN(TestFixtures)
#include "tst_fixtures.moc"
