/*
 * Builds real main windows and checks their settings, widgets, menus, column widths, log output
 * and modal box against fixed expectations. The tests share one temporary data directory object,
 * made before each run and deleted after it, so the log and settings of one run don't reach the
 * next. It has to exist, with any settings file already written, before a window is constructed,
 * because construction reads the settings and starts the log. Tests that drag, close or open a
 * modal box show the window first and then let the event loop run, since the refits and timers
 * they depend on happen there.
 */
#include "applicationsetup.h"
#include "mainwindow.h"
#include "platform.h"
#include "sampling/samplingsession.h"
#include "scopeddatadirectory.h"
#include "startupsettings.h"
#include "treecolumns.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

// Qt Test runs the private slots as tests, except init and cleanup, which go around each of them,
// and the slots ending in _data, which supply rows to the slot of the same name. With a table,
// init and cleanup run once per row, so every row starts with a new data directory.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void fusionStyleWhateverWasAskedFor();
    void startUpEmptiesLogAndWritesStartLine();
    void closePathWritesItsLinesAndExitsWithZero_data();
    void closePathWritesItsLinesAndExitsWithZero();
    void treeColumnWidthsTable_data();
    void treeColumnWidthsTable();
    void splitterMoveRefitsColumns();
    void headerDragWidensAColumn();
    void startupSettings_data();
    void startupSettings();
    void widgetsAsBuilt_data();
    void widgetsAsBuilt();
    void statusTextsFit();
    void menusAndActions();
    void startingStateAndSelectors();
    void treeModelHeaders();
    void controlStates();
    void aboutBoxShowsTitleAndBuildDate();

private:
    QStringList logLines() const;
    void writeSettings(const QMap<QString, QString> &values);
    // Owned by the fixture and valid from init to cleanup; null outside that span.
    ScopedDataDirectory *dir = nullptr;
};

// The directory must be in place before a test body runs, since logFilePath and settingsFilePath
// are asked for there. A failure here makes Qt Test skip the body.
void TestMainWindow::init()
{
    dir = new ScopedDataDirectory;
    QVERIFY(dir->isValid());
}

// Deletion sits here and not at the end of the tests because a failing QVERIFY or QCOMPARE returns
// early from the body, while cleanup still runs. Windows are locals of the bodies, so they are
// gone before the directory is.
void TestMainWindow::cleanup()
{
    delete dir;
    dir = nullptr;
}

// Returns the messages of the log without their prefixes. Splitting at the line feed leaves the
// carriage return on each message, which is why the expected strings end in "\r". An unopenable
// log gives an empty list, so a comparison with expected lines fails rather than passes.
QStringList TestMainWindow::logLines() const
{
    QFile f(logFilePath());
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        // The log ends with a line feed, so the split yields an empty last piece that is no
        // message.
        if (raw.isEmpty())
            continue;
        const QString line = QString::fromLocal8Bit(raw);
        // The first "] " closes the time stamp: "1a2c: [2025-03-04 10:15:30.123] Tenlarix APP
        // start\r" becomes "Tenlarix APP start\r". A later "] " inside the message is kept.
        lines << line.mid(line.indexOf(QStringLiteral("] ")) + 2); // message without prefix
    }
    return lines;
}

// Writes the values as an INI file where the window will look for it. Keys carry their group
// before the slash, so "config/LinkSpeed" lands in the section [config].
void TestMainWindow::writeSettings(const QMap<QString, QString> &values)
{
    QSettings s(settingsFilePath(), QSettings::IniFormat);
    for (auto it = values.begin(); it != values.end(); ++it)
        s.setValue(it.key(), it.value());
    // Puts the values on disk now, so that the check below and a window constructed afterwards
    // find the file.
    s.sync();
    QVERIFY(QFile::exists(settingsFilePath()));
}

