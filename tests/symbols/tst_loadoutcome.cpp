// What a symbol load reports, and which rows it offers for sampling, when the answer is not a
// plain one: failed or partial answers, file names that look like messages, variables the
// linker dropped, statics of one name in folders with blanks, C++ names.
#include "symbols/selectiveeditablemodel.h"
#include "symbols/symbolloader.h"
#include "symbols/variabletreebuilder.h"
#include "symboltestsupport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

using namespace SymbolTestSupport;

namespace {

const QString kFakeGdb = QStringLiteral(TENLARIX_SOURCE_DIR "/tests/symbols/fakegdb.sh");

// The loaded tree's rows by name path ("file.c/var/member"): address text and whether the row
// has a check box.
struct Row
{
    QString address;
    bool checkable = false;
};

void collectRows(const QStandardItemModel &model, const QModelIndex &parent, const QString &path,
                 QHash<QString, Row> &rows)
{
    for (int r = 0; r < model.rowCount(parent); ++r) {
        const QModelIndex name = model.index(r, 0, parent);
        const QString here = path + QLatin1Char('/') + name.data().toString();
        rows.insert(here,
                    {model.index(r, VariableTreeBuilder::AddressColumn, parent).data().toString(),
                     bool(model.flags(name) & Qt::ItemIsUserCheckable)});
        collectRows(model, name, here, rows);
    }
}

QHash<QString, Row> loadRows(const QString &elf, bool exact)
{
    SymbolLoader loader;
    loader.setExactLoad(exact);
    QHash<QString, Row> rows;
    if (loader.readSymbolFile(elf) != SymbolLoader::Outcome::Ok)
        return rows;
    SelectiveEditableModel model;
    VariableTreeBuilder::rebuildVariableTree(&model, loader.sourceFiles());
    for (int r = 0; r < model.rowCount(); ++r) {
        // Files by their base name: "linked_one.c".
        QString file = model.index(r, 0).data().toString();
        file.chop(1);
        collectRows(model, model.index(r, 0), QFileInfo(file).fileName(), rows);
    }
    return rows;
}

// Demangled symbol addresses of an ELF ("Pair<1, 2>::value").
QHash<QString, quint32> demangledSymbols(const QString &elf)
{
    QHash<QString, quint32> symbols;
    QProcess nm;
    nm.start(QStringLiteral("arm-none-eabi-nm"), {QStringLiteral("-C"), elf});
    if (!nm.waitForFinished(30000))
        return symbols;
    static const QRegularExpression line(QStringLiteral("^([0-9a-f]+) \\w (.+)$"));
    for (const QString &text : lines(QString::fromUtf8(nm.readAllStandardOutput()))) {
        const QRegularExpressionMatch m = line.match(text);
        if (m.hasMatch())
            symbols.insert(m.captured(2), m.captured(1).toUInt(nullptr, 16));
    }
    return symbols;
}

QString hex(quint32 address)
{
    return VariableTreeBuilder::addressText(address);
}

// The file offset of an ELF section, from arm-none-eabi-objdump -h; -1 when not found.
qint64 sectionOffset(const QString &elf, const QString &section)
{
    QProcess objdump;
    objdump.start(QStringLiteral("arm-none-eabi-objdump"), {QStringLiteral("-h"), elf});
    if (!objdump.waitForFinished(30000))
        return -1;
    for (const QString &text : lines(QString::fromUtf8(objdump.readAllStandardOutput()))) {
        const QStringList words = text.simplified().split(QLatin1Char(' '));
        if (words.size() > 5 && words.at(1) == section)
            return words.at(5).toLongLong(nullptr, 16);
    }
    return -1;
}

} // namespace

class TestLoadOutcome : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void namesNeverDecideTheOutcome_data();
    void namesNeverDecideTheOutcome();
    void failedAnswers_data();
    void failedAnswers();
    void damagedCopies_data();
    void damagedCopies();
    void linkedImage_data();
    void linkedImage();
    void cxxNames_data();
    void cxxNames();

private:
    QTemporaryDir m_dir;
};

void TestLoadOutcome::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

void TestLoadOutcome::namesNeverDecideTheOutcome_data()
{
    QTest::addColumn<QString>("name");
    // Regression: the start-up text was searched for these phrases, and the file's own name
    // is part of that text: a valid file so named loaded as having no debug information, or
    // was rejected.
    QTest::newRow("no debug information") << QStringLiteral("No debugging symbols found.elf");
    QTest::newRow("not recognized") << QStringLiteral("file format not recognized.elf");
    QTest::newRow("missing") << QStringLiteral("No such file or directory.elf");
}

void TestLoadOutcome::namesNeverDecideTheOutcome()
{
    QFETCH(QString, name);
    const QString copy = m_dir.filePath(name);
    QFile::remove(copy);
    QVERIFY(QFile::copy(fixturePath(QStringLiteral("fixture_many")), copy));
    SymbolLoader loader;
    QCOMPARE(loader.readSymbolFile(copy), SymbolLoader::Outcome::Ok);
    QCOMPARE(loader.variableCount(), 2);
}

