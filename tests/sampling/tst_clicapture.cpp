#include "display/csvreader.h"

#include <QBuffer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>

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

// Reads standard error of a running capture until it holds text (or the process ended).
bool waitForError(QProcess *process, QByteArray &err, const char *text, int timeoutMs = 60000)
{
    QElapsedTimer waited;
    waited.start();
    while (!err.contains(text) && waited.elapsed() < timeoutMs &&
           process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(100);
        err += process->readAllStandardError();
    }
    return err.contains(text);
}

// Text without a leading UTF-8 byte-order mark, if it has one.
QByteArray withoutBom(const QByteArray &text)
{
    return text.startsWith("\xEF\xBB\xBF") ? text.mid(3) : text;
}

// The file a failed capture names as holding its rows ("... are in PATH").
QString keptFile(const QString &err)
{
    const QString marker = QStringLiteral(" rows written so far are in ");
    const int at = err.indexOf(marker);
    return at < 0 ? QString() : err.mid(at + marker.size()).section(QLatin1Char('\n'), 0, 0);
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
    void expressionsCaptured();
    void workspaceStandsForOptions();
    void readErrorKeepsSamples();
    void sigtermLeavesValidFile();
    void streamsToPipe();
    void streamedRowsArriveWhileRunning();
    void debuggerDialogueOnlyWhenVerbose_data();
    void debuggerDialogueOnlyWhenVerbose();
    void unwritableOutputRefusedUpFront();
    void fullFileSystemKeepsRows();
    void failedStreamEndsCapture();
    void virtualTarget();
    void ctrlCStopsVirtualTargetCapture();
    void triggeredCapture_data();
    void triggeredCapture();
    void noTriggerExits11();
    void triggerExpressionResolvedWhole();
    void triggeredVirtualTarget();
    void memoryBudget_data();
    void memoryBudget();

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
    QTest::newRow("trigger without level")
        << QStringList(
               {"capture", demo, "--var", "x", "--trigger", "x", "--pre", "1", "--samples", "1"})
        << "--trigger needs --level";
    QTest::newRow("trigger without pre") << QStringList({"capture", demo, "--var", "x", "--trigger",
                                                         "x", "--level", "1", "--samples", "1"})
                                         << "--trigger needs --pre";
    QTest::newRow("trigger without samples")
        << QStringList(
               {"capture", demo, "--var", "x", "--trigger", "x", "--level", "1", "--pre", "1"})
        << "--trigger needs --samples";
    QTest::newRow("unknown edge") << QStringList({"capture", demo, "--var", "x", "--trigger", "x",
                                                  "--level", "1", "--pre", "1", "--samples", "1",
                                                  "--edge", "up"})
                                  << "--edge is rising, falling or both";
    QTest::newRow("negative hysteresis")
        << QStringList({"capture", demo, "--var", "x", "--trigger", "x", "--level", "1", "--pre",
                        "1", "--samples", "1", "--hysteresis", "-1"})
        << "--hysteresis needs a number >= 0";
    QTest::newRow("level without trigger")
        << QStringList({"capture", demo, "--var", "x", "--level", "1"}) << "need --trigger";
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
    QTest::newRow("through a pointer variable")
        << "(*taskListHead).next"
        << "(*taskListHead).next: its address depends on a value in target memory"
        << "";
    QTest::newRow("no address") << "1 + 2"
                                << "1 + 2: not a variable in memory"
                                << "";
    QTest::newRow("syntax") << "adcRaw[2"
                            << "the debugger cannot evaluate it"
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
        QCOMPARE(reader.store().timeUs(k), qint64(k) * 1000);
        QCOMPARE(sampleToDouble(reader.store().sample(0, k)), double(fakeValue(sawtooth, 2, k)));
        QCOMPARE(sampleToDouble(reader.store().sample(1, k)), double(fakeValue(tick, 4, k)));
    }
}

// --var takes expressions the tree has no row for: each becomes a column in the place it was
// given, sampled at the address the debugger gave; a 64-bit value is written exactly.
void TestCliCapture::expressionsCaptured()
{
    const QString out = m_dir.filePath(QStringLiteral("expressions.csv"));
    const Run run = finish(startCli(
        fakeArgs({"*(uint32_t *)0x21000200", "tickCount", "*(unsigned long long *)0x21000208"})
            << "--seconds"
            << "0.3"
            << "--out" << out,
        QStringLiteral("records_per_read=2")));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    const QByteArray text = fileBytes(out);
    QVERIFY2(text.startsWith("*(uint32_t *)0x21000200|TYPE_UINT32,tickCount|TYPE_UINT32,"
                             "*(unsigned long long *)0x21000208|TYPE_UINT64\r\n"),
             text.left(120).constData());
    CsvReader reader;
    QVERIFY(readCsv(text, reader));
    const qint64 rows = reader.store().recordCount();
    QVERIFY2(rows > 10, qPrintable(QString::number(rows)));
    for (qint64 k = 0; k < rows; k += 5) {
        QCOMPARE(sampleToDouble(reader.store().sample(0, k)), double(fakeValue(0x21000200, 4, k)));
        quint64 wide = 0;
        std::memcpy(&wide, reader.store().sample(2, k).value, 8);
        QCOMPARE(wide, fakeValue(0x21000208, 8, k));
    }
}

