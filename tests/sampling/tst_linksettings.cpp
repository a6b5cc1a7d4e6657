/*
 * Checks that link settings stored in an INI file come back usable, whichever reader asks for
 * them. The tests of stored values write a small file in a temporary folder and read it with
 * readLinkSettings, readStartupSettings or both. The two readers must agree: one gives texts to
 * the settings window, the other gives numbers to a start without a window. Another test lays
 * command line options over the stored values, and the first ones pin the conversion between kHz
 * texts and speed labels.
 */
#include "headlesslinkoptions.h"
#include "sampling/linksettings.h"
#include "startupsettings.h"

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The settings file as the settings window reads and writes it, and the speed label
// conversions it uses.
class TestLinkSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs the test once
    // for each row added there, so the two names must be changed together.
    void kHzToLabel_data();
    void kHzToLabel();
    void labelToKHz_data();
    void labelToKHz();
    void everyLabelRoundTrips();
    void missingFileGivesDefaults();
    void presentFileGivesStoredTexts();
    void unusableKeysKeepStartingValues_data();
    void unusableKeysKeepStartingValues();
    void writeStoresLinkKeysAndKeepsOthers();
    void writeCreatesMissingFile();
    void headlessOptionsOverStoredSettings_data();
    void headlessOptionsOverStoredSettings();
    void memoryBudgetKeys_data();
    void memoryBudgetKeys();
};

// Speeds below 1000 keep the kHz unit and larger ones are divided by 1000 in whole numbers, so 999
// stays 999kHz, 1000 becomes 1MHz, and 1500 loses its remainder and also reads 1MHz.
void TestLinkSettings::kHzToLabel_data()
{
    QTest::addColumn<QString>("kHz");
    QTest::addColumn<QString>("label");
    QTest::newRow("4000") << "4000"
                          << "4MHz";
    QTest::newRow("500") << "500"
                         << "500kHz";
    QTest::newRow("1500 rounds down") << "1500"
                                      << "1MHz";
    QTest::newRow("empty") << ""
                           << "0kHz";
    QTest::newRow("50000") << "50000"
                           << "50MHz";
    QTest::newRow("12000 has no entry") << "12000"
                                        << "12MHz";
    QTest::newRow("1000 is the first MHz") << "1000"
                                           << "1MHz";
    QTest::newRow("999 stays kHz") << "999"
                                   << "999kHz";
    QTest::newRow("not a number") << "fast"
                                  << "0kHz";
    QTest::newRow("hex is not decimal") << "0x10"
                                        << "0kHz";
}

void TestLinkSettings::kHzToLabel()
{
    QFETCH(QString, kHz);
    QTEST(speedKHzToLabel(kHz), "label");
}

void TestLinkSettings::labelToKHz_data()
{
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("kHz");
    QTest::newRow("50MHz") << "50MHz"
                           << "50000";
    QTest::newRow("500kHz") << "500kHz"
                            << "500";
    QTest::newRow("1MHz") << "1MHz"
                          << "1000";
    // A unit in the wrong case is not recognised, and the text comes back unchanged instead of as
    // 0, so a caller cannot take the result for a number unchecked.
    QTest::newRow("case-sensitive") << "5mhz"
                                    << "5mhz";
    QTest::newRow("empty") << ""
                           << "";
}

void TestLinkSettings::labelToKHz()
{
    QFETCH(QString, label);
    QTEST(speedLabelToKHz(label), "kHz");
}

// Going from label to kHz and back must give the same label, for example 4MHz to 4000 to 4MHz. A
// speed of 1500 kHz could not pass such a test, since its label is 1MHz.
void TestLinkSettings::everyLabelRoundTrips()
{
    for (const char *label : {"50MHz", "10MHz", "5MHz", "4MHz", "1MHz", "500kHz"}) {
        const QString text = QString::fromLatin1(label);
        QCOMPARE(speedKHzToLabel(speedLabelToKHz(text)), text);
    }
}

void TestLinkSettings::missingFileGivesDefaults()
{
    QTemporaryDir dir;
    const LinkSettings s = readLinkSettings(dir.filePath(QStringLiteral("Tenlarix.ini")));
    QCOMPARE(s.linkType, QStringLiteral("jlink"));
    QCOMPARE(s.linkSpeed, QStringLiteral("10000"));
    QCOMPARE(s.refreshPoints, QStringLiteral("2000"));
    QCOMPARE(s.samplingRate, QStringLiteral("1000"));
}

