#include "../app/scopeddatadirectory.h"
#include "display/graphcolors.h"
#include "display/waveformplot.h"
#include "fakeprobecontrol.h"
#include "mainwindow.h"
#include "plotgraphs.h"
#include "sampling/channeltable.h"
#include "sampling/probelink.h"

#include <qcustomplot.h>

#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPainter>
#include <QSet>
#include <QStandardItemModel>
#include <QToolTip>
#include <QTreeView>
#include <QtEndian>
#include <QtTest>

Q_DECLARE_METATYPE(QCPRange)

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

namespace {

// Value of channel c at sample i as the test writes it (integer types keep its low bits).
using ValueFunction = std::function<double(int channel, qint64 index)>;

double rampValue(int channel, qint64 index)
{
    return double(index % 50) + channel;
}

// The value bytes of v in type, little-endian.
void encode(ValueType type, double v, unsigned char *out)
{
    switch (type) {
    case TYPE_FLOAT: {
        const float f = float(v);
        std::memcpy(out, &f, 4);
        break;
    }
    case TYPE_DOUBLE:
        std::memcpy(out, &v, 8);
        break;
    default:
        qToLittleEndian<quint32>(quint32(qint64(v)), out);
        break;
    }
}

// The record time stamp of sample i: 10 ms steps from 1000 on.
quint32 timestampOf(qint64 index)
{
    return quint32(1000 + 10 * index);
}

// Appends records from .. to - 1 to the channel table's capture.
void appendRecords(qint64 from, qint64 to, const ValueFunction &value)
{
    ChannelTable &table = channelTable();
    QByteArray body(table.store.bodyBytes(), 0);
    for (qint64 i = from; i < to; ++i) {
        int offset = 0;
        for (int c = 0; c < table.channels.size(); ++c) {
            unsigned char bytes[8] = {};
            encode(table.channels[c].type, value(c, i), bytes);
            std::memcpy(body.data() + offset, bytes, size_t(table.channels[c].size));
            offset += table.channels[c].size;
        }
        table.store.appendRecord(qint64(timestampOf(i)) * 1000,
                                 reinterpret_cast<const unsigned char *>(body.constData()));
    }
}

// Fills the channel table as the CSV import does: one channel per type, named ch0, ch1, ...;
// count records of value().
void fillTable(const QVector<ValueType> &types, qint64 count,
               const ValueFunction &value = rampValue)
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    int recordSize = 4;
    for (int c = 0; c < types.size(); ++c) {
        SampleChannel channel;
        channel.expression = QStringLiteral("ch%1").arg(c);
        channel.name = channel.expression;
        channel.type = types[c];
        channel.size = qMax(1, valueTypeByteCount(types[c]));
        recordSize += channel.size;
        table.channels << channel;
    }
    table.recordSize = recordSize;
    table.beginCapture();
    appendRecords(0, count, value);
}

// Gives every channel a row in the window's tree, its value cell as the channel's value item.
void addTreeRows(QTreeView *tree)
{
    auto *model = qobject_cast<QStandardItemModel *>(tree->model());
    model->removeRows(0, model->rowCount());
    ChannelTable &table = channelTable();
    for (SampleChannel &channel : table.channels) {
        QList<QStandardItem *> row;
        row << new QStandardItem(channel.name) << new QStandardItem(QStringLiteral("int"))
            << new QStandardItem(QString::number(channel.size))
            << new QStandardItem(QStringLiteral("20000000")) << new QStandardItem();
        model->appendRow(row);
        channel.valueItem = row.last();
    }
}

QVector<double> range(qint64 from, qint64 to)
{
    QVector<double> r;
    for (qint64 i = from; i < to; ++i)
        r << double(i);
    return r;
}

// How two pictures of the same plot differ, pixel by pixel.
struct PictureDifference
{
    int pixels = 0; // pixels of different colour
    int unexplained = 0; // of those, pixels that no shift of a line by one pixel explains
    QPoint first; // the first unexplained pixel, row by row
};

// Which neighbours of a pixel a line may have moved to.
enum class Shift {
    Sideways, // left or right: a vertical edge drawn one pixel to the side
    AnyWay, // any of the eight: also a slanted line drawn one pixel off
};

// A pixel that differs is explained by a line drawn one pixel off when it shows a line in at
// least one picture and the other picture has each line colour found there at a neighbour of
// the pixel that shift allows. lines: the graphs' colours.
PictureDifference compareShifted(const QImage &a, const QImage &b, const QSet<QRgb> &lines,
                                 Shift shift = Shift::Sideways)
{
    PictureDifference d;
    const int rows = shift == Shift::Sideways ? 0 : 1;
    auto foundNear = [&](const QImage &image, int x, int y, QRgb colour) {
        if (!lines.contains(colour))
            return true;
        for (int dy = -rows; dy <= rows; ++dy) {
            for (int dx = -1; dx <= 1; ++dx) {
                if ((dx || dy) && image.rect().contains(x + dx, y + dy) &&
                    image.pixel(x + dx, y + dy) == colour)
                    return true;
            }
        }
        return false;
    };
    for (int y = 0; y < a.height(); ++y) {
        const QRgb *ra = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        const QRgb *rb = reinterpret_cast<const QRgb *>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            if (ra[x] == rb[x])
                continue;
            ++d.pixels;
            const bool line = lines.contains(ra[x]) || lines.contains(rb[x]);
            if (!line || !foundNear(b, x, y, ra[x]) || !foundNear(a, x, y, rb[x])) {
                if (d.unexplained++ == 0)
                    d.first = QPoint(x, y);
            }
        }
    }
    return d;
}

