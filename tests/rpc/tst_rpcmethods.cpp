// The methods that act on the program, served headless as tenlarix-cli serve does: the demo
// firmware's symbols through the real debugger, sampling through the real loader on the
// stand-in probe, answers and refusals as a script sees them on the socket.

#include "fakeprobecontrol.h"
#include "rpc/rpcheadlesstarget.h"
#include "rpc/rpcmethods.h"
#include "rpc/rpcrunstate.h"
#include "rpc/rpcserver.h"
#include "rpclineclient.h"
#include "sampling/capturestore.h"
#include "sampling/channeltable.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A float channel, first in the starts that sample both, so it has index 0 in their answers.
const QString SetPoint = QStringLiteral("speedPid.setpoint");
// A 16-bit unsigned channel, used for the range checks on writes.
const QString Overload = QStringLiteral("motor.overloadMs");

QString demoElf()
{
    return QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf");
}

// Searches depth first and returns the first row whose expression matches exactly, or an empty
// object if there is none. For "speedPid.setpoint" the row "speedPid" does not match, so its
// children are searched next. A row without children gives an empty array, which ends the
// recursion.
QJsonObject findRow(const QJsonArray &rows, const QString &expression)
{
    for (const QJsonValue &value : rows) {
        const QJsonObject row = value.toObject();
        if (row.value("expression").toString() == expression)
            return row;
        const QJsonObject inner = findRow(row.value("children").toArray(), expression);
        if (!inner.isEmpty())
            return inner;
    }
    return {};
}

} // namespace

// Each test gets its own target, run state, methods, server and client, while the probe control,
// the folder and the channel table are shared. A request goes from the client over the socket to
// the server, on to the methods and from there to the target. Tests then check the answer, and
// where it matters the probe's call log or the capture store, which live in this same process.
class TestRpcMethods : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void loadAndVariables();
    void resolve_data();
    void resolve();
    void startRefusals_data();
    void startRefusals();
    void writes_data();
    void writes();
    void runControlAndExport();
    void memoryBudget_data();
    void memoryBudget();

private:
    // Returns the whole answer. A test takes "result" from it or passes it to errorCode(), which
    // gives 0 when the call succeeded.
    QJsonObject call(const QString &method, const QJsonObject &params = QJsonObject())
    {
        return m_client->call(method, params, true, 60000);
    }
    QJsonObject start(const QStringList &expressions)
    {
        return call("start", {{"expressions", QJsonArray::fromStringList(expressions)}});
    }

    FakeProbeControl m_probe;
    QTemporaryDir m_dir;
    // Declared in the order of dependence: the methods use the target and the state, the server
    // uses the methods and the state, and the client talks to the server.
    std::unique_ptr<RpcHeadlessTarget> m_target;
    std::unique_ptr<RpcRunState> m_state;
    std::unique_ptr<RpcMethods> m_methods;
    std::unique_ptr<RpcServer> m_server;
    std::unique_ptr<RpcLineClient> m_client;
};

void TestRpcMethods::initTestCase()
{
    QVERIFY(m_probe.load());
    QVERIFY(QFile::exists(demoElf()));
}

void TestRpcMethods::cleanupTestCase() { }

void TestRpcMethods::init()
{
    // Clears the script an earlier test left behind, such as a probe that refuses to open.
    m_probe.configure(QString());
    ProbeStartSettings settings;
    settings.libraryPath = FakeProbeControl::libraryPath();
    settings.core = QStringLiteral("Cortex-M3");
    m_target = std::make_unique<RpcHeadlessTarget>(settings, false, QString());
    m_state = std::make_unique<RpcRunState>();
    m_methods = std::make_unique<RpcMethods>(*m_target, *m_state);
    m_server = std::make_unique<RpcServer>(*m_methods, channelTable(), *m_state);
    QString error;
    // The server has to listen before the client below connects. The socket name is the same for
    // each test, which works because cleanup() has removed the previous server.
    QVERIFY2(m_server->start(m_dir.filePath("m.sock"), error), qPrintable(error));
    m_client = std::make_unique<RpcLineClient>(m_dir.filePath("m.sock"));
    QVERIFY(m_client->connected());
}

void TestRpcMethods::cleanup()
{
    // Taken down in reverse order, so that nothing is left holding a reference to an object
    // already gone.
    m_client.reset();
    m_server.reset();
    m_methods.reset();
    m_state.reset();
    m_target.reset();
}

