#include "csvfixture.h"
#include "display/csvreader.h"
#include "display/csvwriter.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QTextCodec>
#include <QtTest>

#include <cmath>
#include <cstring>
#include <limits>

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

QByteArray exported(const ChannelTable &table, bool hex,
                    CsvWriter::ByteOrderMark mark = CsvWriter::ByteOrderMark::Omit)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    CsvWriter writer(&buffer, hex, mark);
    if (!writer.writeHeader(table.channels, CsvWriter::timeUnitOf(table.store)) ||
        !writer.writeRows(table.store, 0, -1) || !writer.flush())
        return QByteArray("write failed");
    return buffer.data();
}

CsvReader::Status imported(CsvReader &reader, QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    return reader.read(&buffer);
}

// A header of columns fields "cN|TYPE_INT" and one record.
QByteArray wideFile(int columns)
{
    QByteArray file;
    for (int c = 0; c < columns; ++c)
        file += (c > 0 ? ",c" : "c") + QByteArray::number(c) + "|TYPE_INT";
    file += "\r\n7";
    for (int c = 0; c < columns; ++c)
        file += ",1";
    return file;
}

const QVector<ValueType> allTypes = {TYPE_UINT8, TYPE_UINT16, TYPE_UINT32, TYPE_CHAR,
                                     TYPE_SHORT, TYPE_INT,    TYPE_FLOAT,  TYPE_DOUBLE};

} // namespace

Q_DECLARE_METATYPE(CsvReader::Status)
Q_DECLARE_METATYPE(CsvReader::HeaderFault)

class TestCsv : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void roundTrip64_data();
    void roundTrip64();
    void exactBytes();
    void headerFieldsQuoted();
    void floatingText_data();
    void floatingText();
    void encodings_data();
    void encodings();
    void rowsWrittenPiecewise();
    void narrowColumn();
    void import_data();
    void import();
    void emptyText_data();
    void emptyText();
    void refusals_data();
    void refusals();
    void boundedWork();
    void lineEndAcrossReads();
    void sampleFromText_data();
    void sampleFromText();
    void cancel();
    void moveIntoReplacesCapture();
    void timeUnits_data();
    void timeUnits();
};

void TestCsv::roundTrip_data()
{
    QTest::addColumn<bool>("hex");
    QTest::newRow("decimal") << false;
    QTest::newRow("hexadecimal") << true;
}

// Every type, exported and read again, keeps expressions, types, time stamps and every value
// bit for bit, float and double included.
// Regression: floats were written with six decimals, so 2.5e-7 came back as 0.
void TestCsv::roundTrip()
{
    QFETCH(bool, hex);
    QVector<QVector<quint64>> rows = {
        {0, 0, 0, 0, 0, 0, 0, floatBits(0.0f), doubleBits(0.0)},
        {4294967295u, 0xff, 0xffff, 0xffffffffu, 0x80, 0x8000, 0x80000000u, floatBits(-1.5f),
         doubleBits(-0.1)},
        {17, 0x7f, 0x7fff, 0x80000000u, 0x7f, 0x7fff, 0x7fffffffu, floatBits(3.4e38f),
         doubleBits(1e300)},
        {18, 1, 1, 1, 1, 1, 1, floatBits(2.5e-7f), doubleBits(2.5e-7)},
        {19, 2, 2, 2, 2, 2, 2, floatBits(std::numeric_limits<float>::denorm_min()),
         doubleBits(std::numeric_limits<double>::denorm_min())},
        {20, 3, 3, 3, 3, 3, 3, floatBits(-std::numeric_limits<float>::max()),
         doubleBits(std::numeric_limits<double>::lowest())},
        {21, 4, 4, 4, 4, 4, 4, floatBits(-0.0f), doubleBits(-0.0)},
        {22, 5, 5, 5, 5, 5, 5, floatBits(std::numeric_limits<float>::infinity()),
         doubleBits(-std::numeric_limits<double>::infinity())},
        {23, 6, 6, 6, 6, 6, 6, floatBits(0.1f), doubleBits(1.0 / 3.0)},
    };
    QRandomGenerator random(12);
    for (int r = 0; r < 200; ++r) {
        QVector<quint64> row = {random.generate()};
        for (int c = 0; c < 6; ++c)
            row << random.generate();
        // Random magnitudes from 1e-30 to 1e30 as well as random bit patterns.
        const double magnitude = std::pow(10.0, random.bounded(60.0) - 30.0);
        row << floatBits(float((random.bounded(2.0) - 1.0) * magnitude))
            << doubleBits((random.bounded(2.0) - 1.0) * magnitude);
        rows << row;
        quint64 bits = random.generate64();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        const quint32 floatPattern = random.generate();
        float f;
        std::memcpy(&f, &floatPattern, sizeof f);
        if (std::isfinite(d) && std::isfinite(f))
            rows << QVector<quint64> {quint64(r), 0, 0, 0, 0, 0, 0, floatPattern, bits};
    }
    ChannelTable table;
    const QStringList names = {"u8", "u16", "s.u32", "c", "arr[1]", "i", "f", "d"};
    fillTable(table, names, allTypes, rows);

    CsvReader reader;
    QCOMPARE(imported(reader, exported(table, hex)), CsvReader::Status::Ok);
    QCOMPARE(reader.skippedLines(), 0);
    QCOMPARE(reader.unconvertedValues(), 0);
    QCOMPARE(channelTexts(reader.channels()), channelTexts(table.channels));
    QCOMPARE(reader.store().recordCount(), table.store.recordCount());
    QCOMPARE(recordTexts(reader.store()), recordTexts(table.store));
    for (int c = 0; c < allTypes.size(); ++c) {
        for (qint64 r = 0; r < table.store.recordCount(); ++r) {
            const SampleRecord a = table.store.sample(c, r);
            const SampleRecord b = reader.store().sample(c, r);
            QVERIFY2(std::memcmp(a.value, b.value, size_t(valueTypeByteCount(a.type))) == 0,
                     qPrintable(QStringLiteral("record %1, channel %2: %3 read back as %4")
                                    .arg(r)
                                    .arg(c)
                                    .arg(sampleToDouble(a), 0, 'g', 17)
                                    .arg(sampleToDouble(b), 0, 'g', 17)));
        }
    }
}