void TestLoadOutcome::failedAnswers_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<SymbolLoader::Outcome>("outcome");
    QTest::addColumn<QString>("reason");
    // Regression: each of these loaded as "0 watchable variables" and counted as a success.
    QTest::newRow("error answer")
        << QStringLiteral("listing-error.elf") << SymbolLoader::Outcome::DebuggerError
        << QStringLiteral("debugger answered -symbol-info-variables with an error: Dwarf Error: "
                          "wrong version in compilation unit header");
    QTest::newRow("debugger ends")
        << QStringLiteral("listing-ends.elf") << SymbolLoader::Outcome::DebuggerEnded
        << QStringLiteral("debugger ended during -symbol-info-variables (exit code 3)");
    QTest::newRow("debugger silent")
        << QStringLiteral("listing-silent.elf") << SymbolLoader::Outcome::DebuggerSilent
        << QStringLiteral("debugger gave no answer to -symbol-info-variables within 0.4 s");
    QTest::newRow("debugger silent during the analysis")
        << QStringLiteral("analysis-silent.elf") << SymbolLoader::Outcome::DebuggerSilent
        << QStringLiteral("debugger gave no answer to the analysis of the variables within 0.4 s");
}

void TestLoadOutcome::failedAnswers()
{
    QFETCH(QString, file);
    QFETCH(SymbolLoader::Outcome, outcome);
    QFETCH(QString, reason);
    SymbolLoader loader;
    loader.setDebuggerProgram(kFakeGdb);
    loader.setSilenceLimit(400);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(loader.readSymbolFile(m_dir.filePath(file)), outcome);
    QCOMPARE(loader.failureReason(), reason);
    QVERIFY(loader.sourceFiles().isEmpty());
    QCOMPARE(loader.variableCount(), 0);
    // The silent debugger was ended, not waited for (it sleeps for a minute).
    QVERIFY(clock.elapsed() < 30000);
}

void TestLoadOutcome::damagedCopies_data()
{
    QTest::addColumn<QString>("section"); // empty: cut the file in half
    QTest::addColumn<int>("offset");
    QTest::newRow("truncated") << QString() << 0;
    // The first unit's DWARF version: the debugger lists nothing.
    QTest::newRow("debug_info header") << QStringLiteral(".debug_info") << 4;
    // An abbreviation's form: the debugger reads part of the file and says so on its log
    // stream, but takes the file.
    QTest::newRow("debug_abbrev form") << QStringLiteral(".debug_abbrev") << 4;
}

void TestLoadOutcome::damagedCopies()
{
    // Regression: byte-flipped copies of a firmware loaded with 0 (or some) variables and the
    // command line said so with exit code 0.
    QFETCH(QString, section);
    QFETCH(int, offset);
    const QString elf = fixturePath(QStringLiteral("demo"));
    QFile in(elf);
    QVERIFY(in.open(QIODevice::ReadOnly));
    QByteArray bytes = in.readAll();
    if (section.isEmpty()) {
        bytes.truncate(bytes.size() / 2);
    } else {
        const qint64 at = sectionOffset(elf, section);
        QVERIFY(at > 0);
        bytes[int(at + offset)] = char(bytes.at(int(at + offset)) ^ 0xff);
    }
    const QString copy = m_dir.filePath(QStringLiteral("damaged ") + QTest::currentDataTag() +
                                        QStringLiteral(".elf"));
    QFile out(copy);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();

    QProcess cli;
    cli.start(QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli"), {QStringLiteral("symbols"), copy});
    QVERIFY(cli.waitForFinished(120000));
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QVERIFY2(cli.exitCode() != 0, qPrintable(err));
    QVERIFY(!cli.readAllStandardOutput().contains("watchable variables"));
    QVERIFY2(err.contains(copy), qPrintable(err));
    // Core dumps are off for the debugger, and it runs elsewhere: nothing lands beside the
    // file.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("core*")}, QDir::Files), {});
}

void TestLoadOutcome::linkedImage_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("fast") << false;
    QTest::newRow("exact") << true;
}

