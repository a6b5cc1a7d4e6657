// The virtual-target probe library against the demo firmware running in QEMU: connection and
// board choice, high-speed sampling records, memory writes, run control, reset, that no QEMU
// process, memory file or socket outlives a close or a killed host, and how it stands stress:
// a stopped (frozen) QEMU, a reader that falls behind, memory given back after sampling.
//
// Timing figures are printed; only generous bounds are asserted, the machine may be loaded.

#include "sampling/probeapi.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString libraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
const QString firmwarePath = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
constexpr uint32_t magicValue = 0x54454E4Cu; // firmwareMagic of the demo

struct Record
{
    uint32_t timestamp; // milliseconds: the record's microsecond stamp / 1000
    uint32_t stampUs; // the stamp as the library delivers it (TLX_HSS_GetStampUnit: 1 us)
    QByteArray data;

    template<typename T> T at(int offset) const
    {
        T v;
        std::memcpy(&v, data.constData() + offset, sizeof v);
        return v;
    }
};

// Process ids of the qemu-system-arm processes whose parent is `parent`.
QList<qint64> qemuChildren(qint64 parent)
{
    QList<qint64> pids;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString &entry : entries) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        const QByteArray line = stat.readAll();
        const int open = line.indexOf('(');
        const int close = line.lastIndexOf(')');
        if (open < 0 || close < open) {
            continue;
        }
        const QByteArray comm = line.mid(open + 1, close - open - 1);
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (comm == "qemu-system-arm" && fields.size() > 1 && fields[1].toLongLong() == parent) {
            pids << pid;
        }
    }
    return pids;
}

// True while `pid` exists and is not a zombie.
bool processLives(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return false;
    }
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

// Names of the listening abstract unix sockets that contain `part`.
QStringList abstractSockets(const QString &part)
{
    QFile file(QStringLiteral("/proc/net/unix"));
    QStringList found;
    if (!file.open(QIODevice::ReadOnly)) {
        return found;
    }
    const QList<QByteArray> lines = file.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() >= 8 && fields.last().startsWith('@') &&
            fields.last().contains(part.toUtf8())) {
            found << QString::fromUtf8(fields.last());
        }
    }
    return found;
}

// Lines the library logged through the open call's callbacks.
QMutex logMutex;
QStringList logLines;

void captureLog(const char *text)
{
    QMutexLocker lock(&logMutex);
    logLines << QString::fromUtf8(text);
}

QStringList loggedLines(const QString &part)
{
    QMutexLocker lock(&logMutex);
    return logLines.filter(part);
}

void clearLog()
{
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

// The resident set size of this process in kB (VmRSS of /proc/self/status).
qint64 residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Seconds since an arbitrary start, for block times.
double nowSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The records of `count` bytes each in `bytes`.
std::vector<Record> splitRecords(const char *bytes, int count, uint32_t recordSize)
{
    std::vector<Record> records;
    for (int offset = 0; offset + int(recordSize) <= count; offset += int(recordSize)) {
        Record r;
        std::memcpy(&r.stampUs, bytes + offset, 4);
        r.timestamp = r.stampUs / 1000;
        r.data = QByteArray(bytes + offset + 4, int(recordSize) - 4);
        records.push_back(r);
    }
    return records;
}

// The figures of the library's "HSS stopped" line: the longest sampling interval in
// microseconds, periods skipped, records dropped; all -1 if there is no such line.
struct SamplerFigures
{
    double maxIntervalUs = -1;
    qint64 skipped = -1;
    qint64 dropped = -1;
};

SamplerFigures samplerFigures()
{
    SamplerFigures f;
    const QStringList lines = loggedLines(QStringLiteral("HSS stopped:"));
    if (lines.isEmpty()) {
        return f;
    }
    static const QRegularExpression pattern(
        QStringLiteral("max ([0-9.]+) us; ([0-9]+) periods skipped, ([0-9]+) records dropped"));
    const QRegularExpressionMatch m = pattern.match(lines.last());
    if (m.hasMatch()) {
        f.maxIntervalUs = m.captured(1).toDouble();
        f.skipped = m.captured(2).toLongLong();
        f.dropped = m.captured(3).toLongLong();
    }
    return f;
}

bool waitFor(const std::function<bool()> &condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMs) {
            return false;
        }
        QThread::msleep(10);
    }
    return true;
}

} // namespace

class TestVirtualTarget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void connectFailsForCoresItCannotRun_data();
    void connectFailsForCoresItCannotRun();
    void connectPicksBoardForCore_data();
    void connectPicksBoardForCore();
    void recordsCarryBlocksInListOrder();
    void samplesAt10kHzInMicroseconds();
    void readReturnsWholeRecordsOnly_data();
    void readReturnsWholeRecordsOnly();
    void hssStartRejectsBadBlocks_data();
    void hssStartRejectsBadBlocks();
    void writesChangeOnlyTheirBytes_data();
    void writesChangeOnlyTheirBytes();
    void writtenSetpointDrivesMotor();
    void writeRightAfterConnectIsKept();
    void firmwareWithoutMainRunsFirst();
    void haltStopsFirmwareAndGoResumes();
    void resetRestartsFirmware();
    void callsFromTwoThreadsAreSerialised();
    void lostQemuEndsSampling();
    void closeLeavesNothingBehind();
    void killedHostLeavesNothingBehind();
    void frozenQemuBlocksNobody();
    void closeEndsFrozenQemu();
    void slowReaderLossesAreCounted();
    void memoryIsGivenBack();
    void qemuMessagesGoToTheLog();
    void clockLagIsMeasured();

private:
    template<typename F> F resolve(const char *name)
    {
        auto f = reinterpret_cast<F>(library.resolve(name));
        if (!f) {
            QTest::qFail(name, __FILE__, __LINE__);
        }
        return f;
    }
    uint32_t address(const QString &expression) const { return addresses.value(expression); }
    bool connectTo(const QByteArray &core);
    // Waits until the firmware's start-up code has run (its tick counter moved), so that writes
    // are not overwritten by the initialisation of .data.
    bool waitForFirmwareStart();
    // Starts the host program on the demo firmware (sampling tickCount) and waits for its
    // "connected" line.
    bool startHost(QProcess &host) const;
    // Starts sampling `blocks` and collects records until their time stamps span spanMs.
    // With untilFirstNonZero, it stops at the first record whose first four bytes are not zero.
    std::vector<Record> sample(const std::vector<ProbeHssBlock> &blocks, uint32_t spanMs,
                               bool untilFirstNonZero = false, int periodUs = 1000);
    // Reads what is queued now (at least one record, waiting up to 5 s for it).
    std::vector<Record> readQueued(uint32_t recordSize);

    QLibrary library;
    QMap<QString, uint32_t> addresses;

    JLINKARM_OpenEx_Fn openEx = nullptr;
    JLINKARM_ExecCommand_Fn execCommand = nullptr;
    JLINKARM_Connect_Fn connect = nullptr;
    JLINKARM_GetHWStatus_Fn getHwStatus = nullptr;
    JLINKARM_GetId_Fn getId = nullptr;
    JLINKARM_IsHalted_Fn isHalted = nullptr;
    JLINK_Go_Fn go = nullptr;
    JLINK_HSS_GetCaps_Fn hssGetCaps = nullptr;
    JLINK_HSS_Start_Fn hssStart = nullptr;
    JLINK_HSS_Read_Fn hssRead = nullptr;
    JLINKARM_IsConnected_Fn isConnected = nullptr;
    JLINKARM_ResetNoHalt_Fn resetNoHalt = nullptr;
    JLINKARM_WriteU8_Fn writeU8 = nullptr;
    JLINKARM_WriteU16_Fn writeU16 = nullptr;
    JLINKARM_WriteU32_Fn writeU32 = nullptr;
    JLINKARM_WriteU64_Fn writeU64 = nullptr;
    JLINKARM_Close_Fn close = nullptr;
    TLX_GetClockLag_Fn clockLag = nullptr;
    TLX_HSS_GetStampUnit_Fn stampUnit = nullptr;
};

