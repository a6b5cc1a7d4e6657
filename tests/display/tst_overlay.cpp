#include "display/layerwidget.h"
#include "display/measuregeometry.h"
#include "mainwindow.h"
#include "platform.h"
#include "sampling/channeltable.h"

#include <QAction>
#include <QImage>
#include <QMouseEvent>
#include <QSplitter>
#include <QTemporaryDir>
#include <QtTest>

#include <qcustomplot.h>

#include <cmath>
#include <limits>

namespace {

bool isRed(QRgb pixel)
{
    return qAlpha(pixel) > 100 && qRed(pixel) > 150 && qGreen(pixel) < 90 && qBlue(pixel) < 90;
}

// Red pixels of image inside rect.
int redPixels(const QImage &image, const QRect &rect)
{
    int count = 0;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x)
            count += isRed(image.pixel(x, y)) ? 1 : 0;
    }
    return count;
}

// Pixels of image outside every rect of keep that are not fully transparent.
int paintedOutside(const QImage &image, const QVector<QRect> &keep)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            bool kept = false;
            for (const QRect &r : keep)
                kept = kept || r.contains(x, y);
            if (!kept && qAlpha(image.pixel(x, y)) != 0)
                ++count;
        }
    }
    return count;
}

void sendMouse(QWidget *widget, QEvent::Type type, const QPoint &pos)
{
    QMouseEvent event(type, QPointF(pos), widget->mapToGlobal(pos), Qt::LeftButton,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(widget, &event);
}

void drag(QWidget *widget, const QPoint &from, const QPoint &to)
{
    sendMouse(widget, QEvent::MouseButtonPress, from);
    sendMouse(widget, QEvent::MouseMove, to);
    sendMouse(widget, QEvent::MouseButtonRelease, to);
}

// What the overlay paints, on a transparent image of its size.
QImage overlayImage(LayerWidget *layer)
{
    QImage image(layer->size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    layer->render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// Channel 0 of the process-wide table with count samples stamped start, start + step, ...
void fillTimestamps(int count, quint32 start, quint32 step)
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    SampleChannel channel;
    channel.name = channel.expression = QStringLiteral("tick");
    channel.type = TYPE_UINT32;
    channel.size = 4;
    table.channels.append(channel);
    table.recordSize = 4 + channel.size;
    QCOMPARE(table.beginCapture(), 1);
    for (int i = 0; i < count; ++i) {
        const unsigned char body[4] = {quint8(i), 0, 0, 0};
        table.store.appendRecord(qint64(start + step * quint32(i)) * 1000, body);
    }
}

void compareLine(const QLineF &actual, const QLineF &expected)
{
    QVERIFY2(qAbs(actual.x1() - expected.x1()) < 1e-9 && qAbs(actual.y1() - expected.y1()) < 1e-9 &&
                 qAbs(actual.x2() - expected.x2()) < 1e-9 &&
                 qAbs(actual.y2() - expected.y2()) < 1e-9,
             qPrintable(QStringLiteral("(%1,%2)-(%3,%4)")
                            .arg(actual.x1())
                            .arg(actual.y1())
                            .arg(actual.x2())
                            .arg(actual.y2())));
}

} // namespace

class TestOverlay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    // Geometry without a widget.
    void dataModeGeometry();
    void timeModeSymmetric();
    void arrowShapes();
    void samePixelMeasure();
    void labels();
    void sampleIndexRule_data();
    void sampleIndexRule();
    // The overlay in the window.
    void coversThePlotAsChild();
    void actionsExcludeEachOther();
    void dataModeDrawing();
    void timeModeDrawingSymmetric();
    void pressAndDragStayWithOverlay();
    void resizeClearsMoveKeepsPoints();
    void sampleTimeAtReadsChannelZero();
    void labelsGiveTrueDifferences();
    void plotPointAtTruncates();

private:
    QCustomPlot *plot() const { return m_window->findChild<QCustomPlot *>("widgetPlot"); }
    QAction *action(const char *name) const { return m_window->findChild<QAction *>(name); }

    QTemporaryDir m_dataDir;
    MainWindow *m_window = nullptr;
};

void TestOverlay::initTestCase()
{
    QVERIFY(m_dataDir.isValid());
    setDataDirectoryOverride(m_dataDir.path());
}