// A workspace saved by the window gives the symbol file, the ticked rows in order and the link
// settings; options given on the command line win over it.
void TestCliCapture::workspaceStandsForOptions()
{
    const QString workspace = m_dir.filePath(QStringLiteral("w.tlxw"));
    QFile file(workspace);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("{\"format\": \"tenlarix-workspace\", \"version\": 1,\n"
                              " \"symbolFile\": \"%1\",\n"
                              " \"watch\": [{\"expression\": \"*(uint32_t *)0x21000200\"},\n"
                              "   {\"expression\": \"sineWave\", \"checked\": false},\n"
                              "   {\"expression\": \"tickCount\", \"colour\": \"#102030\"}],\n"
                              " \"link\": {\"type\": \"jlink\", \"speed\": 3000}}\n")
                   .arg(demo)
                   .toUtf8());
    file.close();
    const QString out = m_dir.filePath(QStringLiteral("workspace.csv"));
    const QStringList common = {"--probe-library", fakeProbe, "--seconds", "0.3", "--out", out};
    Run run = finish(startCli(QStringList {"capture", "--workspace", workspace} + common,
                              QStringLiteral("records_per_read=2")));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("speed = 3000 kHz"), qPrintable(run.err));
    QVERIFY(
        fileBytes(out).startsWith("*(uint32_t *)0x21000200|TYPE_UINT32,tickCount|TYPE_UINT32\r\n"));

    run = finish(startCli(QStringList {"capture", demo, "--workspace", workspace, "--var",
                                       "sawtoothCounter", "--speed", "1234"} +
                              common,
                          QStringLiteral("records_per_read=2")));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("speed = 1234 kHz"), qPrintable(run.err));
    QVERIFY(fileBytes(out).startsWith("sawtoothCounter|TYPE_UINT16\r\n"));

    run = finish(startCli({"capture", "--workspace", m_dir.filePath("none.tlxw")}, QString()));
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("cannot read the workspace"), qPrintable(run.err));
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
    QCOMPARE(reader.store().timeUs(299), qint64(299000));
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

// Streamed rows reach the pipe while the capture runs, a few rows at a time: not in bursts of
// kilobytes that keep a slow capture's rows back for minutes.
void TestCliCapture::streamedRowsArriveWhileRunning()
{
    // About ten records a second: 16 KB of rows would take half an hour.
    QProcess *process =
        startCli(fakeArgs({"tickCount"}), QStringLiteral("records_per_read=1; read_delay_ms=100"));
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    while (out.count('\n') < 4 && waited.elapsed() < 60000 &&
           process->state() != QProcess::NotRunning) {
        process->waitForReadyRead(100);
        out += process->readAllStandardOutput();
    }
    const bool running = process->state() == QProcess::Running;
    ::kill(pid_t(process->processId()), SIGTERM);
    const Run run = finish(process);
    QVERIFY2(running, qPrintable(run.err));
    QVERIFY2(out.count('\n') >= 4, out.constData());
    QVERIFY(withoutBom(out).startsWith("tickCount|TYPE_UINT32\r\n0,"));
    QCOMPARE(run.exitCode, 0);
}

// The debugger's dialogue (thousands of lines) reaches standard error only with --verbose;
// the start sequence's lines always do.
void TestCliCapture::debuggerDialogueOnlyWhenVerbose_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::newRow("quiet") << false;
    QTest::newRow("verbose") << true;
}

void TestCliCapture::debuggerDialogueOnlyWhenVerbose()
{
    QFETCH(bool, verbose);
    QStringList args = fakeArgs({"tickCount"}) << "--seconds"
                                               << "0.2"
                                               << "--out" << m_dir.filePath("quiet.csv");
    if (verbose)
        args << "--verbose";
    const Run run = finish(startCli(args, QString()));
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("JLINK_HSS_Start OK."), qPrintable(run.err));
    QCOMPARE(run.err.contains("###SEND: "), verbose);
    QCOMPARE(run.err.contains("@@@RECV: "), verbose);
}

