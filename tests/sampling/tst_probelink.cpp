/*
 * Drives ProbeLink through opening, starting and closing against a fake probe library. A test
 * scripts the library with configure(), builds channels with makeChannels, calls open() and then
 * start(), and compares the library's call log, the program's log and the returned ProbeOutcome.
 * open() loads the library and must come first; start() connects, sizes the record and begins
 * sampling, and closes the probe again when one of these steps fails. The table, its value items
 * and the log are shared by the tests, so init() resets them before each run.
 */
#include "fakeprobecontrol.h"
#include "log.h"
#include "logmessages.h"
#include "platform.h"
#include "sampling/channeltable.h"
#include "sampling/probeerrors.h"
#include "sampling/probelink.h"

#include <QRegularExpression>
#include <QStandardItem>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Gives the log file as it stands, with the line prefixes that logMessages() leaves out, so a test
// can also check line ends. An unreadable file gives an empty text.
QString rawLog()
{
    QFile file(logFilePath());
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Fills table with one channel per size: names v0, v1, ..., addresses 0x20000000 upwards,
// each with a value item owned by items.
void makeChannels(ChannelTable &table, const QVector<int> &sizes,
                  std::vector<std::unique_ptr<QStandardItem>> &items)
{
    // The table is cleared but items is appended to, so its positions match the channel indexes
    // only if it was empty before, which init() sees to.
    table.channels.clear();
    // Addresses are 0x10 apart, so blocks of up to 16 bytes do not overlap: v4 lies at 0x20000040
    // and v9 at 0x20000090.
    quint32 address = 0x20000000;
    for (int i = 0; i < sizes.size(); ++i) {
        SampleChannel channel;
        channel.name = QStringLiteral("v%1").arg(i);
        channel.expression = channel.name;
        channel.typeName = QStringLiteral("uint8_t");
        channel.type = TYPE_UINT8;
        channel.size = sizes.at(i);
        channel.address = address;
        // The table holds plain pointers to these items. Each item is allocated on its own, so the
        // pointers stay valid when the vector grows.
        items.push_back(std::make_unique<QStandardItem>());
        // The user role holds the index of the item's channel in the table. blockLimit later
        // checks that this index is gone from dropped channels.
        items.back()->setData(i, Qt::UserRole);
        channel.valueItem = items.back().get();
        table.channels.append(channel);
        address += 0x10;
    }
}

ProbeStartSettings fakeSettings()
{
    ProbeStartSettings settings;
    settings.linkType = QStringLiteral("jlink");
    // With a path set, open() loads this file directly. libraryMissing clears it to get the folder
    // search instead.
    settings.libraryPath = FakeProbeControl::libraryPath();
    settings.core = QStringLiteral("Cortex-M3");
    settings.linkSpeed = 4000;
    return settings;
}

// The calls a successful start makes after OpenEx, in their order: device and interface are set
// before the connect, the state is read after it, and the capabilities are asked before sampling
// begins. The last entry stops before the block list, which the caller appends. The 1000 in it is
// the period in microseconds.
QStringList startCalls(int blocks)
{
    return {"ExecCommand device = Cortex-M3",
            "ExecCommand HideDeviceSelection = 1",
            "TIF_Select 1",
            "SetSpeed 4000",
            "GetSpeed",
            "Connect",
            "GetHWStatus",
            "GetHardwareVersion",
            "GetId",
            "IsHalted",
            "HSS_GetCaps",
            QStringLiteral("HSS_Start %1 1000 0").arg(blocks)};
}

} // namespace

class TestProbeLink : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void startSequence();
    void virtualTargetGetsFirmware();
    void gdbLinkGetsServerAndMode_data();
    void gdbLinkGetsServerAndMode();
    void openError();
    void libraryMissing();
    void connectError();
    void libraryReasonFollows_data();
    void libraryReasonFollows();
    void hssStartError_data();
    void hssStartError();
    void haltedCore_data();
    void haltedCore();
    void statusLines_data();
    void statusLines();
    void tenChannelsRecordSize();
    void blockLimit_data();
    void blockLimit();
    void closeWithoutLibrary();
    void capsFailure_data();
    void capsFailure();
    void refusedCommandsAreLogged();
    void droppedChannelsAreNamed();
    void samplingRate_data();
    void samplingRate();