void TestOverlay::cleanupTestCase()
{
    setDataDirectoryOverride(QString());
}

void TestOverlay::init()
{
    m_window = new MainWindow;
    m_window->resize(1212, 739);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QVERIFY(plot());
    QVERIFY(plot()->width() > 400 && plot()->height() > 400);
}

void TestOverlay::cleanup()
{
    channelTable().channels.clear();
    channelTable().store.clear();
    delete m_window;
    m_window = nullptr;
}

void TestOverlay::dataModeGeometry()
{
    // A drag from y 100 to y 300: arrows from 200 up to 100 and down to 300 at the press
    // column, the label at press x + 10, 200. The drag column does not count.
    const MeasureGeometry::Measure m =
        MeasureGeometry::measure(MeasureGeometry::DataMode, 50, 100, 170, 300);
    QVERIFY(m.visible);
    compareLine(m.toMin, QLineF(50, 200, 50, 100));
    compareLine(m.toMax, QLineF(50, 200, 50, 300));
    QCOMPARE(m.label, QPointF(60, 200));

    // Upwards, and an odd span: the middle is found in integer division.
    const MeasureGeometry::Measure up =
        MeasureGeometry::measure(MeasureGeometry::DataMode, 50, 301, 50, 100);
    compareLine(up.toMin, QLineF(50, 200, 50, 100));
    compareLine(up.toMax, QLineF(50, 200, 50, 301));

    QVERIFY(!MeasureGeometry::measure(MeasureGeometry::DataMode, 0, 0, 0, 0).visible);
    QVERIFY(!MeasureGeometry::measure(MeasureGeometry::TimeMode, 0, 0, 0, 0).visible);
}

void TestOverlay::timeModeSymmetric()
{
    const MeasureGeometry::Measure a =
        MeasureGeometry::measure(MeasureGeometry::TimeMode, 100, 40, 300, 90);
    const MeasureGeometry::Measure b =
        MeasureGeometry::measure(MeasureGeometry::TimeMode, 300, 40, 100, 90);
    // On the press row; the drag row does not count.
    compareLine(a.toMin, QLineF(200, 40, 100, 40));
    compareLine(a.toMax, QLineF(200, 40, 300, 40));
    QCOMPARE(a.label, QPointF(200, 30));
    compareLine(b.toMin, a.toMin);
    compareLine(b.toMax, a.toMax);
    QCOMPARE(b.label, a.label);
    QCOMPARE(MeasureGeometry::timeLabel(1000, 1250), MeasureGeometry::timeLabel(1250, 1000));
    QCOMPARE(MeasureGeometry::timeLabel(1250, 1000), QStringLiteral("250 ms"));
}

void TestOverlay::arrowShapes()
{
    // Upwards from (50, 200) to (50, 100): head from the tip 10 down, 10 wide, end bar across
    // the tip of length 12.
    const MeasureGeometry::Arrow up = MeasureGeometry::arrow(50, 200, 50, 100, 12);
    compareLine(up.shaft, QLineF(50, 200, 50, 110));
    QCOMPARE(up.head.size(), 3);
    compareLine(QLineF(up.head[0], up.head[1]), QLineF(50, 100, 55, 110));
    compareLine(QLineF(up.head[1], up.head[2]), QLineF(55, 110, 45, 110));
    compareLine(up.endBar, QLineF(44, 100, 56, 100));

    // Leftwards: the head opens to the right of the tip, the bar is vertical.
    const MeasureGeometry::Arrow left = MeasureGeometry::arrow(200, 40, 100, 40, 12);
    compareLine(left.shaft, QLineF(200, 40, 110, 40));
    compareLine(QLineF(left.head[1], left.head[2]), QLineF(110, 35, 110, 45));
    compareLine(left.endBar, QLineF(100, 46, 100, 34));
}

