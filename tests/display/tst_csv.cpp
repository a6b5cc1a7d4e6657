#include "csvfixture.h"
#include "display/csvreader.h"
#include "display/csvwriter.h"
#include "platform.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtTest>

#include <cstring>

namespace {

quint64 floatBits(float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

quint64 doubleBits(double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

QByteArray exported(const ChannelTable &table, bool hex)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    CsvWriter writer(&buffer, hex);
    if (!writer.writeHeader(table.channels) || !writer.writeRows(table.store, 0, -1) ||
        !writer.flush())
        return QByteArray("write failed");
    return buffer.data();
}

CsvReader::Status imported(CsvReader &reader, QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return reader.read(&buffer);
}

const QVector<ValueType> allTypes = {TYPE_UINT8, TYPE_UINT16, TYPE_UINT32, TYPE_CHAR,
                                     TYPE_SHORT, TYPE_INT,    TYPE_FLOAT,  TYPE_DOUBLE};

} // namespace

class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void exactBytes();
    void rowsWrittenPiecewise();
    void narrowColumn();
    void import_data();
    void import();
    void emptyText_data();
    void emptyText();
    void lineEndAcrossReads();
    void sampleFromText_data();
    void sampleFromText();
    void cancel();
    void moveIntoReplacesCapture();
};

void TestCsv::roundTrip_data()
{
    QTest::addColumn<bool>("hex");
    QTest::newRow("decimal") << false;
    QTest::newRow("hexadecimal") << true;
}

// Every type, exported and read again, keeps expressions, types, time stamps, integer values
// and the floating-point values to the decimals written.
void TestCsv::roundTrip()
{
    QFETCH(bool, hex);
    QVector<QVector<quint64>> rows = {
        {0, 0, 0, 0, 0, 0, 0, floatBits(0.0f), doubleBits(0.0)},
        {4294967295u, 0xff, 0xffff, 0xffffffffu, 0x80, 0x8000, 0x80000000u, floatBits(-1.5f),
         doubleBits(-0.1)},
        {17, 0x7f, 0x7fff, 0x80000000u, 0x7f, 0x7fff, 0x7fffffffu, floatBits(3.4e38f),
         doubleBits(1e300)},
    };
    QRandomGenerator random(12);
    for (int r = 0; r < 200; ++r) {
        QVector<quint64> row = {random.generate()};
        for (int c = 0; c < 6; ++c)
            row << random.generate();
        row << floatBits(float(random.bounded(2000.0) - 1000.0))
            << doubleBits(random.bounded(2e6) - 1e6);
        rows << row;
    }
    ChannelTable table;
    const QStringList names = {"u8", "u16", "s.u32", "c", "arr[1]", "i", "f", "d"};
    fillTable(table, names, allTypes, rows);

    CsvReader reader;
    QCOMPARE(imported(reader, exported(table, hex)), CsvReader::Status::Ok);
    QCOMPARE(reader.skippedLines(), 0);
    QCOMPARE(channelTexts(reader.channels()), channelTexts(table.channels));
    QCOMPARE(reader.store().recordCount(), table.store.recordCount());
    // Integers compare exactly; float and double as their 6 and 12 decimals.
    QCOMPARE(recordTexts(reader.store()), recordTexts(table.store));
    for (int c = 0; c < 6; ++c) {
        for (qint64 r = 0; r < table.store.recordCount(); ++r) {
            const SampleRecord a = table.store.sample(c, r);
            const SampleRecord b = reader.store().sample(c, r);
            QVERIFY(std::memcmp(a.value, b.value, size_t(valueTypeByteCount(a.type))) == 0);
        }
    }
}

// The bytes of a small export: header with tags (empty for an unknown type), "\r\n" after
// the header and between rows, none after the last row, hexadecimal unsigned values, the
// expression in the local 8-bit code page.
void TestCsv::exactBytes()
{
    ChannelTable table;
    fillTable(
        table, {"a", "s.x", "n", QString::fromUtf8("温度"), "q"},
        {TYPE_UINT16, TYPE_FLOAT, TYPE_INT, TYPE_UINT8, TYPE_UNKNOWN},
        {{5, 10, floatBits(1.5f), quint64(-3), 255, 0}, {6, 0xffff, floatBits(-0.25f), 7, 0, 0}});
    const QByteArray expected = "a|TYPE_UINT16,s.x|TYPE_FLOAT,n|TYPE_INT," +
        toLocal8BitText(QString::fromUtf8("温度")) +
        "|TYPE_UINT8,q|\r\n5,0x000A,1.500000,-3,0xFF,0\r\n6,0xFFFF,-0.250000,7,0x00,0";
    QCOMPARE(exported(table, true), expected);
    QCOMPARE(exported(table, false),
             "a|TYPE_UINT16,s.x|TYPE_FLOAT,n|TYPE_INT," +
                 toLocal8BitText(QString::fromUtf8("温度")) +
                 "|TYPE_UINT8,q|\r\n5,10,1.500000,-3,255,0\r\n6,65535,-0.250000,7,0,0");
}

