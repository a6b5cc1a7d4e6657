#include "display/csvreader.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// The headless capture, run as a user's script runs it: the real tenlarix-cli, the real
// debugger on the demo firmware, and the stand-in probe (scripted through FAKEPROBE_SCRIPT)
// or the virtual target.
namespace {

const QString cli = QStringLiteral(TENLARIX_BIN_DIR "/tenlarix-cli");
const QString demo = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
const QString fakeProbe = QStringLiteral(TENLARIX_FAKEPROBE_PATH);

struct Run
{
    int exitCode = -1;
    QByteArray out;
    QString err;
};

QProcess *startCli(const QStringList &args, const QString &probeScript)
{
    auto *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FAKEPROBE_SCRIPT"), probeScript);
    process->setProcessEnvironment(env);
    process->start(cli, args);
    return process;
}

Run finish(QProcess *process, int timeoutMs = 60000)
{
    Run run;
    if (!process->waitForFinished(timeoutMs))
        process->kill();
    process->waitForFinished();
    run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    run.out = process->readAllStandardOutput();
    run.err = QString::fromUtf8(process->readAllStandardError());
    delete process;
    return run;
}

// The stand-in probe, chosen by path, with the link settings given so that no settings file
// matters.
QStringList fakeArgs(const QStringList &vars)
{
    QStringList args = {QStringLiteral("capture"),         demo,
                        QStringLiteral("--link"),          QStringLiteral("jlink"),
                        QStringLiteral("--speed"),         QStringLiteral("4000"),
                        QStringLiteral("--probe-library"), fakeProbe};
    for (const QString &var : vars)
        args << QStringLiteral("--var") << var;
    return args;
}

// Reads CSV text as the window's import does.
bool readCsv(const QByteArray &text, CsvReader &reader)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return reader.read(&buffer) == CsvReader::Status::Ok;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The stand-in's value of a little-endian integer of size bytes at address in record k.
quint64 fakeValue(quint32 address, int size, qint64 k)
{
    quint64 value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | ((address + quint32(i) + quint64(k)) & 0xff);
    return value;
}

} // namespace

class TestCliCapture : public QObject
{
    Q_OBJECT

private slots:
    void usageErrors_data();
    void usageErrors();
    void variableRefused_data();
    void variableRefused();
    void startFailures_data();
    void startFailures();
    void capturesToFile();
    void readErrorKeepsSamples();
    void sigtermLeavesValidFile();
    void streamsToPipe();
    void virtualTarget();

private:
    QTemporaryDir m_dir;
};

void TestCliCapture::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no file") << QStringList({"capture"}) << "no symbol file given";
    QTest::newRow("no variable") << QStringList({"capture", demo}) << "no --var given";
    QTest::newRow("seconds not a number")
        << QStringList({"capture", demo, "--var", "x", "--seconds", "soon"})
        << "--seconds needs a positive number";
    QTest::newRow("negative seconds")
        << QStringList({"capture", demo, "--var", "x", "--seconds", "-1"})
        << "--seconds needs a positive number";
    QTest::newRow("unknown link") << QStringList({"capture", demo, "--var", "x", "--link", "usb"})
                                  << "--link is jlink";
    QTest::newRow("missing value")
        << QStringList({"capture", demo, "--var"}) << "--var needs a value";
    QTest::newRow("unknown option")
        << QStringList({"capture", demo, "--var", "x", "--fast"}) << "unknown option --fast";
    QTest::newRow("variable twice")
        << QStringList({"capture", demo, "--var", "tickCount", "--var", "tickCount "})
        << "given twice";
}

void TestCliCapture::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const Run run = finish(startCli(args, QString()));
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
}

void TestCliCapture::variableRefused_data()
{
    QTest::addColumn<QString>("var");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("suggestion");
    QTest::newRow("not found") << "tickCont"
                               << "tickCont is not a variable of the symbol file"
                               << "close matches: tickCount";
    QTest::newRow("structure") << "motor"
                               << "motor is a structure or array"
                               << "";
    QTest::newRow("array") << "adcRaw"
                           << "adcRaw is a structure or array"
                           << "";
}

void TestCliCapture::variableRefused()
{
    QFETCH(QString, var);
    QFETCH(QString, reason);
    QFETCH(QString, suggestion);
    const Run run = finish(startCli(fakeArgs({"tickCount", var}), QString()));
    QCOMPARE(run.exitCode, 6);
    QVERIFY2(run.err.contains(reason), qPrintable(run.err));
    QVERIFY2(run.err.contains(suggestion), qPrintable(run.err));
    // Refused before the probe was touched.
    QVERIFY2(!run.err.contains("JLINKARM_OpenEx"), qPrintable(run.err));
}