void TestMainWindow::fusionStyleWhateverWasAskedFor()
{
    // Starts from a different style, so that the test can't pass merely because the platform's
    // default happens to be Fusion.
    QApplication::setStyle(QStringLiteral("windows"));
    setupApplication(*qApp);
    // The style sheet wraps the application style in a proxy; the style object itself is
    // owned by the application.
    QStringList styles;
    // Styles made by Qt's style factory carry their key as object name; lower-casing it makes the
    // comparison independent of the key's spelling.
    for (QStyle *s : qApp->findChildren<QStyle *>())
        styles << s->objectName().toLower();
    QVERIFY2(styles.contains(QStringLiteral("fusion")), qPrintable(styles.join(',')));
    // The style set at the start must have been replaced, not just joined by a second one.
    QVERIFY(!styles.contains(QStringLiteral("windows")));
    QVERIFY(qApp->styleSheet().startsWith(QStringLiteral("QToolTip {")));
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("rgba(255, 255, 255, 0.5)")));
}

void TestMainWindow::startUpEmptiesLogAndWritesStartLine()
{
    {
        // The inner scope closes the file, and so flushes the old line, before the window is
        // constructed. Left open, the buffered text could reach the log after it had been emptied.
        QFile old(logFilePath());
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("line of an earlier run\r\n");
    }
    MainWindow w;
    // Exactly one line: the old one must be gone and the start line written by the constructor
    // alone, as the window is never shown.
    QCOMPARE(logLines(), QStringList {QStringLiteral("Tenlarix APP start\r")});
}

void TestMainWindow::closePathWritesItsLinesAndExitsWithZero_data()
{
    QTest::addColumn<bool>("viaExitAction");
    QTest::newRow("window close") << false;
    QTest::newRow("File > 退出") << true;
}

// Closes the window from inside the event loop, by close() or by the menu action, and expects the
// same exit code and log either way. The action therefore has to pass through closeEvent too, or
// the middle line would be missing.
void TestMainWindow::closePathWritesItsLinesAndExitsWithZero()
{
    QFETCH(bool, viaExitAction);
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    // The close has to come from a timer, since a quit requested before exec() starts would have
    // no effect and the loop would then run on.
    QTimer::singleShot(50, &w, [&w, viaExitAction] {
        if (viaExitAction)
            w.findChild<QAction *>(QStringLiteral("action_Exit"))->trigger();
        else
            w.close();
    });
    const int exitCode = QApplication::exec();
    QCOMPARE(exitCode, 0);
    QVERIFY(!w.isVisible());
    // The log is read while the window object is still alive, so the end line can't be left to its
    // destructor.
    QCOMPARE(logLines(),
             (QStringList {QStringLiteral("Tenlarix APP start\r"),
                           QStringLiteral("MainWindow::closeEvent()\r"),
                           QStringLiteral("Tenlarix APP End\r")}));
}

void TestMainWindow::treeColumnWidthsTable_data()
{
    QTest::addColumn<int>("viewportWidth");
    QTest::addColumn<int>("sections");
    QTest::addColumn<QVector<int>>("widths");
    // The widths are shares of a 21st of the viewport: 1050 / 21 = 50, times 6, 5, 2.2, 3.8 and
    // 3.9. They add up to 1045, which leaves 5 pixels free.
    QTest::newRow("1050 px, five columns") << 1050 << 5 << QVector<int> {300, 250, 110, 190, 195};
    // Here a 21st is 47.62 pixels and each share is rounded on its own: 6 shares are 285.7, so
    // 286, and 2.2 shares are 104.8, so 105. The sum is 996.
    QTest::newRow("1000 px, five columns") << 1000 << 5 << QVector<int> {286, 238, 105, 181, 186};
    // The shares apply to five columns; for three, 1000 / 3 is cut to 333 and one pixel stays
    // unused.
    QTest::newRow("three columns share evenly") << 1000 << 3 << QVector<int> {333, 333, 333};
    // Zero sections must give an empty list and not a division by zero.
    QTest::newRow("no columns") << 1000 << 0 << QVector<int> {};
}

void TestMainWindow::treeColumnWidthsTable()
{
    QFETCH(int, viewportWidth);
    QFETCH(int, sections);
    QFETCH(QVector<int>, widths);
    QCOMPARE(treeColumnWidths(viewportWidth, sections), widths);
}

