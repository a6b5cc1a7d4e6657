#include "analysis/frequencyanalyser.h"

#include <QtTest>

#include <cmath>
#include <vector>

using Window = FrequencyAnalyser::Window;
Q_DECLARE_METATYPE(FrequencyAnalyser::Window)

namespace {

const double pi = 3.14159265358979323846;

// Sum of sines (frequency Hz, amplitude) sampled n times at rate, plus offset.
std::vector<double> tones(const QVector<QPair<double, double>> &parts, int n, double rate,
                          double offset = 0)
{
    std::vector<double> v(size_t(n), offset);
    for (int i = 0; i < n; ++i) {
        for (const auto &part : parts)
            v[size_t(i)] += part.second * std::sin(2 * pi * part.first * double(i) / rate + 0.3);
    }
    return v;
}

} // namespace

class TestFrequencyAnalyser : public QObject
{
    Q_OBJECT

private slots:
    void sinePeaksAtItsBin_data();
    void sinePeaksAtItsBin();
    void twoTonesResolved();
    void windowsLeakAsExpected();
    void averagedSegments();
    void csvText();
};

void TestFrequencyAnalyser::sinePeaksAtItsBin_data()
{
    QTest::addColumn<Window>("window");
    QTest::addColumn<double>("frequency");
    QTest::addColumn<double>("amplitude");
    QTest::addColumn<int>("count");
    QTest::addColumn<double>("rate");
    QTest::newRow("rectangular") << Window::Rectangular << 50.0 << 1.0 << 1000 << 1000.0;
    QTest::newRow("hann") << Window::Hann << 125.0 << 2.0 << 2000 << 1000.0;
    QTest::newRow("blackman-harris") << Window::BlackmanHarris << 12.5 << 0.1 << 1024 << 400.0;
    QTest::newRow("odd count") << Window::Hann << 30.0 << 3.0 << 999 << 999.0;
}

// A sine on a bin peaks there at 20 log10(amplitude) dB, whatever the window; an offset shows
// at 0 Hz only and is no peak.
void TestFrequencyAnalyser::sinePeaksAtItsBin()
{
    QFETCH(Window, window);
    QFETCH(double, frequency);
    QFETCH(double, amplitude);
    QFETCH(int, count);
    QFETCH(double, rate);
    const std::vector<double> v = tones({{frequency, amplitude}}, count, rate, 5.0);
    const FrequencyAnalyser::Spectrum s = FrequencyAnalyser::compute(v.data(), count, rate, window);
    QCOMPARE(s.frequency.size(), count / 2 + 1);
    const QVector<int> peaks = FrequencyAnalyser::largestPeaks(s);
    QVERIFY(!peaks.isEmpty());
    const int expectedBin = qRound(frequency * count / rate);
    QCOMPARE(peaks.first(), expectedBin);
    QVERIFY(std::abs(s.frequency[expectedBin] - frequency) < 1e-9);
    QVERIFY2(std::abs(s.magnitudeDb[expectedBin] - 20 * std::log10(amplitude)) < 0.05,
             qPrintable(QString::number(s.magnitudeDb[expectedBin])));
    QVERIFY(std::abs(s.magnitudeDb[0] - 20 * std::log10(5.0)) < 0.05);
}

void TestFrequencyAnalyser::twoTonesResolved()
{
    // 100 Hz at 1, 106 Hz at 0.5: six bins apart at 1 Hz a bin.
    const std::vector<double> v = tones({{100, 1.0}, {106, 0.5}}, 1000, 1000);
    const FrequencyAnalyser::Spectrum s =
        FrequencyAnalyser::compute(v.data(), 1000, 1000, Window::Hann);
    const QVector<int> peaks = FrequencyAnalyser::largestPeaks(s, 3);
    QVERIFY(peaks.size() >= 2);
    QCOMPARE(s.frequency[peaks[0]], 100.0);
    QCOMPARE(s.frequency[peaks[1]], 106.0);
    QVERIFY(std::abs(s.magnitudeDb[peaks[1]] - 20 * std::log10(0.5)) < 0.1);
    // Between them the spectrum falls well below both.
    QVERIFY(s.magnitudeDb[103] < s.magnitudeDb[peaks[1]] - 40);
}

// A tone between two bins leaks into far bins: most with no window, far less with Hann, least
// with Blackman-Harris.
void TestFrequencyAnalyser::windowsLeakAsExpected()
{
    const std::vector<double> v = tones({{100.5, 1.0}}, 1000, 1000);
    double far[3];
    int i = 0;
    for (Window w : {Window::Rectangular, Window::Hann, Window::BlackmanHarris}) {
        const FrequencyAnalyser::Spectrum s = FrequencyAnalyser::compute(v.data(), 1000, 1000, w);
        far[i++] = s.magnitudeDb[106]; // 5.5 bins off
    }
    QVERIFY2(far[0] > far[1] + 20 && far[1] > far[2] + 20,
             qPrintable(QStringLiteral("%1 %2 %3").arg(far[0]).arg(far[1]).arg(far[2])));
    QVERIFY(far[0] > -40); // rectangular: about -25 dB 5.5 bins off
}

void TestFrequencyAnalyser::averagedSegments()
{
    const std::vector<double> v = tones({{62.5, 1.0}}, 4096, 1000);
    const FrequencyAnalyser::Spectrum s =
        FrequencyAnalyser::compute(v.data(), 4096, 1000, Window::Hann, 1024);
    QCOMPARE(s.segmentLength, 1024);
    QCOMPARE(s.segments, 7); // 1024 long, 512 apart
    QCOMPARE(s.frequency.size(), 513);
    const QVector<int> peaks = FrequencyAnalyser::largestPeaks(s, 1);
    QCOMPARE(s.frequency[peaks.value(0)], 62.5);
    QVERIFY(std::abs(s.magnitudeDb[peaks.value(0)]) < 0.05);
    // Too few values for one segment: nothing.
    QVERIFY(
        FrequencyAnalyser::compute(v.data(), 1000, 1000, Window::Hann, 1024).frequency.isEmpty());
}

void TestFrequencyAnalyser::csvText()
{
    FrequencyAnalyser::Spectrum a;
    a.frequency = {0, 0.5};
    a.magnitudeDb = {-3, 6.5};
    FrequencyAnalyser::Spectrum b = a;
    b.magnitudeDb = {1, -300};
    QCOMPARE(FrequencyAnalyser::csvText({QStringLiteral("x"), QStringLiteral("m[1,2]")}, {a, b}),
             QStringLiteral("频率(Hz),x(dB),\"m[1,2](dB)\"\n0,-3,1\n0.5,6.5,-300\n"));
}

QTEST_GUILESS_MAIN(TestFrequencyAnalyser)
#include "tst_frequencyanalyser.moc"