void TestCliCapture::startFailures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("link");
    QTest::newRow("open") << "open_error=No emulator found" << 7
                          << "JLINK Open Error: No emulator found"
                          << "jlink";
    QTest::newRow("connect") << "connect_error=-5" << 8 << "JLINK Link Error: Error code: -5"
                             << "jlink";
    QTest::newRow("sampling refused")
        << "hss_start_error=-4" << 8 << "Target hardware does not support HSS"
        << "jlink";
    // The start's messages name the link in use, not the vendor's probe.
    QTest::newRow("open, virtual target")
        << "open_error=No emulator found" << 7 << "QEMU Open Error: No emulator found"
        << "qemu";
    QTest::newRow("connect, GDB server")
        << "connect_error=-5" << 8
        << "GDB Link Error: Error code: -5\n请检查GDB服务器localhost:3333是否可用"
        << "gdb";
    QTest::newRow("sampling refused, GDB server")
        << "hss_start_error=-4" << 8 << "GDB HSS Start Error"
        << "gdb";
}

void TestCliCapture::startFailures()
{
    QFETCH(QString, script);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    QFETCH(QString, link);
    const QString out = m_dir.filePath(QStringLiteral("failed.csv"));
    QStringList args = fakeArgs({"tickCount"}) << "--out" << out;
    args[args.indexOf(QStringLiteral("--link")) + 1] = link;
    const Run run = finish(startCli(args, script));
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(message), qPrintable(run.err));
    QVERIFY(!QFile::exists(out));
}

// A timed capture: the start sequence's log lines on standard error, a CSV file in the
// window's format with one row per record, and the summary.
void TestCliCapture::capturesToFile()
{
    const QString out = m_dir.filePath(QStringLiteral("timed.csv"));
    const Run run = finish(startCli(fakeArgs({"sawtoothCounter", "tickCount"}) << "--seconds"
                                                                               << "0.5"
                                                                               << "--out" << out,
                                    QStringLiteral("records_per_read=2")));
    QCOMPARE(run.exitCode, 0);
    for (const char *line :
         {"---------------JLINKARM_OpenEx---------------", "speed = 4000 kHz",
          "JLINK_HSS_Start OK.", "records: ", "irregular time steps: 0", "sawtoothCounter: min "})
        QVERIFY2(run.err.contains(QLatin1String(line)), qPrintable(run.err));

    const QByteArray text = fileBytes(out);
    QVERIFY(text.startsWith("sawtoothCounter|TYPE_UINT16,tickCount|TYPE_UINT32\r\n"));
    QVERIFY(!text.endsWith("\r\n"));
    CsvReader reader;
    QVERIFY(readCsv(text, reader));
    QCOMPARE(reader.skippedLines(), qint64(0));
    const qint64 rows = reader.store().recordCount();
    QVERIFY2(rows > 10, qPrintable(QString::number(rows)));
    QVERIFY(run.err.contains(QStringLiteral("records: %1\n").arg(rows)));
    // The stand-in's memory pattern at the demo's addresses, decimal (no --hex).
    const quint32 sawtooth = 0x210000d6, tick = 0x210000c8;
    for (qint64 k = 0; k < rows; k += 7) {
        QCOMPARE(reader.store().timestamp(k), quint32(k));
        QCOMPARE(sampleToDouble(reader.store().sample(0, k)), double(fakeValue(sawtooth, 2, k)));
        QCOMPARE(sampleToDouble(reader.store().sample(1, k)), double(fakeValue(tick, 4, k)));
    }
}

// A read that fails mid-capture ends it with its own exit code, and the rows read before it
// are in a complete file.
void TestCliCapture::readErrorKeepsSamples()
{
    const QString out = m_dir.filePath(QStringLiteral("broken.csv"));
    const Run run = finish(startCli(fakeArgs({"tickCount"}) << "--out" << out,
                                    QStringLiteral("read_error_after=300; read_error=-2")));
    QCOMPARE(run.exitCode, 9);
    QVERIFY2(run.err.contains("a probe read failed"), qPrintable(run.err));
    CsvReader reader;
    QVERIFY(readCsv(fileBytes(out), reader));
    QCOMPARE(reader.store().recordCount(), qint64(300));
    QCOMPARE(reader.store().timestamp(299), 299u);
}