// A header, then rows in several pieces (a streamed capture), give the file of one export.
void TestCsv::rowsWrittenPiecewise()
{
    ChannelTable table;
    QVector<QVector<quint64>> rows;
    for (quint64 r = 0; r < 10000; ++r)
        rows << QVector<quint64> {r * 3, r, doubleBits(double(r) / 7)};
    fillTable(table, {"x", "y"}, {TYPE_UINT32, TYPE_DOUBLE}, rows);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    CsvWriter writer(&buffer, true);
    QVERIFY(writer.writeHeader(table.channels));
    QVERIFY(writer.writeRows(table.store, 0, 1));
    QVERIFY(writer.writeRows(table.store, 1, 4999));
    QVERIFY(writer.flush());
    QVERIFY(writer.writeRows(table.store, 5000, -1));
    QVERIFY(writer.flush());
    QCOMPARE(writer.rowsWritten(), qint64(10000));
    QCOMPARE(buffer.data(), exported(table, true));
}

// Regression: a channel stored narrower than its type (a 2-byte variable typed as 32-bit)
// writes its bytes and zeros, not the bytes of the next sample.
void TestCsv::narrowColumn()
{
    ChannelTable table;
    SampleChannel channel;
    channel.expression = "w";
    channel.type = TYPE_UINT32;
    channel.size = 2;
    table.channels << channel;
    table.recordSize = 6;
    table.beginCapture();
    const unsigned char first[2] = {0x34, 0x12}, second[2] = {0xff, 0xee};
    table.store.appendRecord(1, first);
    table.store.appendRecord(2, second);
    QCOMPARE(exported(table, true), QByteArray("w|TYPE_UINT32\r\n1,0x00001234\r\n2,0x0000EEFF"));
}

void TestCsv::import_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<qint64>("skipped");

    const QStringList ab = {"a|TYPE_INT", "b|TYPE_UINT16"};
    QTest::newRow("plain") << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,-5,7\r\n2,6,8") << ab
                           << QStringList {"1,-5,7", "2,6,8"} << qint64(0);
    // The empty line after a final "\r\n" has the wrong field count and is skipped.
    QTest::newRow("trailing line end")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,-5,7\r\n2,6,8\r\n") << ab
        << QStringList {"1,-5,7", "2,6,8"} << qint64(1);
    QTest::newRow("one field too few or too many")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,1,1\r\n2,2\r\n3,3,3\r\n4,4,4,4\r\n5,5,5") << ab
        << QStringList {"1,1,1", "3,3,3", "5,5,5"} << qint64(2);
    QTest::newRow("tag in other letter case")
        << QByteArray("a|type_int,b|TYPE_Float,c|TYPE_UNKNOWN,d|\r\n1,0x10,2,3,4")
        << QStringList {"a|TYPE_UINT32", "b|TYPE_UINT32", "c|TYPE_UINT32", "d|TYPE_UINT32"}
        << QStringList {"1,16,2,3,4"} << qint64(0);
    QTest::newRow("blanks around fields")
        << QByteArray(" a | TYPE_INT ,\tb|TYPE_UINT16 \r\n 1 , -5 ,\t7 \r\n2,6,8") << ab
        << QStringList {"1,-5,7", "2,6,8"} << qint64(0);
    QTest::newRow("uint8 300 keeps its low bits")
        << QByteArray("a|TYPE_UINT8,b|TYPE_CHAR,c|TYPE_SHORT\r\n1,300,200,40000")
        << QStringList {"a|TYPE_UINT8", "b|TYPE_CHAR", "c|TYPE_SHORT"}
        << QStringList {"1,44,-56,-25536"} << qint64(0);
    QTest::newRow("not a number reads as 0")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\nx,abc,7\r\n2,12a,-1\r\n3,2147483648,4294967296")
        << ab << QStringList {"0,0,7", "2,0,0", "3,0,0"} << qint64(0);
    QTest::newRow("hexadecimal integers")
        << QByteArray("a|TYPE_UINT8,b|TYPE_INT,c|TYPE_UINT32\r\n1,0x0A,0xFFFFFFFF,0X80000000\r\n"
                      "2,0x,0x100000000,0xG")
        << QStringList {"a|TYPE_UINT8", "b|TYPE_INT", "c|TYPE_UINT32"}
        << QStringList {"1,10,-1,2147483648", "2,0,0,0"} << qint64(0);
    QTest::newRow("floating point")
        << QByteArray("f|TYPE_FLOAT,d|TYPE_DOUBLE\r\n1,1.5,-0.1\r\n2,1e39,1e400\r\n3,+2,.5")
        << QStringList {"f|TYPE_FLOAT", "d|TYPE_DOUBLE"}
        << QStringList {"1,1.500000,-0.100000000000", "2,0.000000,0.000000000000",
                        "3,2.000000,0.500000000000"}
        << qint64(0);
    QTest::newRow("header only") << QByteArray("a|TYPE_INT,b|TYPE_UINT16") << ab << QStringList()
                                 << qint64(0);
    QTest::newRow("header only with line end")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n") << ab << QStringList() << qint64(1);
    // Regression: a header field without "|" must not index past its parts.
    QTest::newRow("field without bar") << QByteArray("  counter  ,b|TYPE_UINT16\r\n1,5,6")
                                       << QStringList {"counter|TYPE_UINT32", "b|TYPE_UINT16"}
                                       << QStringList {"1,5,6"} << qint64(0);
    QTest::newRow("NUL byte ends the text")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,2,3\r\n4,5,6\0\r\n7,8,9", 44) << ab
        << QStringList {"1,2,3", "4,5,6"} << qint64(0);
    QTest::newRow("lines end only at CR LF")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,2,3\n4\r\n7,8\r9,5") << ab
        << QStringList {"1,2,0", "7,0,5"} << qint64(0);
    QTest::newRow("characters beyond ASCII")
        << QByteArray("温度|TYPE_INT,b|TYPE_UINT16\r\n1,\xc2\xa0"
                      "5\xc2\xa0,7\r\n2,５,8")
        << QStringList {QString::fromUtf8("温度|TYPE_INT"), "b|TYPE_UINT16"}
        << QStringList {"1,5,7", "2,0,8"} << qint64(0);
}

