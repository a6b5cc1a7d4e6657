// The virtual-target probe library against the demo firmware running in QEMU: connection and
// board choice, high-speed sampling records, memory writes, run control, reset, and that no QEMU
// process, memory file or socket outlives a close or a killed host.

#include "sampling/probeapi.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QMap>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString libraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
const QString firmwarePath = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
constexpr uint32_t magicValue = 0x54454E4Cu; // firmwareMagic of the demo

struct Record
{
    uint32_t timestamp;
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
    void cleanup();

    void connectFailsForCoresItCannotRun_data();
    void connectFailsForCoresItCannotRun();
    void connectPicksBoardForCore_data();
    void connectPicksBoardForCore();
    void recordsCarryBlocksInListOrder();
    void readReturnsWholeRecordsOnly_data();
    void readReturnsWholeRecordsOnly();
    void hssStartRejectsBadBlocks_data();
    void hssStartRejectsBadBlocks();
    void writesChangeOnlyTheirBytes_data();
    void writesChangeOnlyTheirBytes();
    void writtenSetpointDrivesMotor();
    void haltStopsFirmwareAndGoResumes();
    void resetRestartsFirmware();
    void callsFromTwoThreadsAreSerialised();
    void lostQemuEndsSampling();
    void closeLeavesNothingBehind();
    void killedHostLeavesNothingBehind();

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
    // Starts sampling `blocks` and collects records until their time stamps span spanMs.
    // With untilFirstNonZero, it stops at the first record whose first four bytes are not zero.
    std::vector<Record> sample(const std::vector<ProbeHssBlock> &blocks, uint32_t spanMs,
                               bool untilFirstNonZero = false);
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
};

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

void TestVirtualTarget::cleanup()
{
    close();
    QVERIFY(qemuChildren(QCoreApplication::applicationPid()).isEmpty());
}

bool TestVirtualTarget::connectTo(const QByteArray &core)
{
    if (openEx(nullptr, nullptr) != nullptr) {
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
                std::memcpy(&r.timestamp, buffer.data() + offset, 4);
                r.data = QByteArray(buffer.data() + offset + 4, int(recordSize) - 4);
                records.push_back(r);
            }
            return !records.empty();
        },
        5000);
    return records;
}

std::vector<Record> TestVirtualTarget::sample(const std::vector<ProbeHssBlock> &blocks,
                                              uint32_t spanMs, bool untilFirstNonZero)
{
    std::vector<ProbeHssBlock> list = blocks;
    uint32_t recordSize = 4;
    for (const ProbeHssBlock &b : blocks) {
        recordSize += b.byteCount;
    }
    std::vector<Record> records;
    if (hssStart(list.data(), int(list.size()), 1000, 0) < 0) {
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
            QVERIFY(r.timestamp >= records[i - 1].timestamp);
            QVERIFY(tick >= records[i - 1].at<uint32_t>(0));
        }
    }
    // The SysTick runs at 1 kHz: over the span the counter advances by about as many ticks as
    // milliseconds passed (wide bounds; a wrong reload value is off by a factor of 25).
    const uint32_t ticks = records.back().at<uint32_t>(0) - records.front().at<uint32_t>(0);
    QVERIFY2(ticks > spanMs / 4 && ticks < spanMs * 4,
             qPrintable(QStringLiteral("%1 ticks in %2 ms").arg(ticks).arg(spanMs)));
}

void TestVirtualTarget::readReturnsWholeRecordsOnly_data()
{
    QTest::addColumn<uint32_t>("bufferSize");
    // Records of 4 + 4 + 2 = 10 bytes.
    QTest::newRow("0") << 0u;
    QTest::newRow("below one record") << 9u;
    QTest::newRow("one record") << 10u;
    QTest::newRow("one and a half") << 15u;
    QTest::newRow("three minus one byte") << 29u;
}

void TestVirtualTarget::readReturnsWholeRecordsOnly()
{
    QFETCH(uint32_t, bufferSize);
    QVERIFY(connectTo("Cortex-M3"));
    ProbeHssBlock blocks[] = {{address("tickCount"), 4, 0, 0},
                              {address("sawtoothCounter"), 2, 0, 0}};
    QCOMPARE(hssStart(blocks, 2, 1000, 0), 0);
    // Let a few records queue up (at 1 kHz, 100 ms bring about a hundred).
    QThread::msleep(100);
    std::vector<char> buffer(bufferSize + 16, char(0x5A));
    const int n = hssRead(buffer.data(), bufferSize);
    QCOMPARE(n, int(bufferSize / 10 * 10));
    // Nothing is written past the bytes delivered.
    for (size_t i = size_t(n); i < buffer.size(); ++i) {
        QCOMPARE(buffer[i], char(0x5A));
    }
    // The next read continues with the following record: time stamps do not go back.
    if (n > 0) {
        uint32_t last;
        std::memcpy(&last, buffer.data() + n - 10, 4);
        const std::vector<Record> next = readQueued(10);
        QVERIFY(!next.empty());
        QVERIFY(next.front().timestamp >= last);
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
    host.start(QStringLiteral(VTARGET_HOST_PATH),
               {libraryPath, firmwarePath, QString::number(address("tickCount"), 16)});
    QVERIFY(host.waitForStarted());
    QVERIFY2(waitFor(
                 [&] {
                     host.waitForReadyRead(10);
                     return host.canReadLine() || host.state() != QProcess::Running;
                 },
                 30000),
             "host did not connect");
    QCOMPARE(host.readLine().trimmed(), QByteArray("connected"));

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

QTEST_GUILESS_MAIN(TestVirtualTarget)
#include "testvirtualtarget.moc"