// The refusals come before the good load, because "variables" answers NoSymbols only while nothing
// is loaded. A missing file and a folder are FileError; a file that can be read but holds no
// program gets as far as the debugger and is LoadFailed.
void TestRpcMethods::loadAndVariables()
{
    QCOMPARE(errorCode(call("variables")), int(RpcError::NoSymbols));
    QCOMPARE(errorCode(call("load", {{"file", m_dir.filePath("none.elf")}})),
             int(RpcError::FileError));
    QCOMPARE(errorCode(call("load", {{"file", m_dir.path()}})), int(RpcError::FileError));
    // A file the debugger cannot read keeps nothing loaded.
    QFile junk(m_dir.filePath("junk.elf"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not an ELF file");
    // Closing flushes the text, so the debugger finds it in the file.
    junk.close();
    QCOMPARE(errorCode(call("load", {{"file", junk.fileName()}})), int(RpcError::LoadFailed));
    QCOMPARE(errorCode(call("variables")), int(RpcError::NoSymbols));

    const QJsonObject loaded = call("load", {{"file", demoElf()}}).value("result").toObject();
    QCOMPARE(loaded.value("file").toString(), demoElf());
    QVERIFY(loaded.value("variables").toInt() > 20);
    const QJsonObject tree = call("variables").value("result").toObject();
    QCOMPARE(tree.value("symbolFile").toString(), demoElf());
    // The answer groups variables by source file; they are joined into one list so that findRow()
    // can search them all.
    QJsonArray rows;
    for (const QJsonValue &file : tree.value("files").toArray())
        for (const QJsonValue &row : file.toObject().value("variables").toArray())
            rows.append(row);
    const QJsonObject structure = findRow(rows, "speedPid");
    // Compared as a JSON value, because toBool() would also give false if the key were missing.
    QCOMPARE(structure.value("sampleable"), QJsonValue(false));
    QVERIFY(!structure.value("children").toArray().isEmpty());
    const QJsonObject member = findRow(rows, SetPoint);
    QCOMPARE(member.value("type").toString(), QStringLiteral("float"));
    QCOMPARE(member.value("size").toInt(), 4);
    QCOMPARE(member.value("sampleable"), QJsonValue(true));
    // JSON numbers are doubles, which hold any 32-bit address exactly, while an int ends at
    // 0x7FFFFFFF.
    QVERIFY(member.value("address").toDouble() >= double(0x21000000));
    // The newest server's state tells the file too.
    QCOMPARE(call("status").value("result").toObject().value("symbolFile").toString(), demoElf());
}

// Code 0 means the expression resolves. Blanks around the dot do not matter, and an array element
// has the type of its array's elements. "setpont" lacks an i, and the answer must suggest the
// right spelling.
void TestRpcMethods::resolve_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("detail"); // the sample type, or a part of the reason
    QTest::newRow("member") << SetPoint << 0 << "TYPE_FLOAT";
    QTest::newRow("blanks") << " speedPid . setpoint " << 0 << "TYPE_FLOAT";
    QTest::newRow("element") << "adcRaw[3]" << 0 << "TYPE_UINT16";
    QTest::newRow("structure") << "speedPid" << int(RpcError::BadExpression)
                               << "is a structure or array";
    QTest::newRow("unknown") << "speedPid.setpont" << int(RpcError::BadExpression)
                             << "speedPid.setpoint";
}

void TestRpcMethods::resolve()
{
    QFETCH(QString, expression);
    QFETCH(int, code);
    QFETCH(QString, detail);
    QVERIFY(call("load", {{"file", demoElf()}}).contains("result"));
    const QJsonObject answer = call("resolve", {{"expression", expression}});
    QCOMPARE(errorCode(answer), code);
    if (code == 0) {
        QCOMPARE(answer.value("result").toObject().value("sampleType").toString(), detail);
    } else {
        // The reason, and for a typo the rows it may have meant.
        const QJsonObject data = answer.value("error").toObject().value("data").toObject();
        // The reason and the suggestions are joined into one text, so that one check serves both
        // the structure, explained in the reason, and the typo, answered by a close match.
        const QString said = data.value("reason").toString() + QLatin1Char(' ') +
            data.value("closeMatches").toVariant().toStringList().join(QLatin1Char(' '));
        QVERIFY2(said.contains(detail), qPrintable(said));
    }
}

void TestRpcMethods::startRefusals_data()
{
    QTest::addColumn<QString>("script"); // the stand-in probe's
    QTest::addColumn<QStringList>("expressions");
    QTest::addColumn<int>("code");
    QTest::newRow("none") << QString() << QStringList() << int(RpcError::InvalidParams);
    QTest::newRow("unknown") << QString() << QStringList {"nosuch"} << int(RpcError::BadExpression);
    // Without its blanks the second expression is the first again, and a channel may be sampled
    // only once.
    QTest::newRow("twice") << QString() << QStringList {SetPoint, "speedPid . setpoint"}
                           << int(RpcError::BadExpression);
    // The last two cases have a good expression, so only the scripted probe error can be the
    // cause.
    QTest::newRow("probe does not open")
        << "open_error=no probe" << QStringList {SetPoint} << int(RpcError::ProbeFailed);
    QTest::newRow("no target") << "connect_error=-1" << QStringList {SetPoint}
                               << int(RpcError::ProbeFailed);
}

void TestRpcMethods::startRefusals()
{
    QFETCH(QString, script);
    QFETCH(QStringList, expressions);
    QFETCH(int, code);
    QVERIFY(call("load", {{"file", demoElf()}}).contains("result"));
    // Set after the load and just before the start, which is the call the script is meant to
    // spoil.
    m_probe.configure(script);
    QCOMPARE(errorCode(start(expressions)), code);
    QCOMPARE(call("status").value("result").toObject().value("running"), QJsonValue(false));
    // Nothing half-started is left: a start that can start starts.
    m_probe.configure(QString());
    // The same server and symbols are used again, with only the probe's script cleared.
    QVERIFY(start({SetPoint}).contains("result"));
    QVERIFY(call("stop").contains("result"));
}

// In the log text "%1" is the channel's address, known only once sampling has started. 750.5 is
// 0x443BA000 as a 32-bit float, so it is written as one 32-bit word. "0x12345" needs 17 bits and
// 70000 is above 65535, so neither fits the 16-bit channel.
void TestRpcMethods::writes_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged"); // the stand-in's log line of the write
    QTest::newRow("float") << SetPoint << QJsonValue(750.5) << QString() << 0
                           << "WriteU32 0x%1 0x443BA000";
    QTest::newRow("integer as text, hexadecimal")
        << Overload << QJsonValue("0x1234") << QString() << 0 << "WriteU16 0x%1 0x1234";
    QTest::newRow("too wide") << Overload << QJsonValue("0x12345") << QString()
                              << int(RpcError::WriteRefused) << QString();
    QTest::newRow("out of range") << Overload << QJsonValue(70000) << QString()
                                  << int(RpcError::WriteRefused) << QString();
    QTest::newRow("not a number") << SetPoint << QJsonValue("fast") << QString()
                                  << int(RpcError::WriteRefused) << QString();
    QTest::newRow("not sampled") << "tickCount" << QJsonValue(1) << QString()
                                 << int(RpcError::NoSuchChannel) << QString();
    QTest::newRow("probe refuses")
        << SetPoint << QJsonValue(1) << "write_error=-1" << int(RpcError::WriteFailed) << QString();
}