// An output that cannot be made is refused before the probe is opened; /proc passes a check of
// the folder's write permission.
void TestCliCapture::unwritableOutputRefusedUpFront()
{
    const Run run = finish(startCli(fakeArgs({"tickCount"}) << "--seconds"
                                                            << "0.2"
                                                            << "--out"
                                                            << "/proc/x.csv",
                                    QString()));
    QCOMPARE(run.exitCode, 10);
    QVERIFY2(run.err.contains("cannot write /proc/x.csv"), qPrintable(run.err));
    QVERIFY2(!run.err.contains("JLINKARM_OpenEx"), qPrintable(run.err));
}

// A file system that fills up during the capture ends it at once with exit 10; the rows
// written until then are kept in a file the message names (they were lost at the end before).
void TestCliCapture::fullFileSystemKeepsRows()
{
    QTemporaryDir mountPoint;
    QVERIFY(mountPoint.isValid());
    if (geteuid() != 0 ||
        ::mount("tenlarix-test", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0,
                "size=64k") != 0)
        QSKIP("mounting a small file system needs root");
    const auto unmount = qScopeGuard(
        [&] { ::umount2(QFile::encodeName(mountPoint.path()).constData(), MNT_DETACH); });
    const QString out = mountPoint.filePath(QStringLiteral("full.csv"));
    QElapsedTimer clock;
    clock.start();
    // About 10,000 rows a second: 64 KB are full after a second or so.
    const Run run = finish(startCli(fakeArgs({"tickCount"}) << "--seconds"
                                                            << "60"
                                                            << "--out" << out,
                                    QStringLiteral("records_per_read=10")),
                           120000);
    QCOMPARE(run.exitCode, 10);
    QVERIFY2(clock.elapsed() < 50000, "the capture ran on after the write failed");
    const QString kept = keptFile(run.err);
    QVERIFY2(!kept.isEmpty() && QFile::exists(kept), qPrintable(run.err));
    // The system's reason, not "Unknown error" (a partly written buffer hid it).
    QVERIFY2(run.err.contains("No space left on device"), qPrintable(run.err));
    QVERIFY(!QFile::exists(out));
    const QByteArray text = withoutBom(fileBytes(kept));
    QVERIFY(text.startsWith("tickCount|TYPE_UINT32\r\n0,"));
    // Whole rows up to the last line, which the full disk may have cut.
    const QList<QByteArray> lines = text.split('\n');
    QVERIFY2(lines.size() > 1000, qPrintable(QString::number(lines.size())));
    for (int k = 1; k < lines.size() - 1; ++k)
        QCOMPARE(lines.at(k).split(',').value(0).toLongLong(), qint64(k - 1));
}

// Standard output that fails (a full device) ends a capture without a time limit with exit 10.
void TestCliCapture::failedStreamEndsCapture()
{
    QProcess *process = new QProcess;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("FAKEPROBE_SCRIPT"), QStringLiteral("records_per_read=10"));
    process->setProcessEnvironment(env);
    process->setStandardOutputFile(QStringLiteral("/dev/full"));
    process->start(cli, fakeArgs({"tickCount"}));
    const Run run = finish(process);
    QCOMPARE(run.exitCode, 10);
    QVERIFY2(run.err.contains("cannot write standard output"), qPrintable(run.err));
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
        const double ms = double(reader.store().timeUs(k) - reader.store().timeUs(k - 1)) / 1000.0;
        if (qAbs(ticks - ms) <= 1)
            ++regular;
        const double sine = sampleToDouble(reader.store().sample(2, k));
        QVERIFY2(sine >= -1.001 && sine <= 1.001, qPrintable(QString::number(sine)));
    }
    QVERIFY2(regular > rows * 9 / 10, qPrintable(QString::number(regular)));
}