void TestCsv::import()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, channels);
    QFETCH(QStringList, records);
    QFETCH(qint64, skipped);
    CsvReader reader;
    QCOMPARE(imported(reader, file), CsvReader::Status::Ok);
    QCOMPARE(channelTexts(reader.channels()), channels);
    QCOMPARE(recordTexts(reader.store()), records);
    QCOMPARE(reader.skippedLines(), skipped);
}

void TestCsv::emptyText_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("no bytes") << QByteArray();
    QTest::newRow("NUL first") << QByteArray("\0a|TYPE_INT\r\n1,2", 16);
}

void TestCsv::emptyText()
{
    QFETCH(QByteArray, file);
    CsvReader reader;
    QCOMPARE(imported(reader, file), CsvReader::Status::Empty);
    QVERIFY(reader.channels().isEmpty());
}

// Regression: a "\r" that ends one read and its "\n" at the start of the next still end a
// line (the file is read in blocks of 4 MiB).
void TestCsv::lineEndAcrossReads()
{
    const qint64 block = qint64(4) << 20;
    QByteArray file = "a|TYPE_INT\r\n";
    QByteArray line = "1," + QByteArray(int(block - file.size() - 4), ' ') + "5";
    file += line; // its "\r" is the last byte of the first block
    QCOMPARE(file.size() + 1, block);
    file += "\r\n2,6\r\n3,7";
    CsvReader reader;
    QCOMPARE(imported(reader, file), CsvReader::Status::Ok);
    QCOMPARE(recordTexts(reader.store()), (QStringList {"1,5", "2,6", "3,7"}));

    file[int(block - 1)] = '\n'; // a lone "\n" ends no line
    QCOMPARE(imported(reader, file), CsvReader::Status::Ok);
    QCOMPARE(recordTexts(reader.store()), (QStringList {"3,7"}));
    QCOMPARE(reader.skippedLines(), 1);
}

