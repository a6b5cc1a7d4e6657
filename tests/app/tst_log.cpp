#include "log.h"
#include "platform.h"
#include "scopeddatadirectory.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <atomic>

class TestLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void prefixLayout_data();
    void prefixLayout();
    void messageWrittenVerbatim_data();
    void messageWrittenVerbatim();
    void failsWhenFileCannotBeOpened();
    void clearLogEmptiesTheFile();
    void concurrentWritersKeepLinesWhole();
    void disabledLogWritesNothing();
    void fileStaysOpenBetweenLines();

private:
    QByteArray readLog() const;
    // The log holds count prefixed messages, whose bodies joined with "|" are bodies.
    static void checkLines(const QString &content, int count, const QString &bodies);
    ScopedDataDirectory *dir = nullptr;
};

void TestLog::init()
{
    dir = new ScopedDataDirectory;
    QVERIFY(dir->isValid());
}

void TestLog::cleanup()
{
    delete dir;
    dir = nullptr;
}

QByteArray TestLog::readLog() const
{
    QFile f(logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

void TestLog::prefixLayout_data()
{
    QTest::addColumn<quint64>("threadId");
    QTest::addColumn<QString>("expected");
    const QString time = QStringLiteral("2025-03-04 10:15:30.123");
    QTest::newRow("four digits") << quint64(0x1a2c) << QStringLiteral("1a2c: [%1] ").arg(time);
    QTest::newRow("padded below 0x1000")
        << quint64(0x2f) << QStringLiteral("002f: [%1] ").arg(time);
    QTest::newRow("zero") << quint64(0) << QStringLiteral("0000: [%1] ").arg(time);
    QTest::newRow("five digits never cut")
        << quint64(0x1b2c3) << QStringLiteral("1b2c3: [%1] ").arg(time);
    QTest::newRow("eight digits") << quint64(0xdeadbeef)
                                  << QStringLiteral("deadbeef: [%1] ").arg(time);
}

void TestLog::prefixLayout()
{
    QFETCH(quint64, threadId);
    QFETCH(QString, expected);
    const QDateTime time(QDate(2025, 3, 4), QTime(10, 15, 30, 123));
    QCOMPARE(logLinePrefix(threadId, time), expected);
}

void TestLog::messageWrittenVerbatim_data()
{
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("bodies"); // what follows the prefixes, joined
    QTest::newRow("start line") << QStringList {QStringLiteral("Tenlarix APP start\r\n")}
                                << QStringLiteral("Tenlarix APP start\r\n");
    QTest::newRow("no line end added")
        << QStringList {QStringLiteral("first"), QStringLiteral("second\r\n")}
        << QStringLiteral("first|second\r\n");
    QTest::newRow("empty message") << QStringList {QString()} << QString();
    QTest::newRow("non-ASCII") << QStringList {QStringLiteral("可监视变量 42个。\r\n")}
                               << QStringLiteral("可监视变量 42个。\r\n");
}

void TestLog::messageWrittenVerbatim()
{
    QFETCH(QStringList, messages);
    QFETCH(QString, bodies);
    // One call per message, then all in one call: the same lines either way.
    for (const bool together : {false, true}) {
        clearLog();
        if (together) {
            QVERIFY(writeLogLines(messages));
        } else {
            for (const QString &m : messages)
                QVERIFY(writeLog(m));
        }
        checkLines(QString::fromLocal8Bit(readLog()), messages.size(), bodies);
    }
}

void TestLog::checkLines(const QString &content, int count, const QString &bodies)
{
    // Each call writes "<id>: [<time>] " then the message; lines run on when a message has no
    // line end of its own.
    static const QRegularExpression prefix(
        QStringLiteral("[0-9a-f]{4,}: \\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}\\] "));
    const QStringList parts = content.split(prefix);
    QCOMPARE(parts.size(), count + 1);
    QVERIFY(parts.first().isEmpty());
    QCOMPARE(parts.mid(1).join(QLatin1Char('|')), bodies);
    const QString ownId = QString::number(currentSystemThreadId(), 16);
    QVERIFY2(content.startsWith(ownId.rightJustified(4, QLatin1Char('0')) + QStringLiteral(": [")),
             qPrintable(content));
}

void TestLog::failsWhenFileCannotBeOpened()
{
    // A directory where the log file should be: the open fails, the call reports it and
    // the program goes on.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("Tenlarix.log")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("无法打开文件")));
    QVERIFY(!writeLog(QStringLiteral("lost\r\n")));
    clearLog(); // must not crash either
    setDataDirectoryOverride(dir->path() + QStringLiteral("/missing/deeper"));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("无法打开文件")));
    QVERIFY(!writeLog(QStringLiteral("lost\r\n")));
}

