/*
 * Computes windowed amplitude spectra with FFTW, picks their peaks and writes them as CSV. compute
 * weights each segment, sums the power per bin over the segments, then scales the mean to
 * decibels. The Spectrum it returns carries its window along, because largestPeaks needs that to
 * know how many bins next to DC to skip. The functions keep no state between calls; the planner
 * lock is all that concurrent calls share.
 */
#include "frequencyanalyser.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace {

const double pi = 3.14159265358979323846;

// FFTW's planner is not thread-safe (executing a plan is): plans are made and destroyed under
// this lock.
std::mutex plannerLock;

// Memory from fftw_malloc must go back through fftw_free, not delete.
struct FftwFree
{
    void operator()(void *p) const { fftw_free(p); }
};

} // namespace

int FrequencyAnalyser::mainLobeBins(Window window)
{
    switch (window) {
    case Window::Rectangular:
        return 1;
    case Window::Hann:
        return 2;
    case Window::BlackmanHarris:
        return 4;
    }
    return 1;
}

QVector<double> FrequencyAnalyser::weights(Window window, int n)
{
    QVector<double> w(n, 1.0);
    // A single Hann weight would be 0, leaving nothing of the sample.
    if (n < 2)
        return w;
    // Periodic windows (denominator n): the usual choice for spectral analysis.
    for (int i = 0; i < n; ++i) {
        const double x = 2 * pi * double(i) / double(n);
        switch (window) {
        case Window::Rectangular:
            break;
        case Window::Hann:
            // For n = 4 the weights are 0, 0.5, 1, 0.5, with a sum of 2.
            w[i] = 0.5 - 0.5 * std::cos(x);
            break;
        case Window::BlackmanHarris:
            w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) -
                0.01168 * std::cos(3 * x);
            break;
        }
    }
    return w;
}

FrequencyAnalyser::Spectrum FrequencyAnalyser::compute(const double *values, qint64 count,
                                                       double sampleRate, Window window,
                                                       int segmentLength)
{
    Spectrum result;
    if (segmentLength <= 0)
        segmentLength = int(qMin<qint64>(count, std::numeric_limits<int>::max()));
    // Written as !(sampleRate > 0) so that a NaN rate is rejected too. Past this check at least
    // one segment fits, so the division by segments below is never by zero.
    if (count < 2 || segmentLength < 2 || segmentLength > count || !(sampleRate > 0))
        return result;
    const int n = segmentLength;
    // The transform of real input is symmetric, so n / 2 + 1 bins hold all of it: 5 for n = 8.
    const int bins = n / 2 + 1;
    const QVector<double> w = weights(window, n);
    // The sum of the weights is what a constant 1 would give in bin 0; dividing by it makes levels
    // comparable between windows.
    double gain = 0;
    for (double x : w)
        gain += x;

    std::unique_ptr<double, FftwFree> in(static_cast<double *>(fftw_malloc(sizeof(double) * n)));
    std::unique_ptr<fftw_complex, FftwFree> out(
        static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * bins)));
    fftw_plan plan;
    {
        std::lock_guard<std::mutex> lock(plannerLock);
        // FFTW_ESTIMATE plans without running trial transforms, so the lock is held briefly. The
        // plan is bound to these two buffers, which are refilled for each segment.
        plan = fftw_plan_dft_r2c_1d(n, in.get(), out.get(), FFTW_ESTIMATE);
    }
    std::vector<double> power(size_t(bins), 0.0);
    const qint64 step = qMax(1, n / 2);
    int segments = 0;
    // 2600 values with n = 1000 give starts 0, 500, 1000 and 1500; the last 100 values fill no
    // segment and are left out.
    for (qint64 start = 0; start + n <= count; start += step) {
        for (int i = 0; i < n; ++i)
            in.get()[i] = values[start + i] * w[i];
        fftw_execute(plan);
        for (int k = 0; k < bins; ++k) {
            const double re = out.get()[k][0];
            const double im = out.get()[k][1];
            // Power is summed rather than the complex values, whose phases differ from segment to
            // segment and would cancel.
            power[size_t(k)] += re * re + im * im;
        }
        ++segments;
        if (segmentLength == count)
            break;
    }
    {
        std::lock_guard<std::mutex> lock(plannerLock);
        fftw_destroy_plan(plan);
    }

    result.window = window;
    result.sampleRate = sampleRate;
    result.segmentLength = n;
    result.segments = segments;
    result.frequency.resize(bins);
    result.magnitudeDb.resize(bins);
    for (int k = 0; k < bins; ++k) {
        // A one-sided spectrum: every bin but DC (and Nyquist for even n) holds half of the
        // sine's amplitude, the other half being at the negative frequency.
        const bool single = k == 0 || (n % 2 == 0 && k == n / 2);
        // A sine of amplitude 3 centred on a bin, unwindowed with n = 1000, has a transform
        // magnitude of 1500 there; 1500 / 1000 * 2 gives back 3, or about 9.5 dB.
        const double magnitude =
            std::sqrt(power[size_t(k)] / segments) / gain * (single ? 1.0 : 2.0);
        result.frequency[k] = double(k) * sampleRate / double(n);
        // A NaN magnitude fails the comparison as zero does and gets FloorDb.
        result.magnitudeDb[k] =
            magnitude > 0 ? std::max(FloorDb, 20 * std::log10(magnitude)) : FloorDb;
    }
    return result;
}

QVector<int> FrequencyAnalyser::largestPeaks(const Spectrum &spectrum, int count)
{
    const QVector<double> &m = spectrum.magnitudeDb;
    QVector<int> peaks;
    // Starts at bin 1, 2 or 4 depending on the window, so m[k - 1] always exists; an empty
    // spectrum never enters the loop.
    for (int k = mainLobeBins(spectrum.window); k + 1 < m.size(); ++k) {
        // Strict on the left only, so a flat top such as 3, 7, 7, 3 counts once, at its left bin.
        if (m[k] > m[k - 1] && m[k] >= m[k + 1])
            peaks << k;
    }
    std::sort(peaks.begin(), peaks.end(), [&m](int a, int b) { return m[a] > m[b]; });
    if (peaks.size() > count)
        peaks.resize(count);
    return peaks;
}

// A CSV field: quoted when it holds a separator, a quote or a line break.
static QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')))
        return text;
    QString quoted = text;
    // A quote inside a quoted field is doubled, so a"b is written as "a""b".
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString FrequencyAnalyser::csvText(const QStringList &names, const QVector<Spectrum> &spectra)
{
    QString text = QStringLiteral("频率(Hz)");
    for (const QString &name : names)
        text += QLatin1Char(',') + csvField(name + QStringLiteral("(dB)"));
    text += QLatin1Char('\n');
    // The first spectrum sets the rows and the frequency column for all; without spectra only the
    // header line is written.
    const int bins = spectra.isEmpty() ? 0 : spectra.first().frequency.size();
    for (int k = 0; k < bins; ++k) {
        text += QString::number(spectra.first().frequency[k], 'g', 12);
        for (const Spectrum &s : spectra)
            text += QLatin1Char(',') + QString::number(s.magnitudeDb.value(k), 'g', 8);
        text += QLatin1Char('\n');
    }
    return text;
}
