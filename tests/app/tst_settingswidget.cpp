/*
 * Drives the settings window and the main window through real widgets and checks three places that
 * must agree: the form's fields, the INI file at settingsFilePath(), and the members of
 * MainWindow. A typical test prepares the file, builds a MainWindow and a SettingsWidget, changes
 * fields, clicks OK or Cancel, then reads the file and the members back. Several tests build a
 * second MainWindow at the end to prove that the stored values survive a restart. The file is
 * shared state, so each test and data row gets a fresh data directory, and the file must be
 * written before the window that is to read it is constructed.
 */
#include "mainwindow.h"
#include "platform.h"
#include "sampling/linksettings.h"
#include "sampling/settingswidget.h"
#include "scopeddatadirectory.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

// The link and sampling settings window: its form, what it reads, what OK and Cancel do, and
// how the main window's menu opens it.
class TestSettingsWidget : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init() and cleanup() around each test function and around each row of a
    // data-driven one, so rows cannot see one another's settings file.
    void init();
    void cleanup();
    void formAsBuilt_data();
    void formAsBuilt();
    void windowSizeTitleAndPlace();
    void textsFit();
    void noFileShowsDefaultsAndOkStoresThem();
    void readingRules_data();
    void readingRules();
    void okStoresAndApplies_data();
    void okStoresAndApplies();
    void gdbServerAndHaltingMode();
    void samplingRates_data();
    void samplingRates();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void menuOpensModalWindowThatDeletesItself();
    void memoryBudget_data();
    void memoryBudget();

private:
    // Values are passed as text under keys such as "config/LinkSpeed". Keys left out of the map
    // are not written, which is how the tests produce a file with absent keys.
    void writeSettings(const QMap<QString, QString> &values);
    // Returns the raw content, so that a comparison also notices a rewrite that changes order or
    // formatting but not the values.
    QByteArray settingsFileBytes() const;
    // Searches the whole child tree by object name and returns null when nothing matches. Most
    // callers dereference the result at once, so a renamed combo box in the form ends the run
    // there.
    static QComboBox *combo(QWidget *w, const char *name);
    // Owned by the test object: created in init(), deleted in cleanup(), and valid only between
    // the two.
    ScopedDataDirectory *dir = nullptr;
};

void TestSettingsWidget::init()
{
    // Has to exist before a test touches settingsFilePath() or builds a window.
    // noFileShowsDefaultsAndOkStoresThem() relies on starting without a settings file.
    dir = new ScopedDataDirectory;
    // A failed check in init() makes Qt Test skip the test function that would have followed.
    QVERIFY(dir->isValid());
}

void TestSettingsWidget::cleanup()
{
    delete dir;
    // Cleared so that no dangling pointer stays behind between two tests; deleting a null pointer
    // would be harmless.
    dir = nullptr;
}

void TestSettingsWidget::writeSettings(const QMap<QString, QString> &values)
{
    // In the INI format the part of a key before the slash becomes the section, so
    // "config/LinkType" ends up as LinkType under [config].
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        s.setValue(it.key(), it.value());
    // Writes the file now instead of leaving it to the destructor; the check below and the windows
    // built afterwards need it on disk.
    s.sync();
    QVERIFY(QFile::exists(settingsFilePath()));
}

QByteArray TestSettingsWidget::settingsFileBytes() const
{
    QFile f(settingsFilePath());
    // The marker keeps "no file" apart from "empty file". Without it, a Cancel that created an
    // empty file would pass unnoticed in cancelChangesNothing().
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<no file>");
}

QComboBox *TestSettingsWidget::combo(QWidget *w, const char *name)
{
    return w->findChild<QComboBox *>(QString::fromLatin1(name));
}

