#include "display/csvtransfer.h"
#include "display/valueformat.h"
#include "fakeprobecontrol.h"
#include "logmessages.h"
#include "mainwindow.h"
#include "platform.h"
#include "sampling/capturestore.h"
#include "sampling/channeltable.h"
#include "sampling/hssthread.h"
#include "sampling/probelink.h"
#include "sampling/samplingsession.h"
#include "scopeddatadirectory.h"
#include "symbols/variabletreebuilder.h"

#include "plotgraphs.h"
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QtTest>

#include <qcustomplot.h>

#include <cmath>
#include <functional>

namespace {

// A warning box as the window would have shown it.
struct Box
{
    QString title;
    QString text;
};

} // namespace

// The window's start, stop, break, status strip and close path against the stand-in probe,
// through the real loader. Warning boxes are recorded instead of shown.
class TestSampling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startFailures_data();
    void startFailures();
    void noTickedVariable();
    void blockLimits_data();
    void blockLimits();
    void tenVariablesRecordSize();
    void startRunsAndStopLogsInOrder();
    void readErrorBreaks();
    void readErrorGivesLibraryReason();
    void closeWhileSampling();
    void closeWhileIdleStillClosesTheProbe();
    void resetWhileSampling();
    void reloadForgetsTreeItems();
    void secondStartKeepsStartingSettings();
    void unwritableSettingsAreToldOnce();
    void failedStartKeepsThePreviousCapture_data();
    void failedStartKeepsThePreviousCapture();
    void fileMenuFollowsTheSelectButton();
    void importReplacesTheStrip();
    void timeFollowsTheClockWhenTicksAreLate();
    void budgetStopsTheCapture();
    void stripTellsTheMemoryLeft();
    void rollingCaptureKeepsTheNewestSpan();
    void valueCellsArePacedWhileSampling();

private:
    // Adds ticked rows named prefix0, prefix1, ... of the given byte sizes to the window's
    // tree.
    void addTickedRows(const QVector<int> &sizes, const QString &prefix = QStringLiteral("var"));
    // Names of the table's channels.
    static QStringList channelNames();
    // Channel index's samples as "time stamp:value" texts.
    static QStringList sampleTexts(int index);
    QStandardItemModel *treeModel() const;
    QPushButton *button(const char *name) const;
    QLabel *label(const char *name) const;
    void clickStart() { button("pushButtonStart")->click(); }
    // Waits until the capture holds at least records.
    bool waitForRecords(qint64 records);

    FakeProbeControl m_control;
    ScopedDataDirectory *m_dir = nullptr;
    MainWindow *m_window = nullptr;
    QVector<Box> m_boxes;
};

void TestSampling::initTestCase()
{
    QVERIFY(m_control.load());
}

void TestSampling::init()
{
    m_dir = new ScopedDataDirectory;
    QVERIFY(m_dir->isValid());
    QCOMPARE(m_control.configure(QString()), 0);
    m_boxes.clear();
    m_window = new MainWindow;
    m_window->probeLibraryPath = FakeProbeControl::libraryPath();
    m_window->warningBoxHook = [this](const QString &title, const QString &text) {
        m_boxes.append({title, text});
    };
    m_window->show();
}

void TestSampling::cleanup()
{
    m_window->stopSampling();
    delete m_window;
    m_window = nullptr;
    channelTable().channels.clear();
    delete m_dir;
    m_dir = nullptr;
}

QPushButton *TestSampling::button(const char *name) const
{
    return m_window->findChild<QPushButton *>(QLatin1String(name));
}

QLabel *TestSampling::label(const char *name) const
{
    return m_window->findChild<QLabel *>(QLatin1String(name));
}

QStandardItemModel *TestSampling::treeModel() const
{
    return qobject_cast<QStandardItemModel *>(
        m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
}

QStringList TestSampling::channelNames()
{
    QStringList names;
    for (const SampleChannel &channel : channelTable().channels)
        names << channel.name;
    return names;
}

QStringList TestSampling::sampleTexts(int index)
{
    QStringList texts;
    for (const SampleRecord &record : channelTable().copySamples(index))
        texts << QStringLiteral("%1:%2").arg(record.timeUs).arg(sampleText(record, true));
    return texts;
}

void TestSampling::addTickedRows(const QVector<int> &sizes, const QString &prefix)
{
    QStandardItemModel *model = treeModel();
    QVERIFY(model);
    quint32 address = 0x20000000;
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = sizes.at(i);
        auto *name = new QStandardItem(prefix + QString::number(i));
        name->setData(prefix + QString::number(i), VariableTreeBuilder::ExpressionRole);
        name->setCheckable(true);
        name->setCheckState(Qt::Checked);
        const QString type = size == 1 ? QStringLiteral("uint8_t")
            : size == 2                ? QStringLiteral("uint16_t")
            : size == 4                ? QStringLiteral("uint32_t")
                                       : QStringLiteral("double");
        model->appendRow(
            {name, new QStandardItem(type), new QStandardItem(QString::number(size)),
             new QStandardItem(QStringLiteral("0x%1").arg(address, 8, 16, QLatin1Char('0'))),
             new QStandardItem()});
        address += 0x10;
    }
}

