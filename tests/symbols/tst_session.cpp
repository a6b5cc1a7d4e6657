// The debugger dialogue: reply collection, end markers, log lines, the wait's silence limit, and
// the debugger thread's start, end codes and kill.
#include "log.h"
#include "platform.h"
#include "symbols/gdbsession.h"
#include "symbols/gdbthread.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kFakeGdb = QStringLiteral(TENLARIX_SOURCE_DIR "/tests/symbols/fakegdb.sh");

// The messages of the log lines, without the thread id and time prefix.
QString logMessages()
{
    QFile file(logFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QString out;
    const QString text = QString::fromUtf8(file.readAll());
    int pos = 0;
    while (pos < text.size()) {
        // Each line starts with "<tid>: [<time>] ".
        const int close = text.indexOf(QStringLiteral("] "), pos);
        if (close < 0)
            break;
        int next = text.indexOf(QRegularExpression(QStringLiteral("\\n[0-9a-f]{4,}: \\[")), close);
        next = next < 0 ? text.size() : next + 1;
        out += text.mid(close + 2, next - close - 2);
        pos = next;
    }
    return out;
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void chunks_data();
    void chunks();
    void outputAfterCompletionIsDropped();
    void staleResultPiecesStayWithTheirCommand_data();
    void staleResultPiecesStayWithTheirCommand();
    void logLines();
    void startsDebuggerWithExactArguments();
    void longReplyIsNotCutBySilenceLimit();
    void silenceEndsTheWait();
    void missingDebuggerEndsAtOnce();
    void debuggerThatCannotStart();
    void killEndsOnlyOwnDebugger();
    void outputOfReplacedDebuggerIsDropped();
    void zeroByteDropsOnlyItself();
    void outputIsRelayedInWholeLines();
    void unfinishedLineIsRelayedAfterAWait();

private:
    QTemporaryDir m_dataDir;
};

void TestSession::init()
{
    QVERIFY(m_dataDir.isValid());
    setDataDirectoryOverride(m_dataDir.path());
    clearLog();
}

void TestSession::cleanup()
{
    setDataDirectoryOverride(QString());
}

void TestSession::chunks_data()
{
    QTest::addColumn<QStringList>("chunks");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("reply");

    QTest::newRow("prompt in one chunk")
        << QStringList {QStringLiteral("~\"Reading symbols\\n\"\n(gdb) \n")} << true
        << QStringLiteral("~\"Reading symbols\\n\"\n(gdb) \n");
    QTest::newRow("prompt split over two chunks")
        << QStringList {QStringLiteral("~\"x\"\n(gd"), QStringLiteral("b) \n")} << true
        << QStringLiteral("~\"x\"\n(gdb) \n");
    QTest::newRow("result record split")
        << QStringList {QStringLiteral("^do"), QStringLiteral("ne\n")} << true
        << QStringLiteral("^done\n");
    // Regression: "^done" completed the reply before its fields arrived in the next chunk, so
    // the value went to the next command's reply.
    QTest::newRow("result fields in a later chunk")
        << QStringList {QStringLiteral("^done"),
                        QStringLiteral(",value=\"0x80000004 <high_word>\"\n")}
        << true << QStringLiteral("^done,value=\"0x80000004 <high_word>\"\n");
    QTest::newRow("result record without line end yet")
        << QStringList {QStringLiteral("^done,value=\"8")} << false
        << QStringLiteral("^done,value=\"8");
    QTest::newRow("quit echo") << QStringList {QStringLiteral("&\"quit\\n\"\n")} << true
                               << QStringLiteral("&\"quit\\n\"\n");
    QTest::newRow("error reply completes with the prompt")
        << QStringList {QStringLiteral("^error,msg=\"No symbol \\\"x\\\" in current context.\"\n"),
                        QStringLiteral("(gdb) \n")}
        << true
        << QStringLiteral("^error,msg=\"No symbol \\\"x\\\" in current context.\"\n(gdb) \n");
    // Regression: a marker anywhere in the text completed the reply, also one inside a
    // console string such as a variable's name or a file path.
    QTest::newRow("markers inside a console string")
        << QStringList {QStringLiteral("~\"File /src/(gdb) ^done &\\\"quit\\\\n\\\".c:\\n\"\n")}
        << false << QStringLiteral("~\"File /src/(gdb) ^done &\\\"quit\\\\n\\\".c:\\n\"\n");
    QTest::newRow("markers inside a console string, then the result record")
        << QStringList {QStringLiteral("~\"v ^done\"\n"), QStringLiteral("^done\n")} << true
        << QStringLiteral("~\"v ^done\"\n^done\n");
    QTest::newRow("no marker") << QStringList {QStringLiteral("~\"a\"\n"),
                                               QStringLiteral("~\"b\"\n")}
                               << false << QStringLiteral("~\"a\"\n~\"b\"\n");
}

void TestSession::chunks()
{
    QFETCH(QStringList, chunks);
    QFETCH(bool, complete);
    QFETCH(QString, reply);
    GdbSession session;
    session.sendGdbCommand(QStringLiteral("x"));
    for (const QString &chunk : chunks)
        session.onGdbConsoleStdout(chunk);
    QCOMPARE(session.replyComplete(), complete);
    QCOMPARE(session.reply(), reply);
}

void TestSession::outputAfterCompletionIsDropped()
{
    GdbSession session;
    session.clearReply();
    session.onGdbConsoleStdout(QStringLiteral("~\"banner\"\n(gdb) \n"));
    session.onGdbConsoleStdout(QStringLiteral("~\"late\"\n"));
    QCOMPARE(session.reply(), QStringLiteral("~\"banner\"\n(gdb) \n"));
    // Regression: each chunk that arrived while the reply was complete logged the whole reply
    // again. The reply is logged once, the late chunk once on its own.
    session.onGdbConsoleStdout(QStringLiteral("~\"later\"\n"));
    QCOMPARE(logMessages(),
             QStringLiteral("@@@RECV: ~\"banner\"\n(gdb) \n@@@\r\n\r\n"
                            "@@@RECV: ~\"late\"\n@@@\r\n\r\n"
                            "@@@RECV: ~\"later\"\n@@@\r\n\r\n"));
}

void TestSession::staleResultPiecesStayWithTheirCommand_data()
{
    QTest::addColumn<QStringList>("afterSend");
    QTest::addColumn<QString>("reply");

    const QString next = QStringLiteral("^done,value=\"0x94b0 <v_int>\"\n(gdb) \n");
    QTest::newRow("prompt of the last command in its own chunk")
        << QStringList {QStringLiteral("(gdb) \n"), next} << next;
    QTest::newRow("prompt split, then the new reply")
        << QStringList {QStringLiteral("(gd"), QStringLiteral("b) \n") + next} << next;
    QTest::newRow("prompt and new reply in one chunk")
        << QStringList {QStringLiteral("(gdb) \n") + next} << next;
    QTest::newRow("no leftover prompt") << QStringList {next} << next;
}

void TestSession::staleResultPiecesStayWithTheirCommand()
{
    QFETCH(QStringList, afterSend);
    QFETCH(QString, reply);
    GdbSession session;
    session.sendGdbCommand(QStringLiteral("-data-evaluate-expression sizeof(v_int64)"));
    session.onGdbConsoleStdout(QStringLiteral("^done,value=\"8\"\n"));
    QVERIFY(session.replyComplete());
    session.sendGdbCommand(QStringLiteral("-data-evaluate-expression &(v_int)"));
    for (const QString &chunk : afterSend)
        session.onGdbConsoleStdout(chunk);
    QVERIFY(session.replyComplete());
    QCOMPARE(session.reply(), reply);
}

void TestSession::logLines()
{
    GdbSession session;
    session.sendGdbCommand(QStringLiteral("info variables"));
    session.onGdbConsoleStdout(QStringLiteral("&\"info variables\\n\"\n^done\n(gdb) \n"));
    QCOMPARE(logMessages(),
             QStringLiteral("###SEND: info variables###\r\n"
                            "@@@RECV: &\"info variables\\n\"\n^done\n(gdb) \n@@@\r\n\r\n"));
}

void TestSession::startsDebuggerWithExactArguments()
{
    // Regression: the debugger ran in the program's folder with core dumps as the user had
    // them, so a crash on a corrupted file left a core file beside the program. It now runs in
    // a folder of its own, removed when it ends, with core dumps off, and without the user's
    // start-up files; the symbol file goes over as a command.
    GdbSession session;
    session.setDebuggerProgram(kFakeGdb);
    session.start();
    QVERIFY(session.waitGdbReply());
    const QString reply = session.reply();
    QVERIFY2(reply.startsWith(QStringLiteral("~\"arg1=--interpreter=mi\\n\"\n~\"arg2=-nx\\n\"\n"
                                             "~\"argc=2\\n\"\n~\"cwd=")),
             qPrintable(reply));
    QVERIFY2(reply.endsWith(QStringLiteral("\\n\"\n~\"core=0\\n\"\n(gdb) \n")), qPrintable(reply));
    const int cwdAt = reply.indexOf(QStringLiteral("cwd=")) + 4;
    const QString cwd = reply.mid(cwdAt, reply.indexOf(QStringLiteral("\\n"), cwdAt) - cwdAt);
    QVERIFY(cwd != exeDirectory());
    QVERIFY(cwd.startsWith(QDir::tempPath()));
    QVERIFY(QFileInfo(cwd).isDir());
    session.sendGdbCommand(QStringLiteral("quit"));
    QVERIFY(session.waitGdbReply());
    session.finish();
    QVERIFY(session.debuggerEnded());
    QCOMPARE(session.endCode(), 0);
    QTRY_VERIFY(!QFileInfo::exists(cwd));
}

void TestSession::longReplyIsNotCutBySilenceLimit()
{
    // Regression: the wait counted all passes, so a reply arriving in chunks over longer than
    // the limit was cut. 40 records 20 ms apart take far longer than 100 passes of 1 ms, but
    // no gap comes near the limit.
    GdbSession session;
    session.setDebuggerProgram(kFakeGdb);
    session.setSilenceLimit(100);
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(QStringLiteral("trickle"));
    QVERIFY(session.waitGdbReply());
    QVERIFY(session.reply().contains(QStringLiteral("~\"line 39\\n\"\n^done")));
    QCOMPARE(session.reply().count(QStringLiteral("~\"line ")), 40);
}

void TestSession::silenceEndsTheWait()
{
    GdbSession session;
    session.setDebuggerProgram(kFakeGdb);
    session.setSilenceLimit(100);
    session.start();
    QVERIFY(session.waitGdbReply());
    QVERIFY(!session.silenceExpired());
    session.sendGdbCommand(QStringLiteral("silent"));
    QVERIFY(!session.waitGdbReply());
    QVERIFY(session.reply().isEmpty());
    QVERIFY(session.silenceExpired()); // the load takes it for a failure
    QVERIFY(!session.debuggerEnded());
    session.kill();
    session.finish();
    QVERIFY(session.debuggerEnded());
}

void TestSession::missingDebuggerEndsAtOnce()
{
    GdbSession session;
    QSignalSpy ended(&session, &GdbSession::gdbThreadEnded);
    session.setDebuggerProgram(m_dataDir.filePath(QStringLiteral("no-such-gdb")));
    session.start();
    // The wait ends with the thread's end instead of running out its passes.
    session.setSilenceLimit(1000000);
    QVERIFY(!session.waitGdbReply());
    QVERIFY(session.debuggerEnded());
    QCOMPARE(session.endCode(), CGDBThread::EndDebuggerMissing);
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().toInt(), -2);
    QVERIFY(session.reply().isEmpty());
}