void TestSettingsWidget::formAsBuilt_data()
{
    // One row per child widget: object name, exact class, designed rectangle and expected texts.
    // formAsBuilt() decides from the widget's type how strictly the rectangle applies.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QStringList>("texts"); // label or button text, or the combo box items
    // As designed; where the platform's font needs more room the labels grow to the left and
    // the combo boxes to the right.
    QTest::newRow("link type label")
        << "labelLinkType"
        << "QLabel" << QRect(130, 41, 110, 20) << QStringList {"仿真器(Link)："};
    QTest::newRow("link type") << "comboBoxLinkType"
                               << "QComboBox" << QRect(250, 40, 91, 22)
                               << QStringList {"jlink", "qemu", "gdb"};
    QTest::newRow("speed label") << "labelLinkSpeed"
                                 << "QLabel" << QRect(140, 75, 100, 20)
                                 << QStringList {"仿真器速率："};
    QTest::newRow("speed") << "comboBoxLinkSpeed"
                           << "QComboBox" << QRect(250, 75, 91, 22)
                           << QStringList {"50MHz", "10MHz", "5MHz", "4MHz", "1MHz", "500kHz"};
    QTest::newRow("rate label") << "labelSamplingRate"
                                << "QLabel" << QRect(140, 110, 100, 20)
                                << QStringList {"采样率(点/秒)："};
    // The rate list held 1000 alone; it offers the faster rates now.
    QTest::newRow("rate") << "comboBoxSamplingRate"
                          << "QComboBox" << QRect(250, 110, 91, 22)
                          << QStringList {"1000", "2000", "5000", "10000"};
    QTest::newRow("points label") << "labelRefreshPoints"
                                  << "QLabel" << QRect(140, 145, 100, 20)
                                  << QStringList {"实时刷新点数："};
    QTest::newRow("points") << "comboBoxRefreshPoints"
                            << "QComboBox" << QRect(250, 145, 91, 22)
                            << QStringList {"1000", "2000", "3000", "5000", "10000"};
    QTest::newRow("memory budget label")
        << "labelMemoryBudget"
        << "QLabel" << QRect(120, 202, 120, 20) << QStringList {"内存预算(MB)："};
    // The text list stays empty because formAsBuilt() compares texts for labels, buttons and combo
    // boxes, and a spin box is none of these.
    QTest::newRow("memory budget") << "spinBoxMemoryBudget"
                                   << "QSpinBox" << QRect(250, 201, 91, 22) << QStringList();
    QTest::newRow("rolling capture")
        << "checkBoxRollingCapture"
        << "QCheckBox" << QRect(250, 230, 228, 22) << QStringList {"滚动采集（丢弃最早的数据）"};
    // The buttons moved down for the memory budget's two rows.
    QTest::newRow("ok") << "pushButtonOK"
                        << "QPushButton" << QRect(168, 266, 75, 31) << QStringList {"OK"};
    QTest::newRow("cancel") << "pushButtonCancel"
                            << "QPushButton" << QRect(258, 266, 75, 31) << QStringList {"Cancel"};
}

void TestSettingsWidget::formAsBuilt()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QRect, geometry);
    QFETCH(QStringList, texts);
    // Built without a parent and never shown: the geometry comes from the constructor alone, with
    // no main window involved.
    SettingsWidget s(nullptr);
    auto *widget = s.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // Compares the name of the most derived class with Q_OBJECT, so replacing a control by a
    // subclass of the expected type fails here too.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    const QRect actual = widget->geometry();
    // Top and height are fixed for each kind of widget; only the width may grow, and the checks
    // below say in which direction.
    QCOMPARE(actual.top(), geometry.top());
    QCOMPARE(actual.height(), geometry.height());
    QVERIFY(actual.width() >= geometry.width());
    // A label keeps its right edge next to the combo box. QRect::right() is left + width - 1, so
    // the link type label has 130 + 110 - 1 = 239; widened to 130 pixels it must start at 110 to
    // pass. A combo box keeps its left edge instead, and the remaining widgets must match exactly.
    if (qobject_cast<QLabel *>(widget))
        QCOMPARE(actual.right(), geometry.right());
    else if (qobject_cast<QComboBox *>(widget))
        QCOMPARE(actual.left(), geometry.left());
    else
        QCOMPARE(actual, geometry);
    if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(QStringList {label->text()}, texts);
        // Right alignment keeps the text against the control it describes, even when the label has
        // been widened to the left.
        QCOMPARE(label->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);
    } else if (auto *button = qobject_cast<QAbstractButton *>(widget)) {
        QCOMPARE(QStringList {button->text()}, texts);
    } else if (auto *box = qobject_cast<QComboBox *>(widget)) {
        QStringList items;
        for (int i = 0; i < box->count(); ++i)
            items << box->itemText(i);
        QCOMPARE(items, texts);
        // A fixed list keeps free text out of the settings; the values come from the items.
        QVERIFY(!box->isEditable());
    }
}