bool TestSampling::waitForRecords(qint64 records)
{
    QElapsedTimer timer;
    timer.start();
    while (channelTable().store.recordCount() < records && timer.elapsed() < 20000)
        QTest::qWait(10);
    return channelTable().store.recordCount() >= records;
}

void TestSampling::startFailures_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("lastLog");
    QTest::addColumn<bool>("opened"); // the probe was opened, so it is closed again
    const QString separator = QStringLiteral("---------------JLINKARM_OpenEx---------------");
    QTest::newRow("open") << "open_error=No J-Link found"
                          << "JLINK Open Error"
                          << "No J-Link found\r\n请检查JLINK连接是否正常" << separator << false;
    QTest::newRow("connect") << "connect_error=-5"
                             << "JLINK Link Error"
                             << "Error code: -5\r\n请检查JLINK与芯片之间的连接"
                             << "Could not connect to target. ret=-5" << true;
    QTest::newRow("hss -1") << "hss_start_error=-1"
                            << "JLINK HSS Start Error"
                            << "Error code: -1\r\nUnspecified errord"
                            << "JLINK HSS Start Error. ret=-1\r\nUnspecified errord" << true;
    QTest::newRow("hss -2") << "hss_start_error=-2"
                            << "JLINK HSS Start Error"
                            << "Error code: -2\r\nFailed to allocate memory on the debug probe side"
                            << "JLINK HSS Start Error. ret=-2\r\nFailed to allocate memory on the "
                               "debug probe side"
                            << true;
    QTest::newRow("hss -3") << "hss_start_error=-3"
                            << "JLINK HSS Start Error"
                            << "Error code: -3\r\nToo many memory blocks / variables specified"
                            << "JLINK HSS Start Error. ret=-3\r\nToo many memory blocks / "
                               "variables specified"
                            << true;
    QTest::newRow("hss -4") << "hss_start_error=-4"
                            << "JLINK HSS Start Error"
                            << "Error code: -4\r\nTarget hardware does not support HSS"
                            << "JLINK HSS Start Error. ret=-4\r\nTarget hardware does not support "
                               "HSS"
                            << true;
    QTest::newRow("hss -7") << "hss_start_error=-7"
                            << "JLINK HSS Start Error"
                            << "Error code: -7\r\n"
                            << "JLINK HSS Start Error. ret=-7" << true;
    QTest::newRow("caps") << "caps_error=-1"
                          << "JLINK HSS Caps Error"
                          << "Error code: -1\r\n无法读取JLINK的高速采样能力（最大采样块数为0）"
                          << "JLINK_HSS_GetCaps Error. ret=-1, Max blocks: 0" << true;
}

void TestSampling::startFailures()
{
    QFETCH(QString, script);
    QFETCH(QString, title);
    QFETCH(QString, text);
    QFETCH(QString, lastLog);
    QFETCH(bool, opened);
    QCOMPARE(m_control.configure(script), 0);
    addTickedRows({4, 2});
    clickStart();

    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.first().title, title);
    QCOMPARE(m_boxes.first().text, text);
    // The HSS start error's log line has no line end after its text: it runs into the next
    // line's prefix, so compare the beginning only.
    const QStringList lines = logMessages();
    QVERIFY2(lines.join(QStringLiteral("\r\n")).contains(lastLog), qPrintable(lines.join('|')));
    QCOMPARE(m_control.callLog().last(),
             opened ? QStringLiteral("Close") : QStringLiteral("OpenEx"));
    // Controls are back in (or never left) the stopped state; nothing runs.
    QVERIFY(button("pushButtonStart")->isEnabled());
    QVERIFY(!button("pushButtonStop")->isEnabled());
    QVERIFY(!m_window->statusTimer->isActive());
    QVERIFY(!m_window->samplingActive);
    QVERIFY(!m_window->probeLink->isOpen());
    QVERIFY(!channelTable().readerRunning.load());
}

void TestSampling::noTickedVariable()
{
    clickStart();
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.first().title, QStringLiteral("Warning"));
    QCOMPARE(m_boxes.first().text, QStringLiteral("请选择要监视的变量"));
    QVERIFY(m_control.callLog().isEmpty());
}

