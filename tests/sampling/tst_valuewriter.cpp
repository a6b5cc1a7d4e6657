#include "fakeprobecontrol.h"
#include "log.h"
#include "logmessages.h"
#include "platform.h"
#include "sampling/probelibrary.h"
#include "sampling/valuewriter.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The expected calls, status text and log message below spell this address out as 0x20000010, so a
// change here has to be made there too.
constexpr quint32 variableAddress = 0x20000010;

} // namespace

// QtTest runs the private slots in declaration order, apart from initTestCase(), init() and
// cleanupTestCase(), which it calls by name. A slot ending in _data fills the table for the slot
// it is named after and is not run as a test itself.
class TestValueWriter : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void convert_data();
    void convert();
    void floatTextIgnoresLocale();
    void writesThroughProbe_data();
    void writesThroughProbe();
    void refusedTextWritesNothing_data();
    void refusedTextWritesNothing();
    void failedWriteIsTold();
    void connectionCheck();

private:
    // Opens the stand-in through the real loader and connects it (the connection the write
    // checks for); the call log is empty afterwards.
    void openConnectedProbe();

    FakeProbeControl m_control;
    QTemporaryDir m_dataDir;
    // Stays loaded for the whole run, because the tests use references into its function table.
    ProbeLibrary m_library;
};

void TestValueWriter::initTestCase()
{
    QVERIFY(m_dataDir.isValid());
    // Redirected before either library is loaded, so that the run works in the temporary directory
    // from the start.
    setDataDirectoryOverride(m_dataDir.path());
    QVERIFY(m_control.load());
    QVERIFY2(m_library.load(FakeProbeControl::libraryPath()), qPrintable(m_library.errorString()));
}

void TestValueWriter::cleanupTestCase()
{
    // The override is replaced while m_dataDir still exists; the directory is removed when the
    // test object is destroyed.
    setDataDirectoryOverride(QString());
}

void TestValueWriter::init()
{
    // Runs before each data row too, so the exact comparisons with logMessages() see just the
    // messages of the current row.
    clearLog();
    QCOMPARE(m_control.configure(QString()), 0);
}

void TestValueWriter::openConnectedProbe()
{
    const ProbeFunctions &f = m_library.functions();
    // A null pointer is the expected result of opening. The cast gives both sides of QCOMPARE the
    // type const char *.
    QCOMPARE(f.JLINKARM_OpenEx(nullptr, nullptr), static_cast<const char *>(nullptr));
    QCOMPARE(f.JLINKARM_Connect(), 0);
    // Has to come last: the tests compare the whole call log with a single write, so nothing from
    // opening or connecting may remain in it.
    m_control.clearCallLog();
}

