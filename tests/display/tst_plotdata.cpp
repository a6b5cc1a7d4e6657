/*
 * Checks the arithmetic behind the plot: thinning samples to a few points per pixel column, the
 * column starts that graphs share, the graph colours, and the sample index and text of the data
 * tip. The reduction is compared with columns that the test groups itself from the raw samples,
 * and the shared column starts with a direct walk by forEachPixelColumn(). The colour and tip
 * tests compare with a colour table and fixed rows. No data passes from one test to another; the
 * default locale is changed in one place and put back.
 */
#include "display/datatip.h"
#include "display/graphcolors.h"
#include "display/minmaxreduction.h"
#include "display/pixelcolumns.h"

#include <QtTest>

#include <cmath>
#include <map>

class TestPlotData : public QObject
{
    Q_OBJECT

private slots:
    void reductionKeepsEachColumnsEnds_data();
    void reductionKeepsEachColumnsEnds();
    void shortRunsPassUnchanged();
    void sharedColumnsAreTheReductions_data();
    void sharedColumnsAreTheReductions();
    void coloursPastTheTable();
    void tipIndex_data();
    void tipIndex();
    void tipText_data();
    void tipText();
};

// A row gives count samples with keys from firstKey on, drawn over lower to upper on width pixels.
// Rows need more than four samples for each pixel column the data spans, since the test expects a
// reduction to take place.
void TestPlotData::reductionKeepsEachColumnsEnds_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstKey");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("shape");

    QTest::newRow("noisy square, window") << 10000 << 5000 << 5000.0 << 14999.0 << 700 << "noise";
    QTest::newRow("sine, window") << 2000 << 0 << 0.0 << 1999.0 << 300 << "sine";
    // 1300 samples on 300 columns are 4.33 a column, just over the four up to which samples are
    // copied as they are.
    QTest::newRow("just over four a column") << 1300 << 0 << 0.0 << 1299.0 << 300 << "sine";
    QTest::newRow("sawtooth") << 10000 << 0 << 0.0 << 9999.0 << 760 << "sawtooth";
    QTest::newRow("single-sample spike") << 10000 << 20 << 20.0 << 10019.0 << 760 << "spike";
    QTest::newRow("ramp, range wider than data") << 3000 << 0 << 0.0 << 4000.0 << 100 << "ramp";
    QTest::newRow("constant") << 5000 << 100 << 100.0 << 5099.0 << 200 << "constant";
    QTest::newRow("offset axis rect") << 8000 << 0 << 0.0 << 7999.0 << 333 << "noise";
    // The data fills 1500 of 5000 keys, so 180 of the 600 pixels, with about 8 samples a column.
    // Divided by the full width it would be 2.5 and no reduction would be due.
    QTest::newRow("data in part of the range") << 1500 << 0 << -3000.0 << 2000.0 << 600 << "sine";
    QTest::newRow("not a number inside") << 4000 << 0 << 0.0 << 3999.0 << 300 << "gaps";
}