void TestSettingsWidget::windowSizeTitleAndPlace()
{
    MainWindow w;
    // The parent is given but the mainWindow member is not set, which lets the check below show
    // that the constructor does not derive one from the other.
    SettingsWidget s(&w);
    QCOMPARE(s.objectName(), QStringLiteral("SettingsWidget"));
    QCOMPARE(s.windowTitle(), QStringLiteral("Settings"));
    QCOMPARE(s.mainWindow, nullptr); // the opener sets it
    // 60 pixels taller than before, for the memory budget's two rows.
    QCOMPARE(s.size(), QSize(488, 330));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(s.minimumSize(), QSize(488, 330));
    QCOMPARE(s.maximumSize(), QSize(488, 330));
    // The window is centred on the full geometry of the screen the main window is on, not on the
    // main window itself. On a 1920 x 1080 screen at the origin the expected position is (716,
    // 375). Adding left() and top() matters on a second screen, whose origin is not zero.
    const QRect screen = w.screen()->geometry();
    QCOMPARE(s.pos(),
             QPoint(screen.left() + (screen.width() - 488) / 2,
                    screen.top() + (screen.height() - 330) / 2));
}

// Width a combo box needs to show its widest item whole, with frame and arrow: the size hint
// of a fresh box with the same items, font and style (the box's own hint is computed once,
// before the items are added).
static int comboBoxWidthNeeded(QComboBox *box)
{
    QComboBox fresh;
    // The fresh box has no parent to inherit a font from, so style and font are copied before the
    // size hint is asked for; otherwise the measured width could belong to another look.
    fresh.setStyle(box->style());
    fresh.setFont(box->font());
    for (int i = 0; i < box->count(); ++i)
        fresh.addItem(box->itemText(i));
    return fresh.sizeHint().width();
}

// Regression: the designed widths were chosen for another platform's font and cut texts off
// ("Cortex-M(" in the core box, the labels of this window).
void TestSettingsWidget::textsFit()
{
    MainWindow w;
    SettingsWidget s(&w);
    // Labels and combo boxes go into one list so that the loop below can report them together,
    // although their needed widths are calculated differently.
    QList<QWidget *> widgets;
    for (QLabel *label : s.findChildren<QLabel *>())
        widgets << label;
    for (QComboBox *box : s.findChildren<QComboBox *>())
        widgets << box;
    // These two boxes belong to the main window and are checked here because they had the same
    // clipping problem.
    for (const char *name : {"comboBoxMCUCore", "comboBoxHexDec"})
        widgets << combo(&w, name);
    // Collects the offenders instead of stopping at the first, so a single run on a new platform
    // names each text that does not fit, with both widths.
    QStringList clipped;
    for (QWidget *widget : widgets) {
        int needed = 0;
        if (auto *label = qobject_cast<QLabel *>(widget)) {
            // The text's advance plus frame and margin on both sides. An advance of 96 with a
            // frame of 1 and a margin of 2 needs 96 + 2 + 4 = 102 pixels, so a width of 100 would
            // be reported.
            needed = label->fontMetrics().horizontalAdvance(label->text()) +
                2 * label->frameWidth() + 2 * label->margin();
        } else {
            // The list holds nothing but labels and combo boxes, so what is not a label can be
            // cast to a combo box.
            needed = comboBoxWidthNeeded(qobject_cast<QComboBox *>(widget));
        }
        if (needed > widget->width()) {
            clipped << QStringLiteral("%1 needs %2, has %3")
                           .arg(widget->objectName())
                           .arg(needed)
                           .arg(widget->width());
        }
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
    // The heights stay as designed.
    QCOMPARE(combo(&w, "comboBoxMCUCore")->size().height(), 28);
    QCOMPARE(combo(&w, "comboBoxHexDec")->size().height(), 28);
}

void TestSettingsWidget::noFileShowsDefaultsAndOkStoresThem()
{
    QVERIFY(!QFile::exists(settingsFilePath()));
    MainWindow w;
    // The main window's own starting value, which the form has to propose further down.
    QCOMPARE(w.refreshPoints, 2000);
    SettingsWidget s(&w);
    // The opener's job, done by hand here: OK hands the values to the window through this member,
    // not through the parent.
    s.mainWindow = &w;
    QCOMPARE(combo(&s, "comboBoxLinkType")->currentText(), QStringLiteral("jlink"));
    QCOMPARE(combo(&s, "comboBoxLinkSpeed")->currentText(), QStringLiteral("10MHz"));
    QCOMPARE(combo(&s, "comboBoxSamplingRate")->currentText(), QStringLiteral("1000"));
    // One set of starting values: the window proposes what is in effect, so OK without a
    // change changes nothing.
    QCOMPARE(combo(&s, "comboBoxRefreshPoints")->currentText(), QStringLiteral("2000"));
    QVERIFY(!QFile::exists(settingsFilePath())); // reading creates nothing

    // Deliberately wrong values. The defaults are already in effect, so without this the checks
    // after OK would pass even if OK never touched the main window.
    w.linkSpeed = 1;
    w.refreshPoints = 1;
    // click() runs the connected slots before it returns, so the file and the members can be
    // checked straight away.
    s.findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();
    QSettings file(settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("config/LinkType")).toString(), QStringLiteral("jlink"));
    // The speed is stored as a plain number in kHz, not as the label: "10MHz" becomes 10000.
    QCOMPARE(file.value(QStringLiteral("config/LinkSpeed")).toString(), QStringLiteral("10000"));
    QCOMPARE(file.value(QStringLiteral("config/RefreshPoints")).toString(), QStringLiteral("2000"));
    QCOMPARE(file.value(QStringLiteral("config/SamplingRate")).toString(), QStringLiteral("1000"));
    QCOMPARE(w.linkSpeed, 10000);
    QCOMPARE(w.refreshPoints, 2000);
    QCOMPARE(w.linkType, QStringLiteral("jlink"));
}