// Pieces of a line: the 8-connected groups of pixels of exactly colour inside area.
int linePieces(const QImage &image, QRgb colour, const QRect &area)
{
    const int w = image.width();
    const int h = image.height();
    std::vector<char> seen(size_t(w * h), 0);
    auto lit = [&](int x, int y) { return area.contains(x, y) && image.pixel(x, y) == colour; };
    int pieces = 0;
    std::vector<QPoint> stack;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            if (seen[size_t(y * w + x)] || !lit(x, y))
                continue;
            ++pieces;
            stack.push_back(QPoint(x, y));
            seen[size_t(y * w + x)] = 1;
            while (!stack.empty()) {
                const QPoint p = stack.back();
                stack.pop_back();
                for (int dy = -1; dy <= 1; ++dy) {
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = p.x() + dx;
                        const int ny = p.y() + dy;
                        if (nx < 0 || ny < 0 || nx >= w || ny >= h || seen[size_t(ny * w + nx)] ||
                            !lit(nx, ny))
                            continue;
                        seen[size_t(ny * w + nx)] = 1;
                        stack.push_back(QPoint(nx, ny));
                    }
                }
            }
        }
    }
    return pieces;
}

// The plot's picture, as the screen shows it.
QImage picture(QCustomPlot *plot)
{
    return plot->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// The picture of plot with each channel's graph replaced by a stock QCustomPlot graph in the
// same pen given every sample of channels [first, end) of the channel table, drawn point by
// point (no adaptive sampling). The channel graphs are shown again afterwards.
QImage everySamplePicture(QCustomPlot *plot, qint64 first, qint64 end)
{
    const int channels = plot->plottableCount();
    QVector<QCPGraph *> stock;
    for (int c = 0; c < channels; ++c) {
        ReducedGraph *reduced = channelGraph(plot, c);
        reduced->setVisible(false);
        QCPGraph *graph = plot->addGraph(reduced->keyAxis(), reduced->valueAxis());
        graph->setPen(reduced->pen());
        graph->setAntialiased(reduced->antialiased());
        graph->setAdaptiveSampling(false);
        graph->removeFromLegend();
        QVector<QCPGraphData> points;
        points.reserve(int(end - first));
        for (qint64 i = first; i < end; ++i)
            points << QCPGraphData(double(i), sampleToDouble(channelTable().store.sample(c, i)));
        graph->data()->set(points, true);
        stock << graph;
    }
    plot->replot();
    const QImage image = picture(plot);
    for (QCPGraph *graph : stock)
        plot->removeGraph(graph);
    for (int c = 0; c < channels; ++c)
        channelGraph(plot, c)->setVisible(true);
    return image;
}

// The plot's picture with each legend entry replaced by QCustomPlot's own entry in the same
// state (font, colours, selection), drawn afresh; the entries are put back afterwards.
QImage stockLegendPicture(QCustomPlot *plot)
{
    QCPLegend *legend = plot->legend;
    QList<QCPPlottableLegendItem *> entries;
    for (int i = 0; i < legend->itemCount(); ++i)
        entries << qobject_cast<QCPPlottableLegendItem *>(legend->item(i));
    QList<QCPPlottableLegendItem *> stock;
    for (QCPPlottableLegendItem *entry : entries) {
        legend->take(entry);
        entry->setVisible(false); // out of the legend, but still on its layer
        auto *plain = new QCPPlottableLegendItem(legend, entry->plottable());
        plain->setFont(entry->font());
        plain->setTextColor(entry->textColor());
        plain->setSelectedFont(entry->selectedFont());
        plain->setSelectedTextColor(entry->selectedTextColor());
        plain->setSelectable(entry->selectable());
        plain->setSelected(entry->selected());
        stock << plain;
    }
    for (QCPPlottableLegendItem *plain : stock)
        legend->addItem(plain);
    plot->replot();
    const QImage image = picture(plot);
    for (QCPPlottableLegendItem *plain : stock)
        legend->removeItem(plain);
    for (QCPPlottableLegendItem *entry : entries) {
        entry->setVisible(true);
        legend->addItem(entry);
    }
    plot->replot();
    return image;
}

// Writes both pictures, and the two side by side enlarged four times around the first
// unexplained pixel, to the temporary folder, for a look at what went wrong.
void keepPictures(const QString &name, const QImage &shown, const QImage &expected,
                  const PictureDifference &d)
{
    const QString base = QDir::temp().filePath(QStringLiteral("tst_waveformplot-") + name);
    shown.save(base + QStringLiteral("-shown.png"));
    expected.save(base + QStringLiteral("-every-sample.png"));
    if (d.unexplained > 0) {
        const QRect area = QRect(d.first - QPoint(20, 20), QSize(41, 41)).intersected(shown.rect());
        QImage both(area.width() * 2 + 4, area.height(), QImage::Format_RGB32);
        both.fill(Qt::black);
        QPainter p(&both);
        p.drawImage(0, 0, shown.copy(area));
        p.drawImage(area.width() + 4, 0, expected.copy(area));
        p.end();
        both.scaled(both.size() * 4).save(base + QStringLiteral("-zoom.png"));
    }
    qWarning("pictures kept as %s-*.png", qPrintable(base));
}
} // namespace

class TestWaveformPlot : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void graphsPerChannel();
    void window_data();
    void window();
    void valueAxisGrowsOnlyWhileFillingTheWindow();
    void valueConversion_data();
    void valueConversion();
    void valueCells();
    void editedCellIsKept();
    void hexSwitchTakesEffectAtNextRefresh();
    void nothingToDraw();
    void longWindowKeepsEveryPixelColumn();
    void reducedWindowDrawsTheSamePicture_data();
    void reducedWindowDrawsTheSamePicture();
    void reducedLinesAreWhole_data();
    void reducedLinesAreWhole();
    void wholeLongCapture();
    void exportReducesForItsSize_data();
    void exportReducesForItsSize();
    void clickOnLineSelectsGraph();
    void readerDuringAppendsSeesWholeRecords();
    void dataTip_data();
    void dataTip();
    void wheelZoom_data();
    void wheelZoom();
    void legendClickSelectsGraph();
    void graphSelectionSelectsLegendItem();
    void doubleClickOnLineChangesNothing();
    void legendPictureFollowsChanges_data();
    void legendPictureFollowsChanges();

private:
    void showWindow();
    MainWindow *w = nullptr;
    QCustomPlot *plot = nullptr;
    QTreeView *tree = nullptr;
    ScopedDataDirectory *dir = nullptr;
};

