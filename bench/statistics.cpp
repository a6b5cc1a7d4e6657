// Statistics of 32 float channels over one million records, as the statistics table computes
// them on its worker threads: prints "stats 32ch x 1000000: X ms" (best of five runs, wall
// clock) for the machine's thread count and for one thread, with the CPU time the run took
// (on a busy machine the wall clock also counts the time other processes had the cores).
#include "analysis/statisticscalculator.h"
#include "sampling/capturestore.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

namespace {

// CPU time of the whole process (every thread), in milliseconds.
double processCpuMs()
{
    timespec t {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace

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
        double bestCpu = 1e300;
        for (int run = 0; run < 5; ++run) {
            const double cpuStart = processCpuMs();
            const auto start = std::chrono::steady_clock::now();
            const QVector<ChannelStatistics> result =
                StatisticsCalculator::compute(store, 0, records, threads);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
            best = std::min(best, ms);
            bestCpu = std::min(bestCpu, processCpuMs() - cpuStart);
            if (result.size() != channels)
                return 1;
        }
        std::printf("stats %dch x %lld: %.1f ms (%d thread%s, %.1f ms CPU)\n", channels, records,
                    best, threads, threads == 1 ? "" : "s", bestCpu);
    }
    return 0;
}
