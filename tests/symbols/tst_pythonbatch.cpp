// Large batches of questions answered by the debugger's own Python: the question lines, the
// replies made from its answers file, and the replies of a real debugger against those the MI
// gives for the same commands, with Python, without it, and when a batch breaks off.
#include "log.h"
#include "platform.h"
#include "symbols/gdbsession.h"
#include "symbols/micommand.h"
#include "symbols/mireply.h"
#include "symbols/mitokendialogue.h"
#include "symbols/pythonbatch.h"
#include "symboltestsupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using SymbolTestSupport::fixturePath;

namespace {

// The log (and settings) in a fresh folder while it lives.
class ScopedLog
{
public:
    ScopedLog() { setDataDirectoryOverride(m_dir.path()); }
    ~ScopedLog() { setDataDirectoryOverride(QString()); }
    QString text() const
    {
        QFile file(logFilePath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

private:
    QTemporaryDir m_dir;
};

// The log line of a batch sent to the debugger's Python.
const QRegularExpression batchSent(QStringLiteral("###SEND: \\d+python tenlarix_answer\\("));

// What the rest of the load reads of a reply.
QString meaning(const QString &reply)
{
    return MiReply::resultClass(reply) + QStringLiteral(" | ") +
        MiReply::resultField(reply, QStringLiteral("value")) + QStringLiteral(" | ") +
        MiReply::resultField(reply, QStringLiteral("msg")) + QStringLiteral(" | ") +
        MiReply::streamText(reply, QLatin1Char('~'));
}

// The meanings of replies, one line per reply.
QStringList meanings(const QList<QStringList> &rounds)
{
    QStringList lines;
    for (const QStringList &replies : rounds)
        for (const QString &reply : replies)
            lines << meaning(reply);
    return lines;
}

// A batch of every kind of question the load asks, RedirectMinimum at least: sizes, addresses
// and values (a character pointer's holds its string), types and layouts, errors, a setting,
// and console text with a quote.
QStringList mixedCommands()
{
    const QStringList expressions {QStringLiteral("names[1]"),       QStringLiteral("items"),
                                   QStringLiteral("holder.refs[0]"), QStringLiteral("m[1]"),
                                   QStringLiteral("no_such_symbol"), QStringLiteral("buf[3]")};
    QStringList commands {QStringLiteral("-gdb-set print repeats unlimited")};
    while (commands.size() < MiTokenDialogue::RedirectMinimum + 8) {
        for (const QString &e : expressions) {
            commands << MiCommand::evaluate(QStringLiteral("sizeof(") + e + QLatin1Char(')'))
                     << MiCommand::evaluate(QStringLiteral("&(") + e + QLatin1Char(')'))
                     << MiCommand::evaluate(e) << QStringLiteral("ptype/r (") + e + QLatin1Char(')')
                     << QStringLiteral("ptype/o (") + e + QLatin1Char(')');
        }
        commands << MiCommand::console(QStringLiteral("echo \"quoted\" \\\\ back\\n"))
                 << MiCommand::evaluate(QStringLiteral("{(void *)&(buf), (void *)&(names)}"));
    }
    return commands;
}

// Replies to commands from a fresh debugger on fixture_symbols (program: the debugger to run,
// empty for the usual one), through one dialogue, twice; the dialogue's command count after the
// first exchange.
QList<QStringList> exchangeTwice(const QStringList &commands, bool python,
                                 const QString &program = QString(), int *countAfterFirst = nullptr)
{
    GdbSession session;
    if (!program.isEmpty())
        session.setDebuggerProgram(program);
    session.start();
    session.waitGdbReply();
    session.sendGdbCommand(MiCommand::line(QStringLiteral("-file-exec-and-symbols"),
                                           {fixturePath(QStringLiteral("fixture_symbols"))}));
    session.waitGdbReply();
    QList<QStringList> replies;
    {
        MiTokenDialogue dialogue(session);
        dialogue.setPythonBatches(python);
        replies << dialogue.exchangeAll(commands);
        if (countAfterFirst)
            *countAfterFirst = dialogue.commandCount();
        replies << dialogue.exchangeAll(commands);
    }
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
    return replies;
}

// A debugger that runs gdb-multiarch with a Python file run first (-ix), written to dir.
QString debuggerWith(const QTemporaryDir &dir, const QByteArray &python)
{
    const QString script = dir.filePath(QStringLiteral("first.py"));
    const QString program = dir.filePath(QStringLiteral("gdb"));
    QFile s(script);
    QFile p(program);
    if (!s.open(QIODevice::WriteOnly) || s.write(python) != python.size() ||
        !p.open(QIODevice::WriteOnly))
        return QString();
    p.write("#!/bin/sh\nexec gdb-multiarch -ix '" + script.toLocal8Bit() + "' \"$@\"\n");
    p.close();
    p.setPermissions(p.permissions() | QFileDevice::ExeOwner);
    return program;
}

} // namespace

class TestPythonBatch : public QObject
{
    Q_OBJECT

private slots:
    void questionLines_data();
    void questionLines();
    void repliesReadFromTheAnswers();
    void answersAsTheMiDoes();
    void withoutPythonTheMiAnswers_data();
    void withoutPythonTheMiAnswers();
    void brokenBatchFinishedTheMiWay();
};

void TestPythonBatch::questionLines_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("line");
    QTest::newRow("evaluation") << MiCommand::evaluate(QStringLiteral("sizeof(a.b[2])"))
                                << "Esizeof(a.b[2])";
    QTest::newRow("evaluation with a quote")
        << MiCommand::evaluate(QStringLiteral("\"x\"[0]")) << "E\"x\"[0]";
    QTest::newRow("unquoted evaluation") << "-data-evaluate-expression sizeof(int)"
                                         << "";
    QTest::newRow("console line") << "ptype/r (s.x)"
                                  << "Cptype/r (s.x)";
    QTest::newRow("console command")
        << MiCommand::console(QStringLiteral("echo \"1\"\\n")) << "Cecho \"1\"\\n";
    QTest::newRow("setting") << "-gdb-set print repeats unlimited"
                             << "Cset print repeats unlimited";
    QTest::newRow("other MI operation") << "-symbol-info-variables"
                                        << "";
    QTest::newRow("line break in an expression")
        << MiCommand::evaluate(QStringLiteral("a\nb")) << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestPythonBatch::questionLines()
{
    QFETCH(QString, command);
    QFETCH(QString, line);
    QCOMPARE(PythonBatch::questionLine(command), line);
}

void TestPythonBatch::repliesReadFromTheAnswers()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PythonBatch batch(dir.path());
    const QString text = QStringLiteral("type = struct {\n    char q[4]; /* \"\\\" \u00e9 */\n}\n");
    QByteArray answers;
    auto add = [&answers](int status, const QString &t) {
        const QByteArray data = t.toUtf8();
        answers += QByteArray::number(status) + ' ' + QByteArray::number(data.size()) + '\n' + data;
    };
    add(0, text);
    add(2, QStringLiteral("0x2000 <buf> \"a\\\"b\""));
    add(1, QStringLiteral("No symbol \"x\" in current context."));
    add(0, QString());
    // A record longer than what is left of the file ends the reading.
    answers += "0 999\nshort";
    QFile file(dir.filePath(QStringLiteral("answers")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(answers);
    file.close();

    const QStringList replies = batch.readReplies();
    QCOMPARE(replies.size(), 4);
    QCOMPARE(MiReply::resultClass(replies.at(0)), QStringLiteral("done"));
    QCOMPARE(MiReply::streamText(replies.at(0), QLatin1Char('~')), text);
    QCOMPARE(MiReply::resultField(replies.at(1), QStringLiteral("value")),
             QStringLiteral("0x2000 <buf> \"a\\\"b\""));
    QCOMPARE(MiReply::resultClass(replies.at(2)), QStringLiteral("error"));
    QCOMPARE(MiReply::resultField(replies.at(2), QStringLiteral("msg")),
             QStringLiteral("No symbol \"x\" in current context."));
    QCOMPARE(replies.at(3), QStringLiteral("^done\n"));
}

void TestPythonBatch::answersAsTheMiDoes()
{
    ScopedLog log;
    const QStringList commands = mixedCommands();
    int pythonCount = 0;
    const QList<QStringList> python = exchangeTwice(commands, true, QString(), &pythonCount);
    const QList<QStringList> mi = exchangeTwice(commands, false);
    QCOMPARE(meanings(python), meanings(mi));
    QCOMPARE(python.at(0).size(), commands.size());
    // The answers are real ones: a size, a string value, a type, a layout, an error.
    const int first = 1;
    QCOMPARE(MiReply::resultField(python.at(0).at(first), QStringLiteral("value")),
             QStringLiteral("4"));
    QVERIFY(MiReply::resultField(python.at(0).at(first + 2), QStringLiteral("value"))
                .endsWith(QStringLiteral(" \"b\"")));
    QCOMPARE(MiReply::streamText(python.at(0).at(first + 3), QLatin1Char('~')),
             QStringLiteral("type = const char * const\n"));
    QVERIFY(MiReply::streamText(python.at(0).at(first + 9), QLatin1Char('~'))
                .contains(QStringLiteral("total size (bytes):")));
    QCOMPARE(MiReply::resultClass(python.at(0).at(first + 20)), QStringLiteral("error"));

    // Counted and logged as sent one by one, with the two Python commands (its definition and
    // the batch's answer).
    QCOMPARE(pythonCount, commands.size() + 2);
    const QString text = log.text();
    QCOMPARE(text.count(batchSent), 2);
    QVERIFY(text.contains(QStringLiteral("ptype/r (holder.refs[0])###")));
    QVERIFY(
        text.contains(QRegularExpression(QStringLiteral("@@@RECV: \\d+\\^done,value=\"4\"\n@@@"))));
}

void TestPythonBatch::withoutPythonTheMiAnswers_data()
{
    QTest::addColumn<QByteArray>("python");
    // As in a debugger built without Python.
    QTest::newRow("no gdb module") << QByteArray("import sys\nsys.modules['gdb'] = None\n");
    // As before GDB 9: values do not print themselves as the MI prints them.
    QTest::newRow("no Value.format_string")
        << QByteArray("import gdb\ngdb.Value = type('Value', (), {})\n");
}

void TestPythonBatch::withoutPythonTheMiAnswers()
{
    // The definition fails: the batches go the MI way.
    QFETCH(QByteArray, python);
    QTemporaryDir dir;
    const QString program = debuggerWith(dir, python);
    QVERIFY(!program.isEmpty());
    ScopedLog log;
    const QStringList commands = mixedCommands();
    int count = 0;
    const QList<QStringList> without = exchangeTwice(commands, true, program, &count);
    const QList<QStringList> mi = exchangeTwice(commands, false);
    QCOMPARE(meanings(without), meanings(mi));
    QCOMPARE(without.at(0).size(), commands.size());
    QVERIFY(!log.text().contains(QStringLiteral("tenlarix_answer(\"")));
}

void TestPythonBatch::brokenBatchFinishedTheMiWay()
{
    // The tenth console command of the batch is interrupted: the answers before it stand, the
    // rest and the next batch go the MI way.
    QTemporaryDir dir;
    const QString program = debuggerWith(dir,
                                         "import gdb\n"
                                         "real = gdb.execute\n"
                                         "calls = [0]\n"
                                         "def execute(*args, **kwargs):\n"
                                         "    calls[0] += 1\n"
                                         "    if calls[0] == 10:\n"
                                         "        raise KeyboardInterrupt()\n"
                                         "    return real(*args, **kwargs)\n"
                                         "gdb.execute = execute\n");
    QVERIFY(!program.isEmpty());
    ScopedLog log;
    const QStringList commands = mixedCommands();
    const QList<QStringList> broken = exchangeTwice(commands, true, program);
    const QList<QStringList> mi = exchangeTwice(commands, false);
    QCOMPARE(meanings(broken), meanings(mi));
    QCOMPARE(broken.at(0).size(), commands.size());
    const QString text = log.text();
    QVERIFY(text.contains(QStringLiteral("Python batch ended after ")));
    QCOMPARE(text.count(batchSent), 1);
}

QTEST_GUILESS_MAIN(TestPythonBatch)
#include "tst_pythonbatch.moc"