private:
    FakeProbeControl m_control;
    // Holds the log file while the tests run, so the user's own data folder is not touched.
    QTemporaryDir m_dataDir;
    ChannelTable m_table;
    std::vector<std::unique_ptr<QStandardItem>> m_items;
};

void TestProbeLink::initTestCase()
{
    QVERIFY(m_dataDir.isValid());
    setDataDirectoryOverride(m_dataDir.path());
    QVERIFY(m_control.load());
}

void TestProbeLink::cleanupTestCase()
{
    setDataDirectoryOverride(QString());
}

// Qt Test calls this before each test and before each data row. An empty script puts the fake
// library back to its defaults, so a failure scripted by one row does not reach the next.
void TestProbeLink::init()
{
    clearLog();
    QCOMPARE(m_control.configure(QString()), 0);
    m_table.channels.clear();
    m_table.recordSize = 0;
    m_items.clear();
}

void TestProbeLink::startSequence()
{
    makeChannels(m_table, {1, 4, 2}, m_items);
    m_table.channels[2].address = 0xE000E010; // above 0x7fffffff: must not become 0
    ProbeLink link;
    const ProbeOutcome opened = link.open(fakeSettings());
    QVERIFY2(opened.ok(), qPrintable(opened.text));
    QVERIFY(link.isOpen());
    const ProbeOutcome started = link.start(fakeSettings(), m_table);
    QVERIFY2(started.ok(), qPrintable(started.text));
    QVERIFY(link.isOpen());
    QCOMPARE(started.registeredChannels, 3);
    QCOMPARE(started.droppedChannels, 0);
    // A record takes 4 bytes plus the channel sizes: 4 + 1 + 4 + 2 = 11.
    QCOMPARE(m_table.recordSize.load(), 11);

    QStringList calls = QStringList({"OpenEx"}) + startCalls(3);
    calls.last() += QStringLiteral(" 0x20000000/1 0x20000010/4 0xE000E010/2");
    QCOMPARE(m_control.callLog(), calls);

    QCOMPARE(logMessages(),
             QStringList({"---------------JLINKARM_OpenEx---------------", "speed = 4000 kHz",
                          "Target VTref = 3.300 V", "HardwareVersion = V9.60", "IDR = 0x0BB11477",
                          "ARM core is running",
                          "JLINK_HSS_CAPS Max blocks: 100, Max sampling frequency: 1000 kHz",
                          "JLINK HSS ADD: 0x20000000 v0 1", "JLINK HSS ADD: 0x20000010 v1 4",
                          "JLINK HSS ADD: 0xE000E010 v2 2",
                          "JLINK HSS period 1000 us, time stamps in units of 1000 us",
                          "JLINK_HSS_Start OK."}));
    QCOMPARE(m_table.periodUs.load(), 1000u);
    QCOMPARE(m_table.stampUnitUs.load(), 1000u);

    m_control.clearCallLog();
    link.close();
    QCOMPARE(m_control.callLog(), QStringList({"Close"}));
    QVERIFY(!link.isOpen());
}

// For the virtual target the symbol file is passed on as firmware, right after the device and
// before the interface is selected, and so ahead of the connect.
void TestProbeLink::virtualTargetGetsFirmware()
{
    makeChannels(m_table, {4}, m_items);
    ProbeStartSettings settings = fakeSettings();
    settings.linkType = QStringLiteral("qemu");
    settings.symbolFile = QStringLiteral("/work/fw/demo.elf");
    ProbeLink link;
    QVERIFY(link.open(settings).ok());
    QVERIFY(link.start(settings, m_table).ok());
    const QStringList calls = m_control.callLog();
    QCOMPARE(calls.mid(0, 5),
             QStringList({"OpenEx", "ExecCommand device = Cortex-M3",
                          "ExecCommand Firmware = /work/fw/demo.elf",
                          "ExecCommand HideDeviceSelection = 1", "TIF_Select 1"}));
}

