// The JSON-RPC server on its socket: the private folder and the newest link, reads answered
// while the program's thread is busy, two clients at once, a client that leaves mid-call, the
// limits, and thousands of mutated requests. A stand-in target plays the program.

#include "rpc/rpccapturereader.h"
#include "rpc/rpcconnectionhub.h"
#include "rpc/rpcmethods.h"
#include "rpc/rpcrunstate.h"
#include "rpc/rpcserver.h"
#include "rpc/rpcsocketpath.h"
#include "rpc/rpctarget.h"
#include "rpclineclient.h"
#include "sampling/channeltable.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

// Plays the program: a load takes loadMs (processing events, as the real one does) and is
// counted when it begins and when it ends; sampling never starts.
class StandInTarget : public RpcTarget
{
public:
    const QStandardItemModel &variableTree() const override { return model; }
    QString symbolFile() const override { return file; }
    bool loadSymbolFile(const QString &path, int &variables, RpcError &) override
    {
        // Counted before the wait, so that a client thread can watch for the moment the load is
        // under way.
        ++loadsBegun;
        QElapsedTimer clock;
        clock.start();
        // Events are processed in slices of up to 5 ms, so work meant for this thread can arrive
        // in the middle of a load. With loadMs at 0 the loop is skipped and the load ends at once.
        while (clock.elapsed() < loadMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // Set after the wait, so symbolFile() names the old file until the load is over.
        file = path;
        // A fixed count that twoClientsAtOnce() looks for in the answer, to show that the target's
        // result reached the client.
        variables = 42;
        ++loadsEnded;
        return true;
    }
    bool samplingActive() const override { return false; }
    bool startSampling(const QList<RpcExpressionResolver::Entry> &, QStringList &,
                       RpcError &error) override
    {
        error = RpcError(RpcError::ProbeFailed, QStringLiteral("no probe here"));
        return false;
    }
    void stopSampling() override { }
    bool resetTarget() override { return false; }
    // Null stands for having no probe to write through.
    const ProbeFunctions *writableProbe() const override { return nullptr; }
    QString linkState() const override { return QStringLiteral("Unconnected"); }
    quint64 gapCount() const override { return 0; }

    QStandardItemModel model;
    QString file;
    int loadMs = 0;
    // Atomic because client threads poll these counters while the load runs on the test's thread.
    std::atomic<int> loadsBegun {0};
    std::atomic<int> loadsEnded {0};
};

mode_t modeOf(const QString &path)
{
    // Zeroed first, so a path that can't be read gives mode 0 and fails the checks on type and
    // permissions. Because lstat does not follow links, a link is judged as itself.
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode;
}

} // namespace

// The fixture for the server tests. Qt Test calls init() and cleanup() around each test and each
// data row, so a test starts with a fresh target, capture and server. The server is built but not
// started: a test picks its own path and calls start(). The test's thread plays the program's
// thread, so calls that need the target progress only while this thread processes events; clients
// that must act meanwhile run on threads of their own.
class TestRpcServer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void privateFolderAndNewestLink();
    void socketPathRefusals();
    void readsWhileTheProgramIsBusy();
    void readsOfTheCapture_data();
    void readsOfTheCapture();
    void twoClientsAtOnce();
    void clientLeavesMidCall();
    void limits();
    void runStateNotifications();
    void fuzz();

private:
    QString socketPath() const { return m_dir->filePath("t.sock"); }

    // Declared in the order they are built. RpcMethods refers to the target and the state, and
    // RpcServer to the methods, the table and the state, so what is referred to must outlive what
    // refers to it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<StandInTarget> m_target;
    std::unique_ptr<ChannelTable> m_table;
    std::unique_ptr<RpcRunState> m_state;
    std::unique_ptr<RpcMethods> m_methods;
    std::unique_ptr<RpcServer> m_server;
};

void TestRpcServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_target = std::make_unique<StandInTarget>();
    m_table = std::make_unique<ChannelTable>();
    // Two channels, a uint16 and a float, and 25000 records: value i and i / 2 at time i.
    m_table->channels.resize(2);
    m_table->channels[0].expression = QStringLiteral("counter");
    m_table->channels[1].expression = QStringLiteral("motor.speed");
    // The second list gives the sizes in bytes, 2 and 4, so a record is 6 bytes long.
    m_table->store.reset({TYPE_UINT16, TYPE_FLOAT}, {2, 4});
    for (quint32 i = 0; i < 25000; ++i) {
        // The fields are packed without padding: the counter at offset 0, the float at offset 2.
        // They are copied with memcpy because a float at offset 2 is not aligned.
        unsigned char body[6];
        // 25000 is below 65536, so the counter does not wrap and equals the record's index
        // throughout.
        const quint16 counter = quint16(i);
        const float half = float(i) / 2;
        std::memcpy(body, &counter, 2);
        std::memcpy(body + 2, &half, 4);
        // Record 24999 gets time 24999000 here, while the reads below expect 24999: answers give
        // times in milliseconds.
        m_table->store.appendRecord(qint64(i) * 1000, body); // 1 ms apart
    }
    m_state = std::make_unique<RpcRunState>();
    m_methods = std::make_unique<RpcMethods>(*m_target, *m_state);
    m_server = std::make_unique<RpcServer>(*m_methods, *m_table, *m_state);
}

void TestRpcServer::cleanup()
{
    // Taken down in the reverse of init(), the server first, because it holds references to the
    // objects released after it.
    m_server.reset();
    m_methods.reset();
    m_state.reset();
    m_table.reset();
    m_target.reset();
    m_dir.reset();
}