void TestWaveformPlot::init()
{
    dir = new ScopedDataDirectory;
    w = new MainWindow;
    w->resize(1212, 739);
    plot = w->findChild<QCustomPlot *>(QStringLiteral("widgetPlot"));
    tree = w->findChild<QTreeView *>(QStringLiteral("treeView"));
    QVERIFY(plot && tree);
}

void TestWaveformPlot::cleanup()
{
    ChannelTable &table = channelTable();
    table.channels.clear();
    table.store.clear();
    delete w;
    w = nullptr;
    delete dir;
    dir = nullptr;
}

void TestWaveformPlot::showWindow()
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    plot->replot();
}

void TestWaveformPlot::graphsPerChannel()
{
    QVector<ValueType> types(34, TYPE_INT);
    fillTable(types, 0);
    plot->xAxis->setRange(100, 200);
    w->setupGraphs();
    QCOMPARE(plot->plottableCount(), 34);
    QCOMPARE(plot->legend->itemCount(), 34);
    QCOMPARE(plot->xAxis->range(), QCPRange(-5, 5));
    QCOMPARE(plot->yAxis->range(), QCPRange(-5, 5));
    QSet<QRgb> extra;
    for (int i = 0; i < 34; ++i) {
        // The channels are drawn by graphs that reduce their samples to pixel columns.
        ReducedGraph *graph = channelGraph(plot, i);
        QVERIFY(graph);
        QCOMPARE(graph->name(), QStringLiteral("ch%1").arg(i));
        QCOMPARE(graph->pen().style(), Qt::SolidLine);
        QCOMPARE(graph->pen().width(), 1);
        QCOMPARE(graph->keyAxis(), plot->xAxis);
        QCOMPARE(graph->valueAxis(), plot->yAxis);
        if (i < 32) {
            QCOMPARE(graph->pen().color().rgb(), graphColors[size_t(i)]);
        } else {
            // Graphs past the table get colours of their own.
            const QRgb rgb = graph->pen().color().rgb();
            QVERIFY(std::find(graphColors.begin(), graphColors.end(), rgb) == graphColors.end());
            extra << rgb;
        }
    }
    QCOMPARE(extra.size(), 2);
    QCOMPARE(graphColors[0], qRgb(255, 0, 0));
    QCOMPARE(graphColors[14], qRgb(0, 0, 0));
    QCOMPARE(graphColors[22], graphColors[23]);
    QCOMPARE(graphColors[31], qRgb(128, 128, 32));

    // A second set-up replaces the graphs.
    fillTable({TYPE_UINT8}, 0);
    w->setupGraphs();
    QCOMPARE(plot->plottableCount(), 1);
    QCOMPARE(plot->legend->itemCount(), 1);
}

void TestWaveformPlot::window_data()
{
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("refreshPoints");
    QTest::addColumn<bool>("showAll");
    QTest::addColumn<int>("firstKey");
    QTest::addColumn<double>("rangeLower");
    QTest::addColumn<double>("rangeUpper");

    QTest::newRow("fewer samples than the window") << 120 << 500 << false << 0 << 0.0 << 500.0;
    QTest::newRow("exactly the window") << 500 << 500 << false << 0 << 0.0 << 499.0;
    QTest::newRow("more samples than the window") << 700 << 500 << false << 200 << 200.0 << 699.0;
    // After a stop the graphs carry the whole capture and show its newest window.
    QTest::newRow("whole capture") << 700 << 500 << true << 0 << 200.0 << 699.0;
    QTest::newRow("whole short capture") << 120 << 500 << true << 0 << 0.0 << 500.0;
}

void TestWaveformPlot::window()
{
    QFETCH(int, samples);
    QFETCH(int, refreshPoints);
    QFETCH(bool, showAll);
    QFETCH(int, firstKey);
    QFETCH(double, rangeLower);
    QFETCH(double, rangeUpper);

    showWindow();
    fillTable({TYPE_INT, TYPE_FLOAT, TYPE_UINT16}, samples);
    w->refreshPoints = refreshPoints;
    w->setupGraphs();
    w->showHSSData(showAll);

    QCOMPARE(plot->xAxis->range(), QCPRange(rangeLower, rangeUpper));
    for (int c = 0; c < 3; ++c) {
        const ReducedGraph *graph = channelGraph(plot, c);
        QCOMPARE(graphKeys(graph), range(firstKey, samples));
        QVector<double> expected;
        for (qint64 i = firstKey; i < samples; ++i)
            expected << rampValue(c, i);
        QCOMPARE(graphValues(graph), expected);
    }
}

void TestWaveformPlot::valueAxisGrowsOnlyWhileFillingTheWindow()
{
    showWindow();
    w->refreshPoints = 100;
    fillTable({TYPE_INT}, 10, [](int, qint64 i) { return 20.0 + i; });
    w->setupGraphs();
    w->showHSSData();
    // Grows from -5 ... 5 to take in 20 ... 29, keeping what it showed.
    QCOMPARE(plot->yAxis->range(), QCPRange(-5, 29));

    // Smaller values later: the axis does not shrink back.
    appendRecords(10, 20, [](int, qint64) { return 0.0; });
    w->showHSSData();
    QCOMPARE(plot->yAxis->range(), QCPRange(-5, 29));

    // A user zoom that takes in all values stays.
    plot->yAxis->setRange(-50, 50);
    w->showHSSData();
    QCOMPARE(plot->yAxis->range(), QCPRange(-50, 50));

    // Once the window is full, the value axis keeps the user's range even when values leave it.
    appendRecords(20, 150, [](int, qint64 i) { return 1000.0 + i; });
    plot->yAxis->setRange(1, 2);
    w->showHSSData();
    QCOMPARE(plot->yAxis->range(), QCPRange(1, 2));
    QCOMPARE(plot->xAxis->range(), QCPRange(50, 149));

    // The whole capture drawn after a stop does not rescale either.
    w->showHSSData(true);
    QCOMPARE(plot->yAxis->range(), QCPRange(1, 2));
}