void TestCsv::roundTrip64_data()
{
    roundTrip_data();
}

// 64-bit integers go through a CSV file bit for bit, beyond 2^53 too (where a double would
// round), in both display bases; the hexadecimal text is the 64-bit pattern for both types.
void TestCsv::roundTrip64()
{
    QFETCH(bool, hex);
    QVector<QVector<quint64>> rows = {
        {0, 0, 0},
        {1, quint64(-1), ~quint64(0)},
        {2, quint64(1) << 63, quint64(1) << 63},
        {3, (quint64(1) << 63) - 1, (quint64(1) << 53) + 1},
        {4, quint64(-9007199254740993LL), 0x0123456789abcdefull},
    };
    QRandomGenerator random(64);
    for (int r = 0; r < 200; ++r)
        rows << QVector<quint64> {quint64(5 + r), random.generate64(), random.generate64()};
    ChannelTable table;
    fillTable(table, {"count64", "cycles"}, {TYPE_INT64, TYPE_UINT64}, rows);

    const QByteArray bytes = exported(table, hex);
    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.at(0), QByteArray("count64|TYPE_INT64,cycles|TYPE_UINT64\r"));
    QCOMPARE(lines.at(2),
             hex ? QByteArray("1,0xFFFFFFFFFFFFFFFF,0xFFFFFFFFFFFFFFFF\r")
                 : QByteArray("1,-1,18446744073709551615\r"));
    QCOMPARE(lines.at(3),
             hex ? QByteArray("2,0x8000000000000000,0x8000000000000000\r")
                 : QByteArray("2,-9223372036854775808,9223372036854775808\r"));

    CsvReader reader;
    QCOMPARE(imported(reader, bytes), CsvReader::Status::Ok);
    QCOMPARE(reader.unconvertedValues(), 0);
    QCOMPARE(channelTexts(reader.channels()), channelTexts(table.channels));
    QCOMPARE(reader.store().recordCount(), table.store.recordCount());
    for (int c = 0; c < 2; ++c) {
        for (qint64 r = 0; r < table.store.recordCount(); ++r)
            QVERIFY(std::memcmp(table.store.sample(c, r).value, reader.store().sample(c, r).value,
                                8) == 0);
    }
}