void TestPlotData::reductionKeepsEachColumnsEnds()
{
    QFETCH(int, count);
    QFETCH(int, firstKey);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(int, width);
    QFETCH(QString, shape);

    QVector<double> samples(count);
    for (int i = 0; i < count; ++i) {
        // The noise is a square wave that changes level every 300 samples, with 0 to 40 added by a
        // fixed formula, so the values repeat from run to run. In the gaps shape every eleventh
        // sample, from index 3 on, is not a number.
        if (shape == "noise")
            samples[i] = ((i / 300) % 2 ? 50 : -50) + double((i * 7919) % 41);
        else if (shape == "sine")
            samples[i] = std::sin(i * 0.05) * 100;
        else if (shape == "ramp")
            samples[i] = i;
        else if (shape == "sawtooth")
            samples[i] = i % 97;
        else if (shape == "spike")
            samples[i] = i == 5003 ? 1000 : 0;
        else if (shape == "gaps")
            samples[i] = i % 11 == 3 ? double(NAN) : i % 13;
        else
            samples[i] = 7;
    }
    const KeyPixelMapping mapping {lower, upper, 37.0, width};
    QVector<double> keys, values;
    // True means that the points were reduced; false would mean that the samples were copied.
    QVERIFY(reduceToPixelColumns(samples.constData(), count, firstKey, mapping, keys, values));
    QCOMPARE(keys.size(), values.size());

    // Each point is a sample, at its own key and with its own value, in time order.
    struct Column
    {
        // An index of -1 marks a column without samples yet. The infinities give way to the first
        // real value, and NaN samples do not touch them.
        int first = -1, last = -1;
        double min = INFINITY, max = -INFINITY;
        QVector<int> kept;
    };
    std::map<double, Column> columns;
    for (int i = 0; i < count; ++i) {
        // A sample belongs to the column given by the whole part of its pixel position. This
        // grouping does not rely on the reduction's own walk over the samples.
        Column &c = columns[std::floor(mapping.keyToPixel(double(firstKey + i)))];
        if (c.first < 0)
            c.first = i;
        c.last = i;
        if (!std::isnan(samples[i])) {
            c.min = qMin(c.min, samples[i]);
            c.max = qMax(c.max, samples[i]);
        }
    }
    for (int k = 0; k < keys.size(); ++k) {
        const double index = keys[k] - firstKey;
        // A fractional index would mean an invented point between two samples.
        QCOMPARE(index, std::floor(index));
        QVERIFY(index >= 0 && index < count);
        // Strictly increasing keys also rule out duplicates, as when a column's first sample is
        // its minimum as well.
        if (k > 0)
            QVERIFY(keys[k] > keys[k - 1]);
        const double sample = samples[int(index)];
        // NaN is unequal to itself, so a kept gap needs its own comparison.
        QVERIFY(values[k] == sample || (std::isnan(values[k]) && std::isnan(sample)));
        columns[std::floor(mapping.keyToPixel(keys[k]))].kept << int(index);
    }

    // Per pixel column: its first and last sample, its extremes, at most four points.
    for (const auto &entry : columns) {
        const Column &c = entry.second;
        QVERIFY2(c.kept.size() <= 4, qPrintable(QString::number(entry.first)));
        QVERIFY(c.kept.contains(c.first));
        QVERIFY(c.kept.contains(c.last));
        double min = INFINITY, max = -INFINITY;
        // The extremes are taken again from the kept samples alone, so a lost peak shows up as a
        // difference from the column's full minimum or maximum.
        for (int i : c.kept) {
            if (!std::isnan(samples[i])) {
                min = qMin(min, samples[i]);
                max = qMax(max, samples[i]);
            }
        }
        QCOMPARE(min, c.min);
        QCOMPARE(max, c.max);
    }
}

void TestPlotData::shortRunsPassUnchanged()
{
    const QVector<double> samples {3, 1, 4, 1, 5, 9, 2, 6};
    // The old contents show that the output lists are replaced, not appended to.
    QVector<double> keys {99}, values {99};
    // No more than four samples per pixel column they span, or a plot not laid out yet:
    // copied.
    for (int width : {1, 4, 0}) {
        // With width 1, key 10 maps to pixel 0 and key 17 to pixel 1. The eight samples thus span
        // two columns, exactly four for each, which is still copied.
        QVERIFY(!reduceToPixelColumns(samples.constData(), samples.size(), 10, {10, 17, 0, width},
                                      keys, values));
        QCOMPARE(keys, (QVector<double> {10, 11, 12, 13, 14, 15, 16, 17}));
        QCOMPARE(values, samples);
    }
    // An empty run also counts as not reduced, and it clears what the lists held before.
    QVERIFY(!reduceToPixelColumns(samples.constData(), 0, 0, {0, 1, 0, 100}, keys, values));
    QVERIFY(keys.isEmpty() && values.isEmpty());

    // One sample more: the first column keeps its first, minimum, maximum and last sample;
    // of the minimum, which comes first, its last occurrence before the maximum.
    const QVector<double> more = samples + QVector<double> {5};
    // Key 18 now maps to pixel 1 and keys 10 to 17 to pixel 0: nine samples on two columns, one
    // over the limit. The value 1 stands at keys 11 and 13, and 13 is kept.
    QVERIFY(reduceToPixelColumns(more.constData(), more.size(), 10, {10, 18, 0, 1}, keys, values));
    QCOMPARE(keys, (QVector<double> {10, 13, 15, 17, 18}));
    QCOMPARE(values, (QVector<double> {3, 1, 9, 6, 5}));
}