void TestWaveformPlot::valueConversion_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("expected");

    QTest::newRow("uint32 all bits")
        << int(TYPE_UINT32) << QByteArray("\xff\xff\xff\xff", 4) << 4294967295.0;
    QTest::newRow("uint32 top bit")
        << int(TYPE_UINT32) << QByteArray("\x00\x00\x00\x80", 4) << 2147483648.0;
    QTest::newRow("int all bits") << int(TYPE_INT) << QByteArray("\xff\xff\xff\xff", 4) << -1.0;
    QTest::newRow("uint8") << int(TYPE_UINT8) << QByteArray("\xff", 1) << 255.0;
    QTest::newRow("char") << int(TYPE_CHAR) << QByteArray("\xff", 1) << -1.0;
    QTest::newRow("uint16") << int(TYPE_UINT16) << QByteArray("\xff\xff", 2) << 65535.0;
    QTest::newRow("short") << int(TYPE_SHORT) << QByteArray("\xff\xff", 2) << -1.0;
    QTest::newRow("float") << int(TYPE_FLOAT) << QByteArray("\x00\x00\xc0\x3f", 4) << 1.5;
    QTest::newRow("double") << int(TYPE_DOUBLE) << QByteArray("\x00\x00\x00\x00\x00\x00\xf8\xbf", 8)
                            << -1.5;
    QTest::newRow("int64 -2^40") << int(TYPE_INT64)
                                 << QByteArray("\x00\x00\x00\x00\x00\xff\xff\xff", 8)
                                 << -1099511627776.0;
    QTest::newRow("uint64 top bit")
        << int(TYPE_UINT64) << QByteArray("\x00\x00\x00\x00\x00\x00\x00\x80", 8)
        << 9223372036854775808.0;
}

void TestWaveformPlot::valueConversion()
{
    QFETCH(int, type);
    QFETCH(QByteArray, bytes);
    QFETCH(double, expected);

    // One channel of the type and an unknown one beside it, which gets no points.
    ChannelTable &table = channelTable();
    table.channels.clear();
    SampleChannel known;
    known.expression = QStringLiteral("v");
    known.type = ValueType(type);
    known.size = bytes.size();
    SampleChannel unknown;
    unknown.expression = QStringLiteral("u");
    unknown.type = TYPE_UNKNOWN;
    unknown.size = 2;
    table.channels << known << unknown;
    table.recordSize = 4 + known.size + unknown.size;
    table.beginCapture();
    const QByteArray body = bytes + QByteArray("\x12\x34", 2);
    for (quint32 i = 0; i < 3; ++i)
        table.store.appendRecord(qint64(i) * 1000,
                                 reinterpret_cast<const unsigned char *>(body.constData()));
    addTreeRows(tree);

    w->setupGraphs();
    w->showHSSData();
    QCOMPARE(graphValues(channelGraph(plot, 0)), QVector<double>(3, expected));
    QCOMPARE(channelGraph(plot, 1)->sampleCount(), qint64(0));
    QCOMPARE(table.channels[1].valueItem->text(), QStringLiteral("0"));
}

void TestWaveformPlot::valueCells()
{
    fillTable({TYPE_UINT8, TYPE_CHAR, TYPE_FLOAT}, 3,
              [](int c, qint64 i) { return c == 2 ? 0.5 + i : 253.0 + i; });
    addTreeRows(tree);
    // An imported channel: no tree row, still drawn.
    channelTable().channels[1].valueItem = nullptr;
    w->setupGraphs();
    w->showHSSData();
    const QVector<SampleChannel> &channels = channelTable().channels;
    QCOMPARE(channels[0].valueItem->text(), QStringLiteral("0xFF"));
    QCOMPARE(channels[2].valueItem->text(), QStringLiteral("2.500000"));
    QCOMPARE(channelGraph(plot, 1)->sampleCount(), qint64(3));
    QCOMPARE(graphValues(channelGraph(plot, 1)), (QVector<double> {-3, -2, -1}));
    auto *model = qobject_cast<QStandardItemModel *>(tree->model());
    QCOMPARE(model->item(1, 4)->text(), QString());
}

void TestWaveformPlot::editedCellIsKept()
{
    showWindow();
    fillTable({TYPE_INT, TYPE_INT}, 5);
    addTreeRows(tree);
    w->setupGraphs();
    w->showHSSData();
    ChannelTable &table = channelTable();
    QCOMPARE(table.channels[0].valueItem->text(), QStringLiteral("4"));
    QCOMPARE(table.channels[1].valueItem->text(), QStringLiteral("5"));

    // A value cell opens an editor only while the probe is open.
    ProbeStartSettings probe;
    probe.libraryPath = FakeProbeControl::libraryPath();
    QVERIFY(w->probeLink->open(probe).ok());
    const QModelIndex edited = table.channels[1].valueItem->index();
    tree->setCurrentIndex(edited);
    tree->edit(edited);
    QPointer<QLineEdit> editor = tree->findChild<QLineEdit *>();
    QVERIFY(editor && editor->isVisible());
    editor->setText(QStringLiteral("77"));

    appendRecords(5, 9, rampValue);
    w->showHSSData();
    QCOMPARE(table.channels[0].valueItem->text(), QStringLiteral("8"));
    QCOMPARE(table.channels[1].valueItem->text(), QStringLiteral("5"));
    QCOMPARE(editor->text(), QStringLiteral("77"));

    // With the editor closed the cell follows again.
    QMetaObject::invokeMethod(
        tree, "closeEditor", Q_ARG(QWidget *, editor.data()),
        Q_ARG(QAbstractItemDelegate::EndEditHint, QAbstractItemDelegate::RevertModelCache));
    QTRY_VERIFY(!editor || !editor->isVisible());
    w->probeLink->close();
    w->showHSSData();
    QCOMPARE(table.channels[1].valueItem->text(), QStringLiteral("9"));
}