// The bytes of a small export: header with tags (empty for an unknown type), "\r\n" after
// the header and between rows, none after the last row, hexadecimal unsigned values, floats in
// their shortest exact form, the expression in UTF-8, after a byte-order mark when asked for.
void TestCsv::exactBytes()
{
    ChannelTable table;
    fillTable(table, {"a", "s.x", "n", QString::fromUtf8("温度"), "q", "d"},
              {TYPE_UINT16, TYPE_FLOAT, TYPE_INT, TYPE_UINT8, TYPE_UNKNOWN, TYPE_DOUBLE},
              {{5, 10, floatBits(1.5f), quint64(-3), 255, 0, doubleBits(0.1)},
               {6, 0xffff, floatBits(-0.25f), 7, 0, 0, doubleBits(2.5e-7)}});
    const QByteArray header = "a|TYPE_UINT16,s.x|TYPE_FLOAT,n|TYPE_INT,\xe6\xb8\xa9\xe5\xba\xa6"
                              "|TYPE_UINT8,q|,d|TYPE_DOUBLE\r\n";
    QCOMPARE(exported(table, true),
             header + "5,0x000A,1.5,-3,0xFF,0,0.1\r\n6,0xFFFF,-0.25,7,0x00,0,2.5e-07");
    QCOMPARE(exported(table, false),
             header + "5,10,1.5,-3,255,0,0.1\r\n6,65535,-0.25,7,0,0,2.5e-07");
    QCOMPARE(exported(table, false, CsvWriter::ByteOrderMark::Write),
             "\xef\xbb\xbf" + header + "5,10,1.5,-3,255,0,0.1\r\n6,65535,-0.25,7,0,0,2.5e-07");
}

// Names holding a comma or a quote (typed expressions, C++ template names) are quoted as in
// RFC 4180 and read back whole; so is a name holding a "|", which the tag after the last one
// ends.
void TestCsv::headerFieldsQuoted()
{
    ChannelTable table;
    const QStringList names = {"T<1, 2>::value", "say \"hi\"", "a|b", "plain"};
    fillTable(table, names, {TYPE_INT, TYPE_UINT8, TYPE_SHORT, TYPE_FLOAT},
              {{1, 2, 3, 4, floatBits(5.5f)}});
    const QByteArray bytes = exported(table, false);
    QCOMPARE(bytes,
             QByteArray("\"T<1, 2>::value|TYPE_INT\",\"say \"\"hi\"\"|TYPE_UINT8\","
                        "a|b|TYPE_SHORT,plain|TYPE_FLOAT\r\n1,2,3,4,5.5"));
    CsvReader reader;
    QCOMPARE(imported(reader, bytes), CsvReader::Status::Ok);
    QCOMPARE(channelTexts(reader.channels()), channelTexts(table.channels));
    QCOMPARE(recordTexts(reader.store()), QStringList {"1,2,3,4,5.500000"});
}

void TestCsv::floatingText_data()
{
    QTest::addColumn<qint32>("type");
    QTest::addColumn<quint64>("bits");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("float 1.5") << qint32(TYPE_FLOAT) << floatBits(1.5f) << QByteArray("1.5");
    QTest::newRow("float 0.1") << qint32(TYPE_FLOAT) << floatBits(0.1f) << QByteArray("0.1");
    QTest::newRow("float 2.5e-7") << qint32(TYPE_FLOAT) << floatBits(2.5e-7f)
                                  << QByteArray("2.5e-07");
    QTest::newRow("float 100") << qint32(TYPE_FLOAT) << floatBits(100.0f) << QByteArray("100");
    QTest::newRow("float max") << qint32(TYPE_FLOAT) << floatBits(-3.4028235e38f)
                               << QByteArray("-3.4028235e+38");
    QTest::newRow("float minus zero") << qint32(TYPE_FLOAT) << floatBits(-0.0f) << QByteArray("-0");
    QTest::newRow("float infinity")
        << qint32(TYPE_FLOAT) << floatBits(std::numeric_limits<float>::infinity())
        << QByteArray("inf");
    QTest::newRow("double 0.1") << qint32(TYPE_DOUBLE) << doubleBits(0.1) << QByteArray("0.1");
    QTest::newRow("double third") << qint32(TYPE_DOUBLE) << doubleBits(1.0 / 3.0)
                                  << QByteArray("0.3333333333333333");
    QTest::newRow("double smallest")
        << qint32(TYPE_DOUBLE) << doubleBits(std::numeric_limits<double>::denorm_min())
        << QByteArray("5e-324");
    QTest::newRow("double longest")
        << qint32(TYPE_DOUBLE) << doubleBits(-std::numeric_limits<double>::min())
        << QByteArray("-2.2250738585072014e-308");
}

// Floating-point values are written in the shortest text that reads back exactly.
void TestCsv::floatingText()
{
    QFETCH(qint32, type);
    QFETCH(quint64, bits);
    QFETCH(QByteArray, text);
    unsigned char value[8];
    qToLittleEndian<quint64>(bits, value);
    char out[MaxFloatingTextLength];
    QCOMPARE(QByteArray(out, csvFloatingText(out, type, value)), text);
}