void TestSettingsWidget::readingRules_data()
{
    // The first four columns are the raw texts for the file; an empty one means that the key is
    // not written. Mind the order: points come before the sampling rate here, but after it in the
    // expected list.
    QTest::addColumn<QString>("linkType");
    QTest::addColumn<QString>("linkSpeed");
    QTest::addColumn<QString>("refreshPoints");
    QTest::addColumn<QString>("samplingRate");
    QTest::addColumn<QStringList>("shown"); // link type, speed, sampling rate, points
    QTest::newRow("stored values") << "qemu"
                                   << "500"
                                   << "10000"
                                   << "1000" << QStringList {"qemu", "500kHz", "1000", "10000"};
    // Stored kHz are matched to the label by value: 4000 / 1000 gives 4MHz.
    QTest::newRow("4000 shows 4MHz") << "jlink"
                                     << "4000"
                                     << "5000"
                                     << "1000" << QStringList {"jlink", "4MHz", "1000", "5000"};
    // Values in effect that the lists lack are shown as they are (they used to show the first
    // entry, which OK then stored).
    QTest::newRow("12000 matches no entry: shown as 12MHz")
        << "jlink"
        << "12000"
        << "2000"
        << "1000" << QStringList {"jlink", "12MHz", "1000", "2000"};
    // 1500 is not divisible by 1000, so the label falls back to kHz instead of rounding to a wrong
    // MHz figure.
    QTest::newRow("1500 is no whole MHz: shown as 1500kHz")
        << "jlink"
        << "1500"
        << "2000"
        << "1000" << QStringList {"jlink", "1500kHz", "1000", "2000"};
    QTest::newRow("2500 points match no entry: shown")
        << "jlink"
        << "10000"
        << "2500"
        << "1000" << QStringList {"jlink", "10MHz", "1000", "2500"};
    // Unlike an unlisted speed, an unlisted link type is not added to the box. The other keys of
    // the same file still count: 1000 shows as 1MHz.
    QTest::newRow("unknown link type: first stays")
        << "usb"
        << "1000"
        << "3000"
        << "1000" << QStringList {"jlink", "1MHz", "1000", "3000"};
    // Regression: an existing file without a key (it holds the symbol folder) showed the first
    // entries, and OK stored 50MHz and 1000 points.
    QTest::newRow("missing keys: starting values")
        << QString() << QString() << QString() << QString()
        << QStringList {"jlink", "10MHz", "1000", "2000"};
    // A speed of 0 and 99 points are replaced by 10000 and 2000, while the unlisted but usable
    // 12000 and 2500 above are kept.
    QTest::newRow("out of range: starting values")
        << "jlink"
        << "0"
        << "99"
        << "1000" << QStringList {"jlink", "10MHz", "1000", "2000"};
    // Speed and sampling rate hold the same number but have different units: 10000 shows as 10MHz
    // in one box and as 10000 points per second in the other.
    QTest::newRow("10 kHz") << "qemu"
                            << "10000"
                            << "2000"
                            << "10000" << QStringList {"qemu", "10MHz", "10000", "2000"};
    // The sampling rate is limited to the offered list: 3000 is not added to the box as an
    // unlisted speed would be, but falls back to 1000.
    QTest::newRow("rate that is not offered: 1000")
        << "qemu"
        << "10000"
        << "2000"
        << "3000" << QStringList {"qemu", "10MHz", "1000", "2000"};
}