void TestWaveformPlot::hexSwitchTakesEffectAtNextRefresh()
{
    fillTable({TYPE_UINT16, TYPE_SHORT}, 1, [](int, qint64) { return 10.0; });
    addTreeRows(tree);
    w->setupGraphs();
    w->showHSSData();
    ChannelTable &table = channelTable();
    QCOMPARE(table.channels[0].valueItem->text(), QStringLiteral("0x000A"));
    QCOMPARE(table.channels[1].valueItem->text(), QStringLiteral("10"));

    auto *combo = w->findChild<QComboBox *>(QStringLiteral("comboBoxHexDec"));
    combo->setCurrentIndex(1);
    QVERIFY(!w->showHex);
    QCOMPARE(table.channels[0].valueItem->text(), QStringLiteral("0x000A"));
    w->showHSSData(true);
    QCOMPARE(table.channels[0].valueItem->text(), QStringLiteral("10"));
    combo->setCurrentIndex(0);
    w->showHSSData();
    QCOMPARE(table.channels[0].valueItem->text(), QStringLiteral("0x000A"));
}

void TestWaveformPlot::nothingToDraw()
{
    // No channels, then channels without samples: neither plot nor tree is touched.
    channelTable().channels.clear();
    w->setupGraphs();
    plot->xAxis->setRange(3, 4);
    w->showHSSData();
    QCOMPARE(plot->xAxis->range(), QCPRange(3, 4));

    fillTable({TYPE_INT}, 0);
    addTreeRows(tree);
    channelTable().channels[0].valueItem->setText(QStringLiteral("old"));
    w->setupGraphs();
    plot->xAxis->setRange(3, 4);
    w->showHSSData(true);
    QCOMPARE(plot->xAxis->range(), QCPRange(3, 4));
    QCOMPARE(channelTable().channels[0].valueItem->text(), QStringLiteral("old"));
}

void TestWaveformPlot::longWindowKeepsEveryPixelColumn()
{
    showWindow();
    // A noisy square wave: many samples per pixel column, extremes scattered in each.
    const int points = 20000;
    const qint64 samples = 26000;
    auto value = [](int c, qint64 i) {
        const double square = (i / 700) % 2 ? 100.0 : -100.0;
        return square + double((i * 7919 + c * 104729) % 61) - 30.0;
    };
    fillTable({TYPE_INT, TYPE_INT}, samples, value);
    w->refreshPoints = points;
    w->setupGraphs();
    w->showHSSData();
    plot->replot();
    QCOMPARE(plot->xAxis->range(), QCPRange(samples - points, samples - 1));
    const double width = plot->axisRect()->width();
    QVERIFY(width > 100);
    auto columnOf = [](double x) { return int(std::floor(x)); };

    for (int c = 0; c < 2; ++c) {
        const ReducedGraph *graph = channelGraph(plot, c);
        // Far fewer points than samples are drawn...
        const QVector<QPointF> &drawn = graph->drawnPoints();
        QVERIFY2(drawn.size() <= 4 * width + 8, qPrintable(QString::number(drawn.size())));
        // ...and each pixel column shows the raw data's minimum and maximum (the line's points
        // in pixels, the raw samples taken to pixels the same way).
        std::map<int, std::pair<double, double>> raw, shown;
        auto note = [](std::map<int, std::pair<double, double>> &m, int column, double v) {
            auto it = m.find(column);
            if (it == m.end())
                m[column] = {v, v};
            else
                it->second = {qMin(it->second.first, v), qMax(it->second.second, v)};
        };
        for (qint64 i = samples - points; i < samples; ++i)
            note(raw, columnOf(plot->xAxis->coordToPixel(double(i))),
                 plot->yAxis->coordToPixel(value(c, i)));
        for (const QPointF &point : drawn)
            note(shown, columnOf(point.x()), point.y());
        QCOMPARE(shown.size(), raw.size());
        QVERIFY(shown == raw);
    }
}

void TestWaveformPlot::reducedWindowDrawsTheSamePicture_data()
{
    QTest::addColumn<int>("points");
    QTest::addColumn<int>("samples");
    QTest::addColumn<QCPRange>("view"); // the key range dragged or zoomed to; empty: none
    QTest::newRow("window full") << 10000 << 13000 << QCPRange();
    QTest::newRow("window filling") << 20000 << 7000 << QCPRange();
    QTest::newRow("two samples a column") << 2000 << 5000 << QCPRange();
    QTest::newRow("zoomed while sampling") << 10000 << 13000 << QCPRange(4000.5, 9000.5);
    QTest::newRow("dragged while sampling") << 10000 << 13000 << QCPRange(1000, 10999);
}

void TestWaveformPlot::reducedWindowDrawsTheSamePicture()
{
    QFETCH(int, points);
    QFETCH(int, samples);
    QFETCH(QCPRange, view);
    showWindow();
    auto value = [](int c, qint64 i) {
        if (c == 0)
            return 300.0 * std::sin(double(i) * 0.003);
        quint32 h = quint32(i) * 2654435761u;
        h ^= h >> 15;
        return ((i / 450) % 2 ? 250.0 : -250.0) + double(h % 101) - 50.0;
    };
    fillTable({TYPE_FLOAT, TYPE_INT}, samples, value);
    w->refreshPoints = points;
    w->setupGraphs();
    w->showHSSData();
    if (view.size() > 0)
        plot->xAxis->setRange(view);
    plot->replot();
    const QImage reduced = picture(plot);

    // The same graphs given every sample of the window, drawn point by point: the same
    // picture but for vertical edges drawn one pixel to the side.
    const qint64 first = qMax<qint64>(0, samples - points);
    const QImage full = everySamplePicture(plot, first, samples);
    QCOMPARE(reduced.size(), full.size());
    const PictureDifference d = compareShifted(reduced, full, {graphColors[0], graphColors[1]});
    qInfo("%d pixels differ, %d of them not a sideways shift", d.pixels, d.unexplained);
    if (d.unexplained != 0)
        keepPictures(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'), reduced, full,
                     d);
    QCOMPARE(d.unexplained, 0);
}

void TestWaveformPlot::reducedLinesAreWhole_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("points");
    QTest::addColumn<bool>("showAll");
    for (const char *shape : {"sawtooth", "square", "noise", "spike"}) {
        for (int points : {2000, 10000, 50000})
            QTest::addRow("%s, window %d", shape, points) << QString(shape) << points << false;
        QTest::addRow("%s, whole capture", shape) << QString(shape) << 10000 << true;
    }
}