void TestCsv::encodings_data()
{
    QTest::addColumn<QByteArray>("locale");
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<bool>("localCodePage");
    const QByteArray utf8 = QString::fromUtf8("温度").toUtf8();
    const QByteArray gbk = QTextCodec::codecForName("GBK")->fromUnicode(QString::fromUtf8("温度"));
    QTest::newRow("UTF-8 with byte-order mark")
        << QByteArray("GBK") << "\xef\xbb\xbf" + utf8 << false;
    QTest::newRow("UTF-8 without byte-order mark") << QByteArray("GBK") << utf8 << false;
    // Files of older versions on a Chinese Windows, read where that is the local code page.
    QTest::newRow("local code page") << QByteArray("GBK") << gbk << true;
    QTest::newRow("UTF-8 on a UTF-8 system") << QByteArray("UTF-8") << utf8 << false;
}

// Regression: the writer used the local code page and the reader UTF-8, so a header "温度"
// written on a Chinese code page read back as replacement characters.
void TestCsv::encodings()
{
    QFETCH(QByteArray, locale);
    QFETCH(QByteArray, header);
    QFETCH(bool, localCodePage);
    QTextCodec *const before = QTextCodec::codecForLocale();
    QTextCodec::setCodecForLocale(QTextCodec::codecForName(locale));
    CsvReader reader;
    const CsvReader::Status status =
        imported(reader, header + "|TYPE_INT,n|TYPE_UINT8\r\n1,\xc2\xa0-5,6");
    QTextCodec::setCodecForLocale(before);
    QCOMPARE(status, CsvReader::Status::Ok);
    QCOMPARE(channelTexts(reader.channels()),
             (QStringList {QString::fromUtf8("温度|TYPE_INT"), "n|TYPE_UINT8"}));
    QCOMPARE(reader.readAsLocalCodePage(), localCodePage);
    // The records are read in the file's encoding too: a UTF-8 no-break space is a blank there.
    QCOMPARE(reader.unconvertedValues(), localCodePage ? 1 : 0);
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
    table.store.appendRecord(1000, first);
    table.store.appendRecord(2000, second);
    QCOMPARE(exported(table, true), QByteArray("w|TYPE_UINT32\r\n1,0x00001234\r\n2,0x0000EEFF"));
}

