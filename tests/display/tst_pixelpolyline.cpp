/*
 * Draws one polyline twice, through QPainter and through PixelPolyline, and compares the two
 * images pixel by pixel; a second test checks for which painter states PixelPolyline offers an
 * image to write into. The point lists come from a random generator with a fixed seed, so a run
 * can be repeated exactly. Both tests first ask target() for the painter's image and call draw()
 * only with the image it returned.
 */
#include "display/pixelpolyline.h"

#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

namespace {

// Opaque, and drawn without antialiasing, so a line pixel holds exactly this value and can be
// found by comparing for equality.
const QRgb Colour = qRgb(200, 30, 40);
// Covers x 20 to 379 and y 10 to 269 of the 400 by 300 image. Lines start near x 3, so they are
// cut at its left edge.
const QRect Clip(20, 10, 360, 260);

// A polyline of the given shape, x not decreasing, as the waveform plot's reduced lines are.
QVector<QPointF> polyline(const QString &shape)
{
    QRandomGenerator random(42);
    QVector<QPointF> points;
    double x = 3.3;
    // Ends after 400 points or once x has passed 420, beyond the right edge of the image. The
    // sparse shape advances by less than 28 a step and so still gives at least 15 points.
    for (int i = 0; i < 400 && x < 420; ++i) {
        const double r = random.generateDouble();
        if (shape == QLatin1String("noise")) {
            // Less than half a pixel a step, so several points share a pixel column.
            x += 0.15 + 0.3 * random.generateDouble();
            points << QPointF(x, 30 + 220 * r);
        } else if (shape == QLatin1String("sine")) {
            x += 0.6 + 1.5 * r;
            points << QPointF(x, 140 + 90 * std::sin(x * 0.05));
        } else if (shape == QLatin1String("sparse")) {
            x += 8 + 20 * r;
            points << QPointF(x, 20 + 240 * random.generateDouble());
        } else if (shape == QLatin1String("square")) {
            // Steps of a pixel or more: see PixelPolyline about shorter ones.
            x += 0.8 + 0.6 * r;
            // The level changes every 37 pixels: x 0 to 36 gives 220.7, x 37 to 73 gives 60.3.
            points << QPointF(x, (int(x) / 37) % 2 ? 60.3 : 220.7);
        } else if (shape == QLatin1String("flat")) {
            x += 0.3 + 2 * r;
            // Ten points at one height, then ten half a pixel lower, so the rounding of fractions
            // matters here.
            points << QPointF(x, i % 20 < 10 ? 100.3 : 100.8);
        } else if (shape == QLatin1String("off the image")) {
            x += 0.5 + 3 * r;
            // Heights from -400 to 700 on an image 300 high, so segments cross the clip at top and
            // bottom.
            points << QPointF(x, -400 + 1100 * random.generateDouble());
        }
    }
    return points;
}

QImage blank()
{
    QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

} // namespace

class TestPixelPolyline : public QObject
{
    Q_OBJECT

private slots:
    void samePixelsAsTheRasterEngine_data();
    void samePixelsAsTheRasterEngine();
    void drawsOnlyWhereItMay_data();
    void drawsOnlyWhereItMay();
};

void TestPixelPolyline::samePixelsAsTheRasterEngine_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<QPoint>("translation");
    for (const char *shape : {"noise", "sine", "sparse", "square", "flat", "off the image"})
        QTest::addRow("%s", shape) << QString(shape) << QPoint();
    QTest::newRow("noise, translated painter") << "noise" << QPoint(7, -3);
}