// The live plot's lines against every sample drawn point by point: the reduction once broke a
// sawtooth into hundreds of pieces and put blips on falling edges of a square wave.
void TestWaveformPlot::reducedLinesAreWhole()
{
    QFETCH(QString, shape);
    QFETCH(int, points);
    QFETCH(bool, showAll);
    showWindow();
    const qint64 samples = points + points / 3;
    const ValueFunction value = [shape, samples](int, qint64 i) -> double {
        if (shape == QLatin1String("sawtooth"))
            return double(i % 701) - 350.0;
        if (shape == QLatin1String("square"))
            return (i / 613) % 2 ? 300.0 : -300.0;
        if (shape == QLatin1String("spike"))
            return i == samples - 777 ? 300.0 : 0.0;
        quint32 h = quint32(i) * 2654435761u;
        h ^= h >> 15;
        return double(h % 601) - 300.0;
    };
    fillTable({TYPE_INT}, samples, value);
    plot->legend->setVisible(false); // nothing over the lines
    w->refreshPoints = points;
    w->setupGraphs();
    w->showHSSData(showAll);
    plot->yAxis->setRange(-400, 400);
    plot->replot();
    QCOMPARE(channelGraph(plot, 0)->antialiased(), showAll);
    if (showAll) {
        // Antialiased, a line through every sample is shaded by how often it passes over a
        // pixel, which no reduction keeps: the points are compared drawn plainly.
        channelGraph(plot, 0)->setAntialiased(false);
        plot->replot();
    }
    const QImage shown = picture(plot);
    // Not the window itself: at most four points per pixel column are drawn.
    QVERIFY(channelGraph(plot, 0)->drawnPoints().size() <= 4 * plot->axisRect()->width() + 8);

    const qint64 first = showAll ? 0 : samples - points;
    const QImage expected = everySamplePicture(plot, first, samples);
    const QRgb red = graphColors[0];
    const PictureDifference d = compareShifted(shown, expected, {red});
    // Inside the axis rectangle, off the axes and their ticks drawn over the lines.
    const QRect inside = plot->axisRect()->rect().adjusted(6, 6, -6, -6);
    const int pieces = linePieces(shown, red, inside);
    const int expectedPieces = linePieces(expected, red, inside);
    qInfo("%d pixels differ, %d of them not a sideways shift; line in %d pieces (%d drawing "
          "every sample)",
          d.pixels, d.unexplained, pieces, expectedPieces);
    if (d.unexplained != 0 || pieces > expectedPieces || d.pixels > 150)
        keepPictures(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'), shown,
                     expected, d);
    // No gaps the line through every sample does not have; a few pixels of vertical edges
    // drawn one column over.
    QVERIFY(pieces <= expectedPieces);
    QCOMPARE(d.unexplained, 0);
    QVERIFY2(d.pixels <= 150, qPrintable(QString::number(d.pixels)));
}

void TestWaveformPlot::wholeLongCapture()
{
    showWindow();
    const qint64 samples = 150000; // more than two chunks of the store
    auto value = [](int c, qint64 i) {
        if (c == 1)
            return i * 0.5;
        quint32 h = quint32(i) * 2654435761u;
        h ^= h >> 15;
        return double(i % 30000) + double(h % 2001) - 1000.0;
    };
    fillTable({TYPE_INT, TYPE_DOUBLE}, samples, value);
    w->refreshPoints = 2000;
    w->setupGraphs();
    w->showHSSData();
    w->showHSSData(true);
    QCOMPARE(plot->xAxis->range(), QCPRange(samples - 2000, samples - 1));

    // Whatever part of the capture the key axis shows, the graphs show it as the plot draws
    // every sample point by point: the whole capture, the oldest samples (dragged left), a
    // zoom into a few. Compared drawn plainly: antialiased, a line through every sample is
    // shaded by how often it passes over a pixel, which no reduction keeps.
    const QVector<QCPRange> views {
        {0, double(samples - 1)}, {0, 1999}, {1000.5, 1100.5}, {-50000, 10}};
    plot->yAxis->setRange(-1500, 76000);
    for (int c = 0; c < 2; ++c) {
        QVERIFY(channelGraph(plot, c)->antialiased());
        channelGraph(plot, c)->setAntialiased(false);
    }
    for (const QCPRange &view : views) {
        plot->xAxis->setRange(view);
        plot->replot();
        const QImage shown = picture(plot);
        QVERIFY(channelGraph(plot, 0)->drawnPoints().size() <= 4 * plot->axisRect()->width() + 8);
        const QImage expected = everySamplePicture(plot, 0, samples);
        // The ramp is slanted: drawn through every sample, its many short segments thicken it
        // by a pixel here and there.
        const PictureDifference d =
            compareShifted(shown, expected, {graphColors[0], graphColors[1]}, Shift::AnyWay);
        const QString name = QStringLiteral("view %1 ... %2").arg(view.lower).arg(view.upper);
        qInfo("%s: %d pixels differ, %d of them not a shift by one pixel", qPrintable(name),
              d.pixels, d.unexplained);
        if (d.unexplained != 0)
            keepPictures(QStringLiteral("whole"), shown, expected, d);
        QVERIFY2(d.unexplained == 0, qPrintable(name));
    }

    // Back to live: the window only again.
    w->showHSSData();
    QCOMPARE(channelGraph(plot, 0)->sampleCount(), qint64(2000));
    QCOMPARE(channelGraph(plot, 0)->firstSample(), samples - 2000);
}

void TestWaveformPlot::exportReducesForItsSize_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("width");
    QTest::newRow("png twice as wide") << "png" << 2000;
    QTest::newRow("png narrow") << "png" << 400;
    QTest::newRow("pdf") << "pdf" << 1500;
}