// A row holds the type, the typed text, the expected refusal, the width in bytes and the bits. The
// bits are the raw pattern in the low end of a quint64, without sign extension: int -1 is
// 0xFFFFFFFF with width 4, not sixteen F digits. Refused rows expect width 0, and their bits
// column is a filler that convert() does not compare.
void TestValueWriter::convert_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("refusal");
    QTest::addColumn<int>("width");
    QTest::addColumn<quint64>("bits");

    // Held as int because the refusal column is declared int, and QtTest requires streamed values
    // to match the column's type. The int() casts around the TYPE_ and CellValue constants serve
    // the same purpose.
    const int ok = CellValue::NoRefusal;
    // What the hexadecimal display shows can be typed back: the bit pattern of the width.
    QTest::newRow("uint8 0xFF") << int(TYPE_UINT8) << "0xFF" << ok << 1 << quint64(0xFF);
    QTest::newRow("uint8 0x0A lower x") << int(TYPE_UINT8) << "0x0a" << ok << 1 << quint64(0x0A);
    QTest::newRow("uint8 upper X") << int(TYPE_UINT8) << "0X7f" << ok << 1 << quint64(0x7F);
    // Fit is judged by the value, not by the number of digits: eight hex digits are accepted for
    // one byte because the value is still 0xFF.
    QTest::newRow("uint8 leading zeros")
        << int(TYPE_UINT8) << "0x000000FF" << ok << 1 << quint64(0xFF);
    QTest::newRow("uint8 0") << int(TYPE_UINT8) << "0" << ok << 1 << quint64(0);
    QTest::newRow("uint8 255") << int(TYPE_UINT8) << "255" << ok << 1 << quint64(255);
    // Blanks around a decimal number are ignored, unlike a blank before 0x, which is refused
    // further down.
    QTest::newRow("uint8 blanks around") << int(TYPE_UINT8) << " 17 " << ok << 1 << quint64(17);
    QTest::newRow("uint8 plus") << int(TYPE_UINT8) << "+7" << ok << 1 << quint64(7);
    QTest::newRow("uint16 65535") << int(TYPE_UINT16) << "65535" << ok << 2 << quint64(0xFFFF);
    QTest::newRow("uint32 0xFFFFFFFF")
        << int(TYPE_UINT32) << "0xFFFFFFFF" << ok << 4 << quint64(0xFFFFFFFF);
    QTest::newRow("uint32 4294967295")
        << int(TYPE_UINT32) << "4294967295" << ok << 4 << quint64(0xFFFFFFFF);
    // Signed types take two spellings of one pattern. Decimal text is checked against the signed
    // range, -128 to 127 for char, while hexadecimal text has to fit the width. So -1 and 0xFF
    // both give 0xFF, yet decimal 128 is refused.
    QTest::newRow("char -1") << int(TYPE_CHAR) << "-1" << ok << 1 << quint64(0xFF);
    QTest::newRow("char 0xFF") << int(TYPE_CHAR) << "0xFF" << ok << 1 << quint64(0xFF);
    QTest::newRow("char -128") << int(TYPE_CHAR) << "-128" << ok << 1 << quint64(0x80);
    QTest::newRow("char 127") << int(TYPE_CHAR) << "127" << ok << 1 << quint64(0x7F);
    QTest::newRow("short 0x8000") << int(TYPE_SHORT) << "0x8000" << ok << 2 << quint64(0x8000);
    QTest::newRow("short -32768") << int(TYPE_SHORT) << "-32768" << ok << 2 << quint64(0x8000);
    QTest::newRow("int -1") << int(TYPE_INT) << "-1" << ok << 4 << quint64(0xFFFFFFFF);
    QTest::newRow("int 0xFFFFFFFF")
        << int(TYPE_INT) << "0xFFFFFFFF" << ok << 4 << quint64(0xFFFFFFFF);
    QTest::newRow("int min") << int(TYPE_INT) << "-2147483648" << ok << 4 << quint64(0x80000000);
    // The bits are the IEEE 754 encoding, not the integer part. 1.5 is 1.1 in binary with exponent
    // 0: the biased exponent 127 gives 0x3F800000 and the fraction's top bit adds 0x00400000,
    // which makes 0x3FC00000.
    QTest::newRow("float 1.5") << int(TYPE_FLOAT) << "1.5" << ok << 4 << quint64(0x3FC00000);
    QTest::newRow("float -2e0") << int(TYPE_FLOAT) << "-2e0" << ok << 4 << quint64(0xC0000000);
    // 0.1 has no exact binary form; the nearest single ends in CD because the repeating C digits
    // round up.
    QTest::newRow("float 0.1 rounded to single")
        << int(TYPE_FLOAT) << "0.1" << ok << 4 << quint64(0x3DCCCCCD);
    QTest::newRow("double 2") << int(TYPE_DOUBLE) << "2" << ok << 8
                              << quint64(0x4000000000000000ull);
    QTest::newRow("double 0.1") << int(TYPE_DOUBLE) << "0.1" << ok << 8
                                << quint64(0x3FB999999999999Aull);
    // The magnitude 2^63 is one more than the largest int64, so these digits are valid with the
    // minus sign and refused without it.
    QTest::newRow("int64 min") << int(TYPE_INT64) << "-9223372036854775808" << ok << 8
                               << quint64(0x8000000000000000ull);
    QTest::newRow("int64 max") << int(TYPE_INT64) << "9223372036854775807" << ok << 8
                               << quint64(0x7FFFFFFFFFFFFFFFull);
    QTest::newRow("int64 0xFFFFFFFFFFFFFFFF")
        << int(TYPE_INT64) << "0xFFFFFFFFFFFFFFFF" << ok << 8 << ~quint64(0);
    // Lies above the int64 maximum, so a conversion through a signed 64-bit integer would fail
    // here.
    QTest::newRow("uint64 max") << int(TYPE_UINT64) << "18446744073709551615" << ok << 8
                                << ~quint64(0);
    // A double cannot hold 2^53 + 1 and would round it to 9007199254740992, so this row fails if
    // integers are converted through floating point.
    QTest::newRow("uint64 2^53 + 1")
        << int(TYPE_UINT64) << "9007199254740993" << ok << 8 << quint64(9007199254740993ull);

    // Refused: nothing may be written for a text that does not convert or does not fit.
    QTest::newRow("int64 above max") << int(TYPE_INT64) << "9223372036854775808"
                                     << int(CellValue::OutOfRange) << 0 << quint64(0);
    QTest::newRow("int64 below min") << int(TYPE_INT64) << "-9223372036854775809"
                                     << int(CellValue::OutOfRange) << 0 << quint64(0);
    QTest::newRow("uint64 beyond 64 bits") << int(TYPE_UINT64) << "18446744073709551616"
                                           << int(CellValue::OutOfRange) << 0 << quint64(0);
    // A minus sign on an unsigned type counts as out of range, not as malformed text, and the
    // value does not wrap to the all-ones pattern.
    QTest::newRow("uint64 -1") << int(TYPE_UINT64) << "-1" << int(CellValue::OutOfRange) << 0
                               << quint64(0);
    // The value is 2^64, one bit more than the width. Hexadecimal text that is too large is
    // reported as TooWide, decimal text as OutOfRange.
    QTest::newRow("uint64 17 hex digits")
        << int(TYPE_UINT64) << "0x10000000000000000" << int(CellValue::TooWide) << 0 << quint64(0);
    QTest::newRow("uint8 300") << int(TYPE_UINT8) << "300" << int(CellValue::OutOfRange) << 0
                               << quint64(0);
    QTest::newRow("uint8 0x100") << int(TYPE_UINT8) << "0x100" << int(CellValue::TooWide) << 0
                                 << quint64(0);
    QTest::newRow("uint8 -1") << int(TYPE_UINT8) << "-1" << int(CellValue::OutOfRange) << 0
                              << quint64(0);
    QTest::newRow("uint16 -1") << int(TYPE_UINT16) << "-1" << int(CellValue::OutOfRange) << 0
                               << quint64(0);
    QTest::newRow("uint16 0x1FFFF")
        << int(TYPE_UINT16) << "0x1FFFF" << int(CellValue::TooWide) << 0 << quint64(0);
    QTest::newRow("uint32 4294967296")
        << int(TYPE_UINT32) << "4294967296" << int(CellValue::OutOfRange) << 0 << quint64(0);
    QTest::newRow("char 128") << int(TYPE_CHAR) << "128" << int(CellValue::OutOfRange) << 0
                              << quint64(0);
    QTest::newRow("char -129") << int(TYPE_CHAR) << "-129" << int(CellValue::OutOfRange) << 0
                               << quint64(0);
    QTest::newRow("int 2147483648")
        << int(TYPE_INT) << "2147483648" << int(CellValue::OutOfRange) << 0 << quint64(0);
    QTest::newRow("int 0x100000000")
        << int(TYPE_INT) << "0x100000000" << int(CellValue::TooWide) << 0 << quint64(0);
    // Larger than 2^64 - 1, so it overflows the widest integer as well. It still has to be
    // reported as out of range and not as text that is no number.
    QTest::newRow("int beyond 64 bits")
        << int(TYPE_INT) << "99999999999999999999" << int(CellValue::OutOfRange) << 0 << quint64(0);
    QTest::newRow("int hex beyond 64 bits")
        << int(TYPE_INT) << "0x10000000000000000" << int(CellValue::TooWide) << 0 << quint64(0);
    // The 0x prefix counts only at the very start of the text. After a blank the text is treated
    // as decimal, and the x makes it NotDecimal; the float row with a leading blank gives NotFloat
    // for the same reason.
    QTest::newRow("int blank before 0x")
        << int(TYPE_INT) << " 0x10" << int(CellValue::NotDecimal) << 0 << quint64(0);
    QTest::newRow("int 0x alone") << int(TYPE_INT) << "0x" << int(CellValue::NotHexadecimal) << 0
                                  << quint64(0);
    // A sign is not accepted between the prefix and the digits.
    QTest::newRow("int 0x-1") << int(TYPE_INT) << "0x-1" << int(CellValue::NotHexadecimal) << 0
                              << quint64(0);
    QTest::newRow("int 0xG") << int(TYPE_INT) << "0x1G" << int(CellValue::NotHexadecimal) << 0
                             << quint64(0);
    QTest::newRow("int abc") << int(TYPE_INT) << "abc" << int(CellValue::NotDecimal) << 0
                             << quint64(0);
    QTest::newRow("int 1.5") << int(TYPE_INT) << "1.5" << int(CellValue::NotDecimal) << 0
                             << quint64(0);
    QTest::newRow("int minus alone")
        << int(TYPE_INT) << "-" << int(CellValue::NotDecimal) << 0 << quint64(0);
    QTest::newRow("int empty") << int(TYPE_INT) << "" << int(CellValue::EmptyText) << 0
                               << quint64(0);
    QTest::newRow("int blanks") << int(TYPE_INT) << "  " << int(CellValue::EmptyText) << 0
                                << quint64(0);
    QTest::newRow("float 0x10") << int(TYPE_FLOAT) << "0x10" << int(CellValue::HexForFloat) << 0
                                << quint64(0);
    QTest::newRow("float blank before 0x10")
        << int(TYPE_FLOAT) << " 0x10" << int(CellValue::NotFloat) << 0 << quint64(0);
    QTest::newRow("float 1,5") << int(TYPE_FLOAT) << "1,5" << int(CellValue::NotFloat) << 0
                               << quint64(0);
    QTest::newRow("float abc") << int(TYPE_FLOAT) << "abc" << int(CellValue::NotFloat) << 0
                               << quint64(0);
    // A valid double, but beyond the largest float, about 3.4e38. It is refused and not turned
    // into infinity.
    QTest::newRow("float 1e39") << int(TYPE_FLOAT) << "1e39" << int(CellValue::OutOfRange) << 0
                                << quint64(0);
    QTest::newRow("double empty") << int(TYPE_DOUBLE) << "" << int(CellValue::EmptyText) << 0
                                  << quint64(0);
    QTest::newRow("double 0x10") << int(TYPE_DOUBLE) << "0X10" << int(CellValue::HexForFloat) << 0
                                 << quint64(0);
    // The text itself is a plain number; without a known type there is no width to write.
    QTest::newRow("unknown type") << int(TYPE_UNKNOWN) << "1" << int(CellValue::UnknownType) << 0
                                  << quint64(0);
}