// Measures the fit before and after a simulated drag of the splitter handle. The tree is on the
// left of the handle, so dragging right widens it and the columns must grow along.
void TestMainWindow::splitterMoveRefitsColumns()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(20); // the zero-delay fit after start-up
    auto *tree = w.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *splitter = w.findChild<QSplitter *>(QStringLiteral("splitter"));
    QHeaderView *header = tree->header();

    auto columnSum = [header] {
        int sum = 0;
        for (int i = 0; i < header->count(); ++i)
            sum += header->sectionSize(i);
        return sum;
    };
    // The five columns fill the viewport but for a sliver of about a 210th of it.
    const int before = tree->viewport()->width();
    // Rules out a view that has not been laid out, for which the fit check below would say little.
    QVERIFY(before > 200);
    // The shares add up to 20.9 of 21 parts, so a 210th of the width stays free. The tolerance of
    // 3 covers the separate rounding of five columns, at most half a pixel each, and the integer
    // division.
    QVERIFY(qAbs(before - columnSum() - before / 210) <= 3);

    // Drag the handle 300 pixels to the right, as the user would.
    QSplitterHandle *handle = splitter->handle(1);
    // Handle 0 of a QSplitter is always hidden; handle 1 is the one between the first two widgets.
    const QPoint grip = handle->rect().center();
    QTest::mousePress(handle, Qt::LeftButton, Qt::NoModifier, grip);
    // The event is built by hand so that it reports the left button as held. The handle ignores
    // moves without it.
    QMouseEvent move(QEvent::MouseMove, grip + QPoint(300, 0),
                     handle->mapToGlobal(grip + QPoint(300, 0)), Qt::LeftButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, Qt::NoModifier, grip + QPoint(300, 0));
    // Gives a refit that is queued rather than done during the move time to run.
    QTest::qWait(20);
    const int after = tree->viewport()->width();
    // Less than the full 300 pixels is accepted, but enough must arrive to prove that the handle
    // really moved.
    QVERIFY(after > before + 200);
    QVERIFY2(qAbs(after - columnSum() - after / 210) <= 3,
             qPrintable(QStringLiteral("%1 vs %2").arg(after).arg(columnSum())));
    // The first column has 6 of the 21 parts, so a viewport of 1050 pixels would give 300. This
    // catches columns that fill the width in the wrong proportions.
    QCOMPARE(header->sectionSize(0), qRound(after / 21.0 * 6));
}