void TestOverlay::samePixelMeasure()
{
    // Press and drag on one pixel: both arrows have zero length and point right, a dashed
    // 10-pixel stub to the left of the tip and a vertical bar through it.
    const MeasureGeometry::Measure m =
        MeasureGeometry::measure(MeasureGeometry::DataMode, 80, 60, 80, 60);
    compareLine(m.toMin, QLineF(80, 60, 80, 60));
    compareLine(m.toMax, QLineF(80, 60, 80, 60));
    const MeasureGeometry::Arrow a = MeasureGeometry::arrow(80, 60, 80, 60, 12);
    compareLine(a.shaft, QLineF(80, 60, 70, 60));
    compareLine(QLineF(a.head[1], a.head[2]), QLineF(70, 65, 70, 55));
    compareLine(a.endBar, QLineF(80, 54, 80, 66));
    QCOMPARE(MeasureGeometry::dataLabel(17, 17), QStringLiteral("0"));
    QCOMPARE(MeasureGeometry::timeLabel(5, 5), QStringLiteral("0 ms"));
}

void TestOverlay::labels()
{
    QCOMPARE(MeasureGeometry::dataLabel(-5, 7), QStringLiteral("12"));
    QCOMPARE(MeasureGeometry::dataLabel(7, -5), QStringLiteral("12"));
    QCOMPARE(MeasureGeometry::dataLabel(std::numeric_limits<int>::min(),
                                        std::numeric_limits<int>::max()),
             QStringLiteral("4.29497e+09"));
    // Differences of the coordinates as they are, not of their integer parts.
    QCOMPARE(MeasureGeometry::dataLabel(0.3, 1.1), QStringLiteral("0.8"));
    QCOMPARE(MeasureGeometry::dataLabel(2.9, 2.2), QStringLiteral("0.7"));
    QCOMPARE(MeasureGeometry::dataLabel(-0.25, 0.25), QStringLiteral("0.5"));
    QCOMPARE(MeasureGeometry::dataLabel(1.0 / 3, 0), QStringLiteral("0.333333"));
    // An end without a sample gives no time, rather than the other end's time stamp.
    QCOMPARE(MeasureGeometry::timeLabel(std::nullopt, 1250), QStringLiteral("—"));
    QCOMPARE(MeasureGeometry::timeLabel(1250, std::nullopt), QStringLiteral("—"));
    QCOMPARE(MeasureGeometry::timeLabel(0, 1250), QStringLiteral("1250 ms"));
    QCOMPARE(MeasureGeometry::timeLabel(0, 2.5), QStringLiteral("2.5 ms"));
    // Every digit down to the microsecond, not six significant ones (formerly 1.23457e+06 ms).
    QCOMPARE(MeasureGeometry::timeLabel(0, 1234567), QStringLiteral("1234567 ms"));
    QCOMPARE(MeasureGeometry::timeLabel(1000.1, 1000.4), QStringLiteral("0.3 ms"));
    QCOMPARE(MeasureGeometry::truncated(2.9), 2);
    QCOMPARE(MeasureGeometry::truncated(-2.9), -2);
    QCOMPARE(MeasureGeometry::truncated(1e12), std::numeric_limits<int>::max());
    QCOMPARE(MeasureGeometry::truncated(-1e12), std::numeric_limits<int>::min());
    QCOMPARE(MeasureGeometry::truncated(std::nan("")), 0);
}

void TestOverlay::sampleIndexRule_data()
{
    QTest::addColumn<double>("key");
    QTest::addColumn<qint64>("index");
    QTest::newRow("0") << 0.0 << qint64(0);
    QTest::newRow("0.99") << 0.99 << qint64(0);
    QTest::newRow("1") << 1.0 << qint64(1);
    QTest::newRow("5.7") << 5.7 << qint64(5);
    QTest::newRow("negative") << -0.5 << qint64(-1);
    // In double precision: past 2^24 samples single precision reads a neighbouring sample.
    QTest::newRow("past 2^24") << 16777217.0 << qint64(16777217);
    QTest::newRow("past 2^24, inside") << 16777218.9 << qint64(16777218);
    QTest::newRow("past 2^31") << 3000000000.5 << qint64(3000000000);
    QTest::newRow("huge") << 1e20 << qint64(-1);
    QTest::newRow("not a number") << std::nan("") << qint64(-1);
}

void TestOverlay::sampleIndexRule()
{
    QFETCH(double, key);
    QFETCH(qint64, index);
    QCOMPARE(MeasureGeometry::sampleIndexAt(key), index);
}

