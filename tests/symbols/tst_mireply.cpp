// Machine-interface record reading on replies captured from gdb-multiarch 13.1.
#include "symbols/mireply.h"
#include "symboltestsupport.h"

#include <QtTest>

// Checks that text in gdb's machine interface is turned back into what it stands for: quoted
// strings, fields of a result record, the text of stream records, and bytes sent as octal escapes.
// Qt Test runs a slot once for each row of the slot with the same name plus "_data", and the row's
// values reach it by column name, so a column and its QFETCH must agree in name and type. The
// captured start-up test has no rows and runs once on a stored reply. The object holds no state,
// so the order of the slots does not matter. Joining escaped bytes works on raw chunks, the other
// readers on text already decoded.
class TestMiReply : public QObject
{
    Q_OBJECT

private slots:
    void readCString_data();
    void readCString();
    void resultField_data();
    void resultField();
    void streamText_data();
    void streamText();
    void streamRecordsOfCapturedStartUp();
    void joinEscapedBytes_data();
    void joinEscapedBytes();
};

void TestMiReply::readCString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("content");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("end");

    // "end" is the index just past the closing quote: the quote, abc and the quote take 0 to 4, so
    // reading stops at 5 and leaves " rest" alone.
    QTest::newRow("plain") << QStringLiteral("\"abc\" rest") << QStringLiteral("abc") << true << 5;
    // Positions count the escaped source, not the result: 20 characters are read here and 15 come
    // out.
    QTest::newRow("escaped quote and backslash")
        << QStringLiteral("\"say \\\"hi\\\" C:\\\\dir\"") << QStringLiteral("say \"hi\" C:\\dir")
        << true << 20;
    QTest::newRow("line feed and tab") << QStringLiteral("\"5:\\tuint8_t big[64];\\n\"")
                                       << QStringLiteral("5:\tuint8_t big[64];\n") << true << 24;
    // gdb escapes bytes outside ASCII as octal sequences: UTF-8 of "固" is e5 9b ba.
    QTest::newRow("octal UTF-8 bytes")
        << QStringLiteral("\"\\345\\233\\272.c\"") << QStringLiteral("固.c") << true << 16;
    // Without a closing quote the content read so far is still returned, but ok is false and the
    // position is at the end of the text, 8.
    QTest::newRow("unterminated") << QStringLiteral("\"cut off") << QStringLiteral("cut off")
                                  << false << 8;
    // The position must stay where it was when no string begins there.
    QTest::newRow("no opening quote") << QStringLiteral("abc") << QString() << false << 0;
}

void TestMiReply::readCString()
{
    QFETCH(QString, text);
    QFETCH(QString, content);
    QFETCH(bool, ok);
    QFETCH(int, end);
    int pos = 0;
    // Starts as the opposite of the expected flag, so a call that never sets it fails the
    // comparison.
    bool isOk = !ok;
    QCOMPARE(MiReply::readCString(text, &pos, &isOk), content);
    QCOMPARE(isOk, ok);
    QCOMPARE(pos, end);
}

void TestMiReply::resultField_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("resultClass");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("value");

    QTest::newRow("size") << QStringLiteral("^done,value=\"8\"\r\n(gdb) \r\n")
                          << QStringLiteral("done") << QStringLiteral("value") << true
                          << QStringLiteral("8");
    QTest::newRow("annotated address")
        << QStringLiteral("^done,value=\"0x80000004 <high_word>\"\n(gdb) \n")
        << QStringLiteral("done") << QStringLiteral("value") << true
        << QStringLiteral("0x80000004 <high_word>");
    // The quotes inside the value are escaped; taking the first quote character as the end would
    // cut it after "<buf+1> \".
    QTest::newRow("char array address with escaped string")
        << QStringLiteral("^done,value=\"0x9a09 <buf+1> \\\"\\\"\"\n(gdb) \n")
        << QStringLiteral("done") << QStringLiteral("value") << true
        << QStringLiteral("0x9a09 <buf+1> \"\"");
    QTest::newRow("error, no symbol")
        << QStringLiteral("^error,msg=\"No symbol \\\"v_nosuch\\\" in current context.\"\n(gdb) \n")
        << QStringLiteral("error") << QStringLiteral("msg") << true
        << QStringLiteral("No symbol \"v_nosuch\" in current context.");
    QTest::newRow("error has no value")
        << QStringLiteral("^error,msg=\"A syntax error in expression, near `.1)'.\"\n(gdb) \n")
        << QStringLiteral("error") << QStringLiteral("value") << false << QString();
    // Digits before "^" are the command's token. The commas and quoted fields inside the braces
    // must not hide the field that follows, nor may the comma within "x,y" end its value.
    QTest::newRow("field after a tuple")
        << QStringLiteral("12^done,bkpt={number=\"1\",addr=\"0x8\"},value=\"x,y\"\n")
        << QStringLiteral("done") << QStringLiteral("value") << true << QStringLiteral("x,y");
    // The result record need not come first: its class is found behind log and console lines.
    QTest::newRow("console record before the result")
        << QStringLiteral("&\"ptype (m)\\n\"\n~\"type = int [2][3]\\n\"\n^done\n(gdb) \n")
        << QStringLiteral("done") << QStringLiteral("value") << false << QString();
    // "value=" inside console text is no field, and without a "^" record the result class is
    // empty.
    QTest::newRow("no result record") << QStringLiteral("~\"value=\\\"1\\\"\"\n") << QString()
                                      << QStringLiteral("value") << false << QString();
}