void TestLinkSettings::presentFileGivesStoredTexts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tenlarix.ini"));
    {
        // The inner block matters: the QSettings destructor writes pending changes to the file.
        // Without the block the values might not be on the disk yet when readLinkSettings opens
        // the path.
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("config/LinkSpeed"), QStringLiteral("4000"));
        s.setValue(QStringLiteral("config/LinkType"), QStringLiteral("qemu"));
        s.setValue(QStringLiteral("config/RefreshPoints"), QStringLiteral("5000"));
        s.setValue(QStringLiteral("config/SamplingRate"), QStringLiteral("1000"));
    }
    const LinkSettings s = readLinkSettings(path);
    QCOMPARE(s.linkType, QStringLiteral("qemu"));
    QCOMPARE(s.linkSpeed, QStringLiteral("4000"));
    QCOMPARE(s.refreshPoints, QStringLiteral("5000"));
    QCOMPARE(s.samplingRate, QStringLiteral("1000"));
}

// Each row sets or omits one key and names the text the reader must return for it. The speed is
// accepted from 1 to 100000 and the refresh points from 100 to 100000, limits included. A value
// outside is replaced by the starting value and not moved to the nearest limit, so a speed of
// 100001 gives 10000.
void TestLinkSettings::unusableKeysKeepStartingValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text"); // stored text; empty: the key is left out
    QTest::addColumn<QString>("expected");
    // Regression: a file holding only another key (every symbol load writes the folder) gave
    // 0 for the speed and the points.
    QTest::newRow("speed missing") << "LinkSpeed" << QString() << "10000";
    QTest::newRow("points missing") << "RefreshPoints" << QString() << "2000";
    QTest::newRow("speed not a number") << "LinkSpeed"
                                        << "fast"
                                        << "10000";
    QTest::newRow("speed hexadecimal") << "LinkSpeed"
                                       << "0x10"
                                       << "10000";
    QTest::newRow("speed 0") << "LinkSpeed"
                             << "0"
                             << "10000";
    QTest::newRow("speed 1") << "LinkSpeed"
                             << "1"
                             << "1";
    QTest::newRow("speed 100000") << "LinkSpeed"
                                  << "100000"
                                  << "100000";
    QTest::newRow("speed 100001") << "LinkSpeed"
                                  << "100001"
                                  << "10000";
    QTest::newRow("speed negative") << "LinkSpeed"
                                    << "-4000"
                                    << "10000";
    QTest::newRow("points 99") << "RefreshPoints"
                               << "99"
                               << "2000";
    QTest::newRow("points 100") << "RefreshPoints"
                                << "100"
                                << "100";
    QTest::newRow("points 100000") << "RefreshPoints"
                                   << "100000"
                                   << "100000";
    QTest::newRow("points 100001") << "RefreshPoints"
                                   << "100001"
                                   << "2000";
    // The text is a single space, because an empty one would make the test leave the key out and
    // check the missing case instead.
    QTest::newRow("points empty text") << "RefreshPoints"
                                       << " "
                                       << "2000";
    QTest::newRow("rate missing") << "SamplingRate" << QString() << "1000";
    QTest::newRow("link type missing") << "LinkType" << QString() << "jlink";
}

void TestLinkSettings::unusableKeysKeepStartingValues()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tenlarix.ini"));
    {
        QSettings s(path, QSettings::IniFormat);
        // This unrelated key is stored for each row, so the file and its config group exist even
        // when the tested key is left out. That separates a missing key from a missing file.
        s.setValue(QStringLiteral("config/SymbolFolder"), dir.path());
        if (!text.isEmpty())
            s.setValue(QStringLiteral("config/") + key, text);
    }
    const LinkSettings s = readLinkSettings(path);
    // A key not named here falls through to linkType, so a row for a new key needs its own branch.
    const QString read = key == QLatin1String("LinkSpeed") ? s.linkSpeed
        : key == QLatin1String("RefreshPoints")            ? s.refreshPoints
        : key == QLatin1String("SamplingRate")             ? s.samplingRate
                                                           : s.linkType;
    QTEST(read, "expected");
    // The window and the headless capture read the same (readStartupSettings).
    const StartupSettings startup = readStartupSettings(path);
    // StartupSettings holds the speed and the points as numbers, so they are turned back into text
    // for the comparison with the same expected column. A SamplingRate row reuses read here, which
    // leaves the startup comparison to the other three keys.
    const QString started = key == QLatin1String("LinkSpeed") ? QString::number(startup.linkSpeed)
        : key == QLatin1String("RefreshPoints") ? QString::number(startup.refreshPoints)
        : key == QLatin1String("LinkType")      ? startup.linkType
                                                : read;
    QTEST(started, "expected");
}

namespace {

// Half the machine's memory in MiB, as the system's own memory table tells it.
QString halfOfMemTotal()
{
    // The expected default is worked out from the kernel's table, apart from the code under test.
    // An unreadable file gives an empty text, which memoryBudgetKeys turns into a failure.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly))
        return QString();
    // simplified() shrinks the padding between the label and the number to one blank, so the
    // number is the second field. It is in kB: 16314932 / 1024 gives 15932, and half of that is
    // 7966.
    const QString total = QString::fromLatin1(meminfo.readLine()).simplified();
    // "MemTotal: 16314932 kB"
    return QString::number(total.section(QLatin1Char(' '), 1, 1).toLongLong() / 1024 / 2);
}

} // namespace