// Regression: a column dragged wider brought up the horizontal scroll bar, whose height the
// viewport lost, and the refit that followed undid the drag.
void TestMainWindow::headerDragWidensAColumn()
{
    MainWindow w;
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QTest::qWait(20); // the zero-delay fit after start-up
    QHeaderView *header = w.findChild<QTreeView *>(QStringLiteral("treeView"))->header();
    const int before = header->sectionSize(1);
    // Drag the border at the right of section 1 by 150 pixels, as the user would.
    const int edge = header->sectionViewportPosition(1) + before - 1;
    // The grip is the last pixel that belongs to section 1: one starting at 300 and 250 wide is
    // gripped at 549. That is close enough to the border for the header to start a resize and not
    // a section move.
    const QPoint grip(edge, header->height() / 2);
    QWidget *area = header->viewport();
    QTest::mousePress(area, Qt::LeftButton, Qt::NoModifier, grip);
    // Five moves at 30 to 150 pixels, like a hand drag, give an unwanted refit the chance to step
    // in midway. Offsets count from the grip, not from the previous point, so the total is 150.
    for (int dx = 30; dx <= 150; dx += 30) {
        const QPoint to = grip + QPoint(dx, 0);
        QMouseEvent move(QEvent::MouseMove, to, area->mapToGlobal(to), Qt::LeftButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(area, &move);
    }
    QTest::mouseRelease(area, Qt::LeftButton, Qt::NoModifier, grip + QPoint(150, 0));
    // A refit set off by the drag may come late; waiting lets it do its damage before the width is
    // checked.
    QTest::qWait(50);
    // The match is exact because any refit would set the column back to its share of the viewport.
    QCOMPARE(header->sectionSize(1), before + 150);
}

void TestMainWindow::startupSettings_data()
{
    QTest::addColumn<bool>("fileExists");
    // An empty string in this and the next two columns means that the key is left out of the file,
    // not that it is written empty.
    QTest::addColumn<QString>("linkSpeed");
    QTest::addColumn<QString>("refreshPoints");
    QTest::addColumn<QString>("linkType");
    QTest::addColumn<int>("expectedSpeed");
    QTest::addColumn<int>("expectedPoints");
    QTest::addColumn<QString>("expectedLinkType");
    QTest::newRow("no settings file")
        << false << QString() << QString() << QString() << 10000 << 2000 << QStringLiteral("jlink");
    // Regression: a key missing from an existing file read as 0.
    QTest::newRow("speed only: points keep 2000")
        << true << QStringLiteral("4000") << QString() << QString() << 4000 << 2000
        << QStringLiteral("jlink");
    QTest::newRow("no numbers: 10000 kHz and 2000 points")
        << true << QString() << QString() << QStringLiteral("qemu") << 10000 << 2000
        << QStringLiteral("qemu");
    QTest::newRow("all keys") << true << QStringLiteral("2000") << QStringLiteral("3000")
                              << QStringLiteral("qemu") << 2000 << 3000 << QStringLiteral("qemu");
    // "0x10" must not be read as 16, nor "fast" as 0: text that is no decimal number gives the
    // default.
    QTest::newRow("not decimal numbers") << true << QStringLiteral("0x10") << QStringLiteral("fast")
                                         << QString() << 10000 << 2000 << QStringLiteral("jlink");
    // Numbers outside the accepted range fall back to the defaults 10000 and 2000; they are not
    // clamped to the nearest limit.
    QTest::newRow("out of range") << true << QStringLiteral("200000") << QStringLiteral("50")
                                  << QString() << 10000 << 2000 << QStringLiteral("jlink");
}

// Writes the settings file that the row describes, if any, and compares what the window holds
// right after construction. The file has to be complete before the window is built.
void TestMainWindow::startupSettings()
{
    QFETCH(bool, fileExists);
    QFETCH(QString, linkSpeed);
    QFETCH(QString, refreshPoints);
    QFETCH(QString, linkType);
    if (fileExists) {
        QMap<QString, QString> values;
        // Present in each file written here, so the group "config" exists even where the keys
        // under test are missing.
        values.insert(QStringLiteral("config/SamplingRate"), QStringLiteral("1000"));
        if (!linkSpeed.isEmpty())
            values.insert(QStringLiteral("config/LinkSpeed"), linkSpeed);
        if (!refreshPoints.isEmpty())
            values.insert(QStringLiteral("config/RefreshPoints"), refreshPoints);
        if (!linkType.isEmpty())
            values.insert(QStringLiteral("config/LinkType"), linkType);
        writeSettings(values);
    }
    MainWindow w;
    // QTEST compares with the named column of the current row, so the expected values need no
    // QFETCH.
    QTEST(w.linkSpeed, "expectedSpeed");
    QTEST(w.refreshPoints, "expectedPoints");
    QTEST(w.linkType, "expectedLinkType");
}

void TestMainWindow::widgetsAsBuilt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("className");
    // Compared for buttons, combo boxes and labels; the rows for the banner, tree and plot leave
    // it empty because those widgets have no such text.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<bool>("enabled");
    // For combo boxes and fixed-width labels the width is a lower bound; elsewhere the size must
    // match exactly.
    QTest::addColumn<QSize>("minimumSize");
    const QString none;
    QTest::newRow("select") << "pushButtonSelectAXF"
                            << "QPushButton"
                            << "选择AXF"
                            << "打开AXF或ELF文件" << true << QSize(80, 30);
    QTest::newRow("start") << "pushButtonStart"
                           << "QPushButton"
                           << "开始采集" << none << true << QSize(80, 30);
    // The one widget in the table that starts disabled, as there is no sampling to stop yet.
    QTest::newRow("stop") << "pushButtonStop"
                          << "QPushButton"
                          << "停止采集" << none << false << QSize(80, 30);
    QTest::newRow("core") << "comboBoxMCUCore"
                          << "QComboBox"
                          << "Cortex-M0" << none << true << QSize(110, 28);
    QTest::newRow("hexdec") << "comboBoxHexDec"
                            << "QComboBox"
                            << "Hex" << none << true << QSize(56, 28);
    QTest::newRow("status") << "labelStatus"
                            << "QLabel"
                            << "Korvath - ZQ32 MCU 在线调试器。" << none << true << QSize(0, 23);
    QTest::newRow("time") << "labelTime"
                          << "QLabel" << none << none << true << QSize(120, 0);
    QTest::newRow("mcu") << "labelStatusMCU"
                         << "QLabel" << none << none << true << QSize(80, 0);
    QTest::newRow("banner") << "widgetBanner"
                            << "QWidget" << none << none << true << QSize(400, 50);
    QTest::newRow("tree") << "treeView"
                          << "QTreeView" << none << none << true << QSize(0, 0);
    QTest::newRow("plot") << "widgetPlot"
                          << "QCustomPlot" << none << none << true << QSize(0, 0);
}