bool TestVirtualTarget::startHost(QProcess &host) const
{
    host.start(QStringLiteral(VTARGET_HOST_PATH),
               {libraryPath, firmwarePath, QString::number(address("tickCount"), 16)});
    if (!host.waitForStarted())
        return false;
    waitFor(
        [&] {
            host.waitForReadyRead(10);
            return host.canReadLine() || host.state() != QProcess::Running;
        },
        30000);
    return host.canReadLine() && host.readLine().trimmed() == QByteArray("connected");
}

void TestVirtualTarget::initTestCase()
{
    QVERIFY2(QFile::exists(firmwarePath), qPrintable(firmwarePath));
    library.setFileName(libraryPath);
    QVERIFY2(library.load(), qPrintable(library.errorString()));
    openEx = resolve<JLINKARM_OpenEx_Fn>("JLINKARM_OpenEx");
    execCommand = resolve<JLINKARM_ExecCommand_Fn>("JLINKARM_ExecCommand");
    connect = resolve<JLINKARM_Connect_Fn>("JLINKARM_Connect");
    getHwStatus = resolve<JLINKARM_GetHWStatus_Fn>("JLINKARM_GetHWStatus");
    getId = resolve<JLINKARM_GetId_Fn>("JLINKARM_GetId");
    isHalted = resolve<JLINKARM_IsHalted_Fn>("JLINKARM_IsHalted");
    go = resolve<JLINK_Go_Fn>("JLINK_Go");
    hssGetCaps = resolve<JLINK_HSS_GetCaps_Fn>("JLINK_HSS_GetCaps");
    hssStart = resolve<JLINK_HSS_Start_Fn>("JLINK_HSS_Start");
    hssRead = resolve<JLINK_HSS_Read_Fn>("JLINK_HSS_Read");
    isConnected = resolve<JLINKARM_IsConnected_Fn>("JLINKARM_IsConnected");
    resetNoHalt = resolve<JLINKARM_ResetNoHalt_Fn>("JLINKARM_ResetNoHalt");
    writeU8 = resolve<JLINKARM_WriteU8_Fn>("JLINKARM_WriteU8");
    writeU16 = resolve<JLINKARM_WriteU16_Fn>("JLINKARM_WriteU16");
    writeU32 = resolve<JLINKARM_WriteU32_Fn>("JLINKARM_WriteU32");
    writeU64 = resolve<JLINKARM_WriteU64_Fn>("JLINKARM_WriteU64");
    close = resolve<JLINKARM_Close_Fn>("JLINKARM_Close");
    clockLag = resolve<TLX_GetClockLag_Fn>("TLX_GetClockLag");
    stampUnit = resolve<TLX_HSS_GetStampUnit_Fn>("TLX_HSS_GetStampUnit");
    // The other functions of the interface must be there too.
    for (const char *name : {"JLINKARM_TIF_Select", "JLINKARM_SetSpeed", "JLINKARM_GetSpeed",
                             "JLINKARM_GetHardwareVersion"}) {
        QVERIFY2(library.resolve(name), name);
    }

    // Addresses of the demo's variables, as the debugger reads them from the symbol file.
    const QStringList expressions = {"tickCount",
                                     "firmwareMagic",
                                     "heartbeatLed",
                                     "sawtoothCounter",
                                     "firmwareName",
                                     "speedPid.setpoint",
                                     "motor.mechanical.speedRpm",
                                     "energyJoules"};
    QStringList args = {"-batch", "-nx"};
    for (const QString &e : expressions) {
        args << "-ex" << QStringLiteral("print/x (unsigned int)&(%1)").arg(e);
    }
    args << firmwarePath;
    QProcess gdb;
    gdb.start(QStringLiteral("gdb-multiarch"), args);
    QVERIFY2(gdb.waitForFinished(30000), "gdb-multiarch did not finish");
    const QStringList lines =
        QString::fromUtf8(gdb.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), expressions.size());
    for (int i = 0; i < lines.size(); ++i) {
        bool ok = false;
        const uint32_t a = lines[i].section('=', 1).trimmed().toUInt(&ok, 16);
        QVERIFY2(ok && a >= 0x21000000u, qPrintable(lines[i]));
        addresses.insert(expressions[i], a);
    }
}

void TestVirtualTarget::init()
{
    clearLog();
}

void TestVirtualTarget::cleanup()
{
    close();
    QVERIFY(qemuChildren(QCoreApplication::applicationPid()).isEmpty());
}

bool TestVirtualTarget::connectTo(const QByteArray &core)
{
    if (openEx(captureLog, captureLog) != nullptr) {
        return false;
    }
    execCommand(("device = " + core).constData(), nullptr, 0);
    execCommand(("Firmware = " + firmwarePath.toUtf8()).constData(), nullptr, 0);
    execCommand("HideDeviceSelection = 1", nullptr, 0);
    return connect() >= 0;
}

bool TestVirtualTarget::waitForFirmwareStart()
{
    const std::vector<Record> records = sample({{address("tickCount"), 4, 0, 0}}, 5000, true);
    return !records.empty() && records.back().at<uint32_t>(0) > 0;
}

std::vector<Record> TestVirtualTarget::readQueued(uint32_t recordSize)
{
    std::vector<Record> records;
    std::vector<char> buffer(16384);
    const uint32_t request = uint32_t(buffer.size() - buffer.size() % recordSize);
    waitFor(
        [&] {
            const int n = hssRead(buffer.data(), request);
            if (n < 0) {
                return true;
            }
            for (int offset = 0; offset + int(recordSize) <= n; offset += int(recordSize)) {
                Record r;
                std::memcpy(&r.stampUs, buffer.data() + offset, 4);
                r.timestamp = r.stampUs / 1000;
                r.data = QByteArray(buffer.data() + offset + 4, int(recordSize) - 4);
                records.push_back(r);
            }
            return !records.empty();
        },
        5000);
    return records;
}