void TestCsv::import_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QStringList>("channels");
    QTest::addColumn<QStringList>("records");
    QTest::addColumn<qint64>("skipped");
    QTest::addColumn<qint64>("unconverted");

    const QStringList ab = {"a|TYPE_INT", "b|TYPE_UINT16"};
    QTest::newRow("plain") << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,-5,7\r\n2,6,8") << ab
                           << QStringList {"1,-5,7", "2,6,8"} << qint64(0) << qint64(0);
    // A final line end ends the last line; it starts none.
    QTest::newRow("trailing line end")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,-5,7\r\n2,6,8\r\n") << ab
        << QStringList {"1,-5,7", "2,6,8"} << qint64(0) << qint64(0);
    // Regression: a file with LF line ends was read as one header line of thousands of
    // channels and no records.
    QTest::newRow("LF line ends") << QByteArray("a|TYPE_INT,b|TYPE_UINT16\n1,-5,7\n2,6,8\n") << ab
                                  << QStringList {"1,-5,7", "2,6,8"} << qint64(0) << qint64(0);
    QTest::newRow("mixed line ends")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,2,3\n4,5,6\r\n7,8,9") << ab
        << QStringList {"1,2,3", "4,5,6", "7,8,9"} << qint64(0) << qint64(0);
    QTest::newRow("empty lines pass over")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n\r\n1,2,3\n\n\r\n4,5,6\r\n\r\n") << ab
        << QStringList {"1,2,3", "4,5,6"} << qint64(0) << qint64(0);
    QTest::newRow("one field too few or too many")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,1,1\r\n2,2\r\n3,3,3\r\n4,4,4,4\r\n5,5,5") << ab
        << QStringList {"1,1,1", "3,3,3", "5,5,5"} << qint64(2) << qint64(0);
    QTest::newRow("tag in other letter case")
        << QByteArray("a|type_int,b|TYPE_Float,c|TYPE_UNKNOWN,d|\r\n1,0x10,2,3,4")
        << QStringList {"a|TYPE_UINT32", "b|TYPE_UINT32", "c|TYPE_UINT32", "d|TYPE_UINT32"}
        << QStringList {"1,16,2,3,4"} << qint64(0) << qint64(0);
    QTest::newRow("blanks around fields")
        << QByteArray(" a | TYPE_INT ,\tb|TYPE_UINT16 \r\n 1 , -5 ,\t7 \r\n2,6,8") << ab
        << QStringList {"1,-5,7", "2,6,8"} << qint64(0) << qint64(0);
    QTest::newRow("uint8 300 keeps its low bits")
        << QByteArray("a|TYPE_UINT8,b|TYPE_CHAR,c|TYPE_SHORT\r\n1,300,200,40000")
        << QStringList {"a|TYPE_UINT8", "b|TYPE_CHAR", "c|TYPE_SHORT"}
        << QStringList {"1,44,-56,-25536"} << qint64(0) << qint64(0);
    QTest::newRow("not a number reads as 0 and is counted")
        << QByteArray(
               "a|TYPE_INT,b|TYPE_UINT16\r\nx,abc,7\r\n2,12a,-1\r\n3,2147483648,4294967296\r\n"
               "4,,5")
        << ab << QStringList {"0,0,7", "2,0,0", "3,0,0", "4,0,5"} << qint64(0) << qint64(7);
    QTest::newRow("hexadecimal integers")
        << QByteArray("a|TYPE_UINT8,b|TYPE_INT,c|TYPE_UINT32\r\n1,0x0A,0xFFFFFFFF,0X80000000\r\n"
                      "2,0x,0x100000000,0xG")
        << QStringList {"a|TYPE_UINT8", "b|TYPE_INT", "c|TYPE_UINT32"}
        << QStringList {"1,10,-1,2147483648", "2,0,0,0"} << qint64(0) << qint64(3);
    QTest::newRow("floating point")
        << QByteArray("f|TYPE_FLOAT,d|TYPE_DOUBLE\r\n1,1.5,-0.1\r\n2,1e39,1e400\r\n3,+2,.5")
        << QStringList {"f|TYPE_FLOAT", "d|TYPE_DOUBLE"}
        << QStringList {"1,1.500000,-0.100000000000", "2,0.000000,0.000000000000",
                        "3,2.000000,0.500000000000"}
        << qint64(0) << qint64(2);
    QTest::newRow("header only") << QByteArray("a|TYPE_INT,b|TYPE_UINT16") << ab << QStringList()
                                 << qint64(0) << qint64(0);
    QTest::newRow("header only with line end") << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n") << ab
                                               << QStringList() << qint64(0) << qint64(0);
    // Regression: a header field without "|" must not index past its parts.
    QTest::newRow("field without bar") << QByteArray("  counter  ,b|TYPE_UINT16\r\n1,5,6")
                                       << QStringList {"counter|TYPE_UINT32", "b|TYPE_UINT16"}
                                       << QStringList {"1,5,6"} << qint64(0) << qint64(0);
    QTest::newRow("expression with a bar")
        << QByteArray("flags|0x4|TYPE_UINT8,b|TYPE_UINT16\r\n1,5,6")
        << QStringList {"flags|0x4|TYPE_UINT8", "b|TYPE_UINT16"} << QStringList {"1,5,6"}
        << qint64(0) << qint64(0);
    QTest::newRow("NUL byte ends the text")
        << QByteArray("a|TYPE_INT,b|TYPE_UINT16\r\n1,2,3\r\n4,5,6\0\r\n7,8,9", 44) << ab
        << QStringList {"1,2,3", "4,5,6"} << qint64(0) << qint64(0);
    QTest::newRow("characters beyond ASCII")
        << QByteArray("温度|TYPE_INT,b|TYPE_UINT16\r\n1,\xc2\xa0"
                      "5\xc2\xa0,7\r\n2,５,8")
        << QStringList {QString::fromUtf8("温度|TYPE_INT"), "b|TYPE_UINT16"}
        << QStringList {"1,5,7", "2,0,8"} << qint64(0) << qint64(1);
    QTest::newRow("byte-order mark") << QByteArray("\xef\xbb\xbf"
                                                   "a|TYPE_INT,b|TYPE_UINT16\r\n1,2,3")
                                     << ab << QStringList {"1,2,3"} << qint64(0) << qint64(0);
    // As a spreadsheet saves text cells: quoted, with commas inside the quotes.
    QTest::newRow("quoted fields")
        << QByteArray("\"a|TYPE_INT\", \"b,c|TYPE_UINT16\"\r\n\"1\",\"-5\" ,7\r\n"
                      "2,\"1,5\",8\r\n3,\"4,5\r\n4,\"\"\"9\",1\r\n5,\"9\"x,1\r\n6,7,8")
        << QStringList {"a|TYPE_INT", "b,c|TYPE_UINT16"}
        << QStringList {"1,-5,7", "2,0,8", "4,0,1", "6,7,8"} << qint64(2) << qint64(2);
}