void TestSampling::blockLimits_data()
{
    QTest::addColumn<int>("maxBlocks");
    QTest::addColumn<int>("ticked");
    QTest::addColumn<int>("registered");
    QTest::newRow("probe takes 16 of 20") << 16 << 20 << 16;
    QTest::newRow("at most 100 of 150") << 200 << 150 << 100;
}

void TestSampling::blockLimits()
{
    QFETCH(int, maxBlocks);
    QFETCH(int, ticked);
    QFETCH(int, registered);
    QCOMPARE(m_control.configure(QStringLiteral("max_blocks=%1").arg(maxBlocks)), 0);
    addTickedRows(QVector<int>(ticked, 2));
    clickStart();
    QVERIFY(m_window->samplingActive);
    QVERIFY(m_control.callLog()
                .filter(QStringLiteral("HSS_Start "))
                .first()
                .startsWith(QStringLiteral("HSS_Start %1 1000 0").arg(registered)));
    QCOMPARE(channelTable().channels.size(), registered);
    QCOMPARE(channelTable().recordSize.load(), 4 + 2 * registered);
    QCOMPARE(logMessages().filter(QStringLiteral("JLINK HSS ADD: ")).size(), registered);
    // The user is told once which variables are not sampled.
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.first().title, QStringLiteral("Warning"));
    QStringList dropped;
    for (int i = registered; i < ticked; ++i)
        dropped << QStringLiteral("var%1").arg(i);
    QCOMPARE(m_boxes.first().text, ProbeLink::droppedChannelsText(registered, dropped));
    QVERIFY(m_boxes.first().text.contains(QStringLiteral("var%1").arg(ticked - 1)));
    // Every channel left gets a sample per record.
    QVERIFY(waitForRecords(20));
    m_window->stopSampling();
    for (int c = 0; c < registered; ++c)
        QCOMPARE(channelTable().sampleCount(c), channelTable().store.recordCount());
}

void TestSampling::tenVariablesRecordSize()
{
    addTickedRows({1, 2, 4, 4, 8, 1, 2, 4, 4, 4});
    clickStart();
    QVERIFY(m_window->samplingActive);
    QCOMPARE(channelTable().recordSize.load(), 38);
    QCOMPARE(m_window->samplingSession->thread()->readSize(), 16378);
    const QStringList adds = logMessages().filter(QStringLiteral("JLINK HSS ADD: "));
    QCOMPARE(adds.size(), 10);
    QCOMPARE(adds.first(), QStringLiteral("JLINK HSS ADD: 0x20000000 var0 1"));
    QCOMPARE(adds.last(), QStringLiteral("JLINK HSS ADD: 0x20000090 var9 4"));
    QVERIFY(m_boxes.isEmpty());
}

void TestSampling::startRunsAndStopLogsInOrder()
{
    addTickedRows({4, 1});
    label("labelStatus")->setText(QStringLiteral("未写入 x = \"y\"：旧的消息"));
    clickStart();
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(m_window->samplingActive);
    // A new start replaces what the status line said before.
    QCOMPARE(label("labelStatus")->text(), QStringLiteral("正在采集2个变量。"));
    QVERIFY(m_window->statusTimer->isActive());
    QVERIFY(!button("pushButtonStart")->isEnabled());
    QVERIFY(button("pushButtonStop")->isEnabled());
    QVERIFY(m_window->findChild<QAction *>(QStringLiteral("action_MCU_RESET"))->isEnabled());
    QVERIFY(waitForRecords(50));
    // The status tick shows the time, the count and the run state.
    QTRY_COMPARE_WITH_TIMEOUT(label("labelStatusMCU")->text(), QStringLiteral("Running"), 5000);
    QCOMPARE(label("labelStatusMCU")->styleSheet(),
             QStringLiteral("background-color: rgb(0, 170, 0);"));
    QVERIFY(label("labelTime")->text().startsWith(QStringLiteral("00:00:0")));

    button("pushButtonStop")->click();
    const QStringList lines = logMessages();
    const int stop = lines.indexOf(QStringLiteral("on_pushButtonStop_clicked"));
    QVERIFY(stop > 0);
    const int wait = lines.indexOf(QStringLiteral("Wait CHSSThread end"), stop);
    const int end = lines.indexOf(QStringLiteral("CHSSThread::run() end"), stop);
    QVERIFY2(wait > stop && end > wait, qPrintable(lines.join('|')));
    QCOMPARE(label("labelStatusMCU")->text(), QStringLiteral("Unconnected"));
    QCOMPARE(label("labelStatusMCU")->styleSheet(), QString());
    // Regression: the status line went on saying the capture was running.
    QCOMPARE(label("labelStatus")->text(), QStringLiteral("采集已停止。"));
    QVERIFY(!m_window->statusTimer->isActive());
    QVERIFY(button("pushButtonStart")->isEnabled());
    QVERIFY(!button("pushButtonStop")->isEnabled());
    QCOMPARE(m_control.callLog().last(), QStringLiteral("Close"));
    QVERIFY(!m_window->probeLink->isOpen());
    // Regression: the strip kept the count of the last tick, short of what the thread read
    // after it; it now shows the records the capture holds (and an export writes).
    QVERIFY2(label("labelTime")
                 ->text()
                 .endsWith(QStringLiteral(", %1").arg(channelTable().store.recordCount())),
             qPrintable(label("labelTime")->text()));
    // Two channels, one sample each per record; the plot shows the whole capture.
    QCOMPARE(channelTable().sampleCount(1), channelTable().sampleCount(0));
    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QCOMPARE(plot->plottableCount(), 2);
    for (int g = 0; g < 2; ++g)
        QCOMPARE(channelGraph(plot, g)->sampleCount(), channelTable().sampleCount(0));
}

