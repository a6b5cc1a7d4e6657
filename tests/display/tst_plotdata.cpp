#include "display/datatip.h"
#include "display/graphcolors.h"
#include "display/minmaxreduction.h"

#include <QtTest>

#include <cmath>
#include <map>

class TestPlotData : public QObject
{
    Q_OBJECT

private slots:
    void reductionKeepsColumnExtremes_data();
    void reductionKeepsColumnExtremes();
    void shortRunsPassUnchanged();
    void coloursPastTheTable();
    void tipIndex_data();
    void tipIndex();
    void tipText_data();
    void tipText();
};

void TestPlotData::reductionKeepsColumnExtremes_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("firstKey");
    QTest::addColumn<double>("lower");
    QTest::addColumn<double>("upper");
    QTest::addColumn<int>("width");
    QTest::addColumn<QString>("shape");

    QTest::newRow("noisy square, window") << 10000 << 5000 << 5000.0 << 14999.0 << 700 << "noise";
    QTest::newRow("sine, window") << 2000 << 0 << 0.0 << 1999.0 << 300 << "sine";
    QTest::newRow("ramp, range wider than data") << 3000 << 0 << 0.0 << 4000.0 << 100 << "ramp";
    QTest::newRow("constant") << 5000 << 100 << 100.0 << 5099.0 << 200 << "constant";
    QTest::newRow("offset axis rect") << 8000 << 0 << 0.0 << 7999.0 << 333 << "noise";
}

void TestPlotData::reductionKeepsColumnExtremes()
{
    QFETCH(int, count);
    QFETCH(int, firstKey);
    QFETCH(double, lower);
    QFETCH(double, upper);
    QFETCH(int, width);
    QFETCH(QString, shape);

    QVector<double> samples(count);
    for (int i = 0; i < count; ++i) {
        if (shape == "noise")
            samples[i] = ((i / 300) % 2 ? 50 : -50) + double((i * 7919) % 41);
        else if (shape == "sine")
            samples[i] = std::sin(i * 0.05) * 100;
        else if (shape == "ramp")
            samples[i] = i;
        else
            samples[i] = 7;
    }
    const KeyPixelMapping mapping {lower, upper, 37.5, width};
    QVector<double> keys, values;
    reduceToPixelColumns(samples.constData(), count, firstKey, mapping, keys, values);

    auto columnOf = [&](double key) {
        return int(std::floor(mapping.left + (key - lower) / (upper - lower) * width));
    };
    struct Column
    {
        double min, max, firstKey, lastKey;
    };
    auto summarise = [&](const QVector<double> &k, const QVector<double> &v) {
        std::map<int, Column> columns;
        for (int i = 0; i < k.size(); ++i) {
            auto it = columns.find(columnOf(k[i]));
            if (it == columns.end())
                columns[columnOf(k[i])] = {v[i], v[i], k[i], k[i]};
            else
                it->second = {qMin(it->second.min, v[i]), qMax(it->second.max, v[i]),
                              it->second.firstKey, k[i]};
        }
        return columns;
    };
    QVector<double> allKeys;
    for (int i = 0; i < count; ++i)
        allKeys << double(firstKey + i);
    const auto raw = summarise(allKeys, samples);
    const auto shown = summarise(keys, values);

    QVERIFY(keys.size() <= 4 * (width + 1));
    QVERIFY(std::is_sorted(keys.begin(), keys.end()));
    QVERIFY(std::adjacent_find(keys.begin(), keys.end()) == keys.end());
    QCOMPARE(shown.size(), raw.size());
    for (const auto &entry : raw) {
        const Column &r = entry.second;
        const Column &s = shown.at(entry.first);
        // Same extent, and the same first and last sample, so the joins to both neighbouring
        // columns are drawn as before.
        QCOMPARE(s.min, r.min);
        QCOMPARE(s.max, r.max);
        QCOMPARE(s.firstKey, r.firstKey);
        QCOMPARE(s.lastKey, r.lastKey);
    }
    for (int i = 0; i < keys.size(); ++i)
        QCOMPARE(values[i], samples[int(keys[i]) - firstKey]);
}

void TestPlotData::shortRunsPassUnchanged()
{
    const QVector<double> samples {3, 1, 4, 1, 5, 9, 2, 6};
    QVector<double> keys {99}, values {99};
    // Four points per column or fewer, and a plot not laid out yet: copied as they are.
    for (int width : {2, 0}) {
        reduceToPixelColumns(samples.constData(), samples.size(), 10, {10, 17, 0, width}, keys,
                             values);
        QCOMPARE(keys, (QVector<double> {10, 11, 12, 13, 14, 15, 16, 17}));
        QCOMPARE(values, samples);
    }
    reduceToPixelColumns(samples.constData(), 0, 0, {0, 1, 0, 100}, keys, values);
    QVERIFY(keys.isEmpty() && values.isEmpty());
}

void TestPlotData::coloursPastTheTable()
{
    QSet<QRgb> seen;
    for (int i = 0; i < 32; ++i) {
        QCOMPARE(graphColor(i).rgb(), graphColors[size_t(i)]);
        seen << graphColors[size_t(i)];
    }
    QCOMPARE(seen.size(), 31); // entries 22 and 23 are the same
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
    QTest::newRow("just below 1, rounds up in single precision") << 0.99999999 << qint64(1);
    QTest::newRow("just below 1 beyond single precision") << 0.9999 << qint64(0);
    QTest::newRow("negative") << -0.2 << qint64(-1);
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
    QTest::addColumn<quint32>("timestamp");
    QTest::addColumn<double>("key");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << 1234u << 5.9 << 0.5 << "time=1234 ms\r\nx=5\r\ny=0.5";
    QTest::newRow("six digits") << 999999u << 7.0 << -12.3456789
                                << "time=999999 ms\r\nx=7\r\ny=-12.3457";
    QTest::newRow("exponent from 1000000")
        << 1000000u << 3.2 << 1.0e-5 << "time=1e+06 ms\r\nx=3\r\ny=1e-05";
    QTest::newRow("largest time stamp")
        << 4294967295u << 2.0 << 123456789.0 << "time=4.29497e+09 ms\r\nx=2\r\ny=1.23457e+08";
}

void TestPlotData::tipText()
{
    QFETCH(quint32, timestamp);
    QFETCH(double, key);
    QFETCH(double, value);
    // A locale with a decimal comma changes nothing.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::German));
    const QString text = dataTipText(timestamp, key, value);
    QLocale::setDefault(saved);
    QTEST(text, "text");
}

QTEST_MAIN(TestPlotData)
#include "tst_plotdata.moc"