void TestCsv::import()
{
    QFETCH(QByteArray, file);
    QFETCH(QStringList, channels);
    QFETCH(QStringList, records);
    QFETCH(qint64, skipped);
    QFETCH(qint64, unconverted);
    CsvReader reader;
    QCOMPARE(imported(reader, file), CsvReader::Status::Ok);
    QCOMPARE(channelTexts(reader.channels()), channels);
    QCOMPARE(recordTexts(reader.store()), records);
    QCOMPARE(reader.skippedLines(), skipped);
    QCOMPARE(reader.unconvertedValues(), unconverted);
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

void TestCsv::refusals_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<CsvReader::Status>("status");
    QTest::addColumn<CsvReader::HeaderFault>("fault");
    QTest::addColumn<int>("column");
    QTest::addColumn<qint64>("skipped");
    using Status = CsvReader::Status;
    using Fault = CsvReader::HeaderFault;
    QTest::newRow("empty first line")
        << QByteArray("\r\n1,2\r\n") << Status::BadHeader << Fault::EmptyLine << 0 << qint64(0);
    QTest::newRow("line ends only")
        << QByteArray("\n\n") << Status::BadHeader << Fault::EmptyLine << 0 << qint64(0);
    QTest::newRow("byte-order mark only") << QByteArray("\xef\xbb\xbf\r\n1,2") << Status::BadHeader
                                          << Fault::EmptyLine << 0 << qint64(0);
    QTest::newRow("field without a name")
        << QByteArray("a|TYPE_INT,|TYPE_INT,b|TYPE_INT\r\n1,2,3,4") << Status::BadHeader
        << Fault::EmptyName << 2 << qint64(0);
    QTest::newRow("trailing comma") << QByteArray("a|TYPE_INT,\r\n1,2,3") << Status::BadHeader
                                    << Fault::EmptyName << 2 << qint64(0);
    QTest::newRow("quote not closed") << QByteArray("a|TYPE_INT,\"b|TYPE_INT\r\n1,2,3")
                                      << Status::BadHeader << Fault::OpenQuote << 2 << qint64(0);
    QTest::newRow("text after a closing quote")
        << QByteArray("\"a\"b|TYPE_INT\r\n1,2") << Status::BadHeader << Fault::OpenQuote << 1
        << qint64(0);
    // A spreadsheet's "Unicode text": its first NUL would leave a header of two odd bytes.
    QTest::newRow("UTF-16") << QByteArray("\xff\xfe"
                                          "a\0|\0T\0",
                                          8)
                            << Status::BadHeader << Fault::Utf16 << 0 << qint64(0);
    // Regression: a file whose every data line was skipped replaced the capture on screen.
    QTest::newRow("every data line skipped")
        << QByteArray("a|TYPE_INT,b|TYPE_INT\r\n1,2\r\n3\r\n4,5,6,7") << Status::NoRecords
        << Fault::None << 0 << qint64(3);
    QTest::newRow("a file of another layout") << QByteArray("time,x,y\n0,1,2\n1,2,3\n")
                                              << Status::NoRecords << Fault::None << 0 << qint64(2);
}

// A file whose header does not name channels, or whose data lines are all skipped, is
// refused, with the reason.
void TestCsv::refusals()
{
    QFETCH(QByteArray, file);
    QFETCH(CsvReader::Status, status);
    QFETCH(CsvReader::HeaderFault, fault);
    QFETCH(int, column);
    QFETCH(qint64, skipped);
    CsvReader reader;
    QCOMPARE(imported(reader, file), status);
    QCOMPARE(reader.headerFault(), fault);
    QCOMPARE(reader.failedColumn(), column);
    QCOMPARE(reader.skippedLines(), skipped);
    QCOMPARE(reader.store().recordCount(), qint64(0));
    if (status == CsvReader::Status::BadHeader) {
        QCOMPARE(reader.failedLine(), qint64(1));
        QVERIFY(reader.channels().isEmpty());
    }
}