void TestPlotData::sharedColumnsAreTheReductions_data()
{
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qint64>("to");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<int>("left");
    QTest::addColumn<int>("width");

    // Sample 3000 lies just before the range, which begins at 3001, so a sample left of the axis
    // is covered as well.
    QTest::newRow("live window, 2.6 a column")
        << qint64(3000) << qint64(5001) << 3001.0 << 5000.0 << 64 << 764;
    QTest::newRow("long window") << qint64(0) << qint64(10001) << 0.0 << 10000.0 << 64 << 764;
    QTest::newRow("fewer samples than columns")
        << qint64(5) << qint64(107) << 5.0 << 106.0 << 0 << 700;
    QTest::newRow("data in part of the range")
        << qint64(0) << qint64(1500) << -3000.0 << 2000.0 << 10 << 600;
    QTest::newRow("one column") << qint64(0) << qint64(40) << 0.0 << 39.0 << 3 << 1;
    QTest::newRow("no samples") << qint64(7) << qint64(7) << 0.0 << 10.0 << 0 << 100;
}

// The column starts that the graphs of a plot share are the columns the reduction visits,
// also when asked for other keys or another mapping in between (nothing kept from before).
void TestPlotData::sharedColumnsAreTheReductions()
{
    QFETCH(qint64, from);
    QFETCH(qint64, to);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(int, left);
    QFETCH(int, width);
    const KeyPixelMapping mapping {lower, upper, double(left), width};
    // Only the number of samples matters for the column starts, so the values are all the same.
    const std::vector<double> samples(size_t(qMax<qint64>(0, to - from)), 1.0);
    std::vector<qint64> expected;
    forEachPixelColumn(samples.data(), to - from, from, mapping,
                       [&](const PixelColumn &c) { expected.push_back(from + c.first); });
    // The end of the run closes the list, so a column reaches from its own entry up to the next
    // one.
    expected.push_back(to);

    PixelColumns columns;
    QCOMPARE(columns.starts(mapping, from, to), expected);
    // Other keys, then another mapping, then the first ones again.
    const std::vector<qint64> &shifted = columns.starts(mapping, from + 1, to + 9);
    // Checked before starts() is called again, because shifted is a reference and may refer to a
    // list that the next call replaces.
    QCOMPARE(shifted.back(), to + 9);
    QCOMPARE(shifted.front(), qMin(from + 1, to + 9));
    const KeyPixelMapping narrower {lower, upper, double(left), qMax(1, width / 3)};
    // A third of the pixels over the same keys can only merge columns, not add any.
    QVERIFY(columns.starts(narrower, from, to).size() <= expected.size());
    QCOMPARE(columns.starts(mapping, from, to), expected);
}

void TestPlotData::coloursPastTheTable()
{
    QSet<QRgb> seen;
    for (int i = 0; i < 32; ++i) {
        QCOMPARE(graphColor(i).rgb(), graphColors[size_t(i)]);
        seen << graphColors[size_t(i)];
    }
    QCOMPARE(seen.size(), 31); // entries 22 and 23 are the same
    // The set still holds the table's colours, so a generated colour must differ from those and
    // from the generated ones before it. The 31 distinct entries and 128 generated colours make
    // 159.
    for (int i = 32; i < 160; ++i) {
        const QColor c = graphColor(i);
        QCOMPARE(c.alpha(), 255);
        QVERIFY2(!seen.contains(c.rgb()), qPrintable(QString::number(i)));
        seen << c.rgb();
    }
}