void TestSettingsWidget::readingRules()
{
    QFETCH(QString, linkType);
    QFETCH(QString, linkSpeed);
    QFETCH(QString, refreshPoints);
    QFETCH(QString, samplingRate);
    QFETCH(QStringList, shown);
    // The unrelated key makes sure that a file is written even when the four settings are empty.
    // The "missing keys" row needs an existing file without these keys, which is a different case
    // from no file.
    QMap<QString, QString> values {{QStringLiteral("other/Key"), QStringLiteral("x")}};
    if (!linkType.isEmpty())
        values.insert(QStringLiteral("config/LinkType"), linkType);
    if (!linkSpeed.isEmpty())
        values.insert(QStringLiteral("config/LinkSpeed"), linkSpeed);
    if (!refreshPoints.isEmpty())
        values.insert(QStringLiteral("config/RefreshPoints"), refreshPoints);
    if (!samplingRate.isEmpty())
        values.insert(QStringLiteral("config/SamplingRate"), samplingRate);
    writeSettings(values);
    // The form reads the file by itself in its constructor, so neither a main window nor the
    // mainWindow member is needed to see what it shows.
    SettingsWidget s(nullptr);
    // The order must match the "shown" column: link type, speed, sampling rate, points.
    const QStringList actual {combo(&s, "comboBoxLinkType")->currentText(),
                              combo(&s, "comboBoxLinkSpeed")->currentText(),
                              combo(&s, "comboBoxSamplingRate")->currentText(),
                              combo(&s, "comboBoxRefreshPoints")->currentText()};
    QCOMPARE(actual, shown);
}

void TestSettingsWidget::okStoresAndApplies_data()
{
    QTest::addColumn<QString>("storedPoints"); // in the file before the window opens
    QTest::addColumn<QString>("linkType"); // chosen; empty: left as shown
    QTest::addColumn<QString>("speedLabel");
    QTest::addColumn<QString>("points");
    QTest::addColumn<QString>("expectedSpeed"); // in the file after OK
    QTest::addColumn<QString>("expectedPoints");
    QTest::newRow("500kHz") << "3000"
                            << "jlink"
                            << "500kHz"
                            << "3000"
                            << "500"
                            << "3000";
    QTest::newRow("50MHz, qemu, 10000 points") << "3000"
                                               << "qemu"
                                               << "50MHz"
                                               << "10000"
                                               << "50000"
                                               << "10000";
    // 2500 is not among the offered points, so the form adds it when opening. OK must store that
    // entry's value and not the nearest or first offered one; the untouched speed stays 10000.
    QTest::newRow("2500 in the file: OK keeps 2500")
        << "2500" << QString() << QString() << QString() << "10000"
        << "2500";
}

void TestSettingsWidget::okStoresAndApplies()
{
    QFETCH(QString, storedPoints);
    QFETCH(QString, linkType);
    QFETCH(QString, speedLabel);
    QFETCH(QString, points);
    QFETCH(QString, expectedSpeed);
    QFETCH(QString, expectedPoints);
    // The file holds the starting state, written before either window is built because both read
    // it on construction.
    writeSettings({{QStringLiteral("config/LinkType"), QStringLiteral("jlink")},
                   {QStringLiteral("config/LinkSpeed"), QStringLiteral("10000")},
                   {QStringLiteral("config/RefreshPoints"), storedPoints},
                   {QStringLiteral("config/SamplingRate"), QStringLiteral("1000")}});
    MainWindow w;
    SettingsWidget s(&w);
    s.mainWindow = &w;
    if (!linkType.isEmpty())
        combo(&s, "comboBoxLinkType")->setCurrentText(linkType);
    // On a box that is not editable, setCurrentText() selects the entry with that text and does
    // nothing if there is none. A mistyped label in a row would therefore show up as the old value
    // in the checks below.
    if (!speedLabel.isEmpty())
        combo(&s, "comboBoxLinkSpeed")->setCurrentText(speedLabel);
    if (!points.isEmpty())
        combo(&s, "comboBoxRefreshPoints")->setCurrentText(points);
    s.findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();

    QSettings file(settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("config/LinkSpeed")).toString(), expectedSpeed);
    QCOMPARE(file.value(QStringLiteral("config/RefreshPoints")).toString(), expectedPoints);
    // An empty choice leaves the link type written above in place.
    const QString expectedType = linkType.isEmpty() ? QStringLiteral("jlink") : linkType;
    QCOMPARE(file.value(QStringLiteral("config/LinkType")).toString(), expectedType);
    // The change reaches the running main window as well, without a restart.
    QCOMPARE(w.linkSpeed, expectedSpeed.toInt());
    QCOMPARE(w.refreshPoints, expectedPoints.toInt());
    QCOMPARE(w.linkType, expectedType);
    // What OK stored is what the next start reads.
    MainWindow next;
    QCOMPARE(next.linkSpeed, expectedSpeed.toInt());
    QCOMPARE(next.refreshPoints, expectedPoints.toInt());
    QCOMPARE(next.linkType, expectedType);
}