void TestProbeLink::gdbLinkGetsServerAndMode_data()
{
    QTest::addColumn<bool>("halt");
    QTest::newRow("default mode") << false;
    QTest::newRow("halting mode") << true;
}

// The gdb link gets the firmware like qemu, then the server and the mode. GdbHalt is sent in both
// modes, as 1 or 0, so the library is told explicitly.
void TestProbeLink::gdbLinkGetsServerAndMode()
{
    QFETCH(bool, halt);
    makeChannels(m_table, {4}, m_items);
    ProbeStartSettings settings = fakeSettings();
    settings.linkType = QStringLiteral("gdb");
    settings.symbolFile = QStringLiteral("/work/fw/demo.elf");
    settings.gdbServer = QStringLiteral("/dev/ttyACM0");
    settings.gdbHalt = halt;
    ProbeLink link;
    QVERIFY(link.open(settings).ok());
    QVERIFY(link.start(settings, m_table).ok());
    const QStringList calls = m_control.callLog();
    QCOMPARE(calls.mid(0, 7),
             QStringList({"OpenEx", "ExecCommand device = Cortex-M3",
                          "ExecCommand Firmware = /work/fw/demo.elf",
                          "ExecCommand GdbServer = /dev/ttyACM0",
                          halt ? "ExecCommand GdbHalt = 1" : "ExecCommand GdbHalt = 0",
                          "ExecCommand HideDeviceSelection = 1", "TIF_Select 1"}));
    // The halting mode stops the core: the log says so, and so does the link.
    QCOMPARE(logMessages().filter(QStringLiteral("(intrusive)")).size(), halt ? 1 : 0);
    QCOMPARE(link.isIntrusive(), halt);
    link.close();
    QVERIFY(!link.isIntrusive());
}

// A refused open is reported with the library's message, followed by a line break and a hint to
// check the connection. start() is not called, so no further library call may appear, not even
// Close.
void TestProbeLink::openError()
{
    QCOMPARE(m_control.configure("open_error=No emulator found"), 0);
    makeChannels(m_table, {4}, m_items);
    ProbeLink link;
    const ProbeOutcome outcome = link.open(fakeSettings());
    QCOMPARE(outcome.result, ProbeOutcome::OpenFailed);
    QVERIFY(!link.isOpen());
    QCOMPARE(outcome.title, QStringLiteral("JLINK Open Error"));
    QCOMPARE(outcome.text, QStringLiteral("No emulator found\r\n请检查JLINK连接是否正常"));
    // Nothing was opened, so nothing is closed.
    QCOMPARE(m_control.callLog(), QStringList({"OpenEx"}));
    QCOMPARE(logMessages(), QStringList({"---------------JLINKARM_OpenEx---------------"}));
}

// Points the search at folders without a library, so none can be found even on a machine that has
// one installed. The failure has the same result and title as a refused open, and the text names
// the vendor folder that was searched.
void TestProbeLink::libraryMissing()
{
    QTemporaryDir empty;
    ProbeLink link;
    link.library().setSearchLocations(empty.filePath("exe"), {empty.filePath("SEGGER/JLink")});
    ProbeStartSettings settings = fakeSettings();
    settings.libraryPath.clear();
    const ProbeOutcome outcome = link.open(settings);
    QCOMPARE(outcome.result, ProbeOutcome::OpenFailed);
    QCOMPARE(outcome.title, QStringLiteral("JLINK Open Error"));
    QVERIFY2(outcome.text.startsWith(QStringLiteral("Probe library libjlinkarm.so not found")),
             qPrintable(outcome.text));
    QVERIFY(outcome.text.contains(empty.filePath("SEGGER/JLink")));
    QVERIFY(outcome.text.endsWith(QStringLiteral("\r\n请检查JLINK连接是否正常")));
    QVERIFY(link.functions() == nullptr);
    QCOMPARE(logMessages(), QStringList({"---------------JLINKARM_OpenEx---------------"}));
    link.close(); // no library: nothing to call
}