std::vector<Record> TestVirtualTarget::sample(const std::vector<ProbeHssBlock> &blocks,
                                              uint32_t spanMs, bool untilFirstNonZero, int periodUs)
{
    std::vector<ProbeHssBlock> list = blocks;
    uint32_t recordSize = 4;
    for (const ProbeHssBlock &b : blocks) {
        recordSize += b.byteCount;
    }
    std::vector<Record> records;
    if (hssStart(list.data(), int(list.size()), periodUs, 0) < 0) {
        return records;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 &&
           (records.empty() || records.back().timestamp - records.front().timestamp < spanMs)) {
        const std::vector<Record> more = readQueued(recordSize);
        if (more.empty()) {
            break;
        }
        records.insert(records.end(), more.begin(), more.end());
        if (untilFirstNonZero && records.back().at<uint32_t>(0) != 0) {
            break;
        }
        QThread::msleep(5);
    }
    return records;
}

void TestVirtualTarget::connectFailsForCoresItCannotRun_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QString>("firmware");
    QTest::newRow("no device") << QByteArray() << firmwarePath;
    QTest::newRow("Cortex-M7") << QByteArray("Cortex-M7") << firmwarePath;
    QTest::newRow("Cortex-M33") << QByteArray("Cortex-M33") << firmwarePath;
    QTest::newRow("Cortex-M23") << QByteArray("Cortex-M23") << firmwarePath;
    QTest::newRow("missing firmware")
        << QByteArray("Cortex-M3") << QStringLiteral("/nonexistent/demo.elf");
    // QEMU would run any other file as a raw image.
    QTest::newRow("host ELF as firmware") << QByteArray("Cortex-M3") << libraryPath;
    QTest::newRow("text as firmware")
        << QByteArray("Cortex-M3") << QStringLiteral(TENLARIX_SOURCE_DIR "/CMakeLists.txt");
}

void TestVirtualTarget::connectFailsForCoresItCannotRun()
{
    QFETCH(QByteArray, device);
    QFETCH(QString, firmware);
    QCOMPARE(openEx(nullptr, nullptr), nullptr);
    execCommand(("device = " + device).constData(), nullptr, 0);
    execCommand(("Firmware = " + firmware.toUtf8()).constData(), nullptr, 0);
    QVERIFY(connect() < 0);
    QCOMPARE(isConnected(), int8_t(0));
    const int8_t halted = isHalted();
    QVERIFY(halted != 0 && halted != 1);
    QVERIFY(qemuChildren(QCoreApplication::applicationPid()).isEmpty());
}

void TestVirtualTarget::connectPicksBoardForCore_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QByteArray>("board");
    QTest::newRow("Cortex-M0") << QByteArray("Cortex-M0") << QByteArray("mps2-an385");
    QTest::newRow("Cortex-M0+") << QByteArray("Cortex-M0+") << QByteArray("mps2-an385");
    QTest::newRow("Cortex-M3") << QByteArray("Cortex-M3") << QByteArray("mps2-an385");
    QTest::newRow("Cortex-M4") << QByteArray("Cortex-M4") << QByteArray("mps2-an386");
}

void TestVirtualTarget::connectPicksBoardForCore()
{
    QFETCH(QByteArray, device);
    QFETCH(QByteArray, board);
    QVERIFY(connectTo(device));
    QCOMPARE(isConnected(), int8_t(1));
    QCOMPARE(isHalted(), int8_t(0));
    QVERIFY(getId() != 0);
    ProbeHwStatus status {};
    QCOMPARE(getHwStatus(&status), 0);
    QVERIFY(status.targetVoltage > 0);

    const QList<qint64> children = qemuChildren(QCoreApplication::applicationPid());
    QCOMPARE(children.size(), 1);
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(children.first()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QList<QByteArray> args = cmdline.readAll().split('\0');
    const int m = args.indexOf("-M");
    QVERIFY(m >= 0 && m + 1 < args.size());
    QCOMPARE(args[m + 1], board);

    // The firmware runs on the board: its tick counter advances.
    const std::vector<Record> records = sample({{address("tickCount"), 4, 0, 0}}, 100);
    QVERIFY(records.size() >= 2);
    QVERIFY(records.back().at<uint32_t>(0) > records.front().at<uint32_t>(0));
}

void TestVirtualTarget::recordsCarryBlocksInListOrder()
{
    QVERIFY(connectTo("Cortex-M3"));
    QVERIFY(waitForFirmwareStart());
    ProbeHssCaps caps {};
    QCOMPARE(hssGetCaps(&caps), 0);
    QVERIFY(caps.maxBlocks >= 5);
    QVERIFY(caps.maxFrequency >= 1000);

    // Odd sizes, so that later blocks sit unaligned in the record:
    // tick(4) magic(4) heartbeat(1) sawtooth(2) tick(4).
    const std::vector<Record> records = sample({{address("tickCount"), 4, 0, 0},
                                                {address("firmwareMagic"), 4, 0, 0},
                                                {address("heartbeatLed"), 1, 0, 0},
                                                {address("sawtoothCounter"), 2, 0, 0},
                                                {address("tickCount"), 4, 0, 0}},
                                               1000);
    QVERIFY(!records.empty());
    const uint32_t spanMs = records.back().timestamp - records.front().timestamp;
    QVERIFY2(spanMs >= 1000, qPrintable(QString::number(spanMs)));
    // About one record per period; a sampler that skipped most periods would fail this.
    QVERIFY2(records.size() >= spanMs / 2, qPrintable(QString::number(records.size())));

    for (size_t i = 0; i < records.size(); ++i) {
        const Record &r = records[i];
        QCOMPARE(r.data.size(), 15);
        const uint32_t tick = r.at<uint32_t>(0);
        QCOMPARE(r.at<uint32_t>(4), magicValue);
        QVERIFY(r.at<uint8_t>(8) <= 1);
        // The SysTick handler sets the sawtooth before the counter; a tick may fall between the
        // two reads, never more.
        const uint16_t saw = r.at<uint16_t>(9);
        QVERIFY2(saw == tick % 1000 || saw == (tick + 1) % 1000,
                 qPrintable(QStringLiteral("tick %1 sawtooth %2").arg(tick).arg(saw)));
        const uint32_t tickAgain = r.at<uint32_t>(11);
        QVERIFY(tickAgain == tick || tickAgain == tick + 1);
        if (i > 0) {
            // Stamped with the scheduled time: one period apart, never repeated.
            QVERIFY(r.timestamp > records[i - 1].timestamp);
            QVERIFY(tick >= records[i - 1].at<uint32_t>(0));
        }
    }
    // The SysTick runs at 1 kHz: over the span the counter advances by about as many ticks as
    // milliseconds passed (wide bounds; a wrong reload value is off by a factor of 25).
    const uint32_t ticks = records.back().at<uint32_t>(0) - records.front().at<uint32_t>(0);
    QVERIFY2(ticks > spanMs / 4 && ticks < spanMs * 4,
             qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(spanMs)));
}