// The status line after a failed read used to say nothing of why: the reason the library
// told its error callback follows in brackets.
void TestSampling::readErrorGivesLibraryReason()
{
    QCOMPARE(m_control.configure(QStringLiteral("records_per_read=5; read_error_after=50; "
                                                "error_text=HSS read: QEMU ended with status 1")),
             0);
    addTickedRows({2});
    clickStart();
    QVERIFY(m_window->samplingActive);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->samplingActive, 20000);
    QCOMPARE(
        label("labelStatus")->text(),
        QStringLiteral("读取探针数据失败，采集已结束。（HSS read: QEMU ended with status 1）"));
}

void TestSampling::readErrorBreaks()
{
    QCOMPARE(m_control.configure(QStringLiteral("records_per_read=5; read_error_after=400")), 0);
    m_window->refreshPoints = 100; // a live window shorter than the capture
    addTickedRows({2});
    clickStart();
    QVERIFY(m_window->samplingActive);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->samplingActive, 20000);
    // Regression: the clock went on counting and the plot kept one window of the capture.
    // A failed read now ends the capture as a stop does: controls stopped, probe closed,
    // clock stopped at the final count, the whole capture drawn, and the reason told.
    QVERIFY(button("pushButtonStart")->isEnabled());
    QVERIFY(!button("pushButtonStop")->isEnabled());
    QVERIFY(button("pushButtonSelectAXF")->isEnabled());
    QCOMPARE(m_control.callLog().last(), QStringLiteral("Close"));
    QVERIFY(!m_window->probeLink->isOpen());
    QVERIFY(!m_window->statusTimer->isActive());
    QCOMPARE(channelTable().store.recordCount(), qint64(400));
    QCOMPARE(label("labelStatusMCU")->text(), QStringLiteral("Unconnected"));
    QVERIFY2(label("labelTime")->text().endsWith(QStringLiteral(", 400")),
             qPrintable(label("labelTime")->text()));
    QCOMPARE(label("labelStatus")->text(), QStringLiteral("读取探针数据失败，采集已结束。"));
    // The whole capture can be browsed, not only the newest 100 samples: dragged back to its
    // start, the view draws sample 0.
    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    plot->xAxis->setRange(0, 99);
    plot->replot();
    QVERIFY(channelGraph(plot, 0)->sampleCount() > 0);
    QCOMPARE(channelGraph(plot, 0)->firstSample(), qint64(0));
    const QStringList lines = logMessages();
    QVERIFY(lines.contains(QStringLiteral("CHSSThread::run() break, numBytesRead<0")));
    QVERIFY(!lines.contains(QStringLiteral("Wait CHSSThread end")));
}

void TestSampling::closeWhileSampling()
{
    addTickedRows({4});
    clickStart();
    QVERIFY(waitForRecords(10));
    m_window->close();
    const QStringList lines = logMessages();
    const int close = lines.indexOf(QStringLiteral("MainWindow::closeEvent()"));
    const int wait = lines.indexOf(QStringLiteral("Wait CHSSThread end"));
    const int end = lines.indexOf(QStringLiteral("Tenlarix APP End"));
    QVERIFY2(close > 0 && wait > close && end > wait, qPrintable(lines.join('|')));
    QCOMPARE(m_control.callLog().last(), QStringLiteral("Close"));
    QVERIFY(!m_window->statusTimer->isActive());
    QVERIFY(!channelTable().readerRunning.load());
}

void TestSampling::closeWhileIdleStillClosesTheProbe()
{
    m_window->close();
    const QStringList lines = logMessages();
    const int close = lines.indexOf(QStringLiteral("MainWindow::closeEvent()"));
    QVERIFY(close > 0);
    QCOMPARE(lines.value(close + 1), QStringLiteral("Tenlarix APP End"));
}

