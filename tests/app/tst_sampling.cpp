#include "fakeprobecontrol.h"
#include "logmessages.h"
#include "mainwindow.h"
#include "platform.h"
#include "sampling/channeltable.h"
#include "sampling/hssthread.h"
#include "sampling/probelink.h"
#include "sampling/samplingsession.h"
#include "scopeddatadirectory.h"
#include "symbols/variabletreebuilder.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardItemModel>
#include <QTimer>
#include <QTreeView>
#include <QtTest>
#include <qcustomplot.h>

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
    void closeWhileSampling();
    void closeWhileIdleStillClosesTheProbe();
    void resetWhileSampling();
    void reloadForgetsTreeItems();

private:
    // Adds count ticked uint8/16/32 rows (sizes cycle through sizes) to the window's tree.
    void addTickedRows(const QVector<int> &sizes);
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

void TestSampling::addTickedRows(const QVector<int> &sizes)
{
    auto *model = qobject_cast<QStandardItemModel *>(
        m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    QVERIFY(model);
    quint32 address = 0x20000000;
    for (int i = 0; i < sizes.size(); ++i) {
        const int size = sizes.at(i);
        auto *name = new QStandardItem(QStringLiteral("var%1").arg(i));
        name->setData(QStringLiteral("var%1").arg(i), VariableTreeBuilder::ExpressionRole);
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
    clickStart();
    QVERIFY(m_boxes.isEmpty());
    QVERIFY(m_window->samplingActive);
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
    QVERIFY(!m_window->statusTimer->isActive());
    QVERIFY(button("pushButtonStart")->isEnabled());
    QVERIFY(!button("pushButtonStop")->isEnabled());
    QCOMPARE(m_control.callLog().last(), QStringLiteral("Close"));
    QVERIFY(!m_window->probeLink->isOpen());
    // Two channels, one sample each per record; the plot shows the whole capture.
    QCOMPARE(channelTable().sampleCount(1), channelTable().sampleCount(0));
    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QCOMPARE(plot->graphCount(), 2);
    for (int g = 0; g < 2; ++g)
        QCOMPARE(qint64(plot->graph(g)->dataCount()), channelTable().sampleCount(0));
}

void TestSampling::readErrorBreaks()
{
    QCOMPARE(m_control.configure(QStringLiteral("records_per_read=5; read_error_after=40")), 0);
    addTickedRows({2});
    clickStart();
    QVERIFY(m_window->samplingActive);
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->samplingActive, 20000);
    // Controls stopped, probe closed, but the timer goes on with the count frozen.
    QVERIFY(button("pushButtonStart")->isEnabled());
    QVERIFY(!button("pushButtonStop")->isEnabled());
    QCOMPARE(m_control.callLog().last(), QStringLiteral("Close"));
    QVERIFY(!m_window->probeLink->isOpen());
    QVERIFY(m_window->statusTimer->isActive());
    QCOMPARE(channelTable().store.recordCount(), qint64(40));
    QTRY_COMPARE_WITH_TIMEOUT(label("labelStatusMCU")->text(), QStringLiteral("Unconnected"), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(label("labelTime")->text().endsWith(QStringLiteral(", 40")), 5000);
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
    m_window->findChild<QAction *>(QStringLiteral("action_MCU_RESET"))->trigger();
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

QTEST_MAIN(TestSampling)
#include "tst_sampling.moc"