void TestValueWriter::convert()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(int, refusal);
    QFETCH(int, width);
    QFETCH(quint64, bits);
    const CellValue value = ValueWriter::convert(text, type);
    QCOMPARE(int(value.refusal), refusal);
    QCOMPARE(value.ok(), refusal == CellValue::NoRefusal);
    // Compared for refused rows as well, so a refusal has to leave the width at 0.
    QCOMPARE(value.width, width);
    if (value.ok())
        QCOMPARE(value.bits, bits);
    else
        QVERIFY(!ValueWriter::refusalText(value, type).isEmpty());
}

// Regression: a decimal-comma locale must neither change "1.5" nor make "1,5" a number.
void TestValueWriter::floatTextIgnoresLocale()
{
    // A default-constructed QLocale takes on the current default, which is what gets restored
    // below.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const CellValue dot = ValueWriter::convert(QStringLiteral("1.5"), TYPE_FLOAT);
    const CellValue comma = ValueWriter::convert(QStringLiteral("1,5"), TYPE_FLOAT);
    const CellValue doubleComma = ValueWriter::convert(QStringLiteral("2,0"), TYPE_DOUBLE);
    // Restored before the first check, because a failing QVERIFY or QCOMPARE returns at once and
    // would leave the German locale set for the tests that follow.
    QLocale::setDefault(previous);
    QVERIFY(dot.ok());
    QCOMPARE(dot.bits, quint64(0x3FC00000));
    QCOMPARE(int(comma.refusal), int(CellValue::NotFloat));
    QCOMPARE(int(doubleComma.refusal), int(CellValue::NotFloat));
}