// A negative result of Connect ends the start at that call. The probe was already open by then, so
// start() closes it itself and the caller finds the link closed. The channels stay in the table.
void TestProbeLink::connectError()
{
    QCOMPARE(m_control.configure("connect_error=-5"), 0);
    makeChannels(m_table, {4, 2}, m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    const ProbeOutcome outcome = link.start(fakeSettings(), m_table);
    QCOMPARE(outcome.result, ProbeOutcome::ConnectFailed);
    QVERIFY(!link.isOpen()); // the failed connect closed the probe
    QCOMPARE(outcome.code, -5);
    QCOMPARE(outcome.title, QStringLiteral("JLINK Link Error"));
    QCOMPARE(outcome.text, QStringLiteral("Error code: -5\r\n请检查JLINK与芯片之间的连接"));
    // The first six entries of startCalls end with Connect, so the block count given here plays no
    // part.
    QStringList calls = QStringList({"OpenEx"}) + startCalls(0).mid(0, 6);
    calls << "Close";
    QCOMPARE(m_control.callLog(), calls);
    QCOMPARE(logMessages().last(), QStringLiteral("Could not connect to target. ret=-5"));
    QCOMPARE(m_table.channels.size(), 2);
}

// A failed start used to show only the library's code ("Error code: -5"): the reason the
// library passed to its error callback follows the box text and is logged.
void TestProbeLink::libraryReasonFollows_data()
{
    // script is a list of settings separated by semicolons, and error_text is what the fake
    // library passes to its error callback. That reason becomes the last line of the text, after
    // the program's own line if the code has one.
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("text");
    QTest::newRow("connect") << "connect_error=-5;error_text=connect: QEMU ended with status 1"
                             << "Error code: -5\r\n请检查JLINK与芯片之间的连接\r\n"
                                "connect: QEMU ended with status 1";
    QTest::newRow("HSS start, code with a text")
        << "hss_start_error=-3;error_text=HSS start: 40 blocks, at most 32 supported"
        << "Error code: -3\r\nToo many memory blocks / variables specified\r\n"
           "HSS start: 40 blocks, at most 32 supported";
    // Code -7 has no text of its own, so the reason directly follows the line with the code, with
    // no blank line between.
    QTest::newRow("HSS start, code without a text")
        << "hss_start_error=-7;error_text=HSS start: block 0 lies outside the RAM window"
        << "Error code: -7\r\nHSS start: block 0 lies outside the RAM window";
    QTest::newRow("no reason told") << "connect_error=-5"
                                    << "Error code: -5\r\n请检查JLINK与芯片之间的连接";
}

void TestProbeLink::libraryReasonFollows()
{
    QFETCH(QString, script);
    QFETCH(QString, text);
    QCOMPARE(m_control.configure(script), 0);
    makeChannels(m_table, {4, 2}, m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    const ProbeOutcome outcome = link.start(fakeSettings(), m_table);
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.text, text);
    // The reason is the last line of the expected text. In the row without error_text that is the
    // hint, and the check turns round: a log line made from it must not exist.
    const QString reason = text.section(QStringLiteral("\r\n"), -1);
    QCOMPARE(logMessages().contains(QStringLiteral("Probe error: ") + reason),
             script.contains(QStringLiteral("error_text")));
    // Told once: the next start of another link does not repeat it.
    QVERIFY(ProbeErrors::take().isEmpty());
}

// The reasons for the known codes are fixed texts, and a code without one, such as -7, gives an
// empty reason. The message then ends with the line break after the number.
void TestProbeLink::hssStartError_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::newRow("-1") << -1 << "Unspecified errord";
    QTest::newRow("-2") << -2 << "Failed to allocate memory on the debug probe side";
    QTest::newRow("-3") << -3 << "Too many memory blocks / variables specified";
    QTest::newRow("-4") << -4 << "Target hardware does not support HSS";
    QTest::newRow("-7") << -7 << "";
}

