#include "../app/scopeddatadirectory.h"
#include "mainwindow.h"
#include "sampling/channeltable.h"
#include "sampling/probelibrary.h"
#include "sampling/samplerecord.h"
#include "sampling/samplingsession.h"
#include "symbols/variabletreebuilder.h"
#include "treerows.h"

#include "plotgraphs.h"
#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <qcustomplot.h>

// The whole window against the virtual target: the demo's symbols through the real debugger,
// the start button, the sampling thread, the status strip, a reset and the stop button.
class TestLiveSampling : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void twoSecondCapture();
    void resetKeepsSampling();

private:
    int channelIndex(const QString &expression) const;
    QPushButton *button(const char *name) const
    {
        return m_window->findChild<QPushButton *>(QLatin1String(name));
    }
    QLabel *label(const char *name) const
    {
        return m_window->findChild<QLabel *>(QLatin1String(name));
    }

    ScopedDataDirectory *m_dir = nullptr;
    MainWindow *m_window = nullptr;
    QStringList m_boxes;
    const QStringList m_watched {QStringLiteral("tickCount"), QStringLiteral("sineWave"),
                                 QStringLiteral("sawtoothCounter")};
};

int TestLiveSampling::channelIndex(const QString &expression) const
{
    const QVector<SampleChannel> &channels = channelTable().channels;
    for (int i = 0; i < channels.size(); ++i) {
        if (channels[i].expression == expression)
            return i;
    }
    return -1;
}

void TestLiveSampling::initTestCase()
{
    m_dir = new ScopedDataDirectory;
    QVERIFY(m_dir->isValid());
    m_window = new MainWindow;
    m_window->linkType = ProbeLibrary::LinkTypeQemu;
    m_window->probeLibraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    m_window->warningBoxHook = [this](const QString &title, const QString &text) {
        m_boxes << title + QStringLiteral(": ") + text;
    };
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
}

void TestLiveSampling::cleanupTestCase()
{
    if (m_window)
        m_window->close();
    delete m_window;
    channelTable().channels.clear();
    delete m_dir;
}