void TestSettingsWidget::gdbServerAndHaltingMode()
{
    // The file has no gdb keys, so the address and the halting mode seen next are the starting
    // values.
    writeSettings({{QStringLiteral("config/LinkType"), QStringLiteral("jlink")}});
    MainWindow w;
    QCOMPARE(w.gdbServer, QStringLiteral("localhost:3333"));
    QVERIFY(!w.gdbHalt);
    SettingsWidget s(&w);
    s.mainWindow = &w;
    auto *server = s.findChild<QLineEdit *>(QStringLiteral("lineEditGdbServer"));
    auto *halt = s.findChild<QCheckBox *>(QStringLiteral("checkBoxGdbHalt"));
    QVERIFY(server && halt);
    QCOMPARE(server->text(), QStringLiteral("localhost:3333"));
    // The server and the halting mode belong to the link type gdb alone.
    QVERIFY(!server->isEnabled() && !halt->isEnabled());
    // Changing the type enables both fields at once, before OK; the form reacts to the selection
    // itself.
    combo(&s, "comboBoxLinkType")->setCurrentText(QStringLiteral("gdb"));
    QVERIFY(server->isEnabled() && halt->isEnabled());
    // The field takes a serial device as well as host:port, and the text is stored as typed.
    server->setText(QStringLiteral("/dev/ttyACM0"));
    halt->setChecked(true);
    s.findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();

    QSettings file(settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("config/LinkType")).toString(), QStringLiteral("gdb"));
    QCOMPARE(file.value(QStringLiteral("config/GdbServer")).toString(),
             QStringLiteral("/dev/ttyACM0"));
    // The flag is stored as "1", not "true"; a change of this format would have to keep the
    // reading side in step.
    QCOMPARE(file.value(QStringLiteral("config/GdbHalt")).toString(), QStringLiteral("1"));
    QCOMPARE(w.gdbServer, QStringLiteral("/dev/ttyACM0"));
    QVERIFY(w.gdbHalt);
    MainWindow next;
    QCOMPARE(next.linkType, QStringLiteral("gdb"));
    QCOMPARE(next.gdbServer, QStringLiteral("/dev/ttyACM0"));
    QVERIFY(next.gdbHalt);
    // Building the form again checks its reading side, separately from the main window's. The
    // mainWindow member can stay unset because OK is not clicked.
    SettingsWidget again(&next);
    QCOMPARE(again.findChild<QLineEdit *>(QStringLiteral("lineEditGdbServer"))->text(),
             QStringLiteral("/dev/ttyACM0"));
    QVERIFY(again.findChild<QCheckBox *>(QStringLiteral("checkBoxGdbHalt"))->isChecked());
}

void TestSettingsWidget::samplingRates_data()
{
    QTest::addColumn<QString>("rate");
    // The row name repeats the value so that a failure names the rate.
    QTest::newRow("1000") << "1000";
    QTest::newRow("2000") << "2000";
    QTest::newRow("5000") << "5000";
    QTest::newRow("10000") << "10000";
}

// The window offered 1000 samples per second only, and the start never used the choice: the
// rate chosen is stored under the same key and the main window's next start takes it.
void TestSettingsWidget::samplingRates()
{
    QFETCH(QString, rate);
    MainWindow w;
    // No file exists yet, so this is the starting rate. In the 1000 row the member is right from
    // the start, and it is the stored key that proves OK did its work.
    QCOMPARE(w.samplingRate, 1000);
    SettingsWidget s(&w);
    s.mainWindow = &w;
    QComboBox *box = combo(&s, "comboBoxSamplingRate");
    QStringList items;
    for (int i = 0; i < box->count(); ++i)
        items << box->itemText(i);
    // The order counts too: cancelChangesNothing() picks a rate by index.
    QCOMPARE(items, QStringList({"1000", "2000", "5000", "10000"}));
    box->setCurrentText(rate);
    s.findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();
    QSettings file(settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("config/SamplingRate")).toString(), rate);
    QCOMPARE(w.samplingRate, rate.toInt());
    // A window started later reads it from the file.
    MainWindow later;
    QCOMPARE(later.samplingRate, rate.toInt());
}

void TestSettingsWidget::cancelChangesNothing_data()
{
    QTest::addColumn<bool>("fileExists");
    // With a file, its bytes must stay the same; without one, Cancel must not create it.
    QTest::newRow("with a settings file") << true;
    QTest::newRow("without a settings file") << false;
}