void TestSampling::resetWhileSampling()
{
    addTickedRows({4});
    clickStart();
    QVERIFY(waitForRecords(10));
    m_control.clearCallLog();
    label("labelStatus")->setText(QStringLiteral("写入失败：旧的消息"));
    m_window->findChild<QAction *>(QStringLiteral("action_MCU_RESET"))->trigger();
    // The reset replaces what the status line said before.
    QCOMPARE(label("labelStatus")->text(), QStringLiteral("MCU已复位。"));
    const QStringList calls = m_control.callLog();
    QVERIFY(calls.contains(QStringLiteral("ResetNoHalt")));
    QVERIFY(calls.indexOf(QStringLiteral("IsConnected")) <
            calls.indexOf(QStringLiteral("ResetNoHalt")));
    const qint64 before = channelTable().store.recordCount();
    QVERIFY(waitForRecords(before + 20));
    QVERIFY(m_window->samplingActive);
}

void TestSampling::reloadForgetsTreeItems()
{
    // Regression: the channels kept pointers to the value cells of a tree that a later symbol
    // load had deleted; the next refresh of the value cells wrote into freed items. The
    // address-sanitizer build runs this order of events.
    m_window->loadSymbolFile(QStringLiteral(TENLARIX_FIRMWARE_DIR "/fixture_symbols.elf"));
    auto *model = qobject_cast<QStandardItemModel *>(
        m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    QVERIFY(model);
    // Tick the first two watchable rows of the tree.
    int ticked = 0;
    std::function<void(QStandardItem *)> tick = [&](QStandardItem *parent) {
        for (int r = 0; r < parent->rowCount() && ticked < 2; ++r) {
            QStandardItem *item = parent->child(r, 0);
            if (item->isCheckable()) {
                item->setCheckState(Qt::Checked);
                ++ticked;
            }
            tick(item);
        }
    };
    tick(model->invisibleRootItem());
    QCOMPARE(ticked, 2);
    clickStart();
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.isEmpty() ? QString() : m_boxes[0].text));
    QVERIFY(waitForRecords(20));
    button("pushButtonStop")->click();
    QCOMPARE(channelTable().channels.size(), 2);
    QVERIFY(channelTable().channels[0].valueItem);

    m_window->loadSymbolFile(QStringLiteral(TENLARIX_FIRMWARE_DIR "/fixture_many.elf"));
    for (const SampleChannel &channel : channelTable().channels)
        QVERIFY(channel.valueItem == nullptr);
    // The capture stays for viewing and export; refreshes of the (new) tree touch no old item.
    QCOMPARE(channelTable().sampleCount(0), channelTable().store.recordCount());
    auto *hexDec = m_window->findChild<QComboBox *>(QStringLiteral("comboBoxHexDec"));
    hexDec->setCurrentIndex(1);
    m_window->showHSSData(true);
    hexDec->setCurrentIndex(0);
    m_window->showHSSData(false);
}

// Regression: every symbol load writes "config/SymbolFolder"; from the next start on the
// missing speed and points keys read as 0: an empty live plot and a probe asked for 0 kHz.
void TestSampling::secondStartKeepsStartingSettings()
{
    QVERIFY(!QFile::exists(settingsFilePath()));
    m_window->loadSymbolFile(QStringLiteral(TENLARIX_FIRMWARE_DIR "/fixture_symbols.elf"));
    QVERIFY(QFile::exists(settingsFilePath()));
    delete m_window;
    m_window = new MainWindow;
    m_window->probeLibraryPath = FakeProbeControl::libraryPath();
    m_window->warningBoxHook = [this](const QString &title, const QString &text) {
        m_boxes.append({title, text});
    };
    m_window->show();
    QCOMPARE(m_window->linkSpeed, 10000);
    QCOMPARE(m_window->refreshPoints, 2000);

    addTickedRows({4});
    clickStart();
    QVERIFY(m_window->samplingActive);
    QVERIFY(m_control.callLog().contains(QStringLiteral("SetSpeed 10000")));
    QVERIFY(waitForRecords(20));
    m_window->showHSSData(false);
    // The live window is refreshPoints samples wide: [0, 2000] until the capture fills it,
    // then the newest 2000 samples.
    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QVERIFY2(plot->xAxis->range().size() >= 1999 && plot->xAxis->range().size() <= 2000,
             qPrintable(QString::number(plot->xAxis->range().size())));
}