void TestOverlay::coversThePlotAsChild()
{
    LayerWidget *layer = m_window->layerWidget;
    QVERIFY(layer);
    QCOMPARE(layer->parentWidget(), static_cast<QWidget *>(plot()));
    QVERIFY(!layer->isWindow());
    QVERIFY(layer->isHidden());
    QCOMPARE(layer->measureMode, int(MeasureGeometry::DataMode));
    action("action_MesureData")->trigger();
    QVERIFY(layer->isVisible());
    QCOMPARE(layer->geometry(), plot()->rect());
    // Nothing measured yet: the overlay paints no pixel over the plot.
    QCOMPARE(paintedOutside(overlayImage(layer), {}), 0);
}

void TestOverlay::actionsExcludeEachOther()
{
    QAction *time = action("action_MesureTime");
    QAction *data = action("action_MesureData");
    LayerWidget *layer = m_window->layerWidget;

    time->trigger();
    QVERIFY(time->isChecked());
    QVERIFY(!data->isChecked());
    QVERIFY(layer->isVisible());
    QCOMPARE(layer->measureMode, int(MeasureGeometry::TimeMode));

    drag(layer, QPoint(40, 50), QPoint(120, 50));
    QCOMPARE(layer->pressX, 40);
    QCOMPARE(layer->moveX, 120);

    // Checking data measurement unchecks time measurement, clears the measurement and keeps
    // the overlay shown in data mode.
    data->trigger();
    QVERIFY(data->isChecked());
    QVERIFY(!time->isChecked());
    QVERIFY(layer->isVisible());
    QCOMPARE(layer->measureMode, int(MeasureGeometry::DataMode));
    QCOMPARE(QVector<int>({layer->pressX, layer->pressY, layer->moveX, layer->moveY}),
             QVector<int>({0, 0, 0, 0}));

    // Unchecking the checked action hides the overlay.
    drag(layer, QPoint(40, 50), QPoint(40, 150));
    data->trigger();
    QVERIFY(!data->isChecked());
    QVERIFY(!time->isChecked());
    QVERIFY(layer->isHidden());
    QCOMPARE(QVector<int>({layer->pressX, layer->pressY, layer->moveX, layer->moveY}),
             QVector<int>({0, 0, 0, 0}));

    time->trigger();
    QVERIFY(layer->isVisible());
    time->trigger();
    QVERIFY(layer->isHidden());
}

void TestOverlay::dataModeDrawing()
{
    LayerWidget *layer = m_window->layerWidget;
    action("action_MesureData")->trigger();
    drag(layer, QPoint(50, 100), QPoint(170, 300));
    QCOMPARE(QVector<int>({layer->pressX, layer->pressY, layer->moveX, layer->moveY}),
             QVector<int>({50, 100, 170, 300}));
    const QImage image = overlayImage(layer);

    // End bars across the tips at 100 and 300, 12 long; heads just inside; dashed shafts on
    // the press column; nothing at the drag column.
    QVERIFY(redPixels(image, QRect(44, 99, 13, 3)) >= 10);
    QVERIFY(redPixels(image, QRect(44, 299, 13, 3)) >= 10);
    QVERIFY(redPixels(image, QRect(46, 102, 9, 7)) >= 15);
    QVERIFY(redPixels(image, QRect(46, 292, 9, 7)) >= 15);
    const int shaft = redPixels(image, QRect(49, 115, 3, 170));
    QVERIFY2(shaft >= 60, qPrintable(QString::number(shaft)));
    QCOMPARE(redPixels(image, QRect(160, 0, 20, image.height())), 0);

    // The label starts at (60, 200) on its baseline.
    const QString label = layer->measureLabel();
    QVERIFY(!label.isEmpty());
    const QRect labelBox =
        QFontMetrics(layer->font()).boundingRect(label).translated(60, 200).adjusted(-1, -1, 1, 1);
    QVERIFY(redPixels(image, labelBox) > 0);

    // Everything else stays transparent, so the plot shows through.
    QCOMPARE(paintedOutside(image, {QRect(40, 95, 21, 211), labelBox}), 0);
}