// The line written into the image is the one Qt's raster engine draws with a 1-pixel pen,
// but for the odd pixel drawn one pixel over (where two segments meet).
void TestPixelPolyline::samePixelsAsTheRasterEngine()
{
    QFETCH(QString, shape);
    QFETCH(QPoint, translation);
    const QVector<QPointF> points = polyline(shape);
    QVERIFY(points.size() > 10);

    QImage expected = blank();
    QImage written = blank();
    // Both images get the same painter state; only the drawing call differs. The painter is
    // destroyed at the end of each pass, so painting is finished before pixels are read.
    for (QImage *image : {&expected, &written}) {
        QPainter painter(image);
        painter.translate(translation);
        // The clip is given in translated coordinates. With a translation of (7, -3) it starts at
        // (13, 13), which lands on pixel (20, 10) again.
        painter.setClipRect(Clip.translated(-translation));
        painter.setPen(QPen(QColor(Colour), 1));
        if (image == &expected) {
            painter.drawPolyline(points.constData(), points.size());
        } else {
            QImage *target = PixelPolyline::target(&painter);
            QVERIFY(target == image);
            PixelPolyline::draw(&painter, *target, points.constData(), points.size());
        }
    }

    // Positions outside the image count as unlit, so near() may probe past the edges.
    auto lit = [](const QImage &image, int x, int y) {
        return image.rect().contains(x, y) && image.pixel(x, y) == Colour;
    };
    auto near = [&lit](const QImage &image, int x, int y) {
        for (int dy = -1; dy <= 1; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if (lit(image, x + dx, y + dy))
                    return true;
            }
        }
        return false;
    };
    int pixels = 0;
    int differ = 0;
    for (int y = 0; y < expected.height(); ++y) {
        for (int x = 0; x < expected.width(); ++x) {
            const bool e = lit(expected, x, y);
            const bool w = lit(written, x, y);
            // Where neither image has the line, the background must agree too.
            QVERIFY2(e || w || written.pixel(x, y) == expected.pixel(x, y),
                     qPrintable(QStringLiteral("other colour at %1,%2").arg(x).arg(y)));
            pixels += e;
            if (e == w)
                continue;
            ++differ;
            // A pixel lit in one image only needs a lit pixel in the other within one step in x
            // and y.
            QVERIFY2(near(e ? written : expected, x, y),
                     qPrintable(QStringLiteral("pixel %1,%2 not a shift").arg(x).arg(y)));
        }
    }
    qInfo("%d of %d pixels differ", differ, pixels);
    // Two nearly empty images would agree trivially, hence the minimum. After that one percent may
    // differ: of 1000 lit pixels, 10 pass and 11 fail.
    QVERIFY(pixels > 200);
    QVERIFY2(differ * 100 <= pixels, qPrintable(QString::number(differ)));
}

void TestPixelPolyline::drawsOnlyWhereItMay_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("written");
    QTest::newRow("plain line") << "plain" << true;
    QTest::newRow("antialiased") << "antialiased" << false;
    QTest::newRow("wide pen") << "wide" << false;
    QTest::newRow("translucent pen") << "translucent" << false;
    QTest::newRow("dashed pen") << "dashed" << false;
    QTest::newRow("scaled") << "scaled" << false;
    QTest::newRow("half opaque painter") << "opacity" << false;
    QTest::newRow("image with a copy taken before") << "shared" << true;
    QTest::newRow("pdf") << "pdf" << false;
}

// Written straight into pixels only where that gives what the painter would draw.
void TestPixelPolyline::drawsOnlyWhereItMay()
{
    QFETCH(QString, state);
    QFETCH(bool, written);
    QImage image = blank();
    QImage copy;
    QTemporaryDir dir;
    QPdfWriter pdf(dir.filePath(QStringLiteral("line.pdf")));
    // Declared after the image and the PDF writer, so on the early return it is destroyed, and
    // painting ended, while its device still exists.
    QPainter painter;
    if (state == QLatin1String("shared"))
        copy = image;
    if (state == QLatin1String("pdf"))
        QVERIFY(painter.begin(&pdf));
    else
        QVERIFY(painter.begin(&image));
    QPen pen(QColor(Colour), 1);
    if (state == QLatin1String("wide"))
        pen.setWidthF(2.5);
    else if (state == QLatin1String("translucent"))
        pen.setColor(QColor(200, 30, 40, 128));
    else if (state == QLatin1String("dashed"))
        pen.setStyle(Qt::DashLine);
    painter.setPen(pen);
    painter.setRenderHint(QPainter::Antialiasing, state == QLatin1String("antialiased"));
    if (state == QLatin1String("scaled"))
        painter.scale(2, 2);
    if (state == QLatin1String("opacity"))
        painter.setOpacity(0.5);
    QCOMPARE(PixelPolyline::target(&painter) != nullptr, written);
    if (!written)
        return;
    QImage *target = PixelPolyline::target(&painter);
    QCOMPARE(target, &image);
    // The first segment runs from y 40.7 to 200.1 while x goes from 30.2 to 30.9. It crosses row
    // 100 at about x 30.46, the pixel checked below.
    const QVector<QPointF> points {{30.2, 40.7}, {30.9, 200.1}, {31.4, 90.3}, {60.5, 120.2}};
    PixelPolyline::draw(&painter, *target, points.constData(), points.size());
    painter.end();
    QCOMPARE(image.pixel(30, 100), Colour);
    // A copy taken before keeps its own pixels.
    if (!copy.isNull())
        QCOMPARE(copy, blank());
}

QTEST_MAIN(TestPixelPolyline)
#include "tst_pixelpolyline.moc"
