/*
 * Checks how a sample's raw bytes become text, through two entry points: sampleText, which takes a
 * SampleRecord, and formatValueText, which fills a caller's buffer and returns the length. Inputs
 * are bit patterns, so the tests choose the exact bytes the code reads. Fixed rows pin the
 * expected texts, one test runs under a decimal-comma locale, and two compare large sets of
 * generated values with the C library's snprintf. Those comparisons need the C locale's decimal
 * point, so the locale test has to put it back.
 */
#include "display/valueformat.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QtEndian>
#include <QtTest>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Stores all eight bytes, lowest first, whatever the type. A narrow type therefore finds its value
// in the first bytes: 0xdeadbeef00000007 starts with 07, which uint8 shows as 7.
SampleRecord recordOf(qint32 type, quint64 bits)
{
    SampleRecord record;
    record.type = type;
    qToLittleEndian<quint64>(bits, record.value);
    return record;
}

// Copies the representation rather than converting the number: 1.5f gives 0x3FC00000. Widening to
// 64 bits leaves the upper four bytes zero.
quint64 floatBits(float f)
{
    quint32 bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

// The C library's printf, the reference of the formats (Qt's own asprintf rounds halfway
// cases differently).
template<typename... Args> QByteArray printed(const char *format, Args... args)
{
    // The extra byte is for snprintf's terminator, which the length returned by formatValueText
    // does not need.
    char text[MaxValueTextLength + 1];
    // snprintf returns the full length even if it had to cut the text, so n is a valid size only
    // while the text fits. The longest finite double takes 323 characters: sign, 309 digits, point
    // and 12 decimals.
    const int n = std::snprintf(text, sizeof text, format, args...);
    return QByteArray(text, n);
}

quint64 doubleBits(double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

} // namespace

class TestValueFormat : public QObject
{
    Q_OBJECT

private slots:
    void sampleText_data();
    void sampleText();
    void decimalCommaLocale();
    void agreesWithPrintf();
    void fixedFormsAgreeWithPrintf();
};

// The hex column changes only the unsigned types and int64. Char, short and int stay signed
// decimal in both modes, and float and double keep 6 and 12 decimals.
void TestValueFormat::sampleText_data()
{
    QTest::addColumn<qint32>("type");
    QTest::addColumn<quint64>("bits");
    QTest::addColumn<QString>("hex");
    QTest::addColumn<QString>("decimal");
    QTest::newRow("uint8 255") << qint32(TYPE_UINT8) << quint64(0xff) << "0xFF"
                               << "255";
    QTest::newRow("char 0xff") << qint32(TYPE_CHAR) << quint64(0xff) << "-1"
                               << "-1";
    QTest::newRow("uint16 10") << qint32(TYPE_UINT16) << quint64(10) << "0x000A"
                               << "10";
    QTest::newRow("uint32 top bit") << qint32(TYPE_UINT32) << quint64(0x80000000u) << "0x80000000"
                                    << "2147483648";
    QTest::newRow("uint32 all bits") << qint32(TYPE_UINT32) << quint64(0xffffffffu) << "0xFFFFFFFF"
                                     << "4294967295";
    QTest::newRow("short -32768") << qint32(TYPE_SHORT) << quint64(0x8000) << "-32768"
                                  << "-32768";
    QTest::newRow("int -1") << qint32(TYPE_INT) << quint64(0xffffffffu) << "-1"
                            << "-1";
    // Bytes beyond the type's width carry no meaning.
    QTest::newRow("uint8 with junk above")
        << qint32(TYPE_UINT8) << quint64(0xdeadbeef00000007ull) << "0x07"
        << "7";
    QTest::newRow("float 1.5") << qint32(TYPE_FLOAT) << floatBits(1.5f) << "1.500000"
                               << "1.500000";
    QTest::newRow("float -0.1") << qint32(TYPE_FLOAT) << floatBits(-0.1f) << "-0.100000"
                                << "-0.100000";
    QTest::newRow("float 1e10, no exponent")
        << qint32(TYPE_FLOAT) << floatBits(1e10f) << "10000000000.000000"
        << "10000000000.000000";
    QTest::newRow("double 0.1") << qint32(TYPE_DOUBLE) << doubleBits(0.1) << "0.100000000000"
                                << "0.100000000000";
    QTest::newRow("unknown") << qint32(TYPE_UNKNOWN) << quint64(0x1234) << "0"
                             << "0";
    QTest::newRow("int64 -1") << qint32(TYPE_INT64) << ~quint64(0) << "0xFFFFFFFFFFFFFFFF"
                              << "-1";
    // The magnitude 2^63 does not fit in a signed 64-bit integer, so simply negating the value
    // before writing its digits would overflow.
    QTest::newRow("int64 min") << qint32(TYPE_INT64) << (quint64(1) << 63) << "0x8000000000000000"
                               << "-9223372036854775808";
    QTest::newRow("uint64 max") << qint32(TYPE_UINT64) << ~quint64(0) << "0xFFFFFFFFFFFFFFFF"
                                << "18446744073709551615";
    // The first whole number a double cannot hold; a detour through double would end in 992
    // instead of 993.
    QTest::newRow("uint64 2^53 + 1")
        << qint32(TYPE_UINT64) << (quint64(1) << 53) + 1 << "0x0020000000000001"
        << "9007199254740993";
    QTest::newRow("code 11") << qint32(11) << quint64(0x1234) << "0"
                             << "0";
}

void TestValueFormat::sampleText()
{
    QFETCH(qint32, type);
    QFETCH(quint64, bits);
    QFETCH(QString, hex);
    QFETCH(QString, decimal);
    const SampleRecord record = recordOf(type, bits);
    // The leading :: is needed because the test slot of the same name hides the free function.
    QCOMPARE(::sampleText(record, true), hex);
    QCOMPARE(::sampleText(record, false), decimal);
}

// A user whose locale writes "1,5" still gets "1.500000" in the tree and the CSV file.
void TestValueFormat::decimalCommaLocale()
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const char *cLocale = std::setlocale(LC_ALL, "de_DE.UTF-8");
    const QString floatText = ::sampleText(recordOf(TYPE_FLOAT, floatBits(1.5f)), false);
    const QString doubleText = ::sampleText(recordOf(TYPE_DOUBLE, doubleBits(-1234.5)), true);
    const QString intText = ::sampleText(recordOf(TYPE_INT, 1234567), true);
    // Both locales are restored before the first QCOMPARE, since a failing one returns at once and
    // would leave the comma locale to the later tests.
    std::setlocale(LC_ALL, "C");
    QLocale::setDefault(previous);
    QCOMPARE(floatText, QStringLiteral("1.500000"));
    QCOMPARE(doubleText, QStringLiteral("-1234.500000000000"));
    QCOMPARE(intText, QStringLiteral("1234567"));
    if (!cLocale)
        qInfo("de_DE.UTF-8 is not installed; only Qt's default locale was changed");
}