void TestCsv::sampleFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("type");
    QTest::addColumn<quint64>("bits");
    QTest::newRow("uint32 max") << "4294967295" << qint32(TYPE_UINT32) << quint64(0xffffffffu);
    QTest::newRow("uint32 too big") << "4294967296" << qint32(TYPE_UINT32) << quint64(0);
    QTest::newRow("uint16 negative") << "-1" << qint32(TYPE_UINT16) << quint64(0);
    QTest::newRow("uint16 plus") << "+65537" << qint32(TYPE_UINT16) << quint64(1);
    QTest::newRow("uint8 hex lower") << "0xff" << qint32(TYPE_UINT8) << quint64(0xff);
    QTest::newRow("char -128") << "-128" << qint32(TYPE_CHAR) << quint64(0x80);
    QTest::newRow("int min") << "-2147483648" << qint32(TYPE_INT) << quint64(0x80000000u);
    QTest::newRow("int below min") << "-2147483649" << qint32(TYPE_INT) << quint64(0);
    QTest::newRow("int double sign") << "+-1" << qint32(TYPE_INT) << quint64(0);
    QTest::newRow("int blanks") << " \t42 " << qint32(TYPE_INT) << quint64(42);
    QTest::newRow("int empty") << "" << qint32(TYPE_INT) << quint64(0);
    QTest::newRow("short hex") << "0x8000" << qint32(TYPE_SHORT) << quint64(0x8000);
    QTest::newRow("float 1.5") << "1.500000" << qint32(TYPE_FLOAT) << floatBits(1.5f);
    QTest::newRow("float inf") << "inf" << qint32(TYPE_FLOAT)
                               << floatBits(std::numeric_limits<float>::infinity());
    QTest::newRow("float out of range") << "3.5e38" << qint32(TYPE_FLOAT) << quint64(0);
    QTest::newRow("double 0.1") << "0.100000000000" << qint32(TYPE_DOUBLE) << doubleBits(0.1);
    QTest::newRow("double comma") << "0,5" << qint32(TYPE_DOUBLE) << quint64(0);
    QTest::newRow("unknown type") << "7" << qint32(TYPE_UNKNOWN) << quint64(0);
}

void TestCsv::sampleFromText()
{
    QFETCH(QString, text);
    QFETCH(qint32, type);
    QFETCH(quint64, bits);
    const SampleRecord record = ::sampleFromText(text, type);
    QCOMPARE(record.type, type);
    QCOMPARE(record.timestamp, quint32(0));
    QCOMPARE(qFromLittleEndian<quint64>(record.value), bits);
}

// Both directions stop when their progress says so.
void TestCsv::cancel()
{
    ChannelTable table;
    QVector<QVector<quint64>> rows;
    for (quint64 r = 0; r < 600000; ++r)
        rows << QVector<quint64> {r, r};
    fillTable(table, {"x"}, {TYPE_UINT32}, rows);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    CsvWriter writer(&out, true);
    QVERIFY(writer.writeHeader(table.channels));
    int calls = 0;
    QVERIFY(
        !writer.writeRows(table.store, 0, -1, [&calls](qint64, qint64) { return ++calls < 3; }));
    QVERIFY(writer.cancelled());
    QCOMPARE(calls, 3);
    QVERIFY(writer.rowsWritten() < 600000);

    QByteArray bytes = exported(table, true);
    QVERIFY(bytes.size() > (8 << 20)); // more than one read
    QBuffer in(&bytes);
    in.open(QIODevice::ReadOnly);
    CsvReader reader;
    qint64 seen = 0;
    QCOMPARE(reader.read(&in,
                         [&seen](qint64 done, qint64 total) {
                             seen = total;
                             return done < total / 2;
                         }),
             CsvReader::Status::Cancelled);
    QCOMPARE(seen, qint64(bytes.size()));
}

// moveInto puts the read capture in the table and leaves the table's former one to the reader.
void TestCsv::moveIntoReplacesCapture()
{
    ChannelTable table;
    fillTable(table, {"old"}, {TYPE_DOUBLE}, {{1, doubleBits(2.0)}, {2, doubleBits(3.0)}});
    CsvReader reader;
    QCOMPARE(imported(reader, "n|TYPE_UINT8,m|TYPE_FLOAT\r\n9,1,2.5"), CsvReader::Status::Ok);
    reader.moveInto(table);
    QCOMPARE(channelTexts(table.channels), (QStringList {"n|TYPE_UINT8", "m|TYPE_FLOAT"}));
    QCOMPARE(table.recordSize.load(), 4 + 1 + 4);
    QCOMPARE(table.sampleCount(0), qint64(1));
    QCOMPARE(recordTexts(table.store), QStringList {"9,1,2.500000"});
    QVERIFY(reader.channels().isEmpty());
    QCOMPARE(reader.store().recordCount(), qint64(0));
}

QTEST_GUILESS_MAIN(TestCsv)
#include "tst_csv.moc"
