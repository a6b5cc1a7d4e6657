// The GDB-server link library against QEMU's real gdb stub running the demo firmware: memory
// reads give the demo's values, a write is read back, a core halted by the attach runs again,
// the default mode refuses a server that stops the core at every packet, the halting mode
// samples fast enough, a serial device (socat bridging a pseudo-terminal to the stub) works as
// TCP does, a reset restarts the firmware and a closed connection ends sampling cleanly. Then
// a hostile server in this process: malformed and oversize replies are refused without a crash.

#include "sampling/probeapi.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLibrary>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstring>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString libraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_gdblink.so");
const QString firmwarePath = QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
constexpr uint32_t magicAddress = 0x210000c0; // firmwareMagic
constexpr uint32_t magicValue = 0x54454E4Cu;
constexpr uint32_t tickAddress = 0x210000c8; // tickCount, 1 kHz
constexpr uint32_t sineAddress = 0x210000cc; // sineWave, beside tickCount in .bss
constexpr uint32_t recordBytes = 16;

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

// A TCP port nobody listens on now.
quint16 freePort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// True once something listens on the local port.
bool listening(quint16 port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

struct Record
{
    uint32_t stamp;
    uint32_t magic;
    uint32_t tick;
    float sine;
};

} // namespace

class TestGdbServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void haltingModeSamplesTheDemo_data();
    void haltingModeSamplesTheDemo();
    void defaultModeRefusesAServerThatStopsTheCore();
    void writeIsReadBack();
    void resetRestartsTheFirmware();
    void closedConnectionEndsSampling();
    void hostileRepliesAreRefused_data();
    void hostileRepliesAreRefused();

private:
    bool startQemu();
    bool connectTo(const QString &server, bool halt);
    int startSampling();
    std::vector<Record> readFor(int ms);

    QLibrary library_;
    QProcess qemu_;
    QProcess socat_;
    quint16 port_ = 0;

    JLINKARM_OpenEx_Fn open_ = nullptr;
    JLINKARM_ExecCommand_Fn command_ = nullptr;
    JLINKARM_Connect_Fn connect_ = nullptr;
    JLINKARM_IsHalted_Fn isHalted_ = nullptr;
    JLINKARM_IsConnected_Fn isConnected_ = nullptr;
    JLINK_HSS_Start_Fn hssStart_ = nullptr;
    JLINK_HSS_Read_Fn hssRead_ = nullptr;
    JLINKARM_WriteU32_Fn writeU32_ = nullptr;
    JLINKARM_ResetNoHalt_Fn reset_ = nullptr;
    JLINKARM_Close_Fn close_ = nullptr;
};

void TestGdbServer::initTestCase()
{
    QVERIFY2(QFile::exists(firmwarePath), qPrintable(firmwarePath));
    library_.setFileName(libraryPath);
    QVERIFY2(library_.load(), qPrintable(library_.errorString()));
    open_ = reinterpret_cast<JLINKARM_OpenEx_Fn>(library_.resolve("JLINKARM_OpenEx"));
    command_ = reinterpret_cast<JLINKARM_ExecCommand_Fn>(library_.resolve("JLINKARM_ExecCommand"));
    connect_ = reinterpret_cast<JLINKARM_Connect_Fn>(library_.resolve("JLINKARM_Connect"));
    isHalted_ = reinterpret_cast<JLINKARM_IsHalted_Fn>(library_.resolve("JLINKARM_IsHalted"));
    isConnected_ =
        reinterpret_cast<JLINKARM_IsConnected_Fn>(library_.resolve("JLINKARM_IsConnected"));
    hssStart_ = reinterpret_cast<JLINK_HSS_Start_Fn>(library_.resolve("JLINK_HSS_Start"));
    hssRead_ = reinterpret_cast<JLINK_HSS_Read_Fn>(library_.resolve("JLINK_HSS_Read"));
    writeU32_ = reinterpret_cast<JLINKARM_WriteU32_Fn>(library_.resolve("JLINKARM_WriteU32"));
    reset_ = reinterpret_cast<JLINKARM_ResetNoHalt_Fn>(library_.resolve("JLINKARM_ResetNoHalt"));
    close_ = reinterpret_cast<JLINKARM_Close_Fn>(library_.resolve("JLINKARM_Close"));
    QVERIFY(open_ && command_ && connect_ && isHalted_ && isConnected_ && hssStart_ && hssRead_ &&
            writeU32_ && reset_ && close_);
    QCOMPARE(open_(captureLog, captureLog), nullptr);
}