void TestProbeLink::hssStartError()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QCOMPARE(m_control.configure(QStringLiteral("hss_start_error=%1").arg(code)), 0);
    makeChannels(m_table, {4, 2}, m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    const ProbeOutcome outcome = link.start(fakeSettings(), m_table);
    QCOMPARE(outcome.result, ProbeOutcome::HssStartFailed);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.title, QStringLiteral("JLINK HSS Start Error"));
    QCOMPARE(outcome.text, QStringLiteral("Error code: %1\r\n").arg(code) + reason);
    QCOMPARE(ProbeLink::hssStartErrorText(code), reason);

    const QStringList calls = m_control.callLog();
    QVERIFY2(calls.at(calls.size() - 2).startsWith(QStringLiteral("HSS_Start 2 1000 0")),
             qPrintable(calls.join('|')));
    QCOMPARE(calls.last(), QStringLiteral("Close"));
    // The reason follows the line end of the log line, with no line end of its own.
    QVERIFY(rawLog().endsWith(QStringLiteral("] JLINK HSS Start Error. ret=%1\r\n").arg(code) +
                              reason));
    QVERIFY(!logMessages().contains(QStringLiteral("JLINK_HSS_Start OK.")));
    // The channels built for the failed start stay, with their value cells' indexes.
    QCOMPARE(m_table.channels.size(), 2);
    QCOMPARE(m_items.at(1)->data(Qt::UserRole), QVariant(1));
}

// Exactly the result 1 makes the start resume the core. A result of 2 is logged as halted but gets
// no Go, and a negative one is logged as unknown.
void TestProbeLink::haltedCore_data()
{
    QTest::addColumn<int>("halted");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("go");
    QTest::newRow("running") << 0 << "ARM core is running" << false;
    QTest::newRow("halted") << 1 << "ARM core is halted" << true;
    // Regression: an error result was logged as a halted core.
    QTest::newRow("error") << -1 << "ARM core state unknown. ret=-1" << false;
    QTest::newRow("other") << 2 << "ARM core is halted" << false;
}

void TestProbeLink::haltedCore()
{
    QFETCH(int, halted);
    QFETCH(QString, line);
    QFETCH(bool, go);
    QCOMPARE(m_control.configure(QStringLiteral("halted=%1").arg(halted)), 0);
    makeChannels(m_table, {4}, m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    QVERIFY(link.start(fakeSettings(), m_table).ok());
    QVERIFY(logMessages().contains(line));
    const QStringList calls = m_control.callLog();
    const int isHalted = calls.indexOf(QStringLiteral("IsHalted"));
    QVERIFY(isHalted > 0);
    // Go has to follow the query directly. If the core is left alone, the next call is already the
    // capability query.
    QCOMPARE(calls.at(isHalted + 1), go ? QStringLiteral("Go") : QStringLiteral("HSS_GetCaps"));
    QCOMPARE(calls.count(QStringLiteral("Go")), go ? 1 : 0);
}

void TestProbeLink::statusLines_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QString>("absent");
    QTest::newRow("defaults") << ""
                              << QStringList({"Target VTref = 3.300 V", "HardwareVersion = V9.60"})
                              << "";
    // The version number counts 10000 per major version, so 70000 prints as V7.00. vtref is in
    // millivolts, so 1800 prints as 1.800 V.
    QTest::newRow("V7.00 and 1.800 V")
        << "hw_version=70000; vtref=1800"
        << QStringList({"Target VTref = 1.800 V", "HardwareVersion = V7.00"}) << "";
    // When the status query fails there is no voltage to report, and its line is left out while
    // the start goes on.
    QTest::newRow("status query failed")
        << "hw_status=-1" << QStringList({"HardwareVersion = V9.60"}) << "Target VTref";
    // The logged speed is the one GetSpeed reports and not the 4000 that was asked for.
    QTest::newRow("speed as reported")
        << "speed=1000" << QStringList({"speed = 1000 kHz"}) << "speed = 4000 kHz";
    // The frequency arrives in Hz and is logged in kHz: 2500000 becomes 2500.
    QTest::newRow("id and caps")
        << "id=0x2BA01477; max_blocks=16; max_frequency=2500000"
        << QStringList({"IDR = 0x2BA01477",
                        "JLINK_HSS_CAPS Max blocks: 16, Max sampling frequency: 2500 kHz"})
        << "";
}

