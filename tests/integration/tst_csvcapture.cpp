#include "../app/scopeddatadirectory.h"
#include "../display/csvfixture.h"
#include "display/csvtransfer.h"
#include "mainwindow.h"
#include "sampling/channeltable.h"
#include "sampling/probelibrary.h"
#include "symbols/variabletreebuilder.h"
#include "treerows.h"

#include <QPushButton>
#include <QStandardItemModel>
#include <QTreeView>
#include <QtTest>

#include <cstring>

#include "plotgraphs.h"

#include <qcustomplot.h>

// A capture of the demo firmware on the virtual target, exported to CSV in the hexadecimal
// display and imported again, shows the same channels, records, values (bit for bit, the
// float sine included) and waveforms.
// With TENLARIX_SCREENSHOT_DIR set, the window is saved before and after as PNG files.
class TestCsvCapture : public QObject
{
    Q_OBJECT

private slots:
    void exportedCaptureImportsTheSame();

private:
    QVector<QVector<double>> graphValues() const;
    void screenshot(const QString &name) const;

    MainWindow *m_window = nullptr;
};

QVector<QVector<double>> TestCsvCapture::graphValues() const
{
    auto *plot = m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QVector<QVector<double>> graphs;
    for (int g = 0; g < plot->plottableCount(); ++g) {
        const ReducedGraph *graph = channelGraph(plot, g);
        QVector<double> values;
        const std::vector<double> samples =
            graph->sampleValues(graph->firstSample(), graph->endSample());
        for (size_t i = 0; i < samples.size(); ++i)
            values << double(graph->firstSample() + qint64(i)) << samples[i];
        graphs << values;
    }
    return graphs;
}

void TestCsvCapture::screenshot(const QString &name) const
{
    const QString folder = qEnvironmentVariable("TENLARIX_SCREENSHOT_DIR");
    if (folder.isEmpty())
        return;
    m_window->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"))->replot();
    m_window->grab().save(folder + QLatin1Char('/') + name);
}