// 10 kHz records were stamped in milliseconds, ten to a stamp: the stamps now count
// microseconds, and the sampler keeps the 100 us period.
void TestVirtualTarget::samplesAt10kHzInMicroseconds()
{
    QVERIFY(connectTo("Cortex-M3"));
    QVERIFY(waitForFirmwareStart());
    ProbeHssCaps caps {};
    QCOMPARE(hssGetCaps(&caps), 0);
    QCOMPARE(caps.maxFrequency, 10000u);
    QCOMPARE(stampUnit(), 1u);

    const std::vector<Record> records = sample({{address("tickCount"), 4, 0, 0}}, 1000, false, 100);
    QVERIFY(records.size() > 1);
    const uint32_t spanUs = records.back().stampUs - records.front().stampUs;
    QVERIFY2(spanUs >= 1000000, qPrintable(QString::number(spanUs)));
    for (size_t i = 1; i < records.size(); ++i) {
        // Scheduled stamps: whole periods apart (more than one only where periods were skipped).
        const uint32_t step = records[i].stampUs - records[i - 1].stampUs;
        QVERIFY2(step >= 100 && step % 100 == 0,
                 qPrintable(QStringLiteral("step %1 us after record %2").arg(step).arg(i)));
    }
    // About one record per period over the span; the benchmark measures the rate exactly.
    const size_t periods = spanUs / 100 + 1;
    QVERIFY2(
        records.size() >= periods * 9 / 10,
        qPrintable(QStringLiteral("%1 records for %2 periods").arg(records.size()).arg(periods)));
}

void TestVirtualTarget::readReturnsWholeRecordsOnly_data()
{
    QTest::addColumn<uint32_t>("bufferSize");
    QTest::addColumn<int>("expected");
    // Records of 4 + 4 + 2 = 10 bytes. A buffer that cannot take one record is an error: it
    // used to read 0 bytes, which a caller takes for "nothing yet" and asks again for ever.
    QTest::newRow("0") << 0u << -1;
    QTest::newRow("below one record") << 9u << -1;
    QTest::newRow("one record") << 10u << 10;
    QTest::newRow("one and a half") << 15u << 10;
    QTest::newRow("three minus one byte") << 29u << 20;
}

void TestVirtualTarget::readReturnsWholeRecordsOnly()
{
    QFETCH(uint32_t, bufferSize);
    QFETCH(int, expected);
    QVERIFY(connectTo("Cortex-M3"));
    ProbeHssBlock blocks[] = {{address("tickCount"), 4, 0, 0},
                              {address("sawtoothCounter"), 2, 0, 0}};
    QCOMPARE(hssStart(blocks, 2, 1000, 0), 0);
    // Let a few records queue up (at 1 kHz, 100 ms bring about a hundred).
    QThread::msleep(100);
    std::vector<char> buffer(bufferSize + 16, char(0x5A));
    const int n = hssRead(buffer.data(), bufferSize);
    QCOMPARE(n, expected);
    // Nothing is written past the bytes delivered.
    for (size_t i = size_t(std::max(n, 0)); i < buffer.size(); ++i) {
        QCOMPARE(buffer[i], char(0x5A));
    }
    // The next read continues with the following record: time stamps do not go back.
    if (n > 0) {
        uint32_t last;
        std::memcpy(&last, buffer.data() + n - 10, 4);
        const std::vector<Record> next = readQueued(10);
        QVERIFY(!next.empty());
        QVERIFY(next.front().stampUs >= last);
    } else {
        // The error is logged once, and sampling goes on for a buffer of the right size.
        QCOMPARE(hssRead(buffer.data(), bufferSize), -1);
        QCOMPARE(loggedLines(QStringLiteral("cannot take one record")).size(), 1);
        QVERIFY(!readQueued(10).empty());
    }
}

void TestVirtualTarget::hssStartRejectsBadBlocks_data()
{
    QTest::addColumn<uint32_t>("blockAddress");
    QTest::addColumn<uint32_t>("byteCount");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("code region") << 0x00000100u << 4u << false;
    QTest::newRow("below the RAM") << 0x20FFFFFCu << 4u << false;
    QTest::newRow("straddles the RAM end") << 0x21FFFFFEu << 4u << false;
    QTest::newRow("above the RAM") << 0x22000000u << 4u << false;
    QTest::newRow("wraps around") << 0xFFFFFFFEu << 4u << false;
    QTest::newRow("zero bytes") << 0x21000000u << 0u << false;
    QTest::newRow("last word of the RAM") << 0x21FFFFFCu << 4u << true;
    QTest::newRow("first byte of the RAM") << 0x21000000u << 1u << true;
}

void TestVirtualTarget::hssStartRejectsBadBlocks()
{
    QFETCH(uint32_t, blockAddress);
    QFETCH(uint32_t, byteCount);
    QFETCH(bool, accepted);
    QVERIFY(connectTo("Cortex-M3"));
    // The bad block is second, after a good one.
    ProbeHssBlock blocks[] = {{address("tickCount"), 4, 0, 0}, {blockAddress, byteCount, 0, 0}};
    const int result = hssStart(blocks, 2, 1000, 0);
    QCOMPARE(result >= 0, accepted);
    char buffer[64];
    if (accepted) {
        QVERIFY(waitFor([&] { return hssRead(buffer, sizeof buffer) > 0; }, 5000));
    } else {
        QVERIFY(hssRead(buffer, sizeof buffer) < 0); // nothing is being sampled
    }
}

void TestVirtualTarget::writesChangeOnlyTheirBytes_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("offset");
    QTest::addColumn<quint64>("value");
    QTest::addColumn<QByteArray>("expected"); // the 16 bytes of firmwareName afterwards
    const QByteArray name("Tenlarix demo\0\0\0", 16);
    QTest::newRow("u8") << 1 << 3 << quint64(0x4C) << QByteArray(name).replace(3, 1, "L");
    QTest::newRow("u16") << 2 << 4 << quint64(0x4241) << QByteArray(name).replace(4, 2, "AB");
    QTest::newRow("u32") << 4 << 8 << quint64(0x34333231) << QByteArray(name).replace(8, 4, "1234");
    QTest::newRow("u64") << 8 << 8 << quint64(0x6867666564636261)
                         << QByteArray(name).replace(8, 8, "abcdefgh");
    QTest::newRow("u16 unaligned")
        << 2 << 1 << quint64(0x5958) << QByteArray(name).replace(1, 2, "XY");
}