void TestLog::clearLogEmptiesTheFile()
{
    QVERIFY(writeLog(QStringLiteral("old run\r\n")));
    QVERIFY(!readLog().isEmpty());
    clearLog();
    QVERIFY(QFile::exists(logFilePath()));
    QVERIFY(readLog().isEmpty());
    QVERIFY(writeLog(QStringLiteral("new run\r\n")));
    QVERIFY(readLog().endsWith("] new run\r\n"));
}

void TestLog::concurrentWritersKeepLinesWhole()
{
    constexpr int threadCount = 4;
    constexpr int linesPerThread = 300;
    std::atomic<quint64> ids[threadCount];
    std::atomic<int> failures {0};
    QList<QThread *> threads;
    for (int t = 0; t < threadCount; ++t) {
        threads << QThread::create([t, &ids, &failures] {
            ids[t] = currentSystemThreadId();
            for (int i = 0; i < linesPerThread; ++i) {
                if (!writeLog(QStringLiteral("writer %1 line %2\r\n").arg(t).arg(i)))
                    ++failures;
            }
        });
    }
    for (QThread *th : threads)
        th->start();
    for (QThread *th : threads) {
        QVERIFY(th->wait(60000));
        delete th;
    }
    QCOMPARE(failures.load(), 0);

    const QList<QByteArray> lines = readLog().split('\n');
    QCOMPARE(lines.size(), threadCount * linesPerThread + 1); // last piece after the final \n
    static const QRegularExpression line(
        QStringLiteral("^([0-9a-f]{4,}): \\[[^\\]]+\\] writer (\\d) line (\\d+)\\r$"));
    QVector<int> nextLine(threadCount, 0);
    for (int i = 0; i < lines.size() - 1; ++i) {
        const auto m = line.match(QString::fromLatin1(lines[i]));
        QVERIFY2(m.hasMatch(), lines[i].constData());
        const int writer = m.captured(2).toInt();
        // The prefix's thread id belongs to the thread that wrote this message.
        QCOMPARE(m.captured(1).toULongLong(nullptr, 16), ids[writer].load());
        // Each writer's lines appear in the order it wrote them.
        QCOMPARE(m.captured(3).toInt(), nextLine[writer]++);
    }
}

void TestLog::disabledLogWritesNothing()
{
    setLogEnabled(false);
    writeLog(QStringLiteral("not written\r\n"));
    setLogEnabled(true);
    QVERIFY(!QFile::exists(logFilePath()));
    QVERIFY(writeLog(QStringLiteral("written\r\n")));
    QVERIFY(readLog().endsWith("] written\r\n"));
}

namespace {

// How many of this process's open descriptors refer to path (Linux: /proc/self/fd).
int openDescriptorsOf(const QString &path)
{
    const QString target = QFileInfo(path).canonicalFilePath();
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        count += QFileInfo(fds.filePath(fd)).symLinkTarget() == target;
    return count;
}

} // namespace

// The log used to open and close its file for every line, which dominated a symbol load that
// logs every reply: the file now stays open, and a change of directory or an emptied log is
// still followed.
void TestLog::fileStaysOpenBetweenLines()
{
#if !defined(Q_OS_LINUX)
    QSKIP("reads the open descriptors from /proc");
#else
    QVERIFY(writeLog(QStringLiteral("first\r\n")));
    const QString first = logFilePath();
    QCOMPARE(openDescriptorsOf(first), 1);
    QVERIFY(writeLog(QStringLiteral("second\r\n")));
    QCOMPARE(openDescriptorsOf(first), 1);
    QCOMPARE(readLog().count('\n'), 2);

    // Emptied under the open file: the next line starts the file again.
    clearLog();
    QVERIFY(writeLog(QStringLiteral("third\r\n")));
    QVERIFY(readLog().endsWith("] third\r\n"));
    QCOMPARE(readLog().count('\n'), 1);

    // Another data directory: the log moves there and the old file is let go.
    ScopedDataDirectory other;
    QVERIFY(other.isValid());
    QVERIFY(writeLog(QStringLiteral("elsewhere\r\n")));
    QVERIFY(logFilePath() != first);
    QCOMPARE(openDescriptorsOf(first), 0);
    QCOMPARE(openDescriptorsOf(logFilePath()), 1);
    QVERIFY(readLog().endsWith("] elsewhere\r\n"));
#endif
}

QTEST_GUILESS_MAIN(TestLog)
#include "tst_log.moc"