// The width picks the probe function: 1, 2, 4 and 8 bytes go to WriteU8, WriteU16, WriteU32 and
// WriteU64. Signed and floating-point values take the same unsigned calls, carrying their bit
// pattern.
void TestValueWriter::writesThroughProbe_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("call"); // what the probe was asked to write

    QTest::newRow("uint32 0xFFFFFFFF") << int(TYPE_UINT32) << "0xFFFFFFFF"
                                       << "WriteU32 0x20000010 0xFFFFFFFF";
    QTest::newRow("int -1") << int(TYPE_INT) << "-1"
                            << "WriteU32 0x20000010 0xFFFFFFFF";
    QTest::newRow("int 0xFFFFFFFF") << int(TYPE_INT) << "0xFFFFFFFF"
                                    << "WriteU32 0x20000010 0xFFFFFFFF";
    QTest::newRow("char 0xFF") << int(TYPE_CHAR) << "0xFF"
                               << "WriteU8 0x20000010 0xFF";
    QTest::newRow("char -1") << int(TYPE_CHAR) << "-1"
                             << "WriteU8 0x20000010 0xFF";
    QTest::newRow("char -128") << int(TYPE_CHAR) << "-128"
                               << "WriteU8 0x20000010 0x80";
    QTest::newRow("uint8 255") << int(TYPE_UINT8) << "255"
                               << "WriteU8 0x20000010 0xFF";
    QTest::newRow("uint16 0xBEEF") << int(TYPE_UINT16) << "0xBEEF"
                                   << "WriteU16 0x20000010 0xBEEF";
    QTest::newRow("short 0x8000") << int(TYPE_SHORT) << "0x8000"
                                  << "WriteU16 0x20000010 0x8000";
    QTest::newRow("float 1.5") << int(TYPE_FLOAT) << "1.5"
                               << "WriteU32 0x20000010 0x3FC00000";
    QTest::newRow("double 2") << int(TYPE_DOUBLE) << "2"
                              << "WriteU64 0x20000010 0x4000000000000000";
    QTest::newRow("int64 -2") << int(TYPE_INT64) << "-2"
                              << "WriteU64 0x20000010 0xFFFFFFFFFFFFFFFE";
    // 2^53 + 1 in hexadecimal; the call log prints values without leading zeros.
    QTest::newRow("uint64 2^53 + 1") << int(TYPE_UINT64) << "9007199254740993"
                                     << "WriteU64 0x20000010 0x20000000000001";
}

