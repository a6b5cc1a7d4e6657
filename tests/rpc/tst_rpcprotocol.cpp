// The server's reading of requests: lines out of a byte stream (with the size limit), the
// JSON-RPC 2.0 envelope and its errors, and typed named parameters.

#include "rpc/rpclinebuffer.h"
#include "rpc/rpcparams.h"
#include "rpc/rpcrequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

// Three table-driven tests and two plain ones drive the request-reading code without a socket. The
// rows built in a _data slot reach the slot of the same base name through QFETCH, so column names
// and types must agree in both. Byte chunks go through feed(), which drains an RpcLineBuffer;
// single lines go through RpcRequest::parse() and come back as answer lines; parameter objects go
// through RpcParams, whose verdict is read at the end. Expected error texts and ids are compared
// exactly, so a change of wording in the protocol code shows up here.
class TestRpcProtocol : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void lineSplitAcrossChunks();
    void requests_data();
    void requests();
    void answerLines();
    void params_data();
    void params();
};

// Feeds chunks (separated by '|') and lists what comes out: a line as itself, an oversize
// line as "<oversize>".
static QStringList feed(RpcLineBuffer &buffer, const QByteArray &chunks)
{
    QStringList out;
    // Since '|' is the separator, it can't be part of the test data itself. Data without it is fed
    // as a single chunk.
    for (const QByteArray &chunk : chunks.split('|')) {
        buffer.append(chunk);
        QByteArray line;
        // One chunk may complete several lines, so the buffer is asked again until it reports
        // None. Asking once per chunk would leave "cd" behind for "ab\ncd\n".
        for (;;) {
            const RpcLineBuffer::Next next = buffer.next(line);
            if (next == RpcLineBuffer::Next::None)
                break;
            out << (next == RpcLineBuffer::Next::Line ? QString::fromUtf8(line)
                                                      : QStringLiteral("<oversize>"));
        }
    }
    // Bytes after the last line end are not listed. They stay in the caller's buffer and become
    // the start of the next line if feed() is called on it again.
    return out;
}

void TestRpcProtocol::lines_data()
{
    QTest::addColumn<QByteArray>("chunks");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("two lines") << QByteArray("ab\ncd\n") << QStringList {"ab", "cd"};
    QTest::newRow("CRLF") << QByteArray("ab\r\ncd\r\n") << QStringList {"ab", "cd"};
    // "cd" has no line end, so it is held back rather than handed out as a line.
    QTest::newRow("no end yet") << QByteArray("ab\ncd") << QStringList {"ab"};
    // Ten bytes with a limit of 10 still pass: the line end does not count toward the limit.
    QTest::newRow("at the limit") << QByteArray("0123456789\n") << QStringList {"0123456789"};
    // An oversize line is reported once, in its place, and the lines after it still come.
    QTest::newRow("oversize in one chunk")
        << QByteArray("ab\n0123456789X\ncd\n") << QStringList {"ab", "<oversize>", "cd"};
    // The first chunk is already 12 bytes without a line end, so the oversize report comes there.
    // The Z bytes belong to the same line and must be dropped silently up to "\n"; "ok" is then
    // the next line.
    QTest::newRow("oversize across chunks, end later")
        << QByteArray("0123456789XY|ZZZZZZZZZZZZZZZZZZZ|ZZ\nok\n")
        << QStringList {"<oversize>", "ok"};
    // Here 16 bytes and then 9 more arrive with no line end. The report must not wait for the end,
    // and the second chunk must not cause another one.
    QTest::newRow("oversize without its end")
        << QByteArray("0123456789012345|678901234") << QStringList {"<oversize>"};
}

void TestRpcProtocol::lines()
{
    QFETCH(QByteArray, chunks);
    QFETCH(QStringList, expected);
    // The rows of lines_data() are written for this limit of 10 bytes.
    RpcLineBuffer buffer(10);
    QCOMPARE(feed(buffer, chunks), expected);
}