void TestVirtualTarget::writesChangeOnlyTheirBytes()
{
    QFETCH(int, width);
    QFETCH(int, offset);
    QFETCH(quint64, value);
    QFETCH(QByteArray, expected);
    QVERIFY(connectTo("Cortex-M3"));
    QVERIFY(waitForFirmwareStart());
    const uint32_t target = address("firmwareName") + uint32_t(offset);
    int result = -1;
    switch (width) {
    case 1:
        result = writeU8(target, uint8_t(value));
        break;
    case 2:
        result = writeU16(target, uint16_t(value));
        break;
    case 4:
        result = writeU32(target, uint32_t(value));
        break;
    case 8:
        result = writeU64(target, value);
        break;
    }
    QCOMPARE(result, 0);
    ProbeHssBlock block {address("firmwareName"), 16, 0, 0};
    QCOMPARE(hssStart(&block, 1, 1000, 0), 0);
    const std::vector<Record> records = readQueued(20);
    QVERIFY(!records.empty());
    QCOMPARE(records.front().data, expected);
    // Outside the RAM window nothing is written.
    QVERIFY(writeU32(0x00000000u, 0) < 0);
    QVERIFY(writeU64(0x21FFFFFCu, 0) < 0);
}

// The connect returns once the firmware has reached main, so that its start-up code, which
// copies the initial values into RAM, cannot overwrite a value written at once (it did in about
// one run in four on a busy machine). Several rounds, as the fault was a race.
void TestVirtualTarget::writeRightAfterConnectIsKept()
{
    for (uint32_t round = 0; round < 8; ++round) {
        QVERIFY(connectTo("Cortex-M3"));
        const uint32_t written = 0x12345600u + round;
        QCOMPARE(writeU32(address("firmwareMagic"), written), 0);
        QCOMPARE(loggedLines(QStringLiteral("has not reached main")), QStringList());
        QVERIFY(!loggedLines(QStringLiteral("the firmware reached main after")).isEmpty());
        const std::vector<Record> records = sample({{address("firmwareMagic"), 4, 0, 0}}, 100);
        QVERIFY(!records.empty());
        for (const Record &r : records)
            QCOMPARE(r.at<uint32_t>(0), written);
        close();
        clearLog();
    }
}

// A firmware without a main function runs 100 ms of emulated time before the connect returns:
// the demo with its symbol "main" removed has counted about 100 SysTicks by then (it had
// counted none when the connect returned at QEMU's first answer).
void TestVirtualTarget::firmwareWithoutMainRunsFirst()
{
    QTemporaryDir dir;
    const QString stripped = dir.filePath(QStringLiteral("nomain.elf"));
    QProcess objcopy;
    objcopy.start(QStringLiteral("arm-none-eabi-objcopy"),
                  {QStringLiteral("--strip-symbol=main"), firmwarePath, stripped});
    QVERIFY(objcopy.waitForFinished(30000) && objcopy.exitCode() == 0);
    QCOMPARE(openEx(captureLog, captureLog), nullptr);
    execCommand("device = Cortex-M3", nullptr, 0);
    execCommand(("Firmware = " + stripped.toUtf8()).constData(), nullptr, 0);
    QVERIFY(connect() >= 0);
    ProbeHssBlock block {address("tickCount"), 4, 0, 0};
    QCOMPARE(hssStart(&block, 1, 1000, 0), 0);
    const std::vector<Record> records = readQueued(8);
    QVERIFY(!records.empty());
    // SysTick starts a few instructions into main; a busy host merges many ticks (35 of 100
    // counted on a loaded machine), but without the wait fewer than 10 had been counted.
    QVERIFY2(records.front().at<uint32_t>(0) >= 20,
             qPrintable(QString::number(records.front().at<uint32_t>(0))));
    QVERIFY(!loggedLines(QStringLiteral("no main function in the firmware")).isEmpty());
}

void TestVirtualTarget::writtenSetpointDrivesMotor()
{
    QVERIFY(connectTo("Cortex-M3"));
    const std::vector<ProbeHssBlock> blocks = {{address("speedPid.setpoint"), 4, 0, 0},
                                               {address("motor.mechanical.speedRpm"), 4, 0, 0}};
    // The controller settles at its initial set-point first.
    std::vector<Record> records = sample(blocks, 1500);
    QVERIFY(!records.empty());
    QCOMPARE(records.back().at<float>(0), 1500.0f);
    QVERIFY2(qAbs(records.back().at<float>(4) - 1500.0f) < 100.0f,
             qPrintable(QString::number(records.back().at<float>(4))));

    const float setpoint = 3000.0f;
    uint32_t bits;
    std::memcpy(&bits, &setpoint, 4);
    QCOMPARE(writeU32(address("speedPid.setpoint"), bits), 0);
    records = sample(blocks, 1500);
    QVERIFY(!records.empty());
    for (const Record &r : records) {
        QCOMPARE(r.at<float>(0), setpoint);
    }
    // The speed rises towards the new set-point and ends near it.
    QVERIFY(records.back().at<float>(4) > records.front().at<float>(4));
    QVERIFY2(qAbs(records.back().at<float>(4) - setpoint) < 150.0f,
             qPrintable(QString::number(records.back().at<float>(4))));

    // A double written with the 64-bit write: the firmware adds to the energy from there on.
    const double energy = 1.0e6;
    quint64 energyBits;
    std::memcpy(&energyBits, &energy, 8);
    QCOMPARE(writeU64(address("energyJoules"), energyBits), 0);
    records = sample({{address("energyJoules"), 8, 0, 0}}, 50);
    QVERIFY(!records.empty());
    QVERIFY(records.back().at<double>(0) >= energy);
    QVERIFY(records.back().at<double>(0) < energy + 1000.0);
}

void TestVirtualTarget::haltStopsFirmwareAndGoResumes()
{
    QVERIFY(connectTo("Cortex-M3"));
    QCOMPARE(isHalted(), int8_t(0));
    QCOMPARE(execCommand("halt", nullptr, 0), 0);
    QCOMPARE(isHalted(), int8_t(1));
    // Sampling goes on while the core is halted, and the counter stands still.
    std::vector<Record> records = sample({{address("tickCount"), 4, 0, 0}}, 200);
    QVERIFY(records.size() >= 2);
    QCOMPARE(records.back().at<uint32_t>(0), records.front().at<uint32_t>(0));

    go();
    QCOMPARE(isHalted(), int8_t(0));
    records = sample({{address("tickCount"), 4, 0, 0}}, 200);
    QVERIFY(records.size() >= 2);
    QVERIFY(records.back().at<uint32_t>(0) > records.front().at<uint32_t>(0));
}

void TestVirtualTarget::resetRestartsFirmware()
{
    QVERIFY(connectTo("Cortex-M3"));
    const std::vector<ProbeHssBlock> blocks = {{address("tickCount"), 4, 0, 0},
                                               {address("firmwareMagic"), 4, 0, 0}};
    std::vector<Record> records = sample(blocks, 600);
    QVERIFY(!records.empty());
    const uint32_t before = records.back().at<uint32_t>(0);
    QVERIFY(before > 300);
    // Spoil an initialised variable: the start-up code restores it after the reset.
    QCOMPARE(writeU32(address("firmwareMagic"), 0), 0);

    // Reset while halted: the core runs afterwards.
    QCOMPARE(execCommand("halt", nullptr, 0), 0);
    resetNoHalt();
    QCOMPARE(isHalted(), int8_t(0));
    QCOMPARE(isConnected(), int8_t(1));
    // RAM keeps its old contents until the start-up code runs, so the first records may still
    // show the counter from before; from the first restarted value on it counts up afresh.
    records = sample(blocks, 300);
    const auto restart = std::find_if(records.begin(), records.end(),
                                      [&](const Record &r) { return r.at<uint32_t>(0) < before; });
    QVERIFY2(restart != records.end(), "the tick counter did not restart");
    for (auto r = restart + 1; r != records.end(); ++r) {
        QVERIFY(r->at<uint32_t>(0) >= (r - 1)->at<uint32_t>(0));
    }
    QVERIFY(records.back().at<uint32_t>(0) > restart->at<uint32_t>(0));
    QCOMPARE(records.back().at<uint32_t>(4), magicValue);
}