// Looks the widget up by object name, checks what is particular to its kind, then compares tool
// tip, enabled state and minimum size for all kinds. The branches may adjust the row's minimumSize
// first, to let in wider fonts.
void TestMainWindow::widgetsAsBuilt()
{
    QFETCH(QString, name);
    QFETCH(QString, className);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);
    QFETCH(bool, enabled);
    QFETCH(QSize, minimumSize);
    MainWindow w;
    auto *widget = w.findChild<QWidget *>(name);
    QVERIFY2(widget, qPrintable(name));
    // className() names the object's actual class, whereas the casts below would also accept a
    // subclass.
    QCOMPARE(QString::fromLatin1(widget->metaObject()->className()), className);
    if (auto *button = qobject_cast<QPushButton *>(widget)) {
        QCOMPARE(button->text(), text);
        QVERIFY(!button->icon().isNull());
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        QCOMPARE(combo->currentText(), text);
        // Fixed size: the designed height, and at least the designed width (wider where the
        // platform's font needs it to show the items whole).
        QCOMPARE(combo->maximumSize(), combo->minimumSize());
        QCOMPARE(combo->minimumHeight(), minimumSize.height());
        QVERIFY(combo->minimumWidth() >= minimumSize.width());
        // The width was checked as a lower bound, so the actual size replaces the expected one for
        // the final comparison. A box designed as 110 x 28 that came out 130 wide then passes as
        // 130 x 28.
        minimumSize = combo->minimumSize();
    } else if (auto *label = qobject_cast<QLabel *>(widget)) {
        QCOMPARE(label->text(), text);
        QCOMPARE(label->frameShape(), QFrame::Panel);
        QCOMPARE(label->frameShadow(), QFrame::Sunken);
        // An equal, non-zero minimum and maximum marks a label of fixed width. A label that may
        // stretch, with a minimum width of 0, skips this and keeps the row's exact size.
        if (label->minimumWidth() > 0 && label->minimumWidth() == label->maximumWidth()) {
            // The status strip's fixed widths: at least the designed width, wider where the
            // platform's font needs room for the longest text the label shows.
            QVERIFY(label->minimumWidth() >= minimumSize.width());
            minimumSize.setWidth(label->minimumWidth());
        }
    }
    QCOMPARE(widget->toolTip(), toolTip);
    QCOMPARE(widget->isEnabled(), enabled);
    QCOMPARE(widget->minimumSize(), minimumSize);
}

// The status strip showed "00:00:01, 150" and "Unconne" cut off in the platform's font.
void TestMainWindow::statusTextsFit()
{
    MainWindow w;
    auto *time = w.findChild<QLabel *>(QStringLiteral("labelTime"));
    auto *mcu = w.findChild<QLabel *>(QStringLiteral("labelStatusMCU"));
    QVERIFY(time && mcu);
    // The frame takes its width on the left and on the right, and the text has to fit between the
    // two.
    const int frame = 2 * time->frameWidth();
    // Large arguments make a long status text, so the label is measured against more than the
    // short text shown at the start.
    QVERIFY(time->width() >= time->fontMetrics().horizontalAdvance(
                                 SamplingSession::statusText(86399, 999999999, 9999)) +
                frame);
    QVERIFY(mcu->width() >=
            mcu->fontMetrics().horizontalAdvance(QStringLiteral("Unconnected")) + frame);
}