void TestValueWriter::writesThroughProbe()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, call);
    openConnectedProbe();
    const ValueWriter::Outcome outcome = ValueWriter::writeText(
        m_library.functions(), QStringLiteral("v"), variableAddress, type, text);
    QCOMPARE(int(outcome.result), int(ValueWriter::Written));
    QCOMPARE(outcome.code, 0);
    // A successful write is said too, so an earlier refusal does not stand after it.
    QCOMPARE(outcome.statusText, QStringLiteral("已写入 v = \"%1\"").arg(text));
    // Exactly one call is expected. writeText() adds no IsConnected entry; that question belongs
    // to ValueWriter::connected().
    QCOMPARE(m_control.callLog(), QStringList({call}));
    QVERIFY(logMessages().isEmpty());
}

// The reasons are the literal English wording of the log, so rewording a refusal there means
// changing this table.
void TestValueWriter::refusedTextWritesNothing_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason"); // the reason the log gives

    QTest::newRow("uint16 -1") << int(TYPE_UINT16) << "-1"
                               << "outside the range 0 to 65535 of TYPE_UINT16";
    QTest::newRow("uint8 300") << int(TYPE_UINT8) << "300"
                               << "outside the range 0 to 255 of TYPE_UINT8";
    QTest::newRow("uint8 0x100") << int(TYPE_UINT8) << "0x100"
                                 << "wider than the variable's 8 bits";
    QTest::newRow("char 128") << int(TYPE_CHAR) << "128"
                              << "outside the range -128 to 127 of TYPE_CHAR";
    QTest::newRow("float 0x10") << int(TYPE_FLOAT) << "0x10"
                                << "a floating-point variable takes no hexadecimal text";
    QTest::newRow("int blank before 0x") << int(TYPE_INT) << " 0x10"
                                         << "not a decimal integer";
    QTest::newRow("float 1,5") << int(TYPE_FLOAT) << "1,5"
                               << "not a decimal floating-point number";
    QTest::newRow("uint32 empty") << int(TYPE_UINT32) << ""
                                  << "empty text";
    QTest::newRow("int abc") << int(TYPE_INT) << "abc"
                             << "not a decimal integer";
    QTest::newRow("unknown type") << int(TYPE_UNKNOWN) << "5"
                                  << "the variable's type is unknown";
}