void TestCsvCapture::exportedCaptureImportsTheSame()
{
    ScopedDataDirectory dir;
    QVERIFY(dir.isValid());
    MainWindow window;
    m_window = &window;
    window.resize(1400, 800);
    window.linkType = ProbeLibrary::LinkTypeQemu;
    window.probeLibraryPath = QStringLiteral(TENLARIX_BIN_DIR "/libtenlarix_vtarget.so");
    QStringList boxes;
    window.warningBoxHook = [&boxes](const QString &title, const QString &text) {
        boxes << title + QStringLiteral(": ") + text;
    };
    CsvTransfer *csv = window.csvTransfer();
    const QString path = dir.filePath(QStringLiteral("demo.csv"));
    csv->hooks.saveFileName = [&path](const QString &) { return path; };
    csv->hooks.message = [&boxes](QMessageBox::Icon, const QString &title, const QString &text) {
        boxes << title + QStringLiteral(": ") + text;
    };
    window.show();
    window.loadSymbolFile(QStringLiteral(TENLARIX_FIRMWARE_DIR "/demo.elf"));
    auto *model = qobject_cast<QStandardItemModel *>(
        window.findChild<QTreeView *>(QStringLiteral("treeView"))->model());
    QVERIFY(model);
    for (const QString &expression : {QStringLiteral("tickCount"), QStringLiteral("sineWave"),
                                      QStringLiteral("sawtoothCounter")}) {
        QStandardItem *item = findRowByExpression(model->invisibleRootItem(), expression);
        QVERIFY2(item && item->isCheckable(), qPrintable(expression));
        item->setCheckState(Qt::Checked);
    }

    window.findChild<QPushButton *>(QStringLiteral("pushButtonStart"))->click();
    QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join('\n')));
    ChannelTable &table = channelTable();
    QTRY_VERIFY_WITH_TIMEOUT(table.sampleCount(0) > 1500, 30000);
    window.findChild<QPushButton *>(QStringLiteral("pushButtonStop"))->click();
    screenshot(QStringLiteral("capture.png"));
    const QStringList channels = channelTexts(table.channels);
    const QStringList records = recordTexts(table.store);
    QVector<QVector<SampleRecord>> samples;
    for (int c = 0; c < table.store.channelCount(); ++c)
        samples << table.store.copySamples(c, 0, -1);
    auto *plot = window.findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    const QCPRange shownKeys = plot->xAxis->range();
    const QCPRange shownValues = plot->yAxis->range();
    plot->replot();
    const QVector<QVector<double>> graphs = graphValues();
    QVERIFY(records.size() > 1500);
    QCOMPARE(graphs.size(), 3);
    // The graphs hold the points the plot draws for its view; the same capture imported
    // again must give the same points.
    for (const QVector<double> &graph : graphs)
        QVERIFY(!graph.isEmpty());

    window.findChild<QAction *>(QStringLiteral("action_ExportData"))->trigger();
    QCOMPARE(boxes, QStringList {"warning: <p style='line-height:30px'>Save success!</p>"});
    window.openFile(path); // as "tenlarix demo.csv" does at start
    screenshot(QStringLiteral("imported.png"));

    QCOMPARE(channelTexts(table.channels), channels);
    QVERIFY(table.channels.at(0).valueItem == nullptr);
    QCOMPARE(recordTexts(table.store), records);
    // Regression: floats were written with six decimals; now every value reads back exactly.
    for (int c = 0; c < samples.size(); ++c) {
        const QVector<SampleRecord> imported = table.store.copySamples(c, 0, -1);
        QCOMPARE(imported.size(), samples.at(c).size());
        for (int r = 0; r < imported.size(); ++r)
            QVERIFY2(std::memcmp(imported.at(r).value, samples.at(c).at(r).value,
                                 sizeof(SampleRecord::value)) == 0,
                     qPrintable(QStringLiteral("channel %1, record %2: %3 against %4")
                                    .arg(c)
                                    .arg(r)
                                    .arg(sampleToDouble(imported.at(r)), 0, 'g', 9)
                                    .arg(sampleToDouble(samples.at(c).at(r)), 0, 'g', 9)));
    }
    // The value axis fits the imported capture: the tick counter's newest value is in view
    // (the axis started at -5 ... 5, which hid it).
    plot->replot();
    const double newestTick = sampleToDouble(table.store.sample(0, table.store.recordCount() - 1));
    QVERIFY2(plot->yAxis->range().contains(newestTick),
             qPrintable(QStringLiteral("%1 outside %2 ... %3")
                            .arg(newestTick)
                            .arg(plot->yAxis->range().lower)
                            .arg(plot->yAxis->range().upper)));
    // Seen through the same view, the imported capture draws the same waveforms: the same
    // span of keys and the same value envelope.
    plot->xAxis->setRange(shownKeys);
    plot->yAxis->setRange(shownValues);
    plot->replot();
    const QVector<QVector<double>> importedGraphs = graphValues();
    QCOMPARE(importedGraphs.size(), graphs.size());
    auto envelope = [](const QVector<double> &graph) {
        // Keys and values alternate.
        double low = graph.at(1), high = graph.at(1);
        for (int i = 1; i < graph.size(); i += 2) {
            low = qMin(low, graph.at(i));
            high = qMax(high, graph.at(i));
        }
        return QVector<double>({graph.first(), graph.at(graph.size() - 2), low, high});
    };
    // Keys stand for pixel columns, whose edges move with the axis labels' width: one column.
    const double column = shownKeys.size() / plot->axisRect()->width();
    for (int g = 0; g < graphs.size(); ++g) {
        const QVector<double> before = envelope(graphs.at(g));
        const QVector<double> after = envelope(importedGraphs.at(g));
        for (int i = 0; i < before.size(); ++i)
            QVERIFY2(qAbs(after.at(i) - before.at(i)) <= (i < 2 ? column : 0.0),
                     qPrintable(QStringLiteral("graph %1 figure %2: %3 against %4")
                                    .arg(g)
                                    .arg(i)
                                    .arg(after.at(i), 0, 'g', 17)
                                    .arg(before.at(i), 0, 'g', 17)));
    }
    channelTable().channels.clear();
    channelTable().store.clear();
    m_window = nullptr;
}

QTEST_MAIN(TestCsvCapture)
#include "tst_csvcapture.moc"