void TestLinkSettings::memoryBudgetKeys_data()
{
    QTest::addColumn<QString>("budget"); // stored text; empty: the key is left out
    QTest::addColumn<QString>("rolling");
    QTest::addColumn<QString>("expectedBudget"); // empty: half the machine's memory
    QTest::addColumn<bool>("expectedRolling");
    QTest::newRow("both missing") << QString() << QString() << QString() << false;
    QTest::newRow("stored") << "512"
                            << "1"
                            << "512" << true;
    QTest::newRow("rolling off") << "64"
                                 << "0"
                                 << "64" << false;
    QTest::newRow("budget 0") << "0" << QString() << QString() << false;
    QTest::newRow("not a number") << "much" << QString() << QString() << false;
    // 1000000000 MiB is about 954 TiB, so the default must replace it.
    QTest::newRow("beyond the machine") << "1000000000" << QString() << QString() << false;
}

// A missing or unusable budget keeps its default, half the machine's memory (more would let
// a capture drive the machine into swap); the rolling capture is on for "1" only. Both read
// the same in the window and the headless capture, and a write keeps them.
void TestLinkSettings::memoryBudgetKeys()
{
    QFETCH(QString, budget);
    QFETCH(QString, rolling);
    QFETCH(QString, expectedBudget);
    QFETCH(bool, expectedRolling);
    if (expectedBudget.isEmpty())
        expectedBudget = halfOfMemTotal();
    QVERIFY(!expectedBudget.isEmpty());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tenlarix.ini"));
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("config/SymbolFolder"), dir.path());
        if (!budget.isEmpty())
            s.setValue(QStringLiteral("config/MemoryBudget"), budget);
        if (!rolling.isEmpty())
            s.setValue(QStringLiteral("config/RollingCapture"), rolling);
    }
    const LinkSettings read = readLinkSettings(path);
    QCOMPARE(read.memoryBudget, expectedBudget);
    QCOMPARE(read.rollingCapture, expectedRolling);
    const StartupSettings startup = readStartupSettings(path);
    QCOMPARE(QString::number(startup.memoryBudgetMB), expectedBudget);
    QCOMPARE(startup.rollingCapture, expectedRolling);
    // Writing back what was just read and reading it again must change nothing, also when the
    // budget was a default and had no key in the file before.
    QVERIFY(writeLinkSettings(path, read));
    QCOMPARE(readLinkSettings(path), read);
}

void TestLinkSettings::writeStoresLinkKeysAndKeepsOthers()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tenlarix.ini"));
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("config/LinkSpeed"), QStringLiteral("4000"));
        s.setValue(QStringLiteral("other/Key"), QStringLiteral("kept"));
    }
    // The memory budget and the rolling capture are not set here and keep the values of a
    // default-constructed LinkSettings. They are written all the same and count among the eight
    // keys below.
    LinkSettings chosen;
    chosen.linkType = QStringLiteral("qemu");
    chosen.linkSpeed = QStringLiteral("500");
    chosen.refreshPoints = QStringLiteral("10000");
    chosen.samplingRate = QStringLiteral("1000");
    chosen.gdbServer = QStringLiteral("192.168.1.20:2331");
    chosen.gdbHalt = true;
    QVERIFY(writeLinkSettings(path, chosen));
    QCOMPARE(readLinkSettings(path), chosen);
    QSettings s(path, QSettings::IniFormat);
    QCOMPARE(s.value(QStringLiteral("other/Key")).toString(), QStringLiteral("kept"));
    QCOMPARE(s.childGroups(), (QStringList {"config", "other"}));
    s.beginGroup(QStringLiteral("config"));
    // The four of the window's combo boxes, the GDB server and its halting mode, then the
    // memory budget and the rolling capture.
    QCOMPARE(s.childKeys().size(), 8);
    // A flag is stored as the text 1 and not as true, the same form in which the rolling capture
    // is switched on.
    QCOMPARE(s.value(QStringLiteral("GdbHalt")).toString(), QStringLiteral("1"));
}