void TestRpcProtocol::lineSplitAcrossChunks()
{
    // A request may arrive in any number of pieces; nothing is held beyond the limit.
    RpcLineBuffer buffer(10);
    // The fourth chunk ends "abc"; the "d" after it starts a new line, which is the one pending
    // byte checked next.
    QCOMPARE(feed(buffer, "a|b|c|\n|d"), QStringList {"abc"});
    QCOMPARE(buffer.pendingBytes(), 1);
    // The "d" left from above is still in front, so the unfinished line is 32 bytes long. It is
    // reported as oversize and its bytes must not pile up in the buffer.
    QCOMPARE(feed(buffer, "0123456789012345678901234567890"), QStringList {"<oversize>"});
    QVERIFY(buffer.pendingBytes() <= 10);
}

void TestRpcProtocol::requests_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<int>("code"); // 0: a request
    QTest::addColumn<QString>("method");
    // Written as raw JSON text, so the string "a" keeps its quotes and differs from a number.
    // Empty means a notification, for which no answer is checked.
    QTest::addColumn<QByteArray>("id"); // the id the request (or its error answer) carries
    QTest::newRow("call") << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"status"})") << 0
                          << "status" << QByteArray("7");
    QTest::newRow("string id, params")
        << QByteArray(R"({"jsonrpc":"2.0","id":"a","method":"read","params":{"channel":1}})") << 0
        << "read" << QByteArray("\"a\"");
    QTest::newRow("notification") << QByteArray(R"({"jsonrpc":"2.0","method":"stop"})") << 0
                                  << "stop" << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{\"jsonrpc\":") << int(RpcError::ParseError)
                              << QString() << QByteArray("null");
    // A bare number counts as a parse error, whereas the array in the next row counts as an
    // invalid request.
    QTest::newRow("a number") << QByteArray("42") << int(RpcError::ParseError) << QString()
                              << QByteArray("null");
    // A batch is refused as a whole. The id 1 inside it is not taken over, so the error carries
    // null.
    QTest::newRow("batch") << QByteArray(R"([{"jsonrpc":"2.0","id":1,"method":"status"}])")
                           << int(RpcError::InvalidRequest) << QString() << QByteArray("null");
    // The version is wrong but the id is readable, so the error must still carry 3 for the client
    // to match it to its call.
    QTest::newRow("old version") << QByteArray(R"({"jsonrpc":"1.0","id":3,"method":"status"})")
                                 << int(RpcError::InvalidRequest) << QString() << QByteArray("3");
    QTest::newRow("method a number")
        << QByteArray(R"({"jsonrpc":"2.0","id":3,"method":5})") << int(RpcError::InvalidRequest)
        << QString() << QByteArray("3");
    // An object is no valid id, so it is not echoed and the error carries null.
    QTest::newRow("id an object") << QByteArray(R"({"jsonrpc":"2.0","id":{},"method":"status"})")
                                  << int(RpcError::InvalidRequest) << QString()
                                  << QByteArray("null");
    // Parameters are taken by name only; a list is refused as InvalidParams, not as
    // InvalidRequest.
    QTest::newRow("positional params")
        << QByteArray(R"({"jsonrpc":"2.0","id":4,"method":"read","params":[1]})")
        << int(RpcError::InvalidParams) << QString() << QByteArray("4");
    QTest::newRow("unknown member")
        << QByteArray(R"({"jsonrpc":"2.0","id":5,"method":"status","x":1})")
        << int(RpcError::InvalidRequest) << QString() << QByteArray("5");
}

void TestRpcProtocol::requests()
{
    QFETCH(QByteArray, line);
    QFETCH(int, code);
    QFETCH(QString, method);
    QFETCH(QByteArray, id);
    RpcRequest request;
    RpcError error;
    const bool ok = RpcRequest::parse(line, request, error);
    QCOMPARE(ok, code == 0);
    // On success the code is 0, so parse() must leave the fresh error at its 0 code.
    QCOMPARE(error.code, code);
    if (ok) {
        QCOMPARE(request.method, method);
        QCOMPARE(request.isNotification(), id.isEmpty());
    }
    // In the failing rows this relies on parse() having filled request.id before it gave up.
    if (!id.isEmpty()) {
        // The answer carries the id (null where none could be read).
        const QByteArray answer = ok ? RpcRequest::resultLine(request.id, QJsonObject())
                                     : RpcRequest::errorLine(request.id, error);
        const QJsonObject object = QJsonDocument::fromJson(answer).object();
        // The id is wrapped in an object because QJsonDocument writes no bare value. For id 7 both
        // sides read {"id":7}. An answer with no id at all would give {} and fail, even where null
        // is expected.
        QCOMPARE(
            QJsonDocument(QJsonObject {{"id", object.value("id")}}).toJson(QJsonDocument::Compact),
            "{\"id\":" + id + "}");
    }
}

