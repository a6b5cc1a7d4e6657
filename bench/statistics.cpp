// Statistics of 32 float channels over one million records, as the statistics table computes
// them on its worker threads: prints "stats 32ch x 1000000: X ms" (best of five runs) for the
// machine's thread count and for one thread.
#include "analysis/statisticscalculator.h"
#include "sampling/capturestore.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char **argv)
{
    const int channels = 32;
    const long long records = argc > 1 ? std::atoll(argv[1]) : 1000000;

    CaptureStore store;
    store.reset(QVector<ValueType>(channels, TYPE_FLOAT), QVector<int>(channels, 4));
    std::vector<unsigned char> body(size_t(channels) * 4);
    for (long long i = 0; i < records; ++i) {
        for (int c = 0; c < channels; ++c) {
            const float v = float(std::sin(double(i) * 0.01 * (c + 1)) * (c + 1));
            std::memcpy(body.data() + 4 * c, &v, 4);
        }
        store.appendRecord(quint32(i), body.data());
    }

    const int ideal = std::max(1, QThread::idealThreadCount());
    for (int threads : {ideal, 1}) {
        double best = 1e300;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            const QVector<ChannelStatistics> result =
                StatisticsCalculator::compute(store, 0, records, threads);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            best = std::min(best, ms);
            if (result.size() != channels)
                return 1;
        }
        std::printf("stats %dch x %lld: %.1f ms (%d thread%s)\n", channels, records, best, threads,
                    threads == 1 ? "" : "s");
    }
    return 0;
}