// A capture without a time limit ends cleanly on SIGTERM: exit 0, a valid file, a summary.
void TestCliCapture::sigtermLeavesValidFile()
{
    const QString out = m_dir.filePath(QStringLiteral("interrupted.csv"));
    QProcess *process =
        startCli(fakeArgs({"tickCount"}) << "--out" << out, QStringLiteral("records_per_read=1"));
    QByteArray err;
    QElapsedTimer waited;
    waited.start();
    while (!err.contains("JLINK_HSS_Start OK.") && waited.elapsed() < 60000 &&
           process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(100);
        err += process->readAllStandardError();
    }
    QVERIFY2(err.contains("JLINK_HSS_Start OK."), err.constData());
    QTest::qWait(500);
    ::kill(pid_t(process->processId()), SIGTERM);
    Run run = finish(process);
    run.err.prepend(QString::fromUtf8(err));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("stopped by signal 15"), qPrintable(run.err));
    QVERIFY2(run.err.contains("records: "), qPrintable(run.err));
    CsvReader reader;
    QVERIFY(readCsv(fileBytes(out), reader));
    QVERIFY(reader.store().recordCount() > 0);
    QCOMPARE(reader.skippedLines(), qint64(0));
}

// Without --out the rows stream to standard output in the same format, hexadecimal on request.
void TestCliCapture::streamsToPipe()
{
    const Run run = finish(startCli(fakeArgs({"tickCount", "signedByte"}) << "--seconds"
                                                                          << "0.4"
                                                                          << "--hex",
                                    QStringLiteral("records_per_read=1")));
    QCOMPARE(run.exitCode, 0);
    QVERIFY(run.out.startsWith("tickCount|TYPE_UINT32,signedByte|TYPE_CHAR\r\n"));
    QVERIFY(!run.out.endsWith("\r\n"));
    const QList<QByteArray> lines = run.out.split('\n');
    QVERIFY(lines.size() > 3);
    QCOMPARE(lines.at(1),
             QByteArray("0,0x") + QByteArray::number(fakeValue(0x210000c8, 4, 0), 16).toUpper() +
                 "," + QByteArray::number(int(qint8(fakeValue(0x210001b0, 1, 0)))) + "\r");
    CsvReader reader;
    QVERIFY(readCsv(run.out, reader));
    QCOMPARE(reader.store().recordCount(), qint64(lines.size() - 1));
}

// The demo on the virtual target: about 2000 rows in 2 s, the firmware's tick counter
// advancing one per millisecond time stamp, and a file the window imports.
void TestCliCapture::virtualTarget()
{
    const QString out = m_dir.filePath(QStringLiteral("demo.csv"));
    QProcess *process = new QProcess;
    process->start(cli,
                   {"capture", demo, "--link", "qemu", "--device", "Cortex-M3", "--var",
                    "tickCount", "--var", "sawtoothCounter", "--var", "sineWave", "--seconds", "2",
                    "--out", out});
    const Run run = finish(process, 120000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    CsvReader reader;
    QVERIFY(readCsv(fileBytes(out), reader));
    QCOMPARE(reader.channels().size(), 3);
    QCOMPARE(reader.channels().at(0).expression, QStringLiteral("tickCount"));
    QCOMPARE(reader.channels().at(2).type, TYPE_FLOAT);
    const qint64 rows = reader.store().recordCount();
    QVERIFY2(rows > 1500 && rows < 2600, qPrintable(QString::number(rows)));
    // The firmware counts SysTick interrupts at 1 kHz: between two records the counter moves
    // as far as the time stamps do (give or take a tick of the emulator's scheduling).
    int regular = 0;
    for (qint64 k = 1; k < rows; ++k) {
        const double ticks = sampleToDouble(reader.store().sample(0, k)) -
            sampleToDouble(reader.store().sample(0, k - 1));
        const double ms = double(reader.store().timestamp(k) - reader.store().timestamp(k - 1));
        if (qAbs(ticks - ms) <= 1)
            ++regular;
        const double sine = sampleToDouble(reader.store().sample(2, k));
        QVERIFY2(sine >= -1.001 && sine <= 1.001, qPrintable(QString::number(sine)));
    }
    QVERIFY2(regular > rows * 9 / 10, qPrintable(QString::number(regular)));
}

QTEST_GUILESS_MAIN(TestCliCapture)
#include "tst_clicapture.moc"