// A settings file that cannot be written (here: a folder stands where it would be) is told
// once, on the status line and in the log, and not again at the next load.
void TestSampling::unwritableSettingsAreToldOnce()
{
    QVERIFY(QDir().mkpath(settingsFilePath()));
    const QString elf = QStringLiteral(TENLARIX_FIRMWARE_DIR "/fixture_symbols.elf");
    m_window->loadSymbolFile(elf);
    const QString status = label("labelStatus")->text();
    QVERIFY2(status.startsWith(elf + QStringLiteral(" 可监视变量")), qPrintable(status));
    QVERIFY2(status.contains(QStringLiteral("设置文件无法写入")), qPrintable(status));
    const QString logged = QStringLiteral("Settings file cannot be written: ") + settingsFilePath();
    QCOMPARE(logMessages().filter(logged).size(), 1);

    m_window->loadSymbolFile(elf);
    QVERIFY(!label("labelStatus")->text().contains(QStringLiteral("设置文件无法写入")));
    QCOMPARE(logMessages().filter(logged).size(), 1);
}

void TestSampling::failedStartKeepsThePreviousCapture_data()
{
    QTest::addColumn<QString>("script"); // how the second start fails
    QTest::addColumn<bool>("tickOthers"); // other rows ticked for it (else none)
    QTest::newRow("open") << "open_error=gone" << true;
    QTest::newRow("connect") << "connect_error=-1" << true;
    QTest::newRow("caps") << "caps_error=-1" << true;
    QTest::newRow("hss start") << "hss_start_error=-2" << true;
    QTest::newRow("nothing ticked") << QString() << false;
}

// Regression: the start replaced the channel list before the probe was opened; after a failed
// start the export wrote the new names and types over the old capture's values.
void TestSampling::failedStartKeepsThePreviousCapture()
{
    QFETCH(QString, script);
    QFETCH(bool, tickOthers);
    addTickedRows({4, 2});
    clickStart();
    QVERIFY(waitForRecords(30));
    button("pushButtonStop")->click();
    const QStringList names = channelNames();
    QCOMPARE(names, QStringList({"var0", "var1"}));
    const qint64 records = channelTable().store.recordCount();
    const qint32 recordSize = channelTable().recordSize.load();
    const QStringList values = sampleTexts(1);

    QStandardItemModel *model = treeModel();
    for (int r = 0; r < model->rowCount(); ++r)
        model->item(r, 0)->setCheckState(Qt::Unchecked);
    if (tickOthers)
        addTickedRows({1, 8, 4}, QStringLiteral("other"));
    QCOMPARE(m_control.configure(script), 0);
    clickStart();
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY(!m_window->samplingActive);

    // The previous capture with its own names, layout and values, and its graphs.
    QCOMPARE(channelNames(), names);
    QCOMPARE(channelTable().recordSize.load(), recordSize);
    QCOMPARE(channelTable().store.channelCount(), 2);
    QCOMPARE(channelTable().store.recordCount(), records);
    QCOMPARE(sampleTexts(1), values);
    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QCOMPARE(plot->plottableCount(), 2);
    QCOMPARE(channelGraph(plot, 0)->name(), QStringLiteral("var0"));

    // The next successful start takes the rows ticked now.
    if (!tickOthers)
        return;
    QCOMPARE(m_control.configure(QString()), 0);
    clickStart();
    QVERIFY(m_window->samplingActive);
    QCOMPARE(channelNames(), QStringList({"other0", "other1", "other2"}));
    QCOMPARE(channelTable().recordSize.load(), 4 + 1 + 8 + 4);
}

// Regression: the file menu's entry stayed enabled while sampling (the button was not), so
// another file could replace the tree while the old variables went on being sampled.
void TestSampling::fileMenuFollowsTheSelectButton()
{
    auto *action = m_window->findChild<QAction *>(QStringLiteral("action_AXF_ELF"));
    QVERIFY(action);
    QVERIFY(action->isEnabled());
    addTickedRows({4});
    clickStart();
    QVERIFY(m_window->samplingActive);
    QVERIFY(!button("pushButtonSelectAXF")->isEnabled());
    QVERIFY(!action->isEnabled());
    button("pushButtonStop")->click();
    QVERIFY(action->isEnabled());
}

