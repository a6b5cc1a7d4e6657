// The spectrum of 1048576 values as the spectrum view computes it (Hann window, one transform,
// dB magnitudes): prints "fft 1048576 points: X ms", the best of five runs, and the time with
// averaging of 4096-point segments.
#include "analysis/frequencyanalyser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char **argv)
{
    const long long points = argc > 1 ? std::atoll(argv[1]) : 1048576;
    std::vector<double> values(static_cast<size_t>(points));
    for (long long i = 0; i < points; ++i)
        values[size_t(i)] = std::sin(double(i) * 0.1) + 0.25 * std::sin(double(i) * 0.37);

    for (int segment : {0, 4096}) {
        double best = 1e300;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const FrequencyAnalyser::Spectrum s = FrequencyAnalyser::compute(
                values.data(), points, 1000.0, FrequencyAnalyser::Window::Hann, segment);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            best = std::min(best, ms);
            if (s.frequency.isEmpty())
                return 1;
        }
        if (segment == 0)
            std::printf("fft %lld points: %.1f ms\n", points, best);
        else
            std::printf("fft %lld points, %d-point segments averaged: %.1f ms\n", points, segment,
                        best);
    }
    return 0;
}