// The fast formatter must write exactly what the printf forms write, for any bit pattern.
void TestValueFormat::agreesWithPrintf()
{
    QRandomGenerator random(20261216);
    char text[MaxValueTextLength];
    for (int i = 0; i < 20000; ++i) {
        const quint64 bits = random.generate64();
        // Steps through eight consecutive type codes while hex flips after each round of eight: i
        // = 5 is the sixth type in hex, i = 13 the same type in decimal. Each pairing gets 1250
        // patterns.
        const qint32 type = TYPE_UINT8 + qint32(i % 8);
        unsigned char value[8];
        qToLittleEndian<quint64>(bits, value);
        const bool hex = (i / 8) % 2 == 0;
        const QByteArray fast(text, formatValueText(text, type, value, hex));
        QByteArray expected;
        switch (type) {
        case TYPE_UINT8:
            expected = hex ? printed("0x%02X", unsigned(bits & 0xff))
                           : QByteArray::number(unsigned(bits & 0xff));
            break;
        case TYPE_UINT16:
            expected = hex ? printed("0x%04X", unsigned(bits & 0xffff))
                           : QByteArray::number(unsigned(bits & 0xffff));
            break;
        case TYPE_UINT32:
            expected = hex ? printed("0x%08X", unsigned(bits & 0xffffffff))
                           : QByteArray::number(unsigned(bits & 0xffffffff));
            break;
        case TYPE_CHAR:
            expected = printed("%d", int(qint8(bits & 0xff)));
            break;
        case TYPE_SHORT:
            expected = printed("%d", int(qint16(bits & 0xffff)));
            break;
        case TYPE_INT:
            expected = printed("%d", qint32(bits & 0xffffffff));
            break;
        case TYPE_FLOAT: {
            const quint32 b = quint32(bits);
            float f;
            std::memcpy(&f, &b, sizeof f);
            // Random bits can also form infinities and NaNs, whose text must match printf too.
            expected = printed("%1.6f", double(f));
            break;
        }
        default: {
            double d;
            std::memcpy(&d, &bits, sizeof d);
            expected = printed("%1.12f", d);
            break;
        }
        }
        QCOMPARE(fast, expected);
    }
}

// The floating-point forms of values of everyday size (where the exact integer path works),
// halfway cases and the edges of that path agree with printf.
void TestValueFormat::fixedFormsAgreeWithPrintf()
{
    // 1.8e7 and 1.9e7 lie either side of 2^64 / 10^12, and 1.8446e13 and 1.8447e13 either side of
    // 2^64 / 10^6, where a value scaled to 12 or 6 decimals outgrows 64 bits.
    QVector<double> values = {
        0.0,       -0.0,          0.0078125, -0.0078125, 0.5e-6, 1.5e-6, 2.5e-12, 0.5,    1.0 / 3,
        -2.0 / 3,  1e-300,        -1e-300,   4.9e-324,   1e15,   1.8e7,  1.9e7,   9.2e12, 1.8446e13,
        1.8447e13, 17179869184.0, 3.4e38,    1.0 / 1024, 0.1,    -0.1,   123.4565};
    QRandomGenerator random(42);
    for (int i = 0; i < 50000; ++i) {
        const double mantissa = random.generateDouble() * 2 - 1;
        // Magnitudes stay below 2^59; uniformly random bit patterns seldom land in this range.
        values << std::ldexp(mantissa, int(random.bounded(-60, 60)));
    }
    // Ties: an odd multiple of 2^-k with k small enough to be exact in 6 or 12 decimals.
    for (int k = 1; k <= 40; ++k)
        values << std::ldexp(double(2 * k + 1), -k) << -std::ldexp(double(2 * k + 1), -k);
    char text[MaxValueTextLength];
    for (const double d : values) {
        QCOMPARE(QByteArray(text,
                            formatValueText(text, TYPE_DOUBLE,
                                            reinterpret_cast<const unsigned char *>(&d), false)),
                 printed("%1.12f", d));
        // Narrowing may change the value, so the expected text is made from f, not d. Here -1e-300
        // becomes a negative zero, which must keep its sign.
        const float f = float(d);
        unsigned char bytes[8] = {};
        std::memcpy(bytes, &f, sizeof f);
        QCOMPARE(QByteArray(text, formatValueText(text, TYPE_FLOAT, bytes, false)),
                 printed("%1.6f", double(f)));
    }
}

QTEST_GUILESS_MAIN(TestValueFormat)
#include "tst_valueformat.moc"