void TestSession::debuggerThatCannotStart()
{
    const QString notExecutable = m_dataDir.filePath(QStringLiteral("gdb-not-executable"));
    QFile file(notExecutable);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a program\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    GdbSession session;
    session.setDebuggerProgram(notExecutable);
    session.setSilenceLimit(1000000);
    session.start();
    QVERIFY(!session.waitGdbReply());
    QCOMPARE(session.endCode(), CGDBThread::EndNotStarted);
}

void TestSession::killEndsOnlyOwnDebugger()
{
    GdbSession first;
    GdbSession second;
    for (GdbSession *s : {&first, &second}) {
        s->setDebuggerProgram(kFakeGdb);
        s->start();
        QVERIFY(s->waitGdbReply());
    }
    first.kill();
    first.setSilenceLimit(1000000);
    first.sendGdbCommand(QStringLiteral("after-kill"));
    QVERIFY(!first.waitGdbReply()); // ends with the thread, not by the limit
    QVERIFY(first.debuggerEnded());

    QVERIFY(!second.debuggerEnded());
    second.sendGdbCommand(QStringLiteral("still-here"));
    QVERIFY(second.waitGdbReply());
    QCOMPARE(second.reply(), QStringLiteral("^done,value=\"still-here\"\n(gdb) \n"));
}