// Flattens the menu bar into two lists of strings and compares them whole, so that a changed
// order, text, separator or flag shows up. The menus follow each other in entries without a mark
// between them.
void TestMainWindow::menusAndActions()
{
    MainWindow w;
    auto *bar = w.findChild<QMenuBar *>(QStringLiteral("menuBar"));
    QVERIFY(bar);
    QStringList titles;
    QStringList entries;
    for (QAction *menuAction : bar->actions()) {
        titles << menuAction->menu()->objectName() + QLatin1Char('=') + menuAction->text();
        for (QAction *a : menuAction->menu()->actions()) {
            // An action becomes "name=text" plus its flags, such as
            // "action_MCU_RESET=MCU复位[disabled]"; a separator becomes "-". A new action must be
            // entered below in the same form and at its place.
            entries << (a->isSeparator() ? QStringLiteral("-")
                                         : a->objectName() + QLatin1Char('=') + a->text() +
                                (a->isCheckable() ? QStringLiteral("[checkable]") : QString()) +
                                (a->isEnabled() ? QString() : QStringLiteral("[disabled]")));
            // Only the plot menu's pause and fit have keys (P, F).
            if (menuAction->menu()->objectName() != QLatin1String("menuPlot"))
                QVERIFY(a->shortcut().isEmpty());
        }
    }
    QCOMPARE(titles,
             (QStringList {"menu0=文件", "menu3=测量", "menuPlot=波形", "menuAnalysis=分析",
                           "menu1=设置", "menu2=帮助"}));
    QCOMPARE(entries,
             (QStringList {"action_AXF_ELF=选择AXF文件...",
                           "-",
                           "action_ImportData=导入数据",
                           "action_ExportData=导出数据",
                           "-",
                           "action_OpenWorkspace=打开工作区...",
                           "action_SaveWorkspace=保存工作区...",
                           "-",
                           "action_Exit=退出",
                           "action_MesureTime=测量时间[checkable]",
                           "action_MesureData=测量数据[checkable]",
                           "actionPlotPause=暂停视图[checkable]",
                           "actionPlotFit=适应窗口",
                           "actionPlotAutoFit=自动适应纵轴[checkable]",
                           "actionPlotSeconds=横轴显示时间(秒)[checkable]",
                           "-",
                           "actionPlotShowAll=显示全部通道",
                           "actionPlotHideAll=隐藏全部通道",
                           "-",
                           "actionPlotExport=导出图片...",
                           "-",
                           "actionTrigger=触发[checkable]",
                           "actionTriggerBar=触发工具栏[checkable]",
                           "action_Statistics=统计[checkable]",
                           "action_Cursors=光标[checkable]",
                           "action_Spectrum=频谱[checkable]",
                           "action_XY=XY图[checkable]",
                           "action_sampleSetting=采样设置",
                           "-",
                           "action_MCU_RESET=MCU复位[disabled]",
                           "-",
                           "action_RpcServer=脚本控制（JSON-RPC）[checkable]",
                           "action_Usage=使用方法",
                           "action_About=关于"}));
    for (const char *name : {"action_MesureTime", "action_MesureData"})
        QVERIFY(!w.findChild<QAction *>(QString::fromLatin1(name))->isChecked());
}

void TestMainWindow::startingStateAndSelectors()
{
    MainWindow w;
    QCOMPARE(w.windowTitle(), QStringLiteral("ZQ32 MCU 在线调试器 1.0.8"));
    QCOMPARE(w.size(), QSize(1212, 739));
    QVERIFY(!w.statusTimer->isActive());
    QCOMPARE(w.statusTimer->interval(), 100);
    // Room for 5000 points is reserved up front, so filling the buffers to that size needs no
    // reallocation.
    QVERIFY(w.plotKeys.capacity() >= 5000);
    QVERIFY(w.plotValues.capacity() >= 5000);
    QVERIFY(w.zoomFactorH > 0);
    QVERIFY(w.zoomFactorV > 0);

    auto *core = w.findChild<QComboBox *>(QStringLiteral("comboBoxMCUCore"));
    QStringList cores;
    for (int i = 0; i < core->count(); ++i)
        cores << core->itemText(i);
    // The comparison includes the order, in which "Cortex-M0+" comes after "Cortex-M7" and not
    // beside "Cortex-M0".
    QCOMPARE(cores,
             (QStringList {"Cortex-M0", "Cortex-M1", "Cortex-M3", "Cortex-M4", "Cortex-M7",
                           "Cortex-M0+", "Cortex-M23", "Cortex-M33"}));

    auto *hexDec = w.findChild<QComboBox *>(QStringLiteral("comboBoxHexDec"));
    QCOMPARE(hexDec->count(), 2);
    QVERIFY(w.showHex);
    // The box starts at index 0, and a combo box reports only real changes, so the test has to
    // leave "Hex" before it can select it again.
    hexDec->setCurrentIndex(1);
    QVERIFY(!w.showHex);
    hexDec->setCurrentIndex(0);
    QVERIFY(w.showHex);
}