// Ctrl-C in a terminal signals the capture's whole process group. QEMU, in a group of its own,
// is not hit by it (it was, and the capture then ended with a read error in half the runs):
// the capture stops QEMU in order and exits 0 with a complete file.
void TestCliCapture::ctrlCStopsVirtualTargetCapture()
{
    const QString out = m_dir.filePath(QStringLiteral("interrupted-demo.csv"));
    QProcess *process = new QProcess;
    // setsid: the capture leads a process group of its own, as a shell's job does.
    process->start(QStringLiteral("setsid"),
                   {cli, "capture", demo, "--link", "qemu", "--device", "Cortex-M3", "--var",
                    "tickCount", "--out", out});
    QByteArray err;
    QVERIFY2(waitForError(process, err, "JLINK_HSS_Start OK."), err.constData());
    QTest::qWait(1000);
    QCOMPARE(::getpgid(pid_t(process->processId())), pid_t(process->processId()));
    ::kill(-pid_t(process->processId()), SIGINT);
    Run run = finish(process, 60000);
    run.err.prepend(QString::fromUtf8(err));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    QVERIFY2(run.err.contains("stopped by signal 2"), qPrintable(run.err));
    QVERIFY2(!run.err.contains("terminating on signal"), qPrintable(run.err));
    QVERIFY2(run.err.contains("closed, QEMU ended"), qPrintable(run.err));
    CsvReader reader;
    QVERIFY(readCsv(fileBytes(out), reader));
    QVERIFY(reader.store().recordCount() > 100);
}

// A triggered capture against the stand-in probe, whose signedByte counts up by one a record
// from -80 (0xB0), wrapping from 127 to -128: it rises through 0 at records 80, 336, ... and
// falls through 0 (to -128) at records 208, 464, ...; the time stamp of record k is k.
void TestCliCapture::triggeredCapture_data()
{
    QTest::addColumn<QStringList>("vars");
    QTest::addColumn<QStringList>("trigger");
    QTest::addColumn<int>("triggerRecord");
    QTest::addColumn<int>("pre");
    QTest::addColumn<int>("samples");
    QTest::newRow("rising") << QStringList({"signedByte"})
                            << QStringList({"--level", "0", "--edge", "rising", "--pre", "20",
                                            "--samples", "30"})
                            << 80 << 20 << 30;
    QTest::newRow("rising is the default edge")
        << QStringList({"signedByte"})
        << QStringList({"--level", "0", "--pre", "20", "--samples", "30"}) << 80 << 20 << 30;
    QTest::newRow("falling") << QStringList({"signedByte"})
                             << QStringList({"--level", "0", "--edge", "falling", "--pre", "5",
                                             "--samples", "3"})
                             << 208 << 5 << 3;
    QTest::newRow("both") << QStringList({"signedByte"})
                          << QStringList({"--level", "-10", "--edge", "both", "--pre", "0",
                                          "--samples", "1"})
                          << 70 << 0 << 1;
    // The rise at record 80 has only 80 records before it: the capture waits for the next one.
    QTest::newRow("pre longer than the wait")
        << QStringList({"signedByte"})
        << QStringList({"--level", "0", "--pre", "100", "--samples", "10"}) << 336 << 100 << 10;
    QTest::newRow("hysteresis") << QStringList({"signedByte"})
                                << QStringList({"--level", "100", "--hysteresis", "50", "--pre",
                                                "3", "--samples", "4"})
                                << 180 << 3 << 4;
    // The trigger's expression is sampled, and written last, when no --var names it.
    QTest::newRow("trigger not among the variables")
        << QStringList({"tickCount"})
        << QStringList({"--level", "0", "--pre", "20", "--samples", "30"}) << 80 << 20 << 30;
}

void TestCliCapture::triggeredCapture()
{
    QFETCH(QStringList, vars);
    QFETCH(QStringList, trigger);
    QFETCH(int, triggerRecord);
    QFETCH(int, pre);
    QFETCH(int, samples);
    const QString out = m_dir.filePath(QStringLiteral("triggered.csv"));
    const Run run = finish(startCli(fakeArgs(vars) << "--trigger"
                                                   << "signedByte" << trigger << "--seconds"
                                                   << "60"
                                                   << "--out" << out,
                                    QStringLiteral("records_per_read=7")));
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    CsvReader reader;
    QVERIFY(readCsv(fileBytes(out), reader));
    const int column = reader.channels().size() - 1;
    QCOMPARE(reader.channels().at(column).expression, QStringLiteral("signedByte"));
    QCOMPARE(reader.channels().size(), vars.contains("signedByte") ? vars.size() : vars.size() + 1);
    QCOMPARE(reader.store().recordCount(), qint64(pre + samples));
    for (int row = 0; row < pre + samples; ++row) {
        const qint64 k = triggerRecord - pre + row;
        QCOMPARE(reader.store().timeUs(row), qint64(k) * 1000);
        QCOMPARE(sampleToDouble(reader.store().sample(column, row)),
                 double(qint8(fakeValue(0x210001b0, 1, k))));
    }
    QVERIFY2(run.err.contains(QStringLiteral("records: %1\n").arg(pre + samples)),
             qPrintable(run.err));
}