void TestProbeLink::statusLines()
{
    QFETCH(QString, script);
    QFETCH(QStringList, present);
    QFETCH(QString, absent);
    QCOMPARE(m_control.configure(script), 0);
    makeChannels(m_table, {4}, m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    QVERIFY(link.start(fakeSettings(), m_table).ok());
    const QStringList messages = logMessages();
    for (const QString &line : present)
        QVERIFY2(messages.contains(line), qPrintable(line + " in " + messages.join('|')));
    if (!absent.isEmpty()) {
        for (const QString &message : messages)
            QVERIFY2(!message.startsWith(absent), qPrintable(message));
    }
    QVERIFY(m_control.callLog().contains(QStringLiteral("SetSpeed 4000")));
}

void TestProbeLink::tenChannelsRecordSize()
{
    makeChannels(m_table, {1, 2, 4, 4, 8, 1, 2, 4, 4, 4}, m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    QVERIFY(link.start(fakeSettings(), m_table).ok());
    // The ten sizes add up to 34, and the 4 further bytes of a record make 38.
    QCOMPARE(m_table.recordSize.load(), 38);
    QStringList adds;
    for (const QString &message : logMessages()) {
        if (message.startsWith(QStringLiteral("JLINK HSS ADD: ")))
            adds << message;
    }
    QCOMPARE(adds.size(), 10);
    QCOMPARE(adds.first(), QStringLiteral("JLINK HSS ADD: 0x20000000 v0 1"));
    QCOMPARE(adds.at(4), QStringLiteral("JLINK HSS ADD: 0x20000040 v4 8"));
    QCOMPARE(adds.last(), QStringLiteral("JLINK HSS ADD: 0x20000090 v9 4"));
}

// The number registered is the smallest of the channels wanted, the probe's limit and the
// program's own limit of 100: 20 against 16 gives 16, and 150 against 200 gives 100.
void TestProbeLink::blockLimit_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("maxBlocks");
    QTest::addColumn<int>("registered");
    QTest::newRow("probe limit 16") << 20 << 16 << 16;
    QTest::newRow("own limit 100") << 150 << 200 << 100;
    QTest::newRow("all fit") << 10 << 16 << 10;
}

void TestProbeLink::blockLimit()
{
    QFETCH(int, channels);
    QFETCH(int, maxBlocks);
    QFETCH(int, registered);
    QCOMPARE(m_control.configure(QStringLiteral("max_blocks=%1").arg(maxBlocks)), 0);
    // Each channel takes 2 bytes, so the record size shows how many were registered: 4 + 2 * 16 =
    // 36 for the first row. Dropped channels must not add to it.
    makeChannels(m_table, QVector<int>(channels, 2), m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    const ProbeOutcome outcome = link.start(fakeSettings(), m_table);
    QVERIFY2(outcome.ok(), qPrintable(outcome.text));
    QCOMPARE(outcome.registeredChannels, registered);
    QCOMPARE(outcome.droppedChannels, channels - registered);
    QCOMPARE(m_table.recordSize.load(), 4 + 2 * registered);
    const QStringList calls = m_control.callLog();
    QVERIFY2(calls.last().startsWith(QStringLiteral("HSS_Start %1 1000 0").arg(registered)),
             qPrintable(calls.last()));
    QCOMPARE(calls.last().count(QLatin1Char('/')), registered);
    // Every channel left in the table is sampled; the others no longer have an index.
    QCOMPARE(m_table.channels.size(), registered);
    // m_items still owns the items of dropped channels, so they can be looked at here. Their role
    // must be an invalid QVariant, since an old index would point past the shortened table.
    for (int i = 0; i < channels; ++i) {
        const QVariant index = m_items.at(size_t(i))->data(Qt::UserRole);
        QCOMPARE(index, i < registered ? QVariant(i) : QVariant());
    }
}

// close() and start() on a link that was not opened must not reach for the function table, which
// is null. start() reports OpenFailed, the same result as a failed open.
void TestProbeLink::closeWithoutLibrary()
{
    ProbeLink link;
    QVERIFY(link.functions() == nullptr);
    link.close();
    makeChannels(m_table, {4}, m_items);
    const ProbeOutcome outcome = link.start(fakeSettings(), m_table);
    QCOMPARE(outcome.result, ProbeOutcome::OpenFailed);
    QVERIFY(m_control.callLog().isEmpty());
}

// Generates main() for a run without a display. Slots defined below are already declared in the
// class and run as well.
QTEST_GUILESS_MAIN(TestProbeLink)
#include "tst_probelink.moc"

void TestProbeLink::capsFailure_data()
{
    // In the second row the query itself succeeds with 0, but a limit of 0 blocks is refused as
    // well, and the outcome's code then carries the 0 of the query.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("line");
    // Regression: a failed capability query left 0 blocks, dropped every channel and still
    // reported a successful start.
    QTest::newRow("query fails") << "caps_error=-2" << -2
                                 << "JLINK_HSS_GetCaps Error. ret=-2, Max blocks: 0";
    QTest::newRow("no blocks") << "max_blocks=0" << 0
                               << "JLINK_HSS_GetCaps Error. ret=0, Max blocks: 0";
}

void TestProbeLink::capsFailure()
{
    QFETCH(QString, script);
    QFETCH(int, code);
    QFETCH(QString, line);
    QCOMPARE(m_control.configure(script), 0);
    makeChannels(m_table, {4, 2, 1}, m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    const ProbeOutcome outcome = link.start(fakeSettings(), m_table);
    QCOMPARE(outcome.result, ProbeOutcome::CapsFailed);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.title, QStringLiteral("JLINK HSS Caps Error"));
    QVERIFY2(outcome.text.startsWith(QStringLiteral("Error code: %1\r\n").arg(code)),
             qPrintable(outcome.text));
    QCOMPARE(logMessages().last(), line);
    QVERIFY(!link.isOpen());
    const QStringList calls = m_control.callLog();
    QCOMPARE(calls.last(), QStringLiteral("Close"));
    QVERIFY(!calls.join(QLatin1Char('\n')).contains(QStringLiteral("HSS_Start")));
    // The table keeps its channels for the next try.
    QCOMPARE(m_table.channels.size(), 3);
}

void TestProbeLink::refusedCommandsAreLogged()
{
    // Regression: the results of the device commands and the interface selection were ignored.
    QCOMPARE(m_control.configure(QStringLiteral("exec_error=-1;tif_error=1")), 0);
    makeChannels(m_table, {4}, m_items);
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    QVERIFY(link.start(fakeSettings(), m_table).ok());
    const QStringList lines = logMessages();
    QVERIFY(lines.contains(QStringLiteral("JLINKARM_ExecCommand \"device = Cortex-M3\" failed. "
                                          "ret=-1")));
    QVERIFY(lines.contains(
        QStringLiteral("JLINKARM_ExecCommand \"HideDeviceSelection = 1\" failed. ret=-1")));
    QVERIFY(lines.contains(QStringLiteral("JLINKARM_TIF_Select(1) failed. ret=1")));
    QCOMPARE(lines.last(), QStringLiteral("JLINK_HSS_Start OK."));
}

// With room for 2 of 4 channels, the last two in table order are dropped. The start still
// succeeds, and the lost names appear in the outcome, in the log and in the text for the user.
void TestProbeLink::droppedChannelsAreNamed()
{
    QCOMPARE(m_control.configure(QStringLiteral("max_blocks=2")), 0);
    makeChannels(m_table, {4, 2, 1, 1}, m_items);
    m_table.channels[2].name = QStringLiteral("third");
    m_table.channels[3].name = QStringLiteral("fourth");
    ProbeLink link;
    QVERIFY(link.open(fakeSettings()).ok());
    const ProbeOutcome outcome = link.start(fakeSettings(), m_table);
    QVERIFY(outcome.ok());
    QCOMPARE(outcome.droppedNames, QStringList({"third", "fourth"}));
    QCOMPARE(logMessages().last(),
             QStringLiteral("JLINK HSS: 2 variables beyond the block limit are not sampled: "
                            "third, fourth"));
    QCOMPARE(ProbeLink::droppedChannelsText(2, outcome.droppedNames),
             QStringLiteral("探针只接受2个采样块，以下2个变量不被采集：\r\nthird\r\nfourth"));
}

void TestProbeLink::samplingRate_data()
{
    // The period is 1000000 divided by the rate: 5000 per second gives 200 us and 10000 gives 100
    // us. A period of 0 marks a rate above the probe's maximum. The stamp unit is separate from
    // the period and falls back to 1000 us when the library names none.
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("periodUs"); // asked of the probe; 0: the start is refused
    QTest::addColumn<quint32>("stampUnitUs");
    QTest::newRow("1 kHz on a 1 kHz probe") << "max_frequency=1000" << 1000 << 1000 << 1000u;
    QTest::newRow("2 kHz on a 1 kHz probe") << "max_frequency=1000" << 2000 << 0 << 0u;
    QTest::newRow("10 kHz on a 5 kHz probe") << "max_frequency=5000" << 10000 << 0 << 0u;
    QTest::newRow("5 kHz, the probe names no stamp unit")
        << "max_frequency=10000" << 5000 << 200 << 1000u;
    QTest::newRow("10 kHz, microsecond stamps")
        << "max_frequency=10000;stamp_unit_us=1" << 10000 << 100 << 1u;
    // A reported maximum of 0 is taken as 1000, so a rate of 1000 passes and 2000 is refused.
    QTest::newRow("no frequency reported: 1 kHz") << "max_frequency=0" << 1000 << 1000 << 1000u;
    QTest::newRow("no frequency reported: not 2 kHz") << "max_frequency=0" << 2000 << 0 << 0u;
}

// The start always asked for a 1000 us period, whatever rate was chosen and whatever the probe
// could do: it now asks for the chosen rate's period, refuses a rate above the probe's maximum
// with a message, and takes the stamp unit the library names.
void TestProbeLink::samplingRate()
{
    QFETCH(QString, script);
    QFETCH(int, rate);
    QFETCH(int, periodUs);
    QFETCH(quint32, stampUnitUs);
    QCOMPARE(m_control.configure(script), 0);
    makeChannels(m_table, {4}, m_items);
    ProbeStartSettings settings = fakeSettings();
    settings.samplingRate = rate;
    ProbeLink link;
    QVERIFY(link.open(settings).ok());
    const ProbeOutcome outcome = link.start(settings, m_table);
    const QStringList calls = m_control.callLog();
    if (periodUs == 0) {
        QCOMPARE(outcome.result, ProbeOutcome::RateRefused);
        QCOMPARE(outcome.title, QStringLiteral("JLINK HSS Rate Error"));
        // Works out from the script the maximum that the message must show. The refused rows hold
        // a single setting, so the part after the equals sign is the number; with a second setting
        // behind it the text would not parse.
        const quint32 maximum =
            script.endsWith(QLatin1String("=0")) ? 1000u : script.section('=', 1).toUInt();
        QCOMPARE(outcome.text, ProbeLink::rateRefusedText(rate, maximum));
        QVERIFY2(outcome.text.contains(QString::number(maximum)) &&
                     outcome.text.contains(QString::number(rate)),
                 qPrintable(outcome.text));
        // The rate is refused after the probe was opened, so start() has to close it again, and
        // HSS_Start must not be called.
        QVERIFY(!link.isOpen());
        QCOMPARE(calls.last(), QStringLiteral("Close"));
        QVERIFY(!calls.join(QLatin1Char('\n')).contains(QStringLiteral("HSS_Start")));
        QCOMPARE(logMessages().last(),
                 QStringLiteral("JLINK HSS rate %1 Hz is above the probe's maximum of %2 Hz")
                     .arg(rate)
                     .arg(maximum));
        QCOMPARE(m_table.channels.size(), 1);
        return;
    }
    QVERIFY2(outcome.ok(), qPrintable(outcome.text));
    QVERIFY2(calls.last().startsWith(QStringLiteral("HSS_Start 1 %1 0 ").arg(periodUs)),
             qPrintable(calls.last()));
    // The table carries the period and the stamp unit on from the start: with 10000 per second and
    // microsecond stamps they are 100 and 1.
    QCOMPARE(m_table.periodUs.load(), quint32(periodUs));
    QCOMPARE(m_table.stampUnitUs.load(), stampUnitUs);
    QVERIFY(logMessages().contains(
        QStringLiteral("JLINK HSS period %1 us, time stamps in units of %2 us")
            .arg(periodUs)
            .arg(stampUnitUs)));
}