void TestVirtualTarget::callsFromTwoThreadsAreSerialised()
{
    QVERIFY(connectTo("Cortex-M3"));
    QVERIFY(waitForFirmwareStart());
    // While this thread reads records and resumes the core, a second one queries the run state
    // and writes, as the window's thread does during sampling. Unserialised, the QMP replies of
    // the two threads would cross.
    std::atomic<bool> stop {false};
    std::atomic<int> queries {0};
    std::atomic<int> wrongStates {0};
    std::atomic<int> failedWrites {0};
    const uint32_t nameAddress = address("firmwareName");
    std::thread gui([&] {
        uint8_t value = 0;
        while (!stop) {
            if (isHalted() != 0) {
                ++wrongStates;
            }
            if (writeU8(nameAddress, value++) != 0) {
                ++failedWrites;
            }
            ++queries;
        }
    });
    ProbeHssBlock blocks[] = {{address("tickCount"), 4, 0, 0}, {address("firmwareMagic"), 4, 0, 0}};
    QCOMPARE(hssStart(blocks, 2, 1000, 0), 0);
    std::vector<Record> records;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300) {
        // A command whose reply differs from the other thread's query.
        go();
        const std::vector<Record> more = readQueued(12);
        records.insert(records.end(), more.begin(), more.end());
    }
    stop = true;
    gui.join();
    QVERIFY(queries > 10);
    QCOMPARE(wrongStates.load(), 0);
    QCOMPARE(failedWrites.load(), 0);
    QVERIFY(records.size() >= 2);
    for (const Record &r : records) {
        QCOMPARE(r.at<uint32_t>(4), magicValue);
    }
}

void TestVirtualTarget::lostQemuEndsSampling()
{
    QVERIFY(connectTo("Cortex-M3"));
    const QList<qint64> children = qemuChildren(QCoreApplication::applicationPid());
    QCOMPARE(children.size(), 1);
    ProbeHssBlock block {address("tickCount"), 4, 0, 0};
    QCOMPARE(hssStart(&block, 1, 1000, 0), 0);
    char buffer[64];
    QVERIFY(hssRead(buffer, sizeof buffer) >= 0);

    // QEMU ends on its own (crash, killed by the user): the link is gone and the reader sees an
    // error, which is what ends the host's sampling.
    ::kill(pid_t(children.first()), SIGKILL);
    QVERIFY(waitFor([&] { return isConnected() == 0; }, 5000));
    QVERIFY(hssRead(buffer, sizeof buffer) < 0);
    QVERIFY(isHalted() != 0 && isHalted() != 1);
    QVERIFY(writeU32(address("tickCount"), 0) < 0);
}

void TestVirtualTarget::closeLeavesNothingBehind()
{
    QVERIFY(connectTo("Cortex-M3"));
    const qint64 self = QCoreApplication::applicationPid();
    const QList<qint64> children = qemuChildren(self);
    QCOMPARE(children.size(), 1);
    ProbeHssBlock block {address("tickCount"), 4, 0, 0};
    QCOMPARE(hssStart(&block, 1, 1000, 0), 0);

    close();
    QCOMPARE(isConnected(), int8_t(0));
    char buffer[64];
    QVERIFY(hssRead(buffer, sizeof buffer) < 0);
    // QEMU has ended and been reaped (no zombie child).
    QVERIFY(!QFile::exists(QStringLiteral("/proc/%1").arg(children.first())));
    QVERIFY(qemuChildren(self).isEmpty());
    QVERIFY(abstractSockets(QStringLiteral("tenlarix-vtarget-%1-").arg(self)).isEmpty());
    // The RAM file is neither mapped nor open any more.
    QFile maps(QStringLiteral("/proc/self/maps"));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    QVERIFY(!maps.readAll().contains("tenlarix-vtarget"));
    const QFileInfoList fds = QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System);
    for (const QFileInfo &fd : fds) {
        QVERIFY2(!fd.symLinkTarget().contains(QLatin1String("tenlarix-vtarget")),
                 qPrintable(fd.symLinkTarget()));
    }
}