void TestGdbServer::cleanup()
{
    close_();
    for (QProcess *p : {&socat_, &qemu_}) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
    QMutexLocker lock(&logMutex);
    logLines.clear();
}

bool TestGdbServer::startQemu()
{
    port_ = freePort();
    // -S: the core waits for the debugger, as after a halt on attach.
    qemu_.start(QStringLiteral("qemu-system-arm"),
                {"-M", "mps2-an385", "-display", "none", "-monitor", "none", "-serial", "null",
                 "-kernel", firmwarePath, "-gdb", QStringLiteral("tcp:127.0.0.1:%1").arg(port_),
                 "-S"});
    if (!qemu_.waitForStarted(5000))
        return false;
    // The stub listens once QEMU has set the machine up.
    for (int i = 0; i < 100; ++i) {
        if (listening(port_)) {
            // QEMU's stub takes one client at a time; the probe has left, give it time to see.
            QThread::msleep(100);
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

bool TestGdbServer::connectTo(const QString &server, bool halt)
{
    command_(("GdbServer = " + server).toUtf8().constData(), nullptr, 0);
    command_(halt ? "GdbHalt = 1" : "GdbHalt = 0", nullptr, 0);
    command_(("Firmware = " + firmwarePath).toUtf8().constData(), nullptr, 0);
    return connect_() >= 0;
}

int TestGdbServer::startSampling()
{
    ProbeHssBlock blocks[4] = {
        {magicAddress, 4, 0, 0}, {tickAddress, 4, 0, 0}, {sineAddress, 4, 0, 0}, {0, 0, 0, 0}};
    return hssStart_(blocks, 3, 1000, 0);
}

std::vector<Record> TestGdbServer::readFor(int ms)
{
    std::vector<Record> records;
    QElapsedTimer clock;
    clock.start();
    std::vector<uint8_t> buffer(recordBytes * 1000);
    while (clock.elapsed() < ms) {
        const int n = hssRead_(buffer.data(), uint32_t(buffer.size()));
        if (n < 0)
            break;
        for (int at = 0; at + int(recordBytes) <= n; at += int(recordBytes)) {
            Record r;
            std::memcpy(&r, buffer.data() + at, recordBytes);
            records.push_back(r);
        }
        QThread::msleep(10);
    }
    return records;
}

void TestGdbServer::haltingModeSamplesTheDemo_data()
{
    QTest::addColumn<bool>("serial");
    QTest::newRow("tcp") << false;
    QTest::newRow("serial pseudo-terminal") << true;
}

void TestGdbServer::haltingModeSamplesTheDemo()
{
    QFETCH(bool, serial);
    QVERIFY(startQemu());
    QString server = QStringLiteral("localhost:%1").arg(port_);
    QTemporaryDir dir;
    if (serial) {
        // A serial device such as a Black Magic Probe's, here a pseudo-terminal bridged to the
        // stub.
        const QString tty = dir.filePath(QStringLiteral("tty"));
        socat_.start(QStringLiteral("socat"),
                     {QStringLiteral("pty,raw,echo=0,link=") + tty,
                      QStringLiteral("tcp:127.0.0.1:%1").arg(port_)});
        QVERIFY(socat_.waitForStarted(5000));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(tty), 5000);
        server = tty;
    }
    QVERIFY(connectTo(server, true));
    QCOMPARE(loggedLines(serial ? "(serial device)" : "(TCP)").size(), 1);
    QCOMPARE(loggedLines("halting mode (intrusive)").size(), 1);
    // The stub halted the core at the attach (and QEMU started it halted): it runs again.
    QCOMPARE(int(isHalted_()), 0);
    QCOMPARE(loggedLines("halted when the link attached").size(), 1);
    QThread::msleep(300);

    QCOMPARE(startSampling(), 0);
    // tickCount and sineWave are neighbours in .bss: one read; firmwareMagic is in .data, a
    // section of its own although it ends right before .bss.
    QCOMPARE(loggedLines("3 blocks in 2 memory reads per round").size(), 1);
    const std::vector<Record> records = readFor(2000);
    QVERIFY(records.size() > 10);
    for (const Record &r : records) {
        QCOMPARE(r.magic, magicValue);
        QVERIFY(r.sine >= -1.01f && r.sine <= 1.01f);
    }
    // The core ran between the connect and the first round.
    QVERIFY2(records.front().tick > 100, qPrintable(QString::number(records.front().tick)));
    QVERIFY(records.back().tick > records.front().tick);
    const double seconds = (records.back().stamp - records.front().stamp) / 1000.0;
    const double rate = (records.size() - 1) / seconds;
    qInfo("%zu records, %.0f records/s", records.size(), rate);
    // QEMU's stub over TCP must give 100 records/s; the pseudo-terminal and socat add two hops
    // per packet whose speed says nothing of a real serial probe.
    if (!serial)
        QVERIFY2(rate >= 100, qPrintable(QString::number(rate)));
}

void TestGdbServer::defaultModeRefusesAServerThatStopsTheCore()
{
    QVERIFY(startQemu());
    QVERIFY(connectTo(QStringLiteral("localhost:%1").arg(port_), false));
    QCOMPARE(loggedLines("stops the core at every packet").size(), 1);
    QCOMPARE(int(isHalted_()), 0);
    // Never sampled in silence: the start is refused with the reason in the log.
    QCOMPARE(startSampling(), -4);
    QCOMPARE(loggedLines("needs the halting mode").size(), 1);
    QCOMPARE(hssRead_(nullptr, 0), -1);
}

void TestGdbServer::writeIsReadBack()
{
    QVERIFY(startQemu());
    QVERIFY(connectTo(QStringLiteral("localhost:%1").arg(port_), true));
    // QEMU started the core halted at reset: let the start-up code copy .data first, or it
    // overwrites the value written.
    QThread::msleep(500);
    QCOMPARE(writeU32_(magicAddress, 0x12345678u), 0);
    QCOMPARE(startSampling(), 0);
    const std::vector<Record> records = readFor(300);
    QVERIFY(!records.empty());
    QCOMPARE(records.back().magic, 0x12345678u);
    // A write while sampling runs lands between two rounds.
    QCOMPARE(writeU32_(magicAddress, magicValue), 0);
    readFor(100);
    const std::vector<Record> after = readFor(200);
    QVERIFY(!after.empty());
    QCOMPARE(after.back().magic, magicValue);
}

void TestGdbServer::resetRestartsTheFirmware()
{
    QVERIFY(startQemu());
    QVERIFY(connectTo(QStringLiteral("localhost:%1").arg(port_), true));
    QThread::msleep(1000);
    QCOMPARE(startSampling(), 0);
    const std::vector<Record> before = readFor(200);
    QVERIFY(!before.empty());
    reset_();
    QCOMPARE(loggedLines("reset: monitor").size(), 1);
    readFor(50);
    const std::vector<Record> after = readFor(200);
    QVERIFY(!after.empty());
    // The newest record: on a loaded machine records of the rounds before the reset can still
    // be queued after the 50 ms above, and the first one read would then carry an old tick.
    // Without a reset the newest tick is past the last one before it; after one, far below.
    QVERIFY2(after.back().tick < before.back().tick,
             qPrintable(QStringLiteral("%1 %2").arg(after.back().tick).arg(before.back().tick)));
    QCOMPARE(int(isHalted_()), 0);
}

void TestGdbServer::closedConnectionEndsSampling()
{
    QVERIFY(startQemu());
    QVERIFY(connectTo(QStringLiteral("localhost:%1").arg(port_), true));
    QCOMPARE(startSampling(), 0);
    QVERIFY(!readFor(200).empty());
    qemu_.kill();
    qemu_.waitForFinished(5000);
    // A clean break: the read fails, as a failed probe read does, and the link says it is gone.
    std::vector<uint8_t> buffer(1200);
    QTRY_VERIFY_WITH_TIMEOUT(hssRead_(buffer.data(), uint32_t(buffer.size())) < 0, 5000);
    QCOMPARE(int(isConnected_()), 0);
    QCOMPARE(int(isHalted_()), -1);
    QVERIFY(!loggedLines("is lost").isEmpty());
}

namespace {

// A GDB server that answers the handshake properly and memory reads as `reply` says: the raw
// bytes to send for the n-th read (n from 0).
class HostileServer
{
public:
    using Reply = std::function<std::string(int n, const std::string &command)>;

    explicit HostileServer(Reply reply)
        : reply_(std::move(reply))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }

    ~HostileServer()
    {
        shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        if (client_ >= 0)
            shutdown(client_, SHUT_RDWR);
        thread_.join();
        if (client_ >= 0)
            ::close(client_);
    }

    static std::string frame(const std::string &payload)
    {
        unsigned sum = 0;
        for (char c : payload)
            sum += uint8_t(c);
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
        return "$" + payload + tail;
    }

    quint16 port = 0;

private:
    void serve()
    {
        client_ = accept(listener_, nullptr, nullptr);
        if (client_ < 0)
            return;
        std::string in;
        std::string last;
        int reads = 0;
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(client_, buffer, sizeof buffer, 0);
            if (n <= 0)
                return;
            in.append(buffer, size_t(n));
            for (;;) {
                if (!in.empty() && in[0] == '-') {
                    in.erase(0, 1);
                    send(last); // asked again: the same again
                    continue;
                }
                if (!in.empty() && (in[0] == '+' || in[0] == '\x03')) {
                    if (in[0] == '\x03')
                        send(last = frame("S02"));
                    in.erase(0, 1);
                    continue;
                }
                const size_t hash = in.find('#');
                if (in.empty() || in[0] != '$' || hash == std::string::npos ||
                    in.size() < hash + 3) {
                    break;
                }
                const std::string command = in.substr(1, hash - 1);
                in.erase(0, hash + 3);
                send("+");
                std::string out;
                if (command.compare(0, 10, "qSupported") == 0)
                    out = frame("PacketSize=100");
                else if (command == "?")
                    out = frame("S05");
                else if (command == "c")
                    continue;
                else if (command[0] == 'm')
                    out = reply_(reads++, command);
                else if (command == "D")
                    out = frame("OK");
                else
                    out = frame("");
                if (out == "close") {
                    shutdown(client_, SHUT_RDWR);
                    return;
                }
                send(last = out);
            }
        }
    }

    void send(const std::string &bytes)
    {
        ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    Reply reply_;
    int listener_ = -1;
    int client_ = -1;
    std::thread thread_;
};

} // namespace

Q_DECLARE_METATYPE(HostileServer::Reply)

void TestGdbServer::hostileRepliesAreRefused_data()
{
    using Reply = HostileServer::Reply;
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("logged");

    // Each reply is good for the start's first round and one more, then goes bad.
    const auto after = [](std::string bad) -> Reply {
        return [bad](int n, const std::string &command) {
            if (n < 2)
                return HostileServer::frame(std::string(
                    2 * std::stoul(command.substr(command.find(',') + 1), nullptr, 16), '1'));
            return bad;
        };
    };
    QTest::newRow("bad checksum") << after("$11111111#00") << "bad checksums";
    QTest::newRow("oversize") << after(HostileServer::frame(std::string(70000, '0')))
                              << "longer than";
    QTest::newRow("not hex") << after(HostileServer::frame("zzzzzzzz")) << "hex digits";
    QTest::newRow("too short") << after(HostileServer::frame("1111")) << "hex digits";
    QTest::newRow("run-length bomb") << after(HostileServer::frame(std::string(2000, 'x') + [] {
        std::string s;
        for (int i = 0; i < 5000; ++i)
            s += "0*~";
        return s;
    }())) << "malformed escape or run length";
    QTest::newRow("escape at the end") << after(HostileServer::frame("1111111}")) << "malformed";
    QTest::newRow("error reply") << after(HostileServer::frame("E01")) << "answered E01";
    QTest::newRow("closed connection") << after("close") << "closed the connection";
}

void TestGdbServer::hostileRepliesAreRefused()
{
    using Reply = HostileServer::Reply;
    QFETCH(Reply, reply);
    QFETCH(QString, logged);
    HostileServer server(reply);
    QVERIFY(connectTo(QStringLiteral("127.0.0.1:%1").arg(server.port), true));
    QCOMPARE(startSampling(), 0);
    std::vector<uint8_t> buffer(1200);
    QTRY_VERIFY_WITH_TIMEOUT(hssRead_(buffer.data(), uint32_t(buffer.size())) < 0, 10000);
    QVERIFY2(!loggedLines(logged).isEmpty(), qPrintable(logLines.join('\n')));
    // Refused, and the link still closes cleanly.
    close_();
    QCOMPARE(int(isConnected_()), 0);
}

QTEST_GUILESS_MAIN(TestGdbServer)
#include "tst_gdbserver.moc"