void TestRpcMethods::writes()
{
    QFETCH(QString, channel);
    QFETCH(QJsonValue, value);
    QFETCH(QString, script);
    QFETCH(int, code);
    QFETCH(QString, logged);
    QVERIFY(call("load", {{"file", demoElf()}}).contains("result"));
    // Not sampling: nothing can be written.
    QCOMPARE(errorCode(call("write", {{"channel", SetPoint}, {"value", 1}})),
             int(RpcError::NotSampling));
    m_probe.configure(script);
    const QJsonObject started = start({SetPoint, Overload}).value("result").toObject();
    QCOMPARE(started.value("channels").toArray().size(), 2);
    // Emptied after the start, so that the log holds only what the write below causes.
    m_probe.clearCallLog();
    const QJsonObject answer = call("write", {{"channel", channel}, {"value", value}});
    QCOMPARE(errorCode(answer), code);
    const QStringList writes = m_probe.callLog().filter(QStringLiteral("Write"));
    if (code == 0) {
        // The start's answer lists the channels in the order they were asked for.
        const int index = channel == SetPoint ? 0 : 1;
        const quint32 address = quint32(
            started.value("channels").toArray().at(index).toObject().value("address").toDouble());
        // The log shows addresses as eight upper-case digits, so 0x1234 would be "00001234".
        const QString hex = QString::number(address, 16).toUpper().rightJustified(8, '0');
        // Comparing the whole list also shows that there was exactly one write, of the right
        // width.
        QCOMPARE(writes, QStringList {logged.arg(hex)});
    } else if (code == RpcError::WriteRefused) {
        // A value that does not fit is refused before the probe is touched, and the answer must
        // say why.
        QVERIFY(writes.isEmpty());
        QVERIFY(!answer.value("error")
                     .toObject()
                     .value("data")
                     .toObject()
                     .value("reason")
                     .toString()
                     .isEmpty());
    }
    QVERIFY(call("stop").contains("result"));
}