// A picture saved at another size is reduced for that size's pixel columns, not the screen's.
void TestWaveformPlot::exportReducesForItsSize()
{
    QFETCH(QString, format);
    QFETCH(int, width);
    showWindow();
    auto value = [](int, qint64 i) { return double((i * 7919) % 601) - 300.0; };
    fillTable({TYPE_INT}, 30000, value);
    w->refreshPoints = 30000;
    w->setupGraphs();
    w->showHSSData(true);
    plot->xAxis->setRange(0, 29999);
    plot->replot();
    const ReducedGraph *graph = channelGraph(plot, 0);
    const int screenWidth = plot->axisRect()->width();
    auto rightmost = [graph] {
        double x = 0;
        for (const QPointF &p : graph->drawnPoints())
            x = qMax(x, p.x());
        return x;
    };
    QVERIFY(rightmost() < plot->width());

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("plot.") + format);
    const bool saved = format == QLatin1String("png") ? plot->savePng(file, width, 600)
                                                      : plot->savePdf(file, width, 600);
    QVERIFY(saved);
    QVERIFY(QFileInfo(file).size() > 0);
    // Drawn for the export: its columns reach across the export's width...
    QVERIFY2(rightmost() > width - 100 && rightmost() < width,
             qPrintable(QString::number(rightmost())));
    // ...with at most four points a column of it (a noisy signal has all four).
    const int exportColumns = width - (plot->width() - screenWidth);
    QVERIFY(graph->drawnPoints().size() <= 4 * exportColumns + 8);
    QVERIFY(graph->drawnPoints().size() > 3 * exportColumns);
    // The screen is drawn for its own size again.
    plot->replot();
    QVERIFY(rightmost() < plot->width());
}

void TestWaveformPlot::clickOnLineSelectsGraph()
{
    showWindow();
    fillTable({TYPE_INT, TYPE_INT}, 200, [](int c, qint64) { return c == 0 ? -2.0 : 2.0; });
    w->setupGraphs();
    w->showHSSData(true);
    plot->xAxis->setRange(0, 199);
    plot->yAxis->setRange(-4, 4);
    plot->replot();
    const QPoint onLine(int(plot->xAxis->coordToPixel(100)), int(plot->yAxis->coordToPixel(2.0)));
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, onLine);
    QCOMPARE(channelGraph(plot, 1)->selection(), QCPDataSelection(QCPDataRange(0, 200)));
    QVERIFY(channelGraph(plot, 0)->selection().isEmpty());
    QVERIFY(plot->legend->item(1)->selected());
    // Away from every line: nothing selected.
    const QPoint between(onLine.x(), int(plot->yAxis->coordToPixel(0.0)));
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, between);
    QVERIFY(plot->selectedPlottables().isEmpty());
}

void TestWaveformPlot::readerDuringAppendsSeesWholeRecords()
{
    // The store publishes whole records, so a refresh while the writer appends never sees a
    // channel with fewer samples than channel 0: every graph ends at the same sample.
    showWindow();
    const QVector<ValueType> types(8, TYPE_UINT32);
    fillTable(types, 10);
    w->refreshPoints = 300;
    w->setupGraphs();
    std::atomic<bool> done {false};
    std::thread writer([&done] {
        appendRecords(10, 200000, [](int c, qint64 i) { return double(i * 8 + c); });
        done = true;
    });
    int refreshes = 0;
    while (!done || refreshes < 3) {
        w->showHSSData();
        ++refreshes;
        const qint64 last = channelGraph(plot, 0)->endSample() - 1;
        for (int c = 0; c < types.size(); ++c) {
            const ReducedGraph *graph = channelGraph(plot, c);
            QCOMPARE(graph->endSample() - 1, last);
            QCOMPARE(graph->sampleValues(last, last + 1).front(),
                     last < 10 ? rampValue(c, last) : double(last * 8 + c));
        }
    }
    writer.join();
}

void TestWaveformPlot::dataTip_data()
{
    QTest::addColumn<double>("key");
    QTest::addColumn<QString>("expected");

    // Sample 0 is a sample like any other.
    QTest::newRow("index 0") << 0.5 << QStringLiteral("time=1000 ms\r\nx=0\r\ny=");
    QTest::newRow("before the capture") << -3.0 << QString();
    QTest::newRow("index 1") << 1.4 << QStringLiteral("time=1010 ms\r\nx=1\r\ny=");
    QTest::newRow("last index") << 9.6 << QStringLiteral("time=1090 ms\r\nx=9\r\ny=");
    QTest::newRow("past the last") << 10.2 << QString();
}

void TestWaveformPlot::dataTip()
{
    QFETCH(double, key);
    QFETCH(QString, expected);
    showWindow();
    fillTable({TYPE_INT}, 10);
    w->setupGraphs();
    w->showHSSData(true);
    plot->xAxis->setRange(-1, 12);
    plot->yAxis->setRange(-2, 2);
    plot->replot();
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());

    const int x = int(plot->xAxis->coordToPixel(key));
    const int y = int(plot->yAxis->coordToPixel(1.0));
    w->showDataTip(x, y);
    if (expected.isEmpty()) {
        QVERIFY(!QToolTip::isVisible());
        return;
    }
    QVERIFY(QToolTip::isVisible());
    const QString text = QToolTip::text();
    QVERIFY2(text.startsWith(expected), qPrintable(text));
    // The value under the pixel, in %g form.
    const QString value = text.mid(expected.size());
    QCOMPARE(value, QString::asprintf("%g", plot->yAxis->pixelToCoord(y)));
}

void TestWaveformPlot::wheelZoom_data()
{
    QTest::addColumn<bool>("selectX");
    QTest::addColumn<bool>("selectY");
    QTest::addColumn<bool>("xZooms");
    QTest::addColumn<bool>("yZooms");

    QTest::newRow("nothing selected") << false << false << true << true;
    QTest::newRow("x axis selected") << true << false << true << false;
    QTest::newRow("y axis selected") << false << true << false << true;
    QTest::newRow("both selected: x wins") << true << true << true << false;
}