// Regression: a 100,000-column file kept the window busy for minutes and took 703 MB, a
// 1,000,000-column one 4.1 GB, and a file without a line end was read whole until memory
// ran out. Beyond 10,000 columns or 64 MB in one line a file is refused; up to them an
// imported channel's memory grows with its samples.
void TestCsv::boundedWork()
{
    CsvReader reader;
    QCOMPARE(imported(reader, wideFile(CsvReader::MaxColumns)), CsvReader::Status::Ok);
    QCOMPARE(reader.channels().size(), CsvReader::MaxColumns);
    QCOMPARE(reader.store().recordCount(), qint64(1));
    QCOMPARE(sampleToDouble(reader.store().sample(CsvReader::MaxColumns - 1, 0)), 1.0);
    // A full chunk per column would be 64 K samples: 2.6 GB here.
    // Values of 4 bytes, times of 8.
    QVERIFY2(reader.store().memoryBytes() <=
                 (CsvReader::MaxColumns * 4 + 8) * CaptureStore::FirstChunkRecords,
             qPrintable(QString::number(reader.store().memoryBytes())));

    QCOMPARE(imported(reader, wideFile(CsvReader::MaxColumns + 1)),
             CsvReader::Status::TooManyColumns);
    QVERIFY(reader.channels().isEmpty());

    // No line end within 64 MB: refused as it reaches the limit, with the line's number.
    const QByteArray longLine(int(CsvReader::MaxLineBytes) + 10, '7');
    QCOMPARE(imported(reader, longLine), CsvReader::Status::LineTooLong);
    QCOMPARE(reader.failedLine(), qint64(1));
    QCOMPARE(imported(reader, "a|TYPE_INT\n1,2\n" + longLine + "\n3,4"),
             CsvReader::Status::LineTooLong);
    QCOMPARE(reader.failedLine(), qint64(3));
    // A line of exactly 64 MB is read (and skipped for its field count).
    QCOMPARE(
        imported(reader,
                 "a|TYPE_INT\n1,2\n" + QByteArray(int(CsvReader::MaxLineBytes), '7') + "\r\n3,4"),
        CsvReader::Status::Ok);
    QCOMPARE(reader.skippedLines(), qint64(1));
    QCOMPARE(reader.firstSkippedLine(), qint64(3));
    QCOMPARE(recordTexts(reader.store()), (QStringList {"1,2", "3,4"}));
}

// Regression: a "\r" that ends one read and its "\n" at the start of the next still end a
// line (the file is read in blocks of 4 MiB); so does a "\n" that ends a read.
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
    QCOMPARE(reader.skippedLines(), 0);

    file[int(block - 1)] = '\n'; // a line end, then an empty line
    QCOMPARE(imported(reader, file), CsvReader::Status::Ok);
    QCOMPARE(recordTexts(reader.store()), (QStringList {"1,5", "2,6", "3,7"}));
    QCOMPARE(reader.skippedLines(), 0);
}

void TestCsv::sampleFromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("type");
    QTest::addColumn<quint64>("bits");
    QTest::addColumn<bool>("converted");
    QTest::newRow("uint32 max") << "4294967295" << qint32(TYPE_UINT32) << quint64(0xffffffffu)
                                << true;
    QTest::newRow("uint32 too big") << "4294967296" << qint32(TYPE_UINT32) << quint64(0) << false;
    QTest::newRow("uint16 negative") << "-1" << qint32(TYPE_UINT16) << quint64(0) << false;
    QTest::newRow("uint16 plus") << "+65537" << qint32(TYPE_UINT16) << quint64(1) << true;
    QTest::newRow("uint8 hex lower") << "0xff" << qint32(TYPE_UINT8) << quint64(0xff) << true;
    QTest::newRow("char -128") << "-128" << qint32(TYPE_CHAR) << quint64(0x80) << true;
    QTest::newRow("int min") << "-2147483648" << qint32(TYPE_INT) << quint64(0x80000000u) << true;
    QTest::newRow("int below min") << "-2147483649" << qint32(TYPE_INT) << quint64(0) << false;
    QTest::newRow("int double sign") << "+-1" << qint32(TYPE_INT) << quint64(0) << false;
    QTest::newRow("int blanks") << " \t42 " << qint32(TYPE_INT) << quint64(42) << true;
    QTest::newRow("int empty") << "" << qint32(TYPE_INT) << quint64(0) << false;
    QTest::newRow("short hex") << "0x8000" << qint32(TYPE_SHORT) << quint64(0x8000) << true;
    QTest::newRow("float 1.5") << "1.500000" << qint32(TYPE_FLOAT) << floatBits(1.5f) << true;
    QTest::newRow("float inf") << "inf" << qint32(TYPE_FLOAT)
                               << floatBits(std::numeric_limits<float>::infinity()) << true;
    QTest::newRow("float out of range") << "3.5e38" << qint32(TYPE_FLOAT) << quint64(0) << false;
    QTest::newRow("double 0.1") << "0.100000000000" << qint32(TYPE_DOUBLE) << doubleBits(0.1)
                                << true;
    QTest::newRow("double comma") << "0,5" << qint32(TYPE_DOUBLE) << quint64(0) << false;
    QTest::newRow("float 2.5e-7") << "2.5e-07" << qint32(TYPE_FLOAT) << floatBits(2.5e-7f) << true;
    // Just above the midpoint between 1 and the next float: read through a double it fell on
    // the midpoint and rounded down to 1.
    QTest::newRow("float rounded once")
        << "1.0000000596046447753906250000000001" << qint32(TYPE_FLOAT)
        << floatBits(std::nextafter(1.0f, 2.0f)) << true;
    QTest::newRow("int64 min") << "-9223372036854775808" << qint32(TYPE_INT64) << (quint64(1) << 63)
                               << true;
    QTest::newRow("int64 below min")
        << "-9223372036854775809" << qint32(TYPE_INT64) << quint64(0) << false;
    QTest::newRow("int64 above max")
        << "9223372036854775808" << qint32(TYPE_INT64) << quint64(0) << false;
    QTest::newRow("int64 hex pattern")
        << "0xFFFFFFFFFFFFFFFE" << qint32(TYPE_INT64) << quint64(-2) << true;
    QTest::newRow("int64 -0x1") << "-0x1" << qint32(TYPE_INT64) << quint64(0) << false;
    QTest::newRow("uint64 max") << "18446744073709551615" << qint32(TYPE_UINT64) << ~quint64(0)
                                << true;
    QTest::newRow("uint64 beyond 64 bits")
        << "18446744073709551616" << qint32(TYPE_UINT64) << quint64(0) << false;
    QTest::newRow("uint64 17 hex digits")
        << "0x10000000000000000" << qint32(TYPE_UINT64) << quint64(0) << false;
    QTest::newRow("uint64 negative") << "-1" << qint32(TYPE_UINT64) << quint64(0) << false;
    QTest::newRow("uint64 2^53 + 1")
        << "9007199254740993" << qint32(TYPE_UINT64) << (quint64(1) << 53) + 1 << true;
    QTest::newRow("unknown type") << "7" << qint32(TYPE_UNKNOWN) << quint64(0) << false;
}