void TestSettingsWidget::cancelChangesNothing()
{
    QFETCH(bool, fileExists);
    if (fileExists) {
        writeSettings({{QStringLiteral("config/LinkType"), QStringLiteral("jlink")},
                       {QStringLiteral("config/LinkSpeed"), QStringLiteral("4000")},
                       {QStringLiteral("config/RefreshPoints"), QStringLiteral("2000")},
                       {QStringLiteral("config/SamplingRate"), QStringLiteral("1000")}});
    }
    // Taken before the main window exists, so a write during its construction would be noticed as
    // well.
    const QByteArray before = settingsFileBytes();
    MainWindow w;
    const int speed = w.linkSpeed;
    const int points = w.refreshPoints;
    const QString type = w.linkType;
    w.show();
    // Must be on the heap: WA_DeleteOnClose makes the window delete itself, which would be
    // undefined behaviour for an object on the stack.
    auto *s = new SettingsWidget(&w);
    s->mainWindow = &w;
    s->setAttribute(Qt::WA_DeleteOnClose);
    s->setWindowFlags(Qt::Dialog | Qt::WindowCloseButtonHint);
    s->show();
    // Turns null when the window is destroyed. The raw pointer must not be used after the click on
    // Cancel.
    QPointer<SettingsWidget> guard(s);
    // Type, speed and points are moved away from the stored and the starting values, so that a
    // leak into the file or the main window becomes visible.
    combo(s, "comboBoxLinkType")->setCurrentText(QStringLiteral("qemu"));
    combo(s, "comboBoxLinkSpeed")->setCurrentText(QStringLiteral("500kHz"));
    combo(s, "comboBoxRefreshPoints")->setCurrentText(QStringLiteral("10000"));
    combo(s, "comboBoxSamplingRate")->setCurrentIndex(0);
    s->findChild<QPushButton *>(QStringLiteral("pushButtonCancel"))->click();
    // Closing only schedules the deletion; QTRY_VERIFY keeps the event loop running until it has
    // happened or the time is up.
    QTRY_VERIFY(guard.isNull()); // closed and deleted
    QCOMPARE(settingsFileBytes(), before);
    QCOMPARE(w.linkSpeed, speed);
    QCOMPARE(w.refreshPoints, points);
    QCOMPARE(w.linkType, type);
}

void TestSettingsWidget::menuOpensModalWindowThatDeletesItself()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // trigger() returns with the window open, so the menu action must not run a blocking dialog
    // loop; otherwise the test would hang here.
    w.findChild<QAction *>(QStringLiteral("action_sampleSetting"))->trigger();
    // The window can be found because it is a child of the main window; the test holds no
    // ownership.
    QPointer<SettingsWidget> first = w.findChild<SettingsWidget *>();
    QVERIFY(first);
    QCOMPARE(first->parentWidget(), &w);
    QCOMPARE(first->mainWindow, &w);
    QVERIFY(first->isVisible());
    QVERIFY(first->isWindow());
    // Window modality blocks the parent window and not the whole application.
    QCOMPARE(first->windowModality(), Qt::WindowModal);
    QVERIFY(first->testAttribute(Qt::WA_ShowModal));
    QVERIFY(first->testAttribute(Qt::WA_DeleteOnClose));
    QCOMPARE(first->windowType(), Qt::Dialog);
    const Qt::WindowFlags flags = first->windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    // Checked one by one because a platform or a dialog's default flags may bring these buttons
    // along.
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::WindowContextHelpButtonHint));
    // While it is open, it is the modal window that blocks the main window.
    QCOMPARE(QApplication::activeModalWidget(), first.data());
    QCOMPARE(combo(first, "comboBoxLinkSpeed")->currentText(), QStringLiteral("10MHz"));

    // Closed as by its title-bar button: deleted.
    first->close();
    QTRY_VERIFY(first.isNull());
    // No leftover child may remain, or findChild() below could return the old window instead of
    // the second one.
    QCOMPARE(w.findChildren<SettingsWidget *>().size(), 0);

    // A second opening reads the file afresh.
    writeSettings({{QStringLiteral("config/LinkType"), QStringLiteral("qemu")},
                   {QStringLiteral("config/LinkSpeed"), QStringLiteral("4000")},
                   {QStringLiteral("config/RefreshPoints"), QStringLiteral("5000")},
                   {QStringLiteral("config/SamplingRate"), QStringLiteral("1000")}});
    // The main window is still running with the values from its own start, so the 4MHz and 5000
    // points below can only come from the file.
    w.findChild<QAction *>(QStringLiteral("action_sampleSetting"))->trigger();
    QPointer<SettingsWidget> second = w.findChild<SettingsWidget *>();
    QVERIFY(second);
    QCOMPARE(combo(second, "comboBoxLinkType")->currentText(), QStringLiteral("qemu"));
    QCOMPARE(combo(second, "comboBoxLinkSpeed")->currentText(), QStringLiteral("4MHz"));
    QCOMPARE(combo(second, "comboBoxRefreshPoints")->currentText(), QStringLiteral("5000"));
    // OK closes the window too, so it deletes itself just as with the title-bar button.
    second->findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();
    QTRY_VERIFY(second.isNull());
    QCOMPARE(w.linkSpeed, 4000);
    QCOMPARE(w.refreshPoints, 5000);
    QCOMPARE(w.linkType, QStringLiteral("qemu"));
}