void TestOverlay::timeModeDrawingSymmetric()
{
    fillTimestamps(200, 1000, 2);
    plot()->xAxis->setRange(0, 100);
    plot()->replot();
    LayerWidget *layer = m_window->layerWidget;
    action("action_MesureTime")->trigger();

    drag(layer, QPoint(100, 80), QPoint(300, 20));
    const QImage forward = overlayImage(layer);
    drag(layer, QPoint(300, 80), QPoint(100, 20));
    const QImage backward = overlayImage(layer);
    QVERIFY(redPixels(forward, QRect(0, 0, forward.width(), forward.height())) > 100);
    QCOMPARE(forward, backward);

    // Horizontal arrows on the press row, bars through 100 and 300; the label is a positive
    // time above the middle.
    QVERIFY(redPixels(forward, QRect(99, 74, 3, 13)) >= 10);
    QVERIFY(redPixels(forward, QRect(299, 74, 3, 13)) >= 10);
    QCOMPARE(redPixels(forward, QRect(0, 0, forward.width(), 45)), 0);
    const double t1 = m_window->sampleTimeAt(QPoint(100, 80));
    const double t2 = m_window->sampleTimeAt(QPoint(300, 80));
    QVERIFY(t1 > 1000 && t2 > t1);
    const QString label = MeasureGeometry::timeLabel(t2, t1);
    QVERIFY(!label.startsWith(QLatin1Char('-')));
    const QRect labelBox =
        QFontMetrics(layer->font()).boundingRect(label).translated(200, 70).adjusted(-1, -1, 1, 1);
    QVERIFY(redPixels(forward, labelBox) > 0);
}

void TestOverlay::pressAndDragStayWithOverlay()
{
    int plotPresses = 0;
    int plotReleases = 0;
    connect(plot(), &QCustomPlot::mousePress, this, [&plotPresses] { ++plotPresses; });
    connect(plot(), &QCustomPlot::mouseRelease, this, [&plotReleases] { ++plotReleases; });
    LayerWidget *layer = m_window->layerWidget;
    action("action_MesureData")->trigger();

    QTest::mousePress(layer, Qt::LeftButton, Qt::NoModifier, QPoint(70, 90));
    QTest::mouseRelease(layer, Qt::LeftButton, Qt::NoModifier, QPoint(70, 90));
    QTest::mouseDClick(layer, Qt::LeftButton, Qt::NoModifier, QPoint(70, 90));
    QCOMPARE(layer->pressX, 70);
    QCOMPARE(layer->pressY, 90);
    QCOMPARE(plotPresses, 0);
    QCOMPARE(plotReleases, 0);

    // Hidden, the overlay no longer stands in the way.
    action("action_MesureData")->trigger();
    QTest::mousePress(plot(), Qt::LeftButton, Qt::NoModifier, QPoint(70, 90));
    QCOMPARE(plotPresses, 1);
}

void TestOverlay::resizeClearsMoveKeepsPoints()
{
    LayerWidget *layer = m_window->layerWidget;
    action("action_MesureData")->trigger();
    drag(layer, QPoint(50, 100), QPoint(50, 300));
    QCOMPARE(layer->moveY, 300);

    const QSize before = plot()->size();
    m_window->resize(m_window->width() - 100, m_window->height() - 60);
    QTRY_VERIFY(plot()->size() != before);
    QCOMPARE(layer->geometry(), plot()->rect());
    QCOMPARE(QVector<int>({layer->pressX, layer->pressY, layer->moveX, layer->moveY}),
             QVector<int>({0, 0, 0, 0}));
    QVERIFY(layer->isVisible());

    // Moving the window keeps the measurement; the overlay moves with the plot.
    drag(layer, QPoint(50, 100), QPoint(50, 300));
    const QPoint plotOnScreen = plot()->mapToGlobal(QPoint(0, 0));
    m_window->move(m_window->pos() + QPoint(40, 30));
    QTRY_VERIFY(plot()->mapToGlobal(QPoint(0, 0)) != plotOnScreen);
    QCOMPARE(layer->mapToGlobal(QPoint(0, 0)), plot()->mapToGlobal(QPoint(0, 0)));
    QCOMPARE(layer->moveY, 300);

    // The plot also changes size when the splitter moves; the overlay follows.
    drag(layer, QPoint(50, 100), QPoint(50, 300));
    auto *splitter = m_window->findChild<QSplitter *>("splitter");
    const QList<int> sizes = splitter->sizes();
    const QSize wider = plot()->size();
    splitter->setSizes({sizes[0] + 80, sizes[1] - 80});
    QTRY_VERIFY(plot()->size() != wider);
    QCOMPARE(layer->geometry(), plot()->rect());
    QCOMPARE(layer->moveY, 0);
}