// A level the signal never reaches: the capture runs its time, writes no row and exits 11.
void TestCliCapture::noTriggerExits11()
{
    const QString out = m_dir.filePath(QStringLiteral("untriggered.csv"));
    const Run run = finish(startCli(fakeArgs({"signedByte"}) << "--trigger"
                                                             << "signedByte"
                                                             << "--level"
                                                             << "200"
                                                             << "--pre"
                                                             << "10"
                                                             << "--samples"
                                                             << "10"
                                                             << "--seconds"
                                                             << "0.5"
                                                             << "--out" << out,
                                    QStringLiteral("records_per_read=7")));
    QCOMPARE(run.exitCode, 11);
    QVERIFY2(run.err.contains("no trigger on signedByte"), qPrintable(run.err));
    CsvReader reader;
    QVERIFY(readCsv(fileBytes(out), reader));
    QCOMPARE(reader.store().recordCount(), qint64(0));
}

// The trigger's expression goes to the variable lookup whole, "->" and all: it is refused
// there as behind a pointer, not cut at the ">".
void TestCliCapture::triggerExpressionResolvedWhole()
{
    const Run run = finish(startCli(fakeArgs({"tickCount"}) << "--trigger"
                                                            << "taskListHead->period"
                                                            << "--level"
                                                            << "1"
                                                            << "--pre"
                                                            << "1"
                                                            << "--samples"
                                                            << "1",
                                    QString()));
    QCOMPARE(run.exitCode, 6);
    QVERIFY2(run.err.contains("taskListHead->period"), qPrintable(run.err));
}

// The demo's squareWave steps from -1000 to 1000 every 500 ms: a rising trigger through 0
// writes 50 records of -1000 before the first 1000.
void TestCliCapture::triggeredVirtualTarget()
{
    const QString out = m_dir.filePath(QStringLiteral("triggered-demo.csv"));
    QProcess *process = new QProcess;
    process->start(cli, {"capture",   demo,        "--link",    "qemu",      "--device",
                         "Cortex-M3", "--var",     "tickCount", "--trigger", "squareWave",
                         "--level",   "0",         "--pre",     "50",        "--samples",
                         "100",       "--seconds", "10",        "--out",     out});
    const Run run = finish(process, 120000);
    QVERIFY2(run.exitCode == 0, qPrintable(run.err));
    CsvReader reader;
    QVERIFY(readCsv(fileBytes(out), reader));
    QCOMPARE(reader.store().recordCount(), qint64(150));
    QCOMPARE(sampleToDouble(reader.store().sample(1, 49)), -1000.0);
    QCOMPARE(sampleToDouble(reader.store().sample(1, 50)), 1000.0);
    QCOMPARE(sampleToDouble(reader.store().sample(1, 0)), -1000.0);
}

void TestCliCapture::memoryBudget_data()
{
    QTest::addColumn<bool>("rolling");
    QTest::newRow("stops") << false;
    QTest::newRow("rolls") << true;
}

// The probe delivers far faster than the rows are written, so unwritten records pile up in
// the store. With a budget of one and a half chunk sets (12-byte records) the capture stops
// at the record that would begin a second set: exit 13, a message, the rows until then
// kept. Rolling, it drops the oldest unwritten records instead, says so, and goes on.
void TestCliCapture::memoryBudget()
{
    QFETCH(bool, rolling);
    const QString out = m_dir.filePath(QStringLiteral("budget.csv"));
    const double megabytes = 1.5 * 65536.0 * 12.0 / (1024.0 * 1024.0);
    QStringList args = fakeArgs({"tickCount"}) << "--out" << out << "--seconds"
                                               << "2"
                                               << "--memory-budget" << QString::number(megabytes);
    if (rolling)
        args << "--rolling";
    const Run run = finish(startCli(args, QStringLiteral("records_per_read=2000")));
    CsvReader reader;
    QVERIFY(readCsv(fileBytes(out), reader));
    const qint64 rows = reader.store().recordCount();
    if (!rolling) {
        QCOMPARE(run.exitCode, 13);
        QVERIFY2(run.err.contains("reached its memory budget"), qPrintable(run.err));
        QCOMPARE(rows, qint64(65536));
        QCOMPARE(reader.store().timeUs(65535), qint64(65535) * 1000);
        return;
    }
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.contains("records were dropped at the memory budget"), qPrintable(run.err));
    // More than the budget holds went through, the dropped ones left out.
    QVERIFY2(rows > 65536, qPrintable(QString::number(rows)));
    QVERIFY(reader.store().timeUs(rows - 1) > qint64(rows - 1) * 1000);
}

QTEST_GUILESS_MAIN(TestCliCapture)
#include "tst_clicapture.moc"