// Regression: after an import the strip went on showing the previous capture's time and
// count.
void TestSampling::importReplacesTheStrip()
{
    addTickedRows({4});
    clickStart();
    QVERIFY(waitForRecords(30));
    QTRY_VERIFY_WITH_TIMEOUT(!label("labelTime")->text().isEmpty(), 5000);
    button("pushButtonStop")->click();

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("three.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("n|TYPE_DOUBLE\r\n1000,0.5\r\n2000,1.25\r\n4500,2\r\n");
    file.close();
    QStringList messages;
    m_window->csvTransfer()->hooks.message = [&messages](QMessageBox::Icon, const QString &,
                                                         const QString &text) { messages << text; };
    m_window->importCsvFile(path);
    QCOMPARE(channelTable().store.recordCount(), qint64(3));
    // Its three records over the 3.5 s its time stamps span.
    QCOMPARE(label("labelTime")->text(), QStringLiteral("00:00:03, 3"));
}

void TestSampling::timeFollowsTheClockWhenTicksAreLate()
{
    // Regression: the strip added 0.1 s per status tick, so a busy GUI thread that missed
    // ticks showed less time than had passed (45 s shown after a 53 s capture).
    addTickedRows({4});
    clickStart();
    QVERIFY(m_window->samplingActive);
    QThread::msleep(1600); // the GUI thread misses about sixteen ticks
    QCoreApplication::processEvents();
    button("pushButtonStop")->click();
    const QString text = label("labelTime")->text();
    QVERIFY2(text.startsWith(QStringLiteral("00:00:01")) ||
                 text.startsWith(QStringLiteral("00:00:02")),
             qPrintable(text));
}

// At its memory budget the capture stops as the stop button stops it (controls, probe, clock,
// the whole capture drawn), says why, and keeps every record it stored: the store refuses
// the chunk set beyond the budget rather than growing without bound.
void TestSampling::budgetStopsTheCapture()
{
    QCOMPARE(m_control.configure(QStringLiteral("records_per_read=2000")), 0);
    addTickedRows({2});
    // One and a half chunk sets of records of 8 bytes of time and 2 of value: one set fits.
    const qint64 chunk = CaptureStore::ChunkRecords;
    m_window->memoryBudgetMB = 1.5 * double(chunk * 10) / (1024.0 * 1024.0);
    m_window->rollingCapture = false;
    clickStart();
    QVERIFY(m_window->samplingActive);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->samplingActive, 20000);
    QVERIFY(m_boxes.isEmpty());
    QCOMPARE(channelTable().store.recordCount(), chunk);
    QVERIFY(button("pushButtonStart")->isEnabled());
    QVERIFY(!button("pushButtonStop")->isEnabled());
    QCOMPARE(m_control.callLog().last(), QStringLiteral("Close"));
    QVERIFY(!m_window->statusTimer->isActive());
    QVERIFY2(label("labelTime")->text().endsWith(QStringLiteral(", %1").arg(chunk)),
             qPrintable(label("labelTime")->text()));
    const QString status = label("labelStatus")->text();
    QVERIFY2(status.contains(QStringLiteral("内存预算")) &&
                 status.contains(QStringLiteral("采集已停止")) &&
                 status.contains(QString::number(chunk)),
             qPrintable(status));
    const QStringList lines = logMessages();
    QVERIFY(lines.contains(QStringLiteral("CHSSThread::run() stopped at the memory budget")));
    QVERIFY(lines.contains(status));
    // The next start begins below the budget again.
    m_window->memoryBudgetMB = 64;
    clickStart();
    QVERIFY(m_window->samplingActive);
    QVERIFY(waitForRecords(chunk + 1));
    QVERIFY(m_window->samplingActive);
}

// While sampling, the strip says how long the capture can still grow within the budget at
// the capture's rate and record width: 64 MiB hold 102 whole chunk sets of 10-byte records,
// 6,684,672 records, 6684 s at one record per millisecond, less the time sampled.
void TestSampling::stripTellsTheMemoryLeft()
{
    QCOMPARE(m_control.configure(QStringLiteral("records_per_read=1")), 0);
    addTickedRows({2});
    m_window->memoryBudgetMB = 64;
    m_window->samplingRate = 1000;
    clickStart();
    QVERIFY(m_window->samplingActive);
    QLabel *memory = label("labelMemory");
    QVERIFY(memory);
    QTRY_VERIFY_WITH_TIMEOUT(memory->isVisible(), 5000);
    const QRegularExpression form(QStringLiteral("^内存余量 (\\d+):(\\d\\d):(\\d\\d)$"));
    const QRegularExpressionMatch match = form.match(memory->text().trimmed());
    QVERIFY2(match.hasMatch(), qPrintable(memory->text()));
    const qint64 seconds = match.captured(1).toLongLong() * 3600 +
        match.captured(2).toLongLong() * 60 + match.captured(3).toLongLong();
    const qint64 records = channelTable().store.recordCount();
    QVERIFY2(seconds <= 6684 && seconds >= 6684 - records / 1000 - 2,
             qPrintable(QStringLiteral("%1 s with %2 records").arg(seconds).arg(records)));
    button("pushButtonStop")->click();
    QTRY_VERIFY_WITH_TIMEOUT(!memory->isVisible(), 5000);
}