void TestRpcProtocol::answerLines()
{
    const QByteArray error = RpcRequest::errorLine(
        QJsonValue(2), RpcError(RpcError::NoSuchChannel, "no", QJsonObject {{"reason", "r"}}));
    // The reader at the other end splits at line ends, so an answer needs one at its end and none
    // inside.
    QVERIFY(error.endsWith('\n'));
    QCOMPARE(error.count('\n'), 1);
    const QJsonObject object = QJsonDocument::fromJson(error).object();
    QCOMPARE(object.value("jsonrpc").toString(), QStringLiteral("2.0"));
    // Compared with the literal number, not the enum, so renumbering NoSuchChannel fails here.
    QCOMPARE(object.value("error").toObject().value("code").toInt(), -32009);
    QCOMPARE(object.value("error").toObject().value("data").toObject().value("reason").toString(),
             QStringLiteral("r"));
    // A text with a line break stays on one line.
    const QByteArray note =
        RpcRequest::notificationLine("runState", QJsonObject {{"link", "a\nb"}});
    QCOMPARE(note.count('\n'), 1);
    QVERIFY(!QJsonDocument::fromJson(note).object().contains("id"));
}

void TestRpcProtocol::params_data()
{
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("message");
    QTest::newRow("all") << QByteArray(R"({"channel":"a.b","from":3,"value":1.5})") << true
                         << QString();
    QTest::newRow("channel index") << QByteArray(R"({"channel":2})") << true << QString();
    QTest::newRow("missing channel")
        << QByteArray(R"({"from":3})") << false << "missing parameter channel";
    QTest::newRow("channel a list") << QByteArray(R"({"channel":[1]})") << false
                                    << "channel must be a channel index or an expression";
    // An index below zero gets the same message as a value of the wrong type.
    QTest::newRow("negative channel") << QByteArray(R"({"channel":-1})") << false
                                      << "channel must be a channel index or an expression";
    QTest::newRow("from a text") << QByteArray(R"({"channel":1,"from":"3"})") << false
                                 << "from must be an integer";
    // A fraction is refused rather than cut to 2.
    QTest::newRow("from a fraction")
        << QByteArray(R"({"channel":1,"from":2.5})") << false << "from must be an integer";
    // The bounds in this message are the 0 and 1000 that params() passes to integer().
    QTest::newRow("from negative")
        << QByteArray(R"({"channel":1,"from":-1})") << false << "from must lie in [0, 1000]";
    QTest::newRow("value a bool") << QByteArray(R"({"channel":1,"value":true})") << false
                                  << "value must be a number or a string";
    // No reader asks for "chanel", which can be known only once the known names have been read,
    // hence finish().
    QTest::newRow("unknown") << QByteArray(R"({"channel":1,"chanel":2})") << false
                             << "unknown parameter chanel";
}

void TestRpcProtocol::params()
{
    QFETCH(QByteArray, params);
    QFETCH(bool, ok);
    QFETCH(QString, message);
    RpcParams p(QJsonDocument::fromJson(params).object());
    int index = -1;
    QString expression;
    qint64 from = 0;
    QString value;
    // The reads follow one another with no check between them, so an earlier error has to survive
    // later reads that succeed: {"from":3} must still end with the message about the missing
    // channel. The false arguments mark "from" and "value" as optional.
    p.channel("channel", index, expression);
    p.integer("from", from, 0, 1000, false);
    p.valueText("value", value, false);
    QCOMPARE(p.finish(), ok);
    QCOMPARE(p.error().message, message);
    if (ok)
        QCOMPARE(p.error().code, int(RpcError::None));
    else
        QCOMPARE(p.error().code, int(RpcError::InvalidParams));
}

QTEST_GUILESS_MAIN(TestRpcProtocol)
#include "tst_rpcprotocol.moc"