void TestLiveSampling::twoSecondCapture()
{
    button("pushButtonStart")->click();
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    QVERIFY(m_window->samplingActive);
    QElapsedTimer clock;
    clock.start();
    // The most the virtual target says its firmware's clock fell behind while sampling.
    int maxClockLagPercent = 0;
    while (clock.elapsed() < 2000) {
        QTest::qWait(100);
        maxClockLagPercent = qMax(maxClockLagPercent, m_window->samplingSession->clockLagPercent());
    }
    QCOMPARE(label("labelStatusMCU")->text(), QStringLiteral("Running"));
    QVERIFY(label("labelTime")->text().startsWith(QStringLiteral("00:00:0")));
    // The tree's value cells follow the capture.
    const QStandardItem *tickValue = channelTable().channels[0].valueItem;
    QVERIFY(tickValue && !tickValue->text().isEmpty());
    button("pushButtonStop")->click();
    const qint64 ms = clock.elapsed();
    QCOMPARE(label("labelStatusMCU")->text(), QStringLiteral("Unconnected"));

    ChannelTable &table = channelTable();
    QCOMPARE(table.channels.size(), m_watched.size());
    const qint64 count = table.sampleCount(0);
    for (int c = 0; c < table.channels.size(); ++c)
        QCOMPARE(table.sampleCount(c), count);
    // One record per millisecond of the capture: about 2000 (QEMU's start is part of the
    // window's wait, so a loaded machine yields fewer).
    QVERIFY2(count > 1000 && count <= ms + 50,
             qPrintable(QStringLiteral("%1 records in %2 ms").arg(count).arg(ms)));
    const QVector<SampleRecord> ticks = table.copySamples(channelIndex("tickCount"));
    const qint64 span = (ticks.last().timeUs - ticks.first().timeUs) / 1000; // ms
    // After the stop the whole capture is in reach: the graphs carry every sample and read
    // the part the view shows when they are drawn, so moving the view to the start draws the
    // first samples.
    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QCOMPARE(plot->plottableCount(), m_watched.size());
    for (int g = 0; g < plot->plottableCount(); ++g) {
        QCOMPARE(channelGraph(plot, g)->firstSample(), qint64(0));
        QCOMPARE(channelGraph(plot, g)->endSample(), count);
    }
    plot->xAxis->setRange(0, double(count));
    plot->replot();
    for (int g = 0; g < plot->plottableCount(); ++g)
        QVERIFY(channelGraph(plot, g)->drawnPoints().size() > 0);
    QVERIFY2(qAbs(span + 1 - count) <= count / 50,
             qPrintable(QStringLiteral("%1 records over %2 ms").arg(count).arg(span)));

    // The firmware's tick counter goes up by one a millisecond once it runs; the sine stays
    // within its amplitude and moves; the sawtooth counts 0..999.
    int running = 0;
    while (running < ticks.size() && sampleToDouble(ticks[running]) == 0)
        ++running;
    QVERIFY(running < 100);
    for (int i = running + 1; i < ticks.size(); ++i)
        QVERIFY(sampleToDouble(ticks[i]) >= sampleToDouble(ticks[i - 1]));
    // On a busy machine QEMU waits for a processor and the firmware loses ticks; the library
    // reports how far behind it fell, and that much fewer ticks are no fault of the data path.
    const double ticksPerMs = (sampleToDouble(ticks.last()) - sampleToDouble(ticks[running])) /
        (double(ticks.last().timeUs - ticks[running].timeUs) / 1000.0);
    // The library's figure is the share of whole seconds QEMU waited for a processor; in a
    // two-second capture the interrupts merged around the start's partial second have come to
    // about twice that share (0.49 ticks per ms against "at most 32 %").
    const double lowest = 0.9 - 2 * maxClockLagPercent / 100.0;
    QVERIFY2(ticksPerMs > lowest && ticksPerMs < 1.1,
             qPrintable(QStringLiteral("%1 ticks per ms, clock at most %2 % behind")
                            .arg(ticksPerMs)
                            .arg(maxClockLagPercent)));
    double lo = 1e9, hi = -1e9;
    for (const SampleRecord &r : table.copySamples(channelIndex("sineWave"))) {
        lo = qMin(lo, sampleToDouble(r));
        hi = qMax(hi, sampleToDouble(r));
    }
    QVERIFY(lo >= -1.01 && hi <= 1.01 && hi - lo > 1.5);
    for (const SampleRecord &r : table.copySamples(channelIndex("sawtoothCounter")))
        QVERIFY(sampleToDouble(r) >= 0 && sampleToDouble(r) < 1000);
}

void TestLiveSampling::resetKeepsSampling()
{
    button("pushButtonStart")->click();
    QVERIFY2(m_boxes.isEmpty(), qPrintable(m_boxes.join('\n')));
    ChannelTable &table = channelTable();
    QTRY_VERIFY_WITH_TIMEOUT(table.sampleCount(0) > 500, 20000);
    m_window->findChild<QAction *>(QStringLiteral("action_MCU_RESET"))->trigger();
    const qint64 atReset = table.sampleCount(0);
    QTRY_VERIFY_WITH_TIMEOUT(table.sampleCount(0) > atReset + 500, 20000);
    QVERIFY(m_window->samplingActive);
    QTRY_COMPARE_WITH_TIMEOUT(label("labelStatusMCU")->text(), QStringLiteral("Running"), 5000);
    button("pushButtonStop")->click();

    // The reset restarted the firmware: its tick counter fell back once and counts on.
    const QVector<SampleRecord> ticks = table.copySamples(channelIndex("tickCount"));
    int drops = 0;
    for (int i = 1; i < ticks.size(); ++i) {
        if (sampleToDouble(ticks[i]) < sampleToDouble(ticks[i - 1]))
            ++drops;
    }
    QVERIFY2(drops >= 1, qPrintable(QString::number(drops)));
    QVERIFY(sampleToDouble(ticks.last()) > 0);
}

QTEST_MAIN(TestLiveSampling)
#include "tst_livesampling.moc"
