#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// "tenlarix FILE": the program, started with a symbol file and a framework option, loads the
// file once its window shows. A copy of the program runs in a temporary folder, so its log
// lands there.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void opensTheFileItIsGiven_data();
    void opensTheFileItIsGiven();
};

void TestCommandLine::opensTheFileItIsGiven_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::newRow("file alone") << QStringList();
    // The framework takes its own options out of the arguments first.
    QTest::newRow("with -style") << QStringList({"-style", "windows"});
}

void TestCommandLine::opensTheFileItIsGiven()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath(QStringLiteral("tenlarix"));
    QVERIFY(QFile::copy(QStringLiteral(TENLARIX_BIN_DIR "/tenlarix"), program));
    const QString elf = QStringLiteral(TENLARIX_FIRMWARE_DIR "/fixture_symbols.elf");

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(program, options + QStringList {elf});
    QVERIFY(process.waitForStarted());

    // The load's debugger dialogue ends with its quit command.
    QFile log(dir.filePath(QStringLiteral("Tenlarix.log")));
    QElapsedTimer timer;
    timer.start();
    QByteArray text;
    while (timer.elapsed() < 60000 && !text.contains("quit")) {
        QTest::qWait(100);
        if (log.open(QIODevice::ReadOnly)) {
            text = log.readAll();
            log.close();
        }
    }
    process.kill();
    process.waitForFinished();
    QVERIFY2(text.contains("Tenlarix APP start"), text.constData());
    QVERIFY2(text.contains("fixture_symbols.elf"), text.left(2000).constData());
    QVERIFY2(text.contains("quit"), text.right(2000).constData());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
