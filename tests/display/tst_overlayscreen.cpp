#include "display/layerwidget.h"
#include "mainwindow.h"
#include "platform.h"
#include "sampling/channeltable.h"

#include <QAction>
#include <QDir>
#include <QMouseEvent>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include <qcustomplot.h>

#include <cmath>

// The shown overlay on a real X server without a compositing window manager (run under
// Xvfb): what reaches the screen must still be the plot, with only the measurement drawn over
// it. A translucent window of its own would come out there as an opaque black rectangle.
// With TENLARIX_SCREENSHOT_DIR set, the screen grabs are kept there.
class TestOverlayScreen : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void plotVisibleUnderOverlay_data();
    void plotVisibleUnderOverlay();

private:
    QTemporaryDir m_dataDir;
};

void TestOverlayScreen::initTestCase()
{
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QVERIFY(m_dataDir.isValid());
    setDataDirectoryOverride(m_dataDir.path());
}

void TestOverlayScreen::cleanupTestCase()
{
    setDataDirectoryOverride(QString());
}

void TestOverlayScreen::plotVisibleUnderOverlay_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QPoint>("from");
    QTest::addColumn<QPoint>("to");
    QTest::newRow("data") << "action_MesureData" << QPoint(220, 100) << QPoint(260, 300);
    QTest::newRow("time") << "action_MesureTime" << QPoint(150, 200) << QPoint(450, 120);
}

void TestOverlayScreen::plotVisibleUnderOverlay()
{
    QFETCH(QString, action);
    QFETCH(QPoint, from);
    QFETCH(QPoint, to);

    MainWindow window;
    window.resize(1212, 739);
    window.move(0, 0);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // A thick green sine across the plot, so that it can be told from the red measurement.
    auto *plot = window.findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    QVERIFY(plot);
    QCPGraph *graph = plot->addGraph();
    graph->setName(QStringLiteral("sine"));
    graph->setPen(QPen(QColor(0, 200, 0), 3));
    QVector<double> keys;
    QVector<double> values;
    for (int i = 0; i < 500; ++i) {
        keys << i;
        values << 1000 * std::sin(i / 40.0);
    }
    graph->setData(keys, values, true);
    // Time stamps of the same samples, one per millisecond, for the time measurement.
    ChannelTable &table = channelTable();
    table.channels.clear();
    SampleChannel tick;
    tick.name = tick.expression = QStringLiteral("tick");
    tick.type = TYPE_UINT32;
    tick.size = 4;
    table.channels.append(tick);
    table.recordSize = 8;
    QCOMPARE(table.beginCapture(), 1);
    for (int i = 0; i < keys.size(); ++i) {
        const unsigned char body[4] = {};
        table.store.appendRecord(qint64(5000 + i) * 1000, body);
    }
    plot->rescaleAxes();
    plot->replot();

    window.findChild<QAction *>(action)->trigger();
    LayerWidget *layer = window.layerWidget;
    QVERIFY(layer->isVisible());
    QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, from);
    QMouseEvent move(QEvent::MouseMove, QPointF(to), layer->mapToGlobal(to), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(layer, &move);
    QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, to);
    QTest::qWait(300);

    // What the X server shows in the plot's area.
    const QPoint topLeft = plot->mapToGlobal(QPoint(0, 0));
    const QImage screen =
        QGuiApplication::primaryScreen()
            ->grabWindow(0, topLeft.x(), topLeft.y(), plot->width(), plot->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    QCOMPARE(screen.size(), plot->size());

    const QString keep = qEnvironmentVariable("TENLARIX_SCREENSHOT_DIR");
    if (!keep.isEmpty()) {
        QDir().mkpath(keep);
        QScreen *s = QGuiApplication::primaryScreen();
        const QPoint windowTopLeft = window.frameGeometry().topLeft();
        s->grabWindow(0, windowTopLeft.x(), windowTopLeft.y(), window.frameGeometry().width(),
                      window.frameGeometry().height())
            .save(
                QDir(keep).filePath(QStringLiteral("overlay-%1.png").arg(QTest::currentDataTag())));
    }

    int green = 0;
    int red = 0;
    int black = 0;
    int white = 0;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            const QRgb p = screen.pixel(x, y);
            if (qGreen(p) > 150 && qRed(p) < 100 && qBlue(p) < 100)
                ++green;
            else if (qRed(p) > 150 && qGreen(p) < 100 && qBlue(p) < 100)
                ++red;
            else if (qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 30)
                ++black;
            else if (qRed(p) > 240 && qGreen(p) > 240 && qBlue(p) > 240)
                ++white;
        }
    }
    const int area = screen.width() * screen.height();
    const QString counts = QStringLiteral("green %1, red %2, black %3, white %4 of %5")
                               .arg(green)
                               .arg(red)
                               .arg(black)
                               .arg(white)
                               .arg(area);
    // The plot's white background and its green curve show through; the measurement is
    // drawn; black (axes, ticks, text) stays a small share.
    QVERIFY2(white > area / 2, qPrintable(counts));
    QVERIFY2(green > 500, qPrintable(counts));
    QVERIFY2(red > 50, qPrintable(counts));
    QVERIFY2(black < area / 10, qPrintable(counts));
    table.channels.clear();
    table.store.clear();
}

QTEST_MAIN(TestOverlayScreen)
#include "tst_overlayscreen.moc"