void TestRpcMethods::runControlAndExport()
{
    QVERIFY(call("load", {{"file", demoElf()}}).contains("result"));
    // Subscribed before the start, or the notification of the start would be missed.
    QVERIFY(m_client->call("subscribe").contains("result"));
    QVERIFY(start({SetPoint, Overload}).contains("result"));
    // While sampling runs, a second start, a load and an export are all refused; the capture
    // itself goes on, as the records counted below show.
    QCOMPARE(errorCode(start({SetPoint})), int(RpcError::SamplingRuns));
    QCOMPARE(errorCode(call("load", {{"file", demoElf()}})), int(RpcError::SamplingRuns));
    QCOMPARE(errorCode(call("export", {{"file", m_dir.filePath("a.csv")}})),
             int(RpcError::SamplingRuns));
    m_probe.clearCallLog();
    // A reset is the opposite case: accepted while sampling runs and refused once it has stopped.
    QVERIFY(call("reset").contains("result"));
    QVERIFY(m_probe.callLog().contains("ResetNoHalt"));
    // Asks again until enough records have arrived, since sampling goes on in the background.
    QTRY_VERIFY(call("status").value("result").toObject().value("records").toInt() > 50);

    const QJsonObject stopped = call("stop").value("result").toObject();
    QCOMPARE(stopped.value("stopped"), QJsonValue(true));
    // Taken from the stop's answer, because the count was still growing when the status was asked.
    const int records = stopped.value("records").toInt();
    QVERIFY(records > 50);
    QCOMPARE(errorCode(call("reset")), int(RpcError::NotSampling));
    // Subscribers heard the start and the stop.
    QTRY_VERIFY(call("status").contains("result") && m_client->notifications.size() >= 2);
    QCOMPARE(m_client->notifications.first().value("params").toObject().value("running"),
             QJsonValue(true));
    QCOMPARE(m_client->notifications.last().value("params").toObject().value("running"),
             QJsonValue(false));

    const QString csv = m_dir.filePath("capture.csv");
    const QJsonObject exported = call("export", {{"file", csv}}).value("result").toObject();
    QCOMPARE(exported.value("rows").toInt(), records);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // One header line and one line for each record, with no line end after the last, which would
    // add an empty piece: 60 records give 61 pieces.
    QCOMPARE(lines.size(), records + 1);
    QVERIFY(lines.first().contains("speedPid.setpoint|TYPE_FLOAT"));
    // The capture can be exported, as just shown, so the missing folder is what fails.
    QCOMPARE(errorCode(call("export", {{"file", m_dir.filePath("no/such/folder/a.csv")}})),
             int(RpcError::FileError));
}

void TestRpcMethods::memoryBudget_data()
{
    QTest::addColumn<bool>("rolling");
    QTest::newRow("stops") << false;
    QTest::newRow("rolls") << true;
}

// A served capture holds no more than its budget: it ends there, keeping what it stored, or,
// rolling, goes on with its newest records.
void TestRpcMethods::memoryBudget()
{
    QFETCH(bool, rolling);
    // Many records for each read fill a chunk quickly, well inside the time limits below.
    QCOMPARE(m_probe.configure(QStringLiteral("records_per_read=2000")), 0);
    // One float a record: 12 bytes with its time. One and a half chunk sets: one set fits.
    const qint64 chunk = CaptureStore::ChunkRecords;
    // The budget is given in mebibytes and must be set before the start. It comes to 18 bytes for
    // each record of a chunk; one set takes 12 and a second would make it 24, so only one fits.
    m_target->setMemoryBudget(1.5 * double(chunk * 12) / (1024.0 * 1024.0), rolling);
    QVERIFY(call("load", {{"file", demoElf()}}).contains("result"));
    QVERIFY(start({SetPoint}).contains("result"));
    const CaptureStore &store = channelTable().store;
    if (!rolling) {
        // Nobody calls stop: the capture must end by itself when the budget is used up.
        QTRY_VERIFY_WITH_TIMEOUT(
            !call("status").value("result").toObject().value("running").toBool(), 20000);
        QCOMPARE(store.recordCount(), chunk);
        QVERIFY(store.budgetReached());
        const QJsonObject stopped = call("stop").value("result").toObject();
        // The call still succeeds, but says false as there was nothing left to stop; the stored
        // records are still counted.
        QCOMPARE(stopped.value("stopped"), QJsonValue(false));
        QCOMPARE(qint64(stopped.value("records").toDouble()), chunk);
        return;
    }
    // Above 0 once the oldest records have been given up to make room.
    QTRY_VERIFY_WITH_TIMEOUT(store.firstReadableRecord() > 0, 20000);
    QVERIFY(call("status").value("result").toObject().value("running").toBool());
    // recordCount() goes on counting records already dropped, so the difference is what can still
    // be read. With chunk + 500 records taken and the first chunk dropped, that is 500.
    QVERIFY(store.recordCount() - store.firstReadableRecord() <= chunk);
    QVERIFY(call("stop").contains("result"));
}

QTEST_GUILESS_MAIN(TestRpcMethods)
#include "tst_rpcmethods.moc"