void TestCsv::sampleFromText()
{
    QFETCH(QString, text);
    QFETCH(qint32, type);
    QFETCH(quint64, bits);
    QFETCH(bool, converted);
    bool ok = !converted;
    const SampleRecord record = ::sampleFromText(text, type, &ok);
    QCOMPARE(ok, converted);
    QCOMPARE(record.type, type);
    QCOMPARE(record.timeUs, qint64(0));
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

void TestCsv::timeUnits_data()
{
    QTest::addColumn<QVector<qint64>>("timesUs");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("1 kHz: milliseconds, as earlier versions wrote")
        << QVector<qint64> {1000, 2000, 3000} << QByteArray("v|TYPE_UINT8\r\n1,0\r\n2,1\r\n3,2");
    QTest::newRow("10 kHz: microseconds, marked")
        << QVector<qint64> {5000000000, 5000000100, 5000000200}
        << QByteArray("|us,v|TYPE_UINT8\r\n5000000000,0\r\n5000000100,1\r\n5000000200,2");
    QTest::newRow("one time off the millisecond")
        << QVector<qint64> {0, 1000, 1500}
        << QByteArray("|us,v|TYPE_UINT8\r\n0,0\r\n1000,1\r\n1500,2");
}

// Times were 32-bit milliseconds, which cannot tell 10 kHz records apart: a capture whose
// times are not all whole milliseconds is written in microseconds with a marked header, and
// reads back with the same times; 1 kHz captures keep the older form.
void TestCsv::timeUnits()
{
    QFETCH(QVector<qint64>, timesUs);
    QFETCH(QByteArray, file);
    ChannelTable table;
    SampleChannel channel;
    channel.expression = "v";
    channel.type = TYPE_UINT8;
    channel.size = 1;
    table.channels << channel;
    table.recordSize = 5;
    table.beginCapture();
    for (int k = 0; k < timesUs.size(); ++k) {
        const unsigned char value = static_cast<unsigned char>(k);
        table.store.appendRecord(timesUs.at(k), &value);
    }
    QCOMPARE(exported(table, false), file);

    CsvReader reader;
    QCOMPARE(imported(reader, file), CsvReader::Status::Ok);
    QCOMPARE(reader.channels().size(), 1);
    QCOMPARE(reader.channels().first().expression, QStringLiteral("v"));
    QCOMPARE(reader.store().recordCount(), qint64(timesUs.size()));
    for (int k = 0; k < timesUs.size(); ++k) {
        QCOMPARE(reader.store().timeUs(k), timesUs.at(k));
        QCOMPARE(sampleToDouble(reader.store().sample(0, k)), double(k));
    }
}