void TestSession::outputOfReplacedDebuggerIsDropped()
{
    // Regression: output and the end of a debugger that a new start replaced were still queued
    // for the session and reached the new dialogue (a reply held the previous file's name, and
    // the new debugger counted as ended).
    GdbSession session;
    session.setDebuggerProgram(kFakeGdb);
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(QStringLiteral("answer-of-old"));
    // The old debugger answers while this thread handles no events: its output queues up.
    QThread::msleep(300);
    session.start();
    QVERIFY(session.waitGdbReply());
    QVERIFY2(session.reply().startsWith(QStringLiteral("~\"arg1=--interpreter=mi\\n\"\n")),
             qPrintable(session.reply()));
    QVERIFY(!session.reply().contains(QStringLiteral("old")));
    QVERIFY(!session.debuggerEnded());
    session.sendGdbCommand(QStringLiteral("next"));
    QVERIFY(session.waitGdbReply());
    QCOMPARE(session.reply(), QStringLiteral("^done,value=\"next\"\n(gdb) \n"));
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
}

void TestSession::zeroByteDropsOnlyItself()
{
    // Regression: a zero byte in the output dropped the rest of its chunk, here the end of the
    // result record and the prompt, so the reply never completed.
    GdbSession session;
    session.setDebuggerProgram(kFakeGdb);
    session.setSilenceLimit(500);
    session.start();
    QVERIFY(session.waitGdbReply());
    session.sendGdbCommand(QStringLiteral("nul"));
    QVERIFY(session.waitGdbReply());
    QCOMPARE(session.reply(), QStringLiteral("^done,value=\"ab\"\n(gdb) \n"));
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
}