void TestPlotData::tipIndex_data()
{
    QTest::addColumn<double>("key");
    QTest::addColumn<qint64>("index");
    QTest::newRow("inside sample 1") << 1.7 << qint64(1);
    // In single precision this key would round up to 1 and give the wrong sample.
    QTest::newRow("just below 1") << 0.99999999 << qint64(0);
    QTest::newRow("sample 0") << 0.0 << qint64(0);
    // Past 2^24 samples single precision would read a neighbouring sample.
    QTest::newRow("past 2^24") << 16777217.5 << qint64(16777217);
    QTest::newRow("past 2^31") << 5000000001.25 << qint64(5000000001);
    // Rounded down, not towards zero; otherwise a position left of the first sample would pass for
    // sample 0.
    QTest::newRow("negative") << -0.2 << qint64(-1);
    // Converting NaN or a value out of range to an integer is undefined in C++, so both have fixed
    // results, at the two ends of the range.
    QTest::newRow("not a number") << double(NAN) << std::numeric_limits<qint64>::min();
    QTest::newRow("huge") << 1e30 << std::numeric_limits<qint64>::max();
}

void TestPlotData::tipIndex()
{
    QFETCH(double, key);
    QTEST(dataTipIndex(key), "index");
}

void TestPlotData::tipText_data()
{
    QTest::addColumn<qint64>("timeUs");
    QTest::addColumn<double>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    // Time comes in microseconds and is shown in milliseconds: 1234000 gives 1234. The key 5.9
    // lies in sample 5, and the value is shown with up to six significant digits.
    QTest::newRow("plain") << qint64(1234000) << 5.9 << 0.5 << "time=1234 ms\r\nx=5\r\ny=0.5";
    QTest::newRow("six digits") << qint64(999999000) << 7.0 << -12.3456789
                                << "time=999999 ms\r\nx=7\r\ny=-12.3457";
    // Times keep every digit they have: a long capture's time is not rounded to six digits
    // (they were shown as 1e+06 and 4.29497e+09), and 10 kHz records show their tenths.
    QTest::newRow("no exponent from 1000000")
        << qint64(1000000000) << 3.2 << 1.0e-5 << "time=1000000 ms\r\nx=3\r\ny=1e-05";
    QTest::newRow("largest millisecond stamp") << qint64(4294967295000) << 2.0 << 123456789.0
                                               << "time=4294967295 ms\r\nx=2\r\ny=1.23457e+08";
    QTest::newRow("10 kHz record")
        << qint64(1020100) << 4.0 << 1.0 << "time=1020.1 ms\r\nx=4\r\ny=1";
    QTest::newRow("microseconds") << qint64(25) << 0.0 << 1.0 << "time=0.025 ms\r\nx=0\r\ny=1";
    QTest::newRow("beyond 32 bits of microseconds")
        << qint64(4294967296100) << 1.0 << 1.0 << "time=4294967296.1 ms\r\nx=1\r\ny=1";
}

void TestPlotData::tipText()
{
    QFETCH(qint64, timeUs);
    QFETCH(double, key);
    QFETCH(double, value);
    // A locale with a decimal comma changes nothing.
    const QLocale saved;
    // Restored before the comparison, because a failing QTEST returns at once and would leave the
    // German locale to later tests.
    QLocale::setDefault(QLocale(QLocale::German));
    const QString text = dataTipText(timeUs, key, value);
    QLocale::setDefault(saved);
    QTEST(text, "text");
}

QTEST_MAIN(TestPlotData)
#include "tst_plotdata.moc"