void TestLoadOutcome::linkedImage()
{
    QFETCH(bool, exact);
    const QString elf = fixturePath(QStringLiteral("fixture_linked"));
    const QHash<QString, quint32> nm = nmSymbols(elf);
    QVERIFY(nm.contains(QStringLiteral("k@linked_one.c")));
    const QHash<QString, Row> rows = loadRows(elf, exact);
    QVERIFY(!rows.isEmpty());

    // Regression: statics of one name were asked for as 'path'::name with the path unquoted;
    // the blank in the folder's name broke the question and the row had no address.
    // Regression: "k" and "k[64]" did not count as one name, so both rows asked for "k" and
    // showed the same address.
    const QList<QPair<QString, QString>> placed {
        {QStringLiteral("linked_one.c/counter"), QStringLiteral("counter@linked_one.c")},
        {QStringLiteral("linked_two.c/counter"), QStringLiteral("counter@linked_two.c")},
        {QStringLiteral("linked_one.c/k"), QStringLiteral("k@linked_one.c")},
        {QStringLiteral("linked_two.c/k[64]"), QStringLiteral("k@linked_two.c")},
        {QStringLiteral("linked_one.c/used_one"), QStringLiteral("used_one")},
    };
    for (const auto &[row, symbol] : placed) {
        QVERIFY2(rows.contains(row), qPrintable(row));
        QCOMPARE(rows.value(row).address, hex(nm.value(symbol)));
    }
    QVERIFY(rows.value(QStringLiteral("linked_one.c/counter")).checkable);
    QVERIFY(rows.value(QStringLiteral("linked_two.c/counter")).checkable);
    QVERIFY(rows.value(QStringLiteral("linked_one.c/k")).checkable);

    // Regression: variables the linker dropped showed address 00000000 (the vector table)
    // with a check box. Neither they nor their members and elements have an address.
    QVERIFY(!nm.contains(QStringLiteral("dropped_int")));
    int dropped = 0;
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it) {
        if (!it.key().startsWith(QLatin1String("linked_one.c/dropped_")))
            continue;
        ++dropped;
        QCOMPARE(it.value().address, QStringLiteral("ffffffff"));
        QVERIFY2(!it.value().checkable, qPrintable(it.key()));
    }
    QCOMPARE(dropped, 4 + 4 + 2); // four variables, four elements, two members
}

void TestLoadOutcome::cxxNames_data()
{
    QTest::addColumn<bool>("exact");
    QTest::newRow("fast") << false;
    QTest::newRow("exact") << true;
}

void TestLoadOutcome::cxxNames()
{
    // Regression: "int Pair<1, 2>::value" was cut at its blanks into a name "2>::value", and
    // names in an anonymous namespace were dropped without a word.
    QFETCH(bool, exact);
    const QString elf = fixturePath(QStringLiteral("fixture_cxx"));
    const QHash<QString, quint32> nm = demangledSymbols(elf);
    const QHash<QString, Row> rows = loadRows(elf, exact);
    for (const QString &name : {QStringLiteral("(anonymous namespace)::hidden_counter"),
                                QStringLiteral("Pair<1, 2>::value"), QStringLiteral("motor::speed"),
                                QStringLiteral("Gain::scale")}) {
        const QString row = QStringLiteral("cxx.cpp/") + name;
        QVERIFY2(rows.contains(row), qPrintable(row));
        QVERIFY2(nm.contains(name), qPrintable(name));
        QCOMPARE(rows.value(row).address, hex(nm.value(name)));
        QVERIFY(rows.value(row).checkable);
    }
    // Regression: a class object had no members, and a class's typedef was a row of its own.
    // A class's members are those of its objects; its typedefs, access labels and static
    // members (a global of its own, outside every object) are none.
    const quint32 drive = nm.value(QStringLiteral("drive"));
    QVERIFY(drive != 0);
    for (const auto &member :
         {qMakePair(QStringLiteral("position"), 0u), qMakePair(QStringLiteral("limit"), 4u)}) {
        const QString row = QStringLiteral("cxx.cpp/drive/") + member.first;
        QVERIFY2(rows.contains(row), qPrintable(row));
        QCOMPARE(rows.value(row).address, hex(drive + member.second));
        QVERIFY(rows.value(row).checkable);
    }
    for (const QString &none :
         {QStringLiteral("cxx.cpp/drive/count"), QStringLiteral("cxx.cpp/drive/public:"),
          QStringLiteral("cxx.cpp/drive/private:"), QStringLiteral("cxx.cpp/channel/Sample")})
        QVERIFY2(!rows.contains(none), qPrintable(none));
    QVERIFY(rows.contains(QStringLiteral("cxx.cpp/channel/last")));
    int driveRows = 0;
    for (auto it = rows.constBegin(); it != rows.constEnd(); ++it)
        driveRows += it.key().startsWith(QLatin1String("cxx.cpp/drive/"));
    QCOMPARE(driveRows, 2);
    // Regression: a name with an ABI tag ("tagged[abi:v1]", as every std::string's) was taken
    // for an array with the dimension "abi:v1": no address, no members, no check box.
    const quint32 tagged = nm.value(QStringLiteral("tagged[abi:v1]"));
    QVERIFY(tagged != 0);
    QCOMPARE(rows.value(QStringLiteral("cxx.cpp/tagged")).address, hex(tagged));
    QCOMPARE(rows.value(QStringLiteral("cxx.cpp/tagged/y")).address, hex(tagged + 4));
    QVERIFY(rows.value(QStringLiteral("cxx.cpp/tagged/y")).checkable);
}

QTEST_GUILESS_MAIN(TestLoadOutcome)
#include "tst_loadoutcome.moc"