// Expands to a main() that creates the application object and runs the test slots. The functions
// defined below it are still found because the class declares them.
QTEST_MAIN(TestSettingsWidget)
void TestSettingsWidget::memoryBudget_data()
{
    QTest::addColumn<QString>("stored"); // MemoryBudget in the file; empty: no such key
    QTest::addColumn<QString>("rolling");
    QTest::addColumn<int>("chosen"); // set in the window before OK; 0: left as shown
    QTest::addColumn<bool>("chooseRolling");
    // Both keys are absent: the form must show the default budget and rolling off, then store that
    // default together with the newly chosen rolling mode.
    QTest::newRow("missing keys, rolling chosen") << QString() << QString() << 0 << true;
    // Both settings change: the budget from 512 to 256 and rolling from on to off.
    QTest::newRow("stored, changed") << "512"
                                     << "1" << 256 << false;
    QTest::newRow("stored, kept") << "64"
                                  << "0" << 0 << false;
}

// The window shows the budget the file holds (half the machine's memory without one) and the
// rolling choice; OK stores both and hands them to the main window, whose next start
// applies them, and a new window reads them back.
void TestSettingsWidget::memoryBudget()
{
    QFETCH(QString, stored);
    QFETCH(QString, rolling);
    QFETCH(int, chosen);
    QFETCH(bool, chooseRolling);
    QMap<QString, QString> values {{QStringLiteral("config/LinkType"), QStringLiteral("jlink")}};
    if (!stored.isEmpty())
        values.insert(QStringLiteral("config/MemoryBudget"), stored);
    if (!rolling.isEmpty())
        values.insert(QStringLiteral("config/RollingCapture"), rolling);
    writeSettings(values);
    // The default depends on the machine, so it is asked for instead of being written as a number.
    const int shownBudget =
        stored.isEmpty() ? LinkSettings::defaultMemoryBudgetMB() : stored.toInt();
    MainWindow w;
    // The member is a floating-point value while the form and the file use whole megabytes;
    // QCOMPARE needs the same type on both sides.
    QCOMPARE(w.memoryBudgetMB, double(shownBudget));
    // An empty column compares unequal to "1", so an absent key is expected to mean off.
    QCOMPARE(w.rollingCapture, rolling == QLatin1String("1"));
    SettingsWidget s(&w);
    s.mainWindow = &w;
    auto *budget = s.findChild<QSpinBox *>(QStringLiteral("spinBoxMemoryBudget"));
    auto *roll = s.findChild<QCheckBox *>(QStringLiteral("checkBoxRollingCapture"));
    QVERIFY(budget && roll);
    QCOMPARE(budget->value(), shownBudget);
    // The upper limit also matters for setValue() below: a spin box clamps what lies outside its
    // range, and the checks would then see the clamped number.
    QCOMPARE(budget->maximum(), LinkSettings::maxMemoryBudgetMB());
    QCOMPARE(roll->isChecked(), rolling == QLatin1String("1"));
    if (chosen > 0)
        budget->setValue(chosen);
    roll->setChecked(chooseRolling);
    s.findChild<QPushButton *>(QStringLiteral("pushButtonOK"))->click();

    // With 512 stored and 256 chosen this is 256; with 64 stored and 0 chosen it stays 64.
    const int expected = chosen > 0 ? chosen : shownBudget;
    QSettings file(settingsFilePath(), QSettings::IniFormat);
    QCOMPARE(file.value(QStringLiteral("config/MemoryBudget")).toString(),
             QString::number(expected));
    QCOMPARE(file.value(QStringLiteral("config/RollingCapture")).toString(),
             chooseRolling ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(w.memoryBudgetMB, double(expected));
    QCOMPARE(w.rollingCapture, chooseRolling);
    // Built after OK, so it takes both values from the file and not from the first window.
    MainWindow next;
    QCOMPARE(next.memoryBudgetMB, double(expected));
    QCOMPARE(next.rollingCapture, chooseRolling);
}

#include "tst_settingswidget.moc"