// A rolling capture in the window goes on past its budget, keeping the newest records under
// their own indices: after the stop the strip shows the kept span and the absolute count, the
// plot draws the kept records and leaves the dropped ones out, and an export writes the kept
// records and says that the oldest were dropped.
void TestSampling::rollingCaptureKeepsTheNewestSpan()
{
    QCOMPARE(m_control.configure(QStringLiteral("records_per_read=2000")), 0);
    addTickedRows({2});
    const qint64 chunk = CaptureStore::ChunkRecords;
    m_window->memoryBudgetMB = 2.5 * double(chunk * 10) / (1024.0 * 1024.0);
    m_window->rollingCapture = true;
    clickStart();
    QVERIFY(m_window->samplingActive);
    CaptureStore &store = channelTable().store;
    QTRY_VERIFY_WITH_TIMEOUT(store.firstReadableRecord() >= 2 * chunk, 20000);
    QVERIFY(m_window->samplingActive);
    button("pushButtonStop")->click();
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(!store.budgetReached());
    const qint64 first = store.firstReadableRecord();
    const qint64 count = store.recordCount();
    QVERIFY2(count - first <= 2 * chunk && count - first >= chunk / 2,
             qPrintable(QStringLiteral("%1 of %2 kept").arg(count - first).arg(count)));
    QVERIFY(store.memoryBytes() <= qint64(2.5 * double(chunk * 10)));
    QVERIFY2(label("labelTime")->text().endsWith(QStringLiteral(", %1").arg(count)),
             qPrintable(label("labelTime")->text()));
    QTRY_VERIFY_WITH_TIMEOUT(label("labelMemory")->text().contains(QStringLiteral("滚动保留")),
                             5000);

    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    plot->xAxis->setRange(double(first - 50), double(first + 50));
    plot->replot();
    const std::vector<double> drawn = channelGraph(plot, 0)->sampleValues(first - 1, first + 1);
    QCOMPARE(drawn.size(), size_t(2));
    QVERIFY(std::isnan(drawn[0]));
    double kept = -1;
    QCOMPARE(store.copyValues(0, first, 1, &kept), qint64(1));
    QCOMPARE(drawn[1], kept);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rolled.csv"));
    CsvTransfer *csv = m_window->csvTransfer();
    csv->hooks.saveFileName = [&path](const QString &) { return path; };
    QStringList messages;
    csv->hooks.message = [&messages](QMessageBox::Icon, const QString &, const QString &text) {
        messages << text;
    };
    m_window->findChild<QAction *>(QStringLiteral("action_ExportData"))->trigger();
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(messages.join('\n')));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // The header and one row per kept record, the first with the first kept time.
    QCOMPARE(qint64(lines.size()), count - first + 1);
    QCOMPARE(lines.at(1).split(',').first().toLongLong(), store.timeUs(first) / 1000);
    const QString status = label("labelStatus")->text();
    QVERIFY2(status.contains(QStringLiteral("最早的%1条记录已丢弃").arg(first)),
             qPrintable(status));
}

// While sampling, the plot follows every refresh but the tree's value cells are rewritten at
// most every 100 ms (repainting them at every refresh took a quarter of the GUI thread); the
// stop writes the newest value.
void TestSampling::valueCellsArePacedWhileSampling()
{
    addTickedRows({4});
    QStandardItem *valueItem = nullptr;
    int writes = 0;
    QStandardItemModel *model = treeModel();
    connect(model, &QStandardItemModel::dataChanged, this,
            [&](const QModelIndex &topLeft, const QModelIndex &, const QVector<int> &) {
                if (valueItem && model->itemFromIndex(topLeft) == valueItem)
                    ++writes;
            });
    clickStart();
    QVERIFY(m_window->samplingActive);
    valueItem = channelTable().channels.at(0).valueItem;
    QVERIFY(valueItem);
    const quint64 refreshesBefore = m_window->refreshCount;
    QElapsedTimer clock;
    clock.start();
    QTest::qWait(1500);
    const qint64 elapsedMs = clock.elapsed();
    const quint64 refreshes = m_window->refreshCount - refreshesBefore;
    const int writesWhileSampling = writes;
    QVERIFY2(writesWhileSampling >= 1, "the values were never written while sampling");
    QVERIFY2(writesWhileSampling <= elapsedMs / 100 + 2,
             qPrintable(QStringLiteral("%1 writes in %2 ms (%3 refreshes)")
                            .arg(writesWhileSampling)
                            .arg(elapsedMs)
                            .arg(refreshes)));
    button("pushButtonStop")->click();
    const qint64 newest = channelTable().store.recordCount() - 1;
    QCOMPARE(valueItem->text(), m_window->sampleText(channelTable().store.sample(0, newest)));
}

QTEST_MAIN(TestSampling)
#include "tst_sampling.moc"