void TestRpcServer::privateFolderAndNewestLink()
{
    // The environment belongs to the whole process, so the old value is put back at the end for
    // the tests that follow.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir->path()));
    const QString folder = m_dir->filePath("tenlarix");
    // A folder left open to others is made private again.
    QVERIFY(QDir().mkdir(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QString error;
    // An empty path asks for the default one, inside the folder under XDG_RUNTIME_DIR. The name
    // holds the process id, so servers of different processes don't collide.
    QVERIFY2(m_server->start(QString(), error), qPrintable(error));
    const QString path = m_server->socketPath();
    QCOMPARE(path,
             folder + QStringLiteral("/tenlarix-%1.sock").arg(QCoreApplication::applicationPid()));
    // The folder was set to 0755 above, so 0700 shows that start() narrows a folder it finds and
    // not just one it creates.
    QCOMPARE(modeOf(folder) & 0777, mode_t(0700));
    QVERIFY(S_ISSOCK(modeOf(path)));
    QCOMPARE(modeOf(path) & 0777, mode_t(0600));
    const QString link = folder + QStringLiteral("/tenlarix.sock");
    // The link has a fixed name, so a client can find the newest server without knowing its
    // process id.
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);
    // Connecting through the link proves that it leads to a listening socket, not merely to the
    // right name.
    RpcLineClient client(link);
    QVERIFY(client.connected());
    QCOMPARE(client.call("describe").value("result").toObject().value("name").toString(),
             QStringLiteral("tenlarix"));

    // A second server of the same process would take the same path: refused, not stolen.
    RpcServer second(*m_methods, *m_table, *m_state);
    QVERIFY(!second.start(QString(), error));
    QVERIFY2(error.contains("listens on"), qPrintable(error));

    // Stopping must take away both the socket and the link, or clients would follow a link to
    // nothing.
    m_server->stop();
    QVERIFY(!QFileInfo::exists(path));
    QVERIFY(!QFileInfo(link).isSymLink());
    qputenv("XDG_RUNTIME_DIR", saved);
}

void TestRpcServer::socketPathRefusals()
{
    QString error;
    // A planted link instead of the folder is refused.
    const QString elsewhere = m_dir->filePath("elsewhere");
    QVERIFY(QDir().mkdir(elsewhere));
    // The link leads to a real folder of the same user, so following it would look fine. The
    // refusal has to come from looking at the link itself.
    QVERIFY(QFile::link(elsewhere, m_dir->filePath("linked")));
    QVERIFY(!RpcSocketPath::prepareFolder(m_dir->filePath("linked"), error));
    QVERIFY2(error.contains("not a folder of this user's own"), qPrintable(error));
    // A file that is no socket is not removed.
    QFile plain(socketPath());
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    QVERIFY(!m_server->start(socketPath(), error));
    QVERIFY2(error.contains("is not a socket"), qPrintable(error));
    // The refusal alone is not enough: the file must still be there afterwards.
    QVERIFY(QFileInfo::exists(socketPath()));
    QFile::remove(socketPath());
    // A socket left behind by a server that ended is replaced.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, QFile::encodeName(socketPath()).constData());
    // bind() creates the socket file, and closing the descriptor does not remove it. What remains
    // is a socket path that nobody listens on.
    QCOMPARE(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ::close(fd);
    QVERIFY2(m_server->start(socketPath(), error), qPrintable(error));
    m_server->stop();
    // Longer than a socket address holds.
    QVERIFY(!m_server->start(m_dir->filePath(QString(120, 'x')), error));
    QVERIFY2(error.contains("longer than"), qPrintable(error));
}

void TestRpcServer::readsWhileTheProgramIsBusy()
{
    QString error;
    QVERIFY2(m_server->start(socketPath(), error), qPrintable(error));
    // The program's thread (this one) does not process events for a while; reads from another
    // thread are answered meanwhile.
    std::atomic<int> answered {0};
    std::thread reader([&] {
        RpcLineClient client(socketPath());
        for (int i = 0; i < 20; ++i) {
            // Even rounds read channel 0 and odd ones ask for the status, ten of each, so both
            // kinds must be served without the program's thread.
            const QJsonObject a =
                client.call(i % 2 ? "status" : "read",
                            i % 2 ? QJsonObject() : QJsonObject {{"channel", 0}}, false, 2000);
            if (a.contains("result"))
                ++answered;
        }
    });
    // A plain sleep, on purpose: QTest::qWait() would process events and so hide an answer that
    // depends on this thread.
    QThread::msleep(1500);
    // Taken before the join, so answers that come after the 1.5 seconds don't count.
    const int whileBusy = answered.load();
    reader.join();
    QCOMPARE(whileBusy, 20);
}

void TestRpcServer::readsOfTheCapture_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<int>("code");
    // A row may list just some members, since members not listed are not compared. Rows that
    // expect an error leave it empty.
    QTest::addColumn<QByteArray>("expected"); // members of the result that must match
    QTest::newRow("status") << "status" << QByteArray("{}") << 0
                            << QByteArray(R"({"records":25000,"running":false,)"
                                          R"("channels":["counter","motor.speed"]})");
    // Without an index the newest record is read: number 24999, whose value is 24999 / 2 =
    // 12499.5. The text form has six decimals.
    QTest::newRow("newest by index")
        << "read" << QByteArray(R"({"channel":1})") << 0
        << QByteArray(R"({"index":24999,"time":24999,"value":12499.5,"text":"12499.500000"})");
    QTest::newRow("newest by expression, blanks ignored")
        << "read" << QByteArray(R"({"channel":"motor . speed"})") << 0
        << QByteArray(R"({"channel":1,"expression":"motor.speed"})");
    // A start beyond the 25000 records is no error. The page is empty and "next" stays at 65534,
    // so a client that polls keeps its place.
    QTest::newRow("samples") << "samples" << QByteArray(R"({"channel":0,"from":65534,"count":3})")
                             << 0
                             << QByteArray(R"({"from":65534,"next":65534,"times":[],"values":[]})");
    // Five are asked for but two exist, 24998 and 24999. "next" is 25000, the index from which a
    // following call continues.
    QTest::newRow("samples from an index")
        << "samples" << QByteArray(R"({"channel":"counter","from":24998,"count":5})") << 0
        << QByteArray(R"({"from":24998,"next":25000,"times":[24998,24999],)"
                      R"("values":[24998,24999]})");
    // One above the bound is refused, not cut down to 10000. The full page in readsOfTheCapture()
    // shows that 10000 itself is accepted.
    QTest::newRow("samples over the bound")
        << "samples" << QByteArray(R"({"channel":0,"count":10001})") << int(RpcError::InvalidParams)
        << QByteArray();
    // The capture has channels 0 and 1, so 2 is the first index past the end.
    QTest::newRow("no such channel")
        << "read" << QByteArray(R"({"channel":2})") << int(RpcError::NoSuchChannel) << QByteArray();
    // "speed" is just the last part of "motor.speed"; a part of an expression must not match.
    QTest::newRow("unknown expression") << "samples" << QByteArray(R"({"channel":"speed"})")
                                        << int(RpcError::NoSuchChannel) << QByteArray();
    QTest::newRow("status takes no params") << "status" << QByteArray(R"({"all":true})")
                                            << int(RpcError::InvalidParams) << QByteArray();
}

void TestRpcServer::readsOfTheCapture()
{
    QFETCH(QString, method);
    QFETCH(QByteArray, params);
    QFETCH(int, code);
    QFETCH(QByteArray, expected);
    QString error;
    QVERIFY2(m_server->start(socketPath(), error), qPrintable(error));
    RpcLineClient client(socketPath());
    const QJsonObject answer = client.call(method, QJsonDocument::fromJson(params).object());
    QCOMPARE(errorCode(answer), code);
    const QJsonObject result = answer.value("result").toObject();
    const QJsonObject wanted = QJsonDocument::fromJson(expected).object();
    // Walks the wanted members, so extra members in the answer are allowed. For an error row
    // "wanted" is empty and the code check above is the whole test.
    for (auto it = wanted.begin(); it != wanted.end(); ++it)
        QCOMPARE(result.value(it.key()), it.value());
    // A full page is bounded and its times follow its indices.
    if (method == "samples" && code == 0) {
        const QJsonObject page =
            client.call("samples", {{"channel", 1}, {"from", 100}, {"count", 10000}})
                .value("result")
                .toObject();
        // Records 100 to 10099 are asked for, so the last entry, at 9999, has time 10099. Entry 1
        // is record 101, whose value is 101 / 2 = 50.5.
        QCOMPARE(page.value("values").toArray().size(), 10000);
        QCOMPARE(page.value("times").toArray().at(9999).toDouble(), 10099.0);
        QCOMPARE(page.value("values").toArray().at(1).toDouble(), 50.5);
    }
}

void TestRpcServer::twoClientsAtOnce()
{
    QString error;
    QVERIFY2(m_server->start(socketPath(), error), qPrintable(error));
    // Long enough for the other client's twenty short calls to fit inside the load.
    m_target->loadMs = 1000;
    QTemporaryFile elf;
    QVERIFY(elf.open());
    RpcLineClient loader(socketPath());
    // While one client's load runs on the program's thread (this one), another client's reads
    // and server calls are answered; then both clients get their answers.
    std::atomic<int> answeredDuringLoad {0};
    std::thread other([&] {
        RpcLineClient client(socketPath());
        // Waits for the load to begin; calls made earlier would prove nothing about a busy
        // program.
        while (m_target->loadsBegun.load() == 0)
            QThread::msleep(5);
        for (int i = 0; i < 10; ++i) {
            const bool answered = client.call("status", {}, false, 2000).contains("result") &&
                client.call("describe", {}, false, 2000).contains("result");
            // The end of the load is checked after both answers are in, so a round that finishes
            // late is not counted.
            if (answered && m_target->loadsEnded.load() == 0)
                ++answeredDuringLoad;
        }
    });
    // This call waits on the thread that must also run the load, so the other client's calls
    // overlap with it.
    const QJsonObject loaded = loader.call("load", {{"file", elf.fileName()}});
    other.join();
    QCOMPARE(answeredDuringLoad.load(), 10);
    QCOMPARE(loaded.value("result").toObject().value("variables").toInt(), 42);
    // Asked after the load, the status must name the new file: the state seen by readers follows
    // the target.
    QCOMPARE(loader.call("status").value("result").toObject().value("symbolFile").toString(),
             elf.fileName());
}

void TestRpcServer::clientLeavesMidCall()
{
    QString error;
    QVERIFY2(m_server->start(socketPath(), error), qPrintable(error));
    m_target->loadMs = 500;
    QTemporaryFile elf;
    QVERIFY(elf.open());
    // The client asks for three loads and leaves while the first runs.
    std::thread leaving([&] {
        RpcLineClient client(socketPath());
        QByteArray lines;
        // The three calls are gathered and sent in one go, so the later two are already on their
        // way while the first runs.
        for (int id = 1; id <= 3; ++id) {
            lines += QJsonDocument(QJsonObject {{"jsonrpc", "2.0"},
                                                {"id", id},
                                                {"method", "load"},
                                                {"params", QJsonObject {{"file", elf.fileName()}}}})
                         .toJson(QJsonDocument::Compact) +
                '\n';
        }
        client.send(lines);
        // The connection is kept until the first load has begun. Then the lambda ends and the
        // client is destroyed, which closes the socket in the middle of that load.
        while (m_target->loadsBegun.load() == 0)
            QThread::msleep(1);
    });
    // The call that began ends as if the client were there; those that had not begun never do.
    QTRY_COMPARE(m_target->loadsEnded.load(), 1);
    leaving.join();
    // Two more loads of 500 ms would need about a second, so 1200 ms is enough for one started
    // wrongly to show up in the counters.
    QTest::qWait(1200);
    QCOMPARE(m_target->loadsBegun.load(), 1);
    QCOMPARE(m_target->loadsEnded.load(), 1);
    QCOMPARE(m_target->file, elf.fileName());
    // A departed client must not keep the server from serving a new one.
    RpcLineClient next(socketPath());
    QVERIFY(next.call("describe").contains("result"));
}

void TestRpcServer::limits()
{
    QString error;
    QVERIFY2(m_server->start(socketPath(), error), qPrintable(error));
    RpcLineClient client(socketPath());
    // Oversize: one error for the line, and the next line is served.
    QVERIFY(client.send(QByteArray(RpcConnectionHub::MaxRequestBytes + 100, 'x') + '\n'));
    QByteArray line;
    QVERIFY(client.readLine(line, 5000, true));
    QCOMPARE(errorCode(QJsonDocument::fromJson(line).object()), int(RpcError::InvalidRequest));
    QCOMPARE(errorCode(client.call("nosuch")), int(RpcError::MethodNotFound));
    // Two things are wrong here: "x" names no channel and "from" is a text. The parameter error
    // has to win over NoSuchChannel.
    QCOMPARE(errorCode(client.call("read", {{"channel", "x"}, {"from", "y"}})),
             int(RpcError::InvalidParams));
    // No symbol file has been loaded yet, so this check has to come before the loads below.
    QCOMPARE(errorCode(client.call("resolve", {{"expression", "x"}})), int(RpcError::NoSymbols));

    // A flood of calls for the program's thread: those beyond the queue's bound are refused
    // at once, the others answered in turn.
    m_target->loadMs = 100;
    QTemporaryFile elf;
    QVERIFY(elf.open());
    const int calls = RpcConnectionHub::MaxQueuedCalls + 24;
    QByteArray flood;
    for (int id = 1000; id < 1000 + calls; ++id)
        flood += QJsonDocument(QJsonObject {{"jsonrpc", "2.0"},
                                            {"id", id},
                                            {"method", "load"},
                                            {"params", QJsonObject {{"file", elf.fileName()}}}})
                     .toJson(QJsonDocument::Compact) +
            '\n';
    QVERIFY(client.send(flood));
    int busy = 0;
    int done = 0;
    // Refusals are sent at once and results come later, so the answers are counted by kind and not
    // by order. The loop also ends if no line arrives within 10 seconds, and the counts below then
    // fail.
    while (busy + done < calls && client.readLine(line, 10000, true)) {
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        if (errorCode(answer) == RpcError::Busy)
            ++busy;
        else if (answer.contains("result"))
            ++done;
    }
    // Exactly the bound is served, so the call being run counts toward it as well. The remaining
    // 24 are the ones added on top.
    QCOMPARE(done, RpcConnectionHub::MaxQueuedCalls);
    QCOMPARE(busy, 24);

    // Clients beyond the bound are turned away with an error.
    std::vector<std::unique_ptr<RpcLineClient>> clients;
    // Starts at 1 because the client from above still holds a place. The call made by each new
    // client confirms that the server has taken it in before the next one connects.
    for (int i = 1; i < RpcConnectionHub::MaxClients; ++i) {
        clients.push_back(std::make_unique<RpcLineClient>(socketPath()));
        QVERIFY(clients.back()->call("describe").contains("result"));
    }
    RpcLineClient extra(socketPath());
    // The error comes without a request having been sent.
    QVERIFY(extra.readLine(line, 5000, true));
    QCOMPARE(errorCode(QJsonDocument::fromJson(line).object()), int(RpcError::Busy));
    // Turning one client away must not disturb those already connected.
    QVERIFY(client.call("status").contains("result"));
}

void TestRpcServer::runStateNotifications()
{
    QString error;
    QVERIFY2(m_server->start(socketPath(), error), qPrintable(error));
    QTemporaryFile elf;
    QVERIFY(elf.open());
    RpcLineClient subscriber(socketPath());
    RpcLineClient bystander(socketPath());
    QCOMPARE(subscriber.call("subscribe").value("result").toObject().value("subscribed"),
             QJsonValue(true));
    // The other client causes the change, which shows that a subscriber hears about changes it did
    // not make itself.
    QVERIFY(bystander.call("load", {{"file", elf.fileName()}}).contains("result"));
    // Notifications are collected while the client reads from its socket, so the status call is
    // repeated to keep it reading until one has come.
    QTRY_VERIFY(!subscriber.call("status").isEmpty() && !subscriber.notifications.isEmpty());
    const QJsonObject note = subscriber.notifications.first();
    QCOMPARE(note.value("method").toString(), QStringLiteral("runState"));
    QCOMPARE(note.value("params").toObject().value("symbolFile").toString(), elf.fileName());
    QCOMPARE(note.value("params").toObject().value("running"), QJsonValue(false));
    // This call makes the bystander read its socket first. Without it an empty list would prove
    // nothing.
    QVERIFY(bystander.call("status").contains("result"));
    QVERIFY(bystander.notifications.isEmpty());

    // A capture shorter than the server's look at the state: its start is told all the same.
    m_state->setRunning(true, QStringLiteral("Running"));
    m_state->setRunning(false, QStringLiteral("Unconnected"));
    QTRY_VERIFY(!subscriber.call("status").isEmpty() && subscriber.notifications.size() >= 3);
    // Entry 0 is the load from above, 1 the start and 2 the end; the order matters as much as the
    // number.
    QCOMPARE(subscriber.notifications.at(1).value("params").toObject().value("running"),
             QJsonValue(true));
    QCOMPARE(subscriber.notifications.at(2).value("params").toObject().value("running"),
             QJsonValue(false));
}

void TestRpcServer::fuzz()
{
    QString error;
    QVERIFY2(m_server->start(socketPath(), error), qPrintable(error));
    // Well-formed requests to start from, so that many mutations stay close enough to valid to get
    // past the JSON reader and into the methods. The files named here lie at paths that should not
    // exist.
    const QList<QByteArray> seeds = {
        R"({"jsonrpc":"2.0","id":1,"method":"status"})",
        R"({"jsonrpc":"2.0","id":2,"method":"read","params":{"channel":0}})",
        R"({"jsonrpc":"2.0","id":3,"method":"samples","params":{"channel":"motor.speed","from":10,"count":20}})",
        R"({"jsonrpc":"2.0","id":"x","method":"describe"})",
        R"({"jsonrpc":"2.0","id":5,"method":"subscribe"})",
        R"({"jsonrpc":"2.0","id":6,"method":"resolve","params":{"expression":"a.b[3]"}})",
        R"({"jsonrpc":"2.0","id":7,"method":"start","params":{"expressions":["a","b"]}})",
        R"({"jsonrpc":"2.0","id":8,"method":"write","params":{"channel":0,"value":"0x10"}})",
        R"({"jsonrpc":"2.0","id":9,"method":"stop"})",
        R"({"jsonrpc":"2.0","id":10,"method":"load","params":{"file":"/nonexistent.elf"}})",
        R"({"jsonrpc":"2.0","id":11,"method":"export","params":{"file":"/nonexistent/x.csv"}})",
        R"({"jsonrpc":"2.0","id":12,"method":"variables"})",
    };
    // Values that are awkward for a reader: a number too large for a double, an integer beyond 64
    // bits, an escaped NUL, bytes that are not UTF-8, and brackets that don't balance.
    const QList<QByteArray> tokens = {"null",
                                      "true",
                                      "[]",
                                      "{}",
                                      "-1",
                                      "1e999",
                                      "\"\\u0000\"",
                                      "99999999999999999999",
                                      "\"\"",
                                      "[[[[",
                                      "}",
                                      "\xff\xfe",
                                      "0.5",
                                      "\"status\"",
                                      "{\"a\":{\"b\":[1,2,{}]}}"};
    // A fixed seed gives the same sequence in each run, so a failure can be repeated.
    QRandomGenerator random(23);
    auto mutated = [&]() {
        QByteArray line = seeds.at(int(random.bounded(seeds.size())));
        const int edits = 1 + int(random.bounded(4));
        for (int e = 0; e < edits; ++e) {
            // The upper bound is exclusive, so "at" may equal the size, which means the end of the
            // line. The + 1 also keeps the bound above zero once earlier edits have emptied the
            // line.
            const int at = int(random.bounded(line.size() + 1));
            switch (random.bounded(6)) {
            case 0: // flip a byte
                // At the very end there is no byte to replace, so this edit then does nothing.
                if (at < line.size())
                    line[at] = char(random.bounded(256));
                break;
            case 1: // cut a span
                line.remove(at, int(random.bounded(8)));
                break;
            case 2: // insert a token
                line.insert(at, tokens.at(int(random.bounded(tokens.size()))));
                break;
            case 3: // repeat a span
                // Up to 15 bytes are repeated up to 50 times, so a single edit can add 750 bytes.
                line.insert(
                    at,
                    line.mid(at, int(random.bounded(16))).repeated(1 + int(random.bounded(50))));
                break;
            case 4: // cut the end
                line.truncate(at);
                break;
            default: // a blank or a quote
                line.insert(at, random.bounded(2) ? ' ' : '"');
                break;
            }
        }
        // A replaced byte can turn out to be a line end, which would split the request in two.
        // Blanks keep one mutation to one line.
        line.replace('\n', ' ');
        return line;
    };
    QByteArray all;
    const int count = 5000;
    for (int i = 0; i < count; ++i)
        all += mutated() + '\n';
    // And a nesting deeper than the JSON reader's limit, and a line at the size limit.
    all += QByteArray(5000, '[') + '\n';
    // One byte more than the limit, so this line must be answered as oversize.
    all += QByteArray(RpcConnectionHub::MaxRequestBytes + 1, '{') + '\n';

    RpcLineClient client(socketPath());
    std::atomic<bool> sent {false};
    // Sending runs on its own thread while this one reads. If the answers were left unread until
    // the end, the socket buffers could fill in both directions and neither side would get on.
    std::thread sender([&] {
        client.send(all);
        sent = true;
    });
    // Every answer is a well-formed JSON-RPC answer or notification.
    int answers = 0;
    int malformed = 0;
    QByteArray line;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // Read before the wait, not after. If sending ended during an empty wait, answers could
        // still be coming, so the loop goes round once more with the longer timeout.
        const bool allSent = sent.load();
        // While sending goes on, a quiet 50 ms means nothing. Afterwards, two seconds without a
        // line are taken as the end.
        if (!client.readLine(line, allSent ? 2000 : 50, true)) {
            if (allSent)
                break;
            continue;
        }
        const QJsonObject answer = QJsonDocument::fromJson(line).object();
        // Either exactly one of "result" and "error" is present, or it is a notification with a
        // method and no id. Notifications can turn up because "subscribe" is among the seeds. A
        // line that is not JSON gives an empty object and counts as malformed.
        const bool ok = answer.value("jsonrpc") == QJsonValue("2.0") &&
            (answer.contains("result") != answer.contains("error") ||
             (!answer.contains("id") && answer.contains("method")));
        if (ok)
            ++answers;
        else
            ++malformed;
        // A limit of four minutes, so that a server that never falls quiet can't keep the loop
        // going.
        QVERIFY(clock.elapsed() < 240000);
    }
    sender.join();
    QCOMPARE(malformed, 0);
    // Not each line is owed an answer: one that has lost its id but is otherwise intact is a
    // notification. More than 2500 answers show that the server kept working through the input.
    QVERIFY2(answers > count / 2, qPrintable(QString::number(answers)));
    // The server still answers this client and a new one.
    QVERIFY(client.call("describe").contains("result"));
    RpcLineClient next(socketPath());
    // The newest record is still 24999, so none of the mutated calls changed the capture.
    QCOMPARE(next.call("read", {{"channel", 0}}).value("result").toObject().value("index"),
             QJsonValue(24999));
}

QTEST_GUILESS_MAIN(TestRpcServer)
#include "tst_rpcserver.moc"