void TestVirtualTarget::killedHostLeavesNothingBehind()
{
    QTemporaryDir tempDir;
    QVERIFY(tempDir.isValid());

    QProcess host;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), tempDir.path());
    host.setProcessEnvironment(env);
    host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QVERIFY2(startHost(host), "host did not connect");

    const qint64 hostPid = host.processId();
    const QList<qint64> qemu = qemuChildren(hostPid);
    QCOMPARE(qemu.size(), 1);
    // Should the check fail, the QEMU it found must not run on after the test.
    const auto reapStray = qScopeGuard([&] {
        if (processLives(qemu.first())) {
            ::kill(pid_t(qemu.first()), SIGKILL);
        }
    });
    QVERIFY(!abstractSockets(QStringLiteral("tenlarix-vtarget-%1-").arg(hostPid)).isEmpty());

    ::kill(pid_t(hostPid), SIGKILL);
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitStatus(), QProcess::CrashExit);

    QVERIFY2(waitFor([&] { return !processLives(qemu.first()); }, 10000), "QEMU still runs");
    QVERIFY(waitFor(
        [&] {
            return abstractSockets(QStringLiteral("tenlarix-vtarget-%1-").arg(hostPid)).isEmpty();
        },
        5000));
    QCOMPARE(QDir(tempDir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
    QCOMPARE(QDir(QStringLiteral("/dev/shm")).entryList({QStringLiteral("*tenlarix*")}),
             QStringList());
}

void TestVirtualTarget::frozenQemuBlocksNobody()
{
    QVERIFY(connectTo("Cortex-M3"));
    QVERIFY(waitForFirmwareStart());
    const QList<qint64> children = qemuChildren(QCoreApplication::applicationPid());
    QCOMPARE(children.size(), 1);
    const pid_t qemu = pid_t(children.first());
    // Should a check fail while QEMU is stopped, it runs again for the close.
    const auto resume = qScopeGuard([&] { ::kill(qemu, SIGCONT); });
    ProbeHssBlock block {address("tickCount"), 4, 0, 0};
    QCOMPARE(hssStart(&block, 1, 1000, 0), 0);

    // A reader and a status poller as the host's sampling thread and window run them; each
    // notes its longest call. Records read while QEMU is known to be stopped are kept apart.
    std::atomic<bool> stop {false};
    std::atomic<bool> frozen {false};
    double longestRead = 0, longestStatus = 0;
    int readErrors = 0;
    std::vector<uint32_t> frozenTicks;
    std::thread reader([&] {
        std::vector<char> buffer(16384);
        while (!stop) {
            const double t0 = nowSeconds();
            const int n = hssRead(buffer.data(), uint32_t(buffer.size()));
            longestRead = std::max(longestRead, nowSeconds() - t0);
            if (n < 0) {
                ++readErrors;
            } else if (frozen) {
                for (const Record &r : splitRecords(buffer.data(), n, 8)) {
                    frozenTicks.push_back(r.at<uint32_t>(0));
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread status([&] {
        while (!stop) {
            const double t0 = nowSeconds();
            isHalted();
            isConnected();
            longestStatus = std::max(longestStatus, nowSeconds() - t0);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const auto joinThreads = qScopeGuard([&] {
        stop = true;
        if (reader.joinable()) {
            reader.join();
        }
        if (status.joinable()) {
            status.join();
        }
    });

    QThread::msleep(300);
    ::kill(qemu, SIGSTOP);
    const double stoppedAt = nowSeconds();
    // The silence is noticed: the run state is unknown, the link itself stays.
    QVERIFY(waitFor([&] { return isHalted() == -1; }, 5000));
    const double noticedAfter = nowSeconds() - stoppedAt;
    QCOMPARE(isConnected(), int8_t(1));
    // Run control fails at once instead of waiting for QEMU.
    double t0 = nowSeconds();
    QCOMPARE(execCommand("halt", nullptr, 0), -1);
    const double haltTime = nowSeconds() - t0;
    frozen = true;
    QThread::msleep(1500);
    frozen = false;
    QThread::msleep(20); // a read under way finishes

    ::kill(qemu, SIGCONT);
    t0 = nowSeconds();
    // QEMU answers again: the run state comes back, run control works, the link never broke.
    QVERIFY(waitFor([&] { return isHalted() == 0; }, 5000));
    const double recoveredAfter = nowSeconds() - t0;
    QCOMPARE(isConnected(), int8_t(1));
    QCOMPARE(execCommand("halt", nullptr, 0), 0);
    QCOMPARE(isHalted(), int8_t(1));
    go();
    QCOMPARE(isHalted(), int8_t(0));
    QThread::msleep(100);
    stop = true;
    reader.join();
    status.join();

    qDebug("SIGSTOP: longest status call %.3f ms, longest read %.3f ms; silence noticed after "
           "%.0f ms; halt refused in %.2f ms; run state back %.0f ms after SIGCONT",
           longestStatus * 1e3, longestRead * 1e3, noticedAfter * 1e3, haltTime * 1e3,
           recoveredAfter * 1e3);
    QCOMPARE(readErrors, 0);
    // The library's lock is never held while QEMU is asked (it used to be, for 3 s). The goal
    // is 50 ms; the bound is kept loose for a loaded machine, below the answer timeout.
    QVERIFY2(longestStatus < 0.4, qPrintable(QString::number(longestStatus)));
    QVERIFY2(longestRead < 0.4, qPrintable(QString::number(longestRead)));
    QVERIFY2(haltTime < 0.4, qPrintable(QString::number(haltTime)));
    // Sampling went on while QEMU stood still, with memory that does not move; the log said so
    // once, and that QEMU answers again.
    QVERIFY2(frozenTicks.size() >= 100, qPrintable(QString::number(frozenTicks.size())));
    QVERIFY(std::all_of(frozenTicks.begin(), frozenTicks.end(),
                        [&](uint32_t t) { return t == frozenTicks.front(); }));
    QCOMPARE(loggedLines(QStringLiteral("stands still")).size(), 1);
    QCOMPARE(loggedLines(QStringLiteral("answers again")).size(), 1);
    // And the firmware runs on.
    const std::vector<Record> records = sample({{address("tickCount"), 4, 0, 0}}, 100);
    QVERIFY(records.size() >= 2);
    QVERIFY(records.back().at<uint32_t>(0) > frozenTicks.front());
}

void TestVirtualTarget::closeEndsFrozenQemu()
{
    QVERIFY(connectTo("Cortex-M3"));
    const qint64 self = QCoreApplication::applicationPid();
    const QList<qint64> children = qemuChildren(self);
    QCOMPARE(children.size(), 1);
    const pid_t qemu = pid_t(children.first());
    ProbeHssBlock block {address("tickCount"), 4, 0, 0};
    QCOMPARE(hssStart(&block, 1, 1000, 0), 0);

    // Stopped just before the close, before the silence is noticed: the quit goes unanswered.
    ::kill(qemu, SIGSTOP);
    const double t0 = nowSeconds();
    close();
    const double closeTime = nowSeconds() - t0;
    qDebug("close of a stopped QEMU: %.0f ms", closeTime * 1e3);
    if (processLives(qemu)) {
        ::kill(qemu, SIGKILL);
        QFAIL("QEMU still runs");
    }
    QVERIFY(qemuChildren(self).isEmpty());
    // At most the answer timeout for the status query under way and one for the quit, then
    // the kill; it used to take 3 s. Loose bound for a loaded machine.
    QVERIFY2(closeTime < 2.5, qPrintable(QString::number(closeTime)));
}

void TestVirtualTarget::slowReaderLossesAreCounted()
{
    QVERIFY(connectTo("Cortex-M3"));
    // Records of 8192 bytes, the largest: the tick counter and the first 8188 bytes of RAM.
    const uint32_t recordSize = 8192;
    ProbeHssBlock blocks[] = {{address("tickCount"), 4, 0, 0}, {0x21000000u, 8184, 0, 0}};
    QCOMPARE(hssStart(blocks, 2, 1000, 0), 0);
    std::vector<uint32_t> stamps;
    for (const Record &r : readQueued(recordSize)) {
        stamps.push_back(r.timestamp);
    }
    QVERIFY(!stamps.empty());

    // The reader stays away longer than the ten seconds the library keeps, then drains it all.
    std::vector<char> buffer(12000 * recordSize, char(1));
    QThread::msleep(11500);
    const double t0 = nowSeconds();
    const int n = hssRead(buffer.data(), uint32_t(buffer.size()));
    const double drainTime = nowSeconds() - t0;
    close();
    QVERIFY(n > 0);
    const int drained = n / int(recordSize);
    for (int i = 0; i < drained; ++i) {
        uint32_t stampUs;
        std::memcpy(&stampUs, buffer.data() + size_t(i) * recordSize, 4);
        stamps.push_back(stampUs / 1000); // milliseconds, as the records above
    }
    const SamplerFigures figures = samplerFigures();
    qDebug("drain of %d records (%.1f MB) in %.1f ms; longest sampling interval %.1f ms; "
           "%lld records dropped, %lld periods skipped",
           drained, n / 1e6, drainTime * 1e3, figures.maxIntervalUs / 1e3, figures.dropped,
           figures.skipped);

    // The buffer holds ten seconds of the largest records at 1 kHz.
    const uint32_t spanMs = stamps.back() - stamps[stamps.size() - size_t(drained)];
    QVERIFY2(spanMs >= 9999, qPrintable(QString::number(spanMs)));
    // Losses are logged when the buffer fills and when the reader comes back, with the count
    // that the gap in the time stamps shows (up to periods the sampler skipped under load).
    QCOMPARE(loggedLines(QStringLiteral("HSS buffer full")).size(), 1);
    const QStringList reports = loggedLines(QStringLiteral("HSS reader fell behind"));
    QCOMPARE(reports.size(), 1);
    static const QRegularExpression countPattern(QStringLiteral("behind: ([0-9]+) records lost"));
    const qint64 lost = countPattern.match(reports.first()).captured(1).toLongLong();
    qint64 missing = 0;
    for (size_t i = 1; i < stamps.size(); ++i) {
        QVERIFY(stamps[i] > stamps[i - 1]);
        missing += qint64(stamps[i] - stamps[i - 1]) - 1;
    }
    QVERIFY2(lost > 1000, qPrintable(QString::number(lost)));
    QCOMPARE(figures.dropped, lost);
    QVERIFY2(missing >= lost && missing <= lost + figures.skipped,
             qPrintable(QStringLiteral("%1 missing, %2 lost").arg(missing).arg(lost)));
    // The drain no longer holds the sampler up: a long drain used to stretch the sampling
    // interval to its own length.
    if (drainTime >= 0.1) {
        QVERIFY2(figures.maxIntervalUs / 1e6 < 0.75 * drainTime,
                 qPrintable(QString::number(figures.maxIntervalUs)));
    }
}

void TestVirtualTarget::memoryIsGivenBack()
{
    const qint64 before = residentKb();
    QVERIFY(connectTo("Cortex-M3"));
    ProbeHssBlock blocks[] = {{address("tickCount"), 4, 0, 0}, {0x21000000u, 8184, 0, 0}};
    QCOMPARE(hssStart(blocks, 2, 1000, 0), 0);
    const qint64 started = residentKb();
    // Nobody reads: the queue grows with the records, about 8 MB a second.
    QThread::msleep(3000);
    const qint64 filled = residentKb();
    close();
    const qint64 closed = residentKb();
    // A later small start does not bring the memory back either.
    QVERIFY(connectTo("Cortex-M3"));
    ProbeHssBlock small {address("tickCount"), 4, 0, 0};
    QCOMPARE(hssStart(&small, 1, 1000, 0), 0);
    QVERIFY(!readQueued(8).empty());
    const qint64 again = residentKb();
    close();
    const qint64 end = residentKb();

    qDebug("VmRSS: before %lld kB, after a large-record start %+lld kB, after 3 s unread %+lld "
           "kB, after close %+lld kB, after a one-block start %+lld kB, after close %+lld kB",
           before, started - before, filled - before, closed - before, again - before,
           end - before);
    const qint64 mb = 1024;
    // The buffer used to take 64 MB at the start and keep it after every close.
    QVERIFY2(started - before < 16 * mb, qPrintable(QString::number(started - before)));
    QVERIFY2(filled - started > 8 * mb, qPrintable(QString::number(filled - started)));
    QVERIFY2(closed - before < 8 * mb, qPrintable(QString::number(closed - before)));
    QVERIFY2(again - before < 8 * mb, qPrintable(QString::number(again - before)));
    QVERIFY2(end - before < 8 * mb, qPrintable(QString::number(end - before)));
}

void TestVirtualTarget::qemuMessagesGoToTheLog()
{
    QProcess host;
    host.setProcessChannelMode(QProcess::SeparateChannels);
    QVERIFY2(startHost(host), "host did not connect");
    const QList<qint64> qemu = qemuChildren(host.processId());
    QCOMPARE(qemu.size(), 1);

    // QEMU reports the signal that ends it on its standard error.
    ::kill(pid_t(qemu.first()), SIGTERM);
    QVERIFY(host.waitForFinished(10000));
    QCOMPARE(host.exitCode(), 6); // its read failed: the target is lost
    const QList<QByteArray> lines = host.readAllStandardError().split('\n');
    bool reported = false;
    for (const QByteArray &line : lines) {
        if (line.isEmpty()) {
            continue;
        }
        // Every line is the library's, QEMU's own among them.
        QVERIFY2(line.startsWith("vtarget: "), line.constData());
        reported =
            reported || (line.contains("QEMU: ") && line.contains("terminating on signal 15"));
    }
    QVERIFY(reported);
}

// A QEMU kept waiting for a processor falls behind real time: the firmware's tick counter
// advances fewer ticks than milliseconds pass, and the library measures and reports that.
// QEMU is pinned to one processor that two busy threads of this process share with it.
void TestVirtualTarget::clockLagIsMeasured()
{
    QVERIFY(connectTo("Cortex-M3"));
    QVERIFY(waitForFirmwareStart());
    QCOMPARE(clockLag(), -1); // a second of sampling has not been seen yet
    const QList<qint64> children = qemuChildren(QCoreApplication::applicationPid());
    QCOMPARE(children.size(), 1);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(0, &one);
    for (const QString &task :
         QDir(QStringLiteral("/proc/%1/task").arg(children.first())).entryList(QDir::Dirs)) {
        bool numeric = false;
        const pid_t tid = task.toInt(&numeric);
        if (numeric) {
            QCOMPARE(sched_setaffinity(tid, sizeof one, &one), 0);
        }
    }
    std::atomic<bool> busy {true};
    std::vector<std::thread> loaders;
    for (int i = 0; i < 2; ++i) {
        loaders.emplace_back([&busy, one] {
            sched_setaffinity(0, sizeof one, &one);
            while (busy.load(std::memory_order_relaxed)) { }
        });
    }
    const auto stopLoad = qScopeGuard([&] {
        busy = false;
        for (std::thread &t : loaders) {
            t.join();
        }
    });
    const std::vector<Record> records = sample({{address("tickCount"), 4, 0, 0}}, 2000);
    QVERIFY(!records.empty());
    const uint32_t spanMs = records.back().timestamp - records.front().timestamp;
    const uint32_t ticks = records.back().at<uint32_t>(0) - records.front().at<uint32_t>(0);
    const int lag = clockLag();
    qInfo("under load: %u ticks in %u ms; measured lag %d %%", ticks, spanMs, lag);
    QVERIFY2(ticks < spanMs * 95 / 100, qPrintable(QString::number(ticks)));
    QVERIFY2(lag > 5, qPrintable(QString::number(lag)));
    QVERIFY(!loggedLines(QStringLiteral("the firmware's clock runs behind real time")).isEmpty());
}

QTEST_GUILESS_MAIN(TestVirtualTarget)
#include "testvirtualtarget.moc"