void TestWaveformPlot::wheelZoom()
{
    QFETCH(bool, selectX);
    QFETCH(bool, selectY);
    QFETCH(bool, xZooms);
    QFETCH(bool, yZooms);
    showWindow();
    plot->xAxis->setRange(0, 100);
    plot->yAxis->setRange(0, 100);
    plot->xAxis->setSelectedParts(selectX ? QCPAxis::spAxis : QCPAxis::spNone);
    plot->yAxis->setSelectedParts(selectY ? QCPAxis::spAxis : QCPAxis::spNone);
    plot->replot();

    auto turnWheel = [this] {
        const QPoint centre = plot->axisRect()->rect().center();
        QWheelEvent wheel(centre, plot->mapToGlobal(centre), QPoint(), QPoint(0, 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plot, &wheel);
    };
    turnWheel();
    turnWheel();
    const double h = w->zoomFactorH;
    const double v = w->zoomFactorV;
    QVERIFY(h > 0 && h < 1 && v > 0 && v < 1);
    const double xSize = xZooms ? 100 * h * h : 100.0;
    const double ySize = yZooms ? 100 * v * v : 100.0;
    QCOMPARE(plot->xAxis->range().size(), xSize);
    QCOMPARE(plot->yAxis->range().size(), ySize);

    // With the selection gone, both axes zoom by the factors the plot was built with.
    plot->xAxis->setSelectedParts(QCPAxis::spNone);
    plot->yAxis->setSelectedParts(QCPAxis::spNone);
    turnWheel();
    QCOMPARE(plot->xAxis->range().size(), xSize * h);
    QCOMPARE(plot->yAxis->range().size(), ySize * v);
}

void TestWaveformPlot::legendClickSelectsGraph()
{
    showWindow();
    fillTable({TYPE_INT, TYPE_INT, TYPE_INT}, 40);
    w->setupGraphs();
    w->showHSSData(true);
    plot->replot();
    QCPAbstractLegendItem *item = plot->legend->item(1);
    QTest::mouseClick(plot, Qt::LeftButton, Qt::NoModifier, item->outerRect().center());
    QVERIFY(item->selected());
    QCOMPARE(channelGraph(plot, 1)->selection(), QCPDataSelection(QCPDataRange(0, 40)));
    QVERIFY(channelGraph(plot, 0)->selection().isEmpty());
    QVERIFY(!plot->legend->item(0)->selected());
}

void TestWaveformPlot::graphSelectionSelectsLegendItem()
{
    showWindow();
    fillTable({TYPE_INT, TYPE_INT, TYPE_INT}, 40);
    w->setupGraphs();
    w->showHSSData(true);
    channelGraph(plot, 2)->setSelection(QCPDataSelection(QCPDataRange(3, 5)));
    QVERIFY(plot->legend->item(2)->selected());
    QVERIFY(!plot->legend->item(1)->selected());
    channelGraph(plot, 2)->setSelection(QCPDataSelection());
    QVERIFY(!plot->legend->item(2)->selected());

    // A selected graph stays selected as a whole while live refreshes change its points.
    w->refreshPoints = 30;
    channelGraph(plot, 0)->setSelection(QCPDataSelection(QCPDataRange(0, 40)));
    appendRecords(40, 100, rampValue);
    w->showHSSData();
    QCOMPARE(channelGraph(plot, 0)->selection(), QCPDataSelection(QCPDataRange(0, 30)));
    QVERIFY(plot->legend->item(0)->selected());
}

// A double click on the background fits the view (tst_plottools); on a line it changes nothing.
void TestWaveformPlot::doubleClickOnLineChangesNothing()
{
    showWindow();
    fillTable({TYPE_INT}, 40);
    w->setupGraphs();
    w->showHSSData(true);
    plot->xAxis->setRange(0, 39);
    plot->yAxis->setRange(0, 40);
    plot->replot();
    const QCPRange x = plot->xAxis->range();
    const QCPRange y = plot->yAxis->range();
    const QPoint onLine(int(plot->xAxis->coordToPixel(20)), int(plot->yAxis->coordToPixel(20)));
    QTest::mouseDClick(plot, Qt::LeftButton, Qt::NoModifier, onLine);
    QCOMPARE(plot->xAxis->range(), x);
    QCOMPARE(plot->yAxis->range(), y);
    QCOMPARE(plot->plottableCount(), 1);
    QCOMPARE(channelGraph(plot, 0)->sampleCount(), qint64(40));
}

void TestWaveformPlot::legendPictureFollowsChanges_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change :
         {"none", "channel hidden", "channel selected", "renamed", "new colour", "capture stopped"})
        QTest::newRow(change) << QString(change);
}

// The legend entries copy a picture of themselves from one refresh to the next: after a change
// to what an entry shows, the legend is the one QCustomPlot's own entries draw, pixel for pixel.
void TestWaveformPlot::legendPictureFollowsChanges()
{
    QFETCH(QString, change);
    showWindow();
    fillTable({TYPE_INT, TYPE_FLOAT, TYPE_INT}, 500);
    w->refreshPoints = 200;
    w->setupGraphs();
    w->showHSSData();
    plot->replot(); // the entries' pictures are drawn
    QCOMPARE(plot->legend->itemCount(), 3);
    ReducedGraph *graph = channelGraph(plot, 1);
    if (change == QLatin1String("channel hidden"))
        w->findChild<WaveformPlot *>()->setChannelVisible(1, false);
    else if (change == QLatin1String("channel selected"))
        graph->setSelection(QCPDataSelection(QCPDataRange(0, int(graph->sampleCount()))));
    else if (change == QLatin1String("renamed"))
        graph->setName(QStringLiteral("a much longer name for channel one"));
    else if (change == QLatin1String("new colour"))
        graph->setPen(QPen(QColor(20, 160, 40), 1));
    else if (change == QLatin1String("capture stopped"))
        w->showHSSData(true); // drawn antialiased from now on
    plot->replot();
    const QImage shown = picture(plot);
    const QImage stock = stockLegendPicture(plot);
    QCOMPARE(shown.size(), stock.size());
    QCOMPARE(shown, stock);
    // And again once the pictures are kept: nothing stale after a second refresh either.
    w->showHSSData(change == QLatin1String("capture stopped"));
    plot->replot();
    QCOMPARE(picture(plot), stockLegendPicture(plot));
}

QTEST_MAIN(TestWaveformPlot)
#include "tst_waveformplot.moc"
