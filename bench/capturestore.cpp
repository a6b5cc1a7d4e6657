// Appends one hour of 32 channels at 1 kHz (3.6 million records, 115 million samples) through
// the sampling thread's decode path into the capture store, and prints the peak memory of the
// process, the longest single record append, and the time to copy the newest 10,000-sample
// window of all 32 channels as the plot does. Before it, in the same run, 60 s at 10 kHz, and
// 60 s at 10 kHz again in a rolling capture within a memory budget: the longest append of
// each is printed beside the 1 kHz one.
#include "sampling/capturebudget.h"
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"

#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Peak resident memory of this process in bytes (VmHWM).
long long peakMemoryBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoll(line.substr(6)) * 1024;
    }
    return 0;
}

// CPU time the calling thread has used, in nanoseconds.
double threadCpuNs()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Longest single appends of one run of records through the decode path.
struct Appends
{
    double longestNs = 0;
    double longestCpuNs = 0;
    double longestWithinChunkCpuNs = 0; // appends that fill a chunk already there
    double longestChunkStartCpuNs = 0; // appends that begin new chunks
    long long slowAppends = 0; // appends that took more than 0.1 ms of wall time
};

// Appends records of 32 float channels stamped every stampStep (in the link's stamp unit)
// into a new capture of table, record by record, so that every append is timed on its own:
// wall time, and the thread's own CPU time (which leaves out the times it was not running).
Appends appendRecords(ChannelTable &table, int channels, long long records, quint32 stampStep)
{
    using Clock = std::chrono::steady_clock;
    HssRecordReader reader(table);
    const int recordSize = table.recordSize;
    // One read's worth of records, as the probe delivers them; time stamps and values change
    // from read to read.
    const int perRead = HssRecordReader::BufferSize / recordSize;
    std::vector<unsigned char> buffer(size_t(perRead) * recordSize);
    Appends a;
    long long done = 0;
    while (done < records) {
        const int n = int(std::min<long long>(perRead, records - done));
        for (int r = 0; r < n; ++r) {
            unsigned char *record = buffer.data() + size_t(r) * recordSize;
            qToLittleEndian<quint32>(quint32(done + r) * stampStep, record);
            for (int c = 0; c < channels; ++c) {
                const float value = float((done + r) % 1000) * 0.001f + float(c);
                std::memcpy(record + 4 + 4 * c, &value, 4);
            }
        }
        for (int r = 0; r < n; ++r) {
            const double cpu0 = threadCpuNs();
            const auto t0 = Clock::now();
            reader.decode(buffer.data() + size_t(r) * recordSize, recordSize);
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            const double cpuNs = threadCpuNs() - cpu0;
            a.longestNs = std::max(a.longestNs, ns);
            a.longestCpuNs = std::max(a.longestCpuNs, cpuNs);
            if ((done + r) % CaptureStore::ChunkRecords != 0)
                a.longestWithinChunkCpuNs = std::max(a.longestWithinChunkCpuNs, cpuNs);
            else
                a.longestChunkStartCpuNs = std::max(a.longestChunkStartCpuNs, cpuNs);
            if (ns > 100000)
                ++a.slowAppends;
        }
        done += n;
    }
    return a;
}

} // namespace

// Arguments: records of the 1 kHz run (default one hour), records of the 10 kHz run (default
// 60 s), and the budget in MB of the rolling 10 kHz run that follows (default 48).
int main(int argc, char **argv)
{
    using Clock = std::chrono::steady_clock;
    const int channels = 32;
    const long long records = argc > 1 ? std::atoll(argv[1]) : 3600LL * 1000;
    const long long fastRecords = argc > 2 ? std::atoll(argv[2]) : 60LL * 10000;
    const double rollingMB = argc > 3 ? std::atof(argv[3]) : 48.0;

    ChannelTable &table = channelTable();
    for (int c = 0; c < channels; ++c) {
        SampleChannel channel;
        channel.name = QStringLiteral("v%1").arg(c);
        channel.type = TYPE_FLOAT;
        channel.size = 4;
        channel.address = 0x21000000u + 4u * c;
        table.channels.append(channel);
    }
    table.recordSize = 4 + 4 * channels;

    // 10 kHz first (microsecond stamps), then the rolling run, then the hour at 1 kHz
    // (millisecond stamps), whose store stays for the window copy and the peak memory.
    table.periodUs = 100;
    table.stampUnitUs = 1;
    const Appends fast = appendRecords(table, channels, fastRecords, 100);
    const long long fastCount = table.store.recordCount();
    CaptureBudget::apply(table.store, rollingMB, true);
    const Appends rolling = appendRecords(table, channels, fastRecords, 100);
    const qint64 rollingKept = table.store.recordCount() - table.store.firstReadableRecord();
    const qint64 rollingHeld = table.store.memoryBytes();
    table.store.setMemoryBudget(0);
    table.periodUs = 1000;
    table.stampUnitUs = 1000;
    const Appends slow = appendRecords(table, channels, records, 1);

    const qint64 count = table.store.recordCount();
    std::vector<double> window(10000);
    double bestCopyNs = 1e18;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = Clock::now();
        for (int c = 0; c < channels; ++c)
            table.store.copyValues(c, count - 10000, 10000, window.data());
        bestCopyNs = std::min(bestCopyNs,
                              std::chrono::duration<double, std::nano>(Clock::now() - t0).count());
    }

    std::printf("store %dch x %.3gh: peak %.2f GB, longest append %.3f ms, window copy %.2f ms\n",
                channels, double(records) / 3.6e6, double(peakMemoryBytes()) / 1e9,
                slow.longestNs / 1e6, bestCopyNs / 1e6);
    std::printf("(%lld records, %lld samples; store holds %.2f GB; longest append in thread CPU "
                "time %.3f ms: %.3f ms when it begins new chunks, %.4f ms otherwise; %lld appends "
                "over 0.1 ms of wall time)\n",
                (long long)count, (long long)count * channels,
                double(table.store.memoryBytes()) / 1e9, slow.longestCpuNs / 1e6,
                slow.longestChunkStartCpuNs / 1e6, slow.longestWithinChunkCpuNs / 1e6,
                slow.slowAppends);
    std::printf("longest append (goal < 0.5 ms): 10 kHz %.3f ms wall / %.3f ms CPU, rolling at "
                "%.0f MB %.3f ms wall / %.3f ms CPU, 1 kHz %.3f ms wall / %.3f ms CPU\n",
                fast.longestNs / 1e6, fast.longestCpuNs / 1e6, rollingMB, rolling.longestNs / 1e6,
                rolling.longestCpuNs / 1e6, slow.longestNs / 1e6, slow.longestCpuNs / 1e6);
    std::printf("(10 kHz: %lld records, %lld appends over 0.1 ms; rolling: keeps %lld records "
                "in %.0f MB; 1 kHz: %lld appends over 0.1 ms)\n",
                fastCount, fast.slowAppends, (long long)rollingKept,
                double(rollingHeld) / 1048576.0, slow.slowAppends);
    return count == records && fastCount == fastRecords ? 0 : 1;
}