void TestSession::outputIsRelayedInWholeLines()
{
    // Regression: the debugger writes its console stream one character per write, and each
    // character reached the session as a chunk of its own (a signal and a wake-up each).
    GdbSession session;
    session.setDebuggerProgram(kFakeGdb);
    session.setSilenceLimit(2000);
    session.start();
    QVERIFY(session.waitGdbReply());
    int chunks = 0;
    QObject receiver;
    connect(session.thread(), &CGDBThread::gdb_console_stdout, &receiver,
            [&chunks](const QString &) { ++chunks; });
    session.sendGdbCommand(QStringLiteral("dribble"));
    QVERIFY(session.waitGdbReply());
    QCOMPARE(session.reply(),
             QString(QStringLiteral("~") + QString(40, QLatin1Char('x')) +
                     QStringLiteral("\n^done\n(gdb) \n")));
    // Three lines, 43 writes. A line is relayed in parts only where the machine stalls
    // longer than the unfinished-line wait between two characters: a few at most.
    QVERIFY2(chunks <= 10, qPrintable(QString::number(chunks) + QStringLiteral(" chunks")));
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
}

void TestSession::unfinishedLineIsRelayedAfterAWait()
{
    // A line the debugger leaves unfinished is not held back until its end.
    GdbSession session;
    session.setDebuggerProgram(kFakeGdb);
    session.setSilenceLimit(3000);
    session.start();
    QVERIFY(session.waitGdbReply());
    QString heard;
    QObject receiver;
    connect(session.thread(), &CGDBThread::gdb_console_stdout, &receiver,
            [&heard](const QString &text) { heard += text; });
    session.sendGdbCommand(QStringLiteral("unfinished"));
    // The rest of the line follows 1.5 s after its start.
    QTRY_COMPARE_WITH_TIMEOUT(heard, QStringLiteral("~\"half"), 1000);
    QVERIFY(session.waitGdbReply());
    QCOMPARE(session.reply(), QStringLiteral("~\"half\"\n^done\n(gdb) \n"));
    session.sendGdbCommand(QStringLiteral("quit"));
    session.finish();
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
