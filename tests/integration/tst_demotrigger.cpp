/*
 * Drives a real MainWindow with demo.elf on the virtual target library and checks that a trigger
 * in Single mode ends the capture by itself. The window is built once with the watched rows
 * ticked. Each data row then sets up the trigger bar, presses start, polls samplingActive until it
 * drops, and checks the trigger view against the sample store and the plot. The data rows share
 * the window, the channel table and m_boxes, so what one leaves behind is there for the next.
 */
#include "../app/scopeddatadirectory.h"
#include "display/reducedgraph.h"
#include "display/triggerbar.h"
#include "display/triggertools.h"
#include "display/waveformplot.h"
#include "mainwindow.h"
#include "sampling/channeltable.h"
#include "sampling/probelibrary.h"
#include "symbols/variabletreebuilder.h"
#include "treerows.h"

#include <QAction>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <qcustomplot.h>

using Edge = TriggerDetector::Edge;
// Lets Edge be stored in a QVariant, which addColumn<Edge> and QFETCH need for the data table.
Q_DECLARE_METATYPE(TriggerDetector::Edge)

// A single-shot trigger in the window against the virtual target running the demo firmware:
// the capture ends by itself after one triggered window, on an edge of the firmware's signal.
class TestDemoTrigger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void singleShotOnTheDemo_data();
    void singleShotOnTheDemo();

private:
    template<typename T> T *find(const char *name) const
    {
        return m_window->findChild<T *>(QLatin1String(name));
    }

    ScopedDataDirectory *m_dir = nullptr;
    MainWindow *m_window = nullptr;
    // Collects warnings over the whole run and is not emptied between data rows, so a box raised
    // in one row also fails the start check of the next.
    QStringList m_boxes;
    const QStringList m_watched {QStringLiteral("sineWave"), QStringLiteral("squareWave")};
};

void TestDemoTrigger::initTestCase()
{
    m_dir = new ScopedDataDirectory;
    QVERIFY(m_dir->isValid());
    m_window = new MainWindow;
    m_window->linkType = ProbeLibrary::LinkTypeQemu;
    m_window->probeLibraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    m_window->warningBoxHook = [this](const QString &title, const QString &text) {
        m_boxes << title + QStringLiteral(": ") + text;
    };
    // Sets the length of the triggered window in samples, which the test reads back as its
    // expected view length.
    m_window->refreshPoints = 400;
    m_window->show();
    m_window->loadSymbolFile(QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf"));
    auto *model = qobject_cast<QStandardItemModel *>(
        m_window->findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    QVERIFY(model);
    for (const QString &expression : m_watched) {
        QStandardItem *item = findRowByExpression(model->invisibleRootItem(), expression);
        QVERIFY2(item && item->isCheckable(), qPrintable(expression));
        item->setCheckState(Qt::Checked);
    }
    QCoreApplication::processEvents(); // the trigger's channel list follows the ticks
}

void TestDemoTrigger::cleanupTestCase()
{
    // Still null if initTestCase failed before the window was built, since cleanupTestCase runs
    // even then.
    if (m_window)
        m_window->close();
    delete m_window;
    channelTable().channels.clear();
    delete m_dir;
}

void TestDemoTrigger::singleShotOnTheDemo_data()
{
    QTest::addColumn<QString>("channel");
    QTest::addColumn<Edge>("edge");
    QTest::addColumn<double>("level");
    QTest::addColumn<int>("prePercent");
    // A 2 Hz square of +/-1000 and a 1 Hz sine of amplitude 1.
    QTest::newRow("square wave, rising through 0") << "squareWave" << Edge::Rising << 0.0 << 50;
    QTest::newRow("sine, falling through 0.5") << "sineWave" << Edge::Falling << 0.5 << 25;
}

void TestDemoTrigger::singleShotOnTheDemo()
{
    QFETCH(QString, channel);
    QFETCH(Edge, edge);
    QFETCH(double, level);
    QFETCH(int, prePercent);
    TriggerTools *tools = m_window->triggerTools();
    TriggerBar *bar = tools->bar();
    QVERIFY(bar->channels().contains(channel));
    bar->setChannelName(channel);
    // The combo's index is taken as the enum's value, so its entries must stay in the order of
    // Edge. The mode combo below relies on the same with TriggerView::Mode.
    bar->findChild<QComboBox *>(QStringLiteral("triggerEdge"))->setCurrentIndex(int(edge));
    bar->findChild<QDoubleSpinBox *>(QStringLiteral("triggerLevel"))->setValue(level);
    bar->findChild<QSpinBox *>(QStringLiteral("triggerPre"))->setValue(prePercent);
    bar->findChild<QComboBox *>(QStringLiteral("triggerMode"))
        ->setCurrentIndex(int(TriggerView::Mode::Single));
    bar->setTriggerOn(true);

    find<QPushButton>("pushButtonStart")->click();
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    QVERIFY(m_window->samplingActive);
    // An edge comes at least once a second; the bound leaves room for a loaded machine.
    QElapsedTimer clock;
    clock.start();
    // qWait keeps the event loop turning between checks; a plain sleep would block the window's
    // own event handling.
    while (m_window->samplingActive && clock.elapsed() < 60000)
        QTest::qWait(20);
    QVERIFY2(!m_window->samplingActive, "the single trigger did not end the capture");
    QTest::qWait(20);
    QCOMPARE(find<QLabel>("labelStatus")->text(), QStringLiteral("单次触发完成，采集已停止。"));

    const TriggerView::View view = tools->view()->view();
    const qint64 window = m_window->refreshPoints;
    // The samples before the trigger: 50 % of 400 gives 200, and 25 % gives 100. The view's end is
    // one past its last sample.
    const qint64 pre = qRound64(prePercent / 100.0 * window);
    QCOMPARE(view.trigger - view.first, pre);
    QCOMPARE(view.end - view.first, window);
    // The trigger sample is an edge of the firmware's signal, as the store holds it.
    int index = -1;
    // The trigger names its channel by expression but the store is read by index, so the index is
    // looked up here.
    for (int c = 0; c < channelTable().channels.size(); ++c) {
        if (channelTable().channels[c].expression == channel)
            index = c;
    }
    QVERIFY(index >= 0);
    double values[2] = {0, 0};
    // Reads the sample before the trigger and the trigger sample itself; a count other than 2
    // means that one of them could not be read.
    QCOMPARE(channelTable().store.copyValues(index, view.trigger - 1, 2, values), 2LL);
    // A sample equal to the level counts as crossed, but the one before must lie strictly on the
    // other side. Falling through 0.5, the pair 0.51 and 0.5 passes, while 0.5 and 0.49 does not.
    if (edge == Edge::Rising)
        QVERIFY2(values[0] < level && values[1] >= level,
                 qPrintable(QStringLiteral("%1 %2").arg(values[0]).arg(values[1])));
    else
        QVERIFY2(values[0] > level && values[1] <= level,
                 qPrintable(QStringLiteral("%1 %2").arg(values[0]).arg(values[1])));
    // The store kept every sample; the stopped plot shows the triggered window.
    QVERIFY(channelTable().store.recordCount() >= view.end);
    auto *plot = m_window->findChild<WaveformPlot *>();
    // The key axis counts samples, so a view of 400 runs from first to first + 399.
    QCOMPARE(plot->keyRange().lower, double(view.first));
    QCOMPARE(plot->keyRange().upper, double(view.end - 1));
}

// The .moc include after this is needed because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(TestDemoTrigger)
#include "tst_demotrigger.moc"