void TestValueWriter::refusedTextWritesNothing()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    openConnectedProbe();
    const ValueWriter::Outcome outcome = ValueWriter::writeText(
        m_library.functions(), QStringLiteral("motor.setpoint"), variableAddress, type, text);
    QCOMPARE(int(outcome.result), int(ValueWriter::Refused));
    QVERIFY(m_control.callLog().isEmpty());
    // The status text names the variable and the text, and says why.
    QVERIFY(outcome.statusText.contains(QStringLiteral("motor.setpoint")));
    QVERIFY(outcome.statusText.contains(QLatin1Char('"') + text + QLatin1Char('"')));
    // Compared with the function's own output, so the status wording may change without touching
    // this test.
    QVERIFY(outcome.statusText.endsWith(ValueWriter::refusalStatusText(outcome.value, type)));
    // The two-argument arg() fills both places in one pass, so a percent sign in the typed text
    // cannot be taken for a placeholder.
    QCOMPARE(logMessages(),
             QStringList(
                 {QStringLiteral("Write refused: motor.setpoint = \"%1\": %2").arg(text, reason)}));
}

void TestValueWriter::failedWriteIsTold()
{
    // Affects writes: opening and connecting still have to succeed afterwards.
    QCOMPARE(m_control.configure(QStringLiteral("write_error=-7")), 0);
    openConnectedProbe();
    const ValueWriter::Outcome outcome = ValueWriter::writeText(
        m_library.functions(), QStringLiteral("gain"), variableAddress, TYPE_SHORT, "-2");
    QCOMPARE(int(outcome.result), int(ValueWriter::WriteFailed));
    // The probe function's return value is passed on unchanged and appears again in the status
    // text and the log.
    QCOMPARE(outcome.code, -7);
    // The failed attempt is logged once, so there is no retry. -2 as a 16-bit pattern is 0xFFFE.
    QCOMPARE(m_control.callLog(), QStringList({"WriteU16 0x20000010 0xFFFE"}));
    QCOMPARE(outcome.statusText,
             QStringLiteral("写入失败：gain = \"-2\"（地址 0x20000010），错误码 -7"));
    QCOMPARE(logMessages(),
             QStringList({"Write failed: gain = \"-2\" at 0x20000010, JLINKARM_WriteU16 "
                          "returned -7"}));
}

void TestValueWriter::connectionCheck()
{
    // No probe library at all.
    QVERIFY(!ValueWriter::connected(nullptr));

    // Opened but not connected, then connected, then closed.
    const ProbeFunctions &f = m_library.functions();
    QCOMPARE(f.JLINKARM_OpenEx(nullptr, nullptr), static_cast<const char *>(nullptr));
    // Earlier tests leave the probe connected, so this expectation relies on init() or the OpenEx
    // call above having ended that connection.
    QVERIFY(!ValueWriter::connected(&f));
    QCOMPARE(f.JLINKARM_Connect(), 0);
    QVERIFY(ValueWriter::connected(&f));
    f.JLINKARM_Close();
    QVERIFY(!ValueWriter::connected(&f));
    QVERIFY(logMessages().isEmpty());
}

// A QCoreApplication is enough, as no widget is created.
QTEST_GUILESS_MAIN(TestValueWriter)
#include "tst_valuewriter.moc"