void TestOverlay::sampleTimeAtReadsChannelZero()
{
    QCOMPARE(m_window->sampleTimeAt(QPoint(200, 10)), 0.0); // no channels
    fillTimestamps(50, 1000, 2);
    plot()->xAxis->setRange(0, 100);
    const auto pixelOf = [this](double key) {
        return QPoint(qRound(plot()->xAxis->coordToPixel(key)), 10);
    };
    QCOMPARE(m_window->sampleTimeAt(pixelOf(10.5)), 1020.0);
    QCOMPARE(m_window->sampleTimeAt(pixelOf(49.5)), 1098.0);
    // Sample 0 is a sample (it once read as time 0); outside the sampled range reads 0.
    QCOMPARE(m_window->sampleTimeAt(pixelOf(0.5)), 1000.0);
    QCOMPARE(m_window->sampleTimeAt(pixelOf(50.5)), 0.0);
    QCOMPARE(m_window->sampleTimeAt(QPoint(-500, 10)), 0.0);
}

void TestOverlay::labelsGiveTrueDifferences()
{
    LayerWidget *layer = m_window->layerWidget;
    // Values: a drag over less than one unit of the value axis reads its true size, not the
    // difference of the integer parts (0 or 1).
    plot()->yAxis->setRange(0, 1);
    plot()->replot();
    action("action_MesureData")->trigger();
    drag(layer, QPoint(50, 100), QPoint(50, 300));
    const double span = plot()->yAxis->pixelToCoord(100) - plot()->yAxis->pixelToCoord(300);
    QVERIFY(span > 0.1 && span < 0.9);
    QCOMPARE(layer->measureLabel(), QString::asprintf("%g", span));
    const QImage image = overlayImage(layer);
    const QRect labelBox = QFontMetrics(layer->font())
                               .boundingRect(layer->measureLabel())
                               .translated(60, 200)
                               .adjusted(-1, -1, 1, 1);
    QVERIFY(redPixels(image, labelBox) > 0);

    // Times: sample 0 is a sample; an end beyond the samples gives no duration.
    fillTimestamps(50, 1000, 2);
    plot()->xAxis->setRange(0, 100);
    plot()->replot();
    action("action_MesureTime")->trigger();
    const auto pixelOf = [this](double key) {
        return QPoint(qRound(plot()->xAxis->coordToPixel(key)), 80);
    };
    drag(layer, pixelOf(0.5), pixelOf(10.5));
    QCOMPARE(layer->measureLabel(), QStringLiteral("20 ms"));
    drag(layer, pixelOf(10.5), pixelOf(60.5));
    QCOMPARE(layer->measureLabel(), QStringLiteral("—"));
    drag(layer, pixelOf(-3.5), pixelOf(10.5));
    QCOMPARE(layer->measureLabel(), QStringLiteral("—"));
    drag(layer, pixelOf(49.5), pixelOf(3.5));
    QCOMPARE(layer->measureLabel(), QStringLiteral("92 ms"));
}

void TestOverlay::plotPointAtTruncates()
{
    plot()->xAxis->setRange(-10, 10);
    plot()->yAxis->setRange(-10, 10);
    // A pixel whose value coordinate lies between -3 and -2 gives -2 (toward zero).
    int py = qRound(plot()->yAxis->coordToPixel(-2.5));
    const double vy = plot()->yAxis->pixelToCoord(py);
    QVERIFY(vy < -2 && vy > -3);
    int px = qRound(plot()->xAxis->coordToPixel(2.5));
    const double vx = plot()->xAxis->pixelToCoord(px);
    QVERIFY(vx > 2 && vx < 3);
    QCOMPARE(m_window->plotPointAt(QPoint(px, py)), QPoint(2, -2));
}

QTEST_MAIN(TestOverlay)
#include "tst_overlay.moc"
