#pragma once

#include <QString>
#include <QStringList>
#include <QVector>

// Amplitude spectra of sampled values through FFTW: the magnitude of each frequency bin in dB
// relative to 1 in the channel's unit, scaled so that a sine of amplitude A peaks at
// 20 log10(A) whatever the window (the window's coherent gain is divided out).
class FrequencyAnalyser
{
public:
    enum class Window { Rectangular, Hann, BlackmanHarris };

    struct Spectrum
    {
        QVector<double> frequency; // Hz, bin k at k * sampleRate / segmentLength
        QVector<double> magnitudeDb;
        double sampleRate = 0;
        int segmentLength = 0;
        int segments = 0; // segments averaged (1 without averaging)
        Window window = Window::Rectangular;
    };

    // Magnitudes below this level are shown at it (an exact zero has no logarithm).
    static constexpr double FloorDb = -300;

    // The spectrum of values[0 .. count) taken at sampleRate (Hz). segmentLength 0: one
    // transform of all the values; otherwise the values are cut into segments of that length
    // overlapping by half, and their power spectra are averaged (less noise, coarser bins).
    // Empty when there are fewer than 2 values (or fewer than segmentLength).
    static Spectrum compute(const double *values, qint64 count, double sampleRate, Window window,
                            int segmentLength = 0);

    // Bin indices of the largest local maxima of spectrum, the largest first, at most count. The
    // bins at either end are no peaks, nor are those a DC offset spreads into through the
    // window's main lobe.
    static QVector<int> largestPeaks(const Spectrum &spectrum, int count = 3);

    // CSV text of spectra of the same bins: a header "频率(Hz)" and one column per name, then
    // one line per bin.
    static QString csvText(const QStringList &names, const QVector<Spectrum> &spectra);

    // Half the width of the window's main lobe, in bins.
    static int mainLobeBins(Window window);
    // The window's weights for n samples.
    static QVector<double> weights(Window window, int n);
};