void TestMainWindow::treeModelHeaders()
{
    MainWindow w;
    auto *tree = w.findChild<QTreeView *>(QStringLiteral("treeView"));
    auto *model = qobject_cast<QStandardItemModel *>(tree->model());
    QVERIFY(model);
    // A view doesn't take ownership of its model, so the window as parent is what deletes it.
    QCOMPARE(model->parent(), &w);
    QCOMPARE(model->rowCount(), 0);
    QStringList headers;
    for (int c = 0; c < model->columnCount(); ++c)
        headers << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(headers, (QStringList {"名称", "类型", "大小", "地址", "值"}));
    QVERIFY(tree->header()->sectionsMovable());
    // Stretching would widen the last column into the free strip and override the width computed
    // for it.
    QVERIFY(!tree->header()->stretchLastSection());
    QCOMPARE(tree->indentation(), 14);
    QVERIFY(tree->alternatingRowColors());
}

void TestMainWindow::controlStates()
{
    MainWindow w;
    // Gives one digit per control, 1 for enabled, in the order core, start, stop, select, reset.
    // "1 1 0 1 0" thus means that stop and reset are disabled.
    auto enabledStates = [&w] {
        QStringList s;
        for (const char *name :
             {"comboBoxMCUCore", "pushButtonStart", "pushButtonStop", "pushButtonSelectAXF"})
            s << QString::number(w.findChild<QWidget *>(QString::fromLatin1(name))->isEnabled());
        s << QString::number(
            w.findChild<QAction *>(QStringLiteral("action_MCU_RESET"))->isEnabled());
        return s.join(QLatin1Char(' '));
    };
    const QString stopped = QStringLiteral("1 1 0 1 0");
    QCOMPARE(enabledStates(), stopped); // the starting state is the stopped state
    w.setControlsRunning();
    // Running is the exact reverse of stopped: just stop and reset can be used, and neither the
    // core nor the file can be changed meanwhile.
    QCOMPARE(enabledStates(), QStringLiteral("0 0 1 0 1"));
    w.setControlsStopped();
    QCOMPARE(enabledStates(), stopped);
}

// The box is modal and holds up trigger() until it is closed, so a timer set beforehand reads its
// texts and closes it from within the box's own event loop.
void TestMainWindow::aboutBoxShowsTitleAndBuildDate()
{
    MainWindow w;
    w.show();
    QString shownText;
    QString shownTitle;
    QTimer::singleShot(100, &w, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        // With no message box up, both strings stay empty and the comparisons below fail.
        if (!box)
            return;
        shownText = box->text();
        shownTitle = box->windowTitle();
        // Without this the box would stay open and trigger() would not return.
        box->accept();
    });
    w.findChild<QAction *>(QStringLiteral("action_About"))->trigger();
    QCOMPARE(shownTitle, QStringLiteral("About"));
    const QStringList lines = shownText.split(QStringLiteral("\r\n"));
    // The text starts and ends with a line break, so two lines split into four pieces, of which
    // the first and last are empty.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[0], QString());
    QCOMPARE(lines[1], QStringLiteral("ZQ32 MCU 在线调试器 1.0.8"));
    // The date has the form of the compiler's __DATE__, which pads a one-digit day with a space,
    // as in "Mar  4 2025"; hence the blank allowed before the last digit of the day.
    QVERIFY2(QRegularExpression(QStringLiteral("^Build on [A-Z][a-z]{2} [ 0-9]\\d \\d{4}$"))
                 .match(lines[2])
                 .hasMatch(),
             qPrintable(lines[2]));
    QCOMPARE(lines[3], QString());
}

// Unlike the guiless variant, this creates a QApplication, which the widgets need before any
// window is built.
QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