void TestMiReply::resultField()
{
    QFETCH(QString, reply);
    QFETCH(QString, resultClass);
    QFETCH(QString, field);
    QFETCH(bool, found);
    QFETCH(QString, value);
    QCOMPARE(MiReply::resultClass(reply), resultClass);
    bool isFound = !found;
    QCOMPARE(MiReply::resultField(reply, field, &isFound), value);
    QCOMPARE(isFound, found);
}

void TestMiReply::streamText_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");

    // Each output line comes as a record of its own; the texts are joined in order, and the
    // command echoed on the log stream is left out.
    QTest::newRow("ptype of a pointer to a structure")
        << QStringLiteral("&\"ptype (head)\\n\"\n~\"type = struct node {\\n\"\n"
                          "~\"    int value;\\n\"\n~\"    struct node *next;\\n\"\n~\"} *\\n\"\n"
                          "^done\n(gdb) \n")
        << QStringLiteral("~")
        << QStringLiteral("type = struct node {\n    int value;\n    struct node *next;\n} *\n");
    QTest::newRow("log stream") << QStringLiteral("&\"ptype (head)\\n\"\n~\"x\"\n")
                                << QStringLiteral("&") << QStringLiteral("ptype (head)\n");
    // Records are joined with nothing between them, as gdb may split one line over two; the CR LF
    // after each record is not part of the text.
    QTest::newRow("record split by the file header")
        << QStringLiteral("~\"\\nFile \"\r\n~\"arrays.c:\\n\"\r\n") << QStringLiteral("~")
        << QStringLiteral("\nFile arrays.c:\n");
    // Unlike readCString, which hands back a cut string's content, this drops the incomplete
    // record whole.
    QTest::newRow("unterminated last record left out")
        << QStringLiteral("~\"a\\n\"\n~\"b and no end") << QStringLiteral("~")
        << QStringLiteral("a\n");
}

void TestMiReply::streamText()
{
    QFETCH(QString, reply);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    // Only the first character of "kind" is used, so a row must not leave it empty.
    QCOMPARE(MiReply::streamText(reply, kind.at(0)), text);
}

void TestMiReply::streamRecordsOfCapturedStartUp()
{
    const QString reply = SymbolTestSupport::capturedReply(QStringLiteral("startup_not_elf.mi"));
    QVERIFY(!reply.isEmpty());
    const QStringList log = MiReply::streamRecords(reply, QLatin1Char('&'));
    // Has to come before first(): a failed comparison leaves the slot, so first() is not called on
    // an empty list.
    QCOMPARE(log.size(), 1);
    QCOMPARE(log.first(),
             QStringLiteral("\"/tmp/fx/not-elf.elf\": not in executable format: file format not "
                            "recognized\n"));
    const QString console = MiReply::streamText(reply, QLatin1Char('~'));
    QVERIFY(console.startsWith(QStringLiteral("GNU gdb")));
    QVERIFY(console.contains(QStringLiteral("Type \"show copying\"")));
}

void TestMiReply::joinEscapedBytes_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QString>("text");

    // Captured from gdb-multiarch for "/tmp/fx/固件 文本.elf": bytes 0x80 to 0x9f of the UTF-8
    // text come as octal escapes, the others raw.
    const QByteArray captured("&\"\\\"/tmp/fx/\345\\233\272\344\273\266 \346\\226\\207\346\\234"
                              "\254.elf\\\": not in executable format\\n\"\n");
    // Only the octal escapes of high bytes are resolved. The escaped quotes and \n stay, since the
    // records still have to be read afterwards.
    const QString decoded =
        QStringLiteral("&\"\\\"/tmp/fx/固件 文本.elf\\\": not in executable format\\n\"\n");
    // Regression: the name came out as replacement characters.
    QTest::newRow("captured, one chunk") << QList<QByteArray> {captured} << decoded;
    // Byte 12 begins 固, its escape \233 fills 13 to 16 and its last byte is 17. Cutting at 17
    // therefore splits that character, 18 falls between the two characters, and 19 and 20 split 件.
    for (int cut : {17, 18, 19, 20}) {
        QTest::addRow("captured, cut at %d", cut)
            << QList<QByteArray> {captured.left(cut), captured.mid(cut)} << decoded;
    }
    // The first backslash escapes the second, so 233 is plain text; matching a backslash and three
    // digits alone would corrupt the path.
    QTest::newRow("escaped backslash before digits stays")
        << QList<QByteArray> {QByteArray("~\"C:\\\\233\"")} << QStringLiteral("~\"C:\\\\233\"");
    // \033 is 0x1b, below 0x80, and so remains an escape for the string reader.
    QTest::newRow("low octal escape stays")
        << QList<QByteArray> {QByteArray("~\"\\033[0m\"")} << QStringLiteral("~\"\\033[0m\"");
    // The empty second chunk ends the input: the unfinished "\2" must come out unchanged rather
    // than be lost in carry.
    QTest::newRow("cut escape flushed at the end")
        << QList<QByteArray> {QByteArray("~\"a\\2"), QByteArray()} << QStringLiteral("~\"a\\2");
}

void TestMiReply::joinEscapedBytes()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, text);
    QByteArray carry;
    QByteArray out;
    // One carry serves all chunks of a row, in order, since an escape begun in one chunk may end
    // in the next.
    for (const QByteArray &chunk : chunks)
        out += MiReply::joinEscapedBytes(chunk, &carry);
    // Decoded only once the chunks are joined, because a UTF-8 character may be spread over two of
    // them.
    QCOMPARE(QString::fromUtf8(out), text);
    QVERIFY(carry.isEmpty());
}

// Runs without a GUI application, so no display is needed. The .moc include below is required
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestMiReply)
#include "tst_mireply.moc"