// Writing to a path without a file must create it. The test looks at the raw bytes, because
// readLinkSettings returns the same starting values for a missing file and would hide a write that
// did nothing.
void TestLinkSettings::writeCreatesMissingFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tenlarix.ini"));
    QVERIFY(writeLinkSettings(path, LinkSettings()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY2(text.contains("[config]"), text.constData());
    QVERIFY2(text.contains("LinkSpeed=10000"), text.constData());
    QVERIFY2(text.contains("RefreshPoints=2000"), text.constData());
}

// Generates a main() with a QCoreApplication, so the test runs without a display. The slots are
// declared in the class, so their definitions may also follow this line.
QTEST_GUILESS_MAIN(TestLinkSettings)
// The headless commands (capture and serve) start with what their command line says and the
// settings file's values for the rest. Pins down that serve sampled at 1000 records per second
// whatever rate the settings held.
void TestLinkSettings::headlessOptionsOverStoredSettings_data()
{
    // Rows with an error carry zeros and empty texts in the remaining columns. These are not read,
    // because the test returns after comparing the error.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error"); // empty: accepted
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("core");
    QTest::addColumn<QString>("gdbServer");
    QTest::addColumn<double>("budget"); // MB

    // The settings file below holds rate 5000, speed 4000 kHz, link qemu, server box:2331,
    // a memory budget of 300 MB.
    QTest::newRow("nothing given") << QStringList() << QString() << 5000 << 4000 << "qemu"
                                   << "Cortex-M0"
                                   << "box:2331" << 300.0;
    QTest::newRow("all given") << QStringList {"--rate",       "10000",     "--speed",  "1000",
                                               "--link",       "gdb",       "--device", "Cortex-M4",
                                               "--gdb-server", "other:3333"}
                               << QString() << 10000 << 1000 << "gdb"
                               << "Cortex-M4"
                               << "other:3333" << 300.0;
    // The option takes a fraction, so the budget is compared as a double. Here 64.5 wins over the
    // stored 300, while the other values still come from the file.
    QTest::newRow("budget given") << QStringList {"--memory-budget", "64.5"} << QString() << 5000
                                  << 4000 << "qemu"
                                  << "Cortex-M0"
                                  << "box:2331" << 64.5;
    QTest::newRow("budget zero") << QStringList {"--memory-budget", "0"}
                                 << "--memory-budget needs a positive number of MB, not 0" << 0 << 0
                                 << QString() << QString() << QString() << 0.0;
    QTest::newRow("rate not offered")
        << QStringList {"--rate", "3000"} << "--rate is 1000, 2000, 5000 or 10000, not 3000" << 0
        << 0 << QString() << QString() << QString() << 0.0;
    QTest::newRow("speed zero") << QStringList {"--speed", "0"}
                                << "--speed needs a positive number of kHz, not 0" << 0 << 0
                                << QString() << QString() << QString() << 0.0;
    QTest::newRow("unknown link") << QStringList {"--link", "stlink"}
                                  << "--link is jlink, qemu or gdb, not stlink" << 0 << 0
                                  << QString() << QString() << QString() << 0.0;
}

void TestLinkSettings::headlessOptionsOverStoredSettings()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Tenlarix.ini"));
    {
        QSettings s(path, QSettings::IniFormat);
        s.setValue(QStringLiteral("config/SamplingRate"), QStringLiteral("5000"));
        s.setValue(QStringLiteral("config/LinkSpeed"), QStringLiteral("4000"));
        s.setValue(QStringLiteral("config/LinkType"), QStringLiteral("qemu"));
        s.setValue(QStringLiteral("config/GdbServer"), QStringLiteral("box:2331"));
        s.setValue(QStringLiteral("config/MemoryBudget"), QStringLiteral("300"));
    }
    HeadlessLinkOptions options;
    QString problem;
    // The list holds name and value in turn, so i moves by two. set() returns an empty text on
    // success, and the first complaint ends the loop so that a later option cannot overwrite it.
    for (int i = 0; i + 1 < args.size() && problem.isEmpty(); i += 2) {
        QVERIFY(HeadlessLinkOptions::takesValue(args.at(i)));
        problem = options.set(args.at(i), args.at(i + 1));
    }
    // check() is asked after the last option, and just when set() found nothing, so the message
    // may come from either of the two.
    if (problem.isEmpty())
        problem = options.check();
    QCOMPARE(problem, error);
    if (!error.isEmpty())
        return;
    const ProbeStartSettings started =
        options.startSettings(readStartupSettings(path), dir.filePath(QStringLiteral("fw.elf")));
    QTEST(started.samplingRate, "rate");
    QTEST(int(started.linkSpeed), "speed");
    QTEST(started.linkType, "link");
    // The file holds no core, so Cortex-M0 in the rows without --device is a default and not a
    // stored value.
    QTEST(started.core, "core");
    QTEST(started.gdbServer, "gdbServer");
    QCOMPARE(started.symbolFile, dir.filePath(QStringLiteral("fw.elf")));
    // The budget comes from the options object and not from started. Without --memory-budget it
    // falls back to the stored 300.
    QTEST(options.memoryBudgetMB(readStartupSettings(path)), "budget");
}

#include "tst_linksettings.moc"
