// Appends one hour of 32 channels at 1 kHz (3.6 million records, 115 million samples) through
// the sampling thread's decode path into the capture store, and prints the peak memory of the
// process, the longest and the mean record append, and the time to copy the newest
// 10,000-sample window of all 32 channels as the plot does. Then, in the same run, an hour at
// 10 kHz, and 60 s at 10 kHz in a rolling capture within a memory budget: the longest append
// of each is printed beside the 1 kHz one.
//
// Every append is timed on its own, as fast as the store takes records. Its wall time counts
// whatever kept it from finishing, also the times the thread was switched out; the thread's
// own CPU time leaves those out, but on a virtual machine it moves in steps of up to a few
// milliseconds. So each append is also bracketed by the thread's resource usage: appends
// during which the thread was switched out (voluntarily or not) are told apart, and the page
// faults the append took are counted. An empty interval timed the same way beside each append
// shows what the clocks and the machine add on their own in the same run, and a control run
// after the 10 kHz hour times the same number of records written as plain stores into
// columns mapped and written ahead: what the machine's memory adds on its own.
// Run it as "chrt -f 50 build/bench/bench_capture_store" (as root) to keep other processes
// from switching it out.
#include "sampling/capturebudget.h"
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"

#include <QtEndian>

#include <sys/mman.h>
#include <sys/resource.h>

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

double wallNs()
{
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double, std::nano>(Clock::now().time_since_epoch()).count();
}

rusage threadUsage()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return usage;
}

// One slow append: where it was and what happened during it.
struct SlowAppend
{
    long long index = 0;
    double wallNs = 0;
    double cpuNs = 0;
    long faults = 0; // minor and major page faults
    long switches = 0; // voluntary and involuntary context switches
};

// Appends of one run of records through the decode path.
struct Appends
{
    long long count = 0;
    double totalWallNs = 0;
    double longestWallNs = 0;
    double longestCpuNs = 0;
    // Appends the thread ran through without being switched out.
    double longestRunningWallNs = 0;
    double longestChunkStartWallNs = 0; // of those, the appends that begin new chunks
    // Empty intervals beside the appends, timed the same way.
    double longestEmptyRunningWallNs = 0;
    double longestEmptyCpuNs = 0;
    long long switchedOut = 0; // appends during which the thread was switched out
    long long faults = 0; // page faults taken in appends
    long long faultingAppends = 0;
    long long slowAppends = 0; // over 0.1 ms of wall time
    std::vector<SlowAppend> slowest; // the slowest appends not switched out, slowest first
};

void keepSlowest(std::vector<SlowAppend> &slowest, const SlowAppend &append)
{
    constexpr size_t Kept = 5;
    if (slowest.size() == Kept && slowest.back().wallNs >= append.wallNs)
        return;
    auto at = std::upper_bound(
        slowest.begin(), slowest.end(), append,
        [](const SlowAppend &a, const SlowAppend &b) { return a.wallNs > b.wallNs; });
    slowest.insert(at, append);
    if (slowest.size() > Kept)
        slowest.pop_back();
}

// Runs work once, timed on its own, and counts it into a as the append of record index.
template<typename Work> void timeOne(Appends &a, long long index, Work &&work)
{
    const rusage before = threadUsage();
    const double emptyCpu0 = threadCpuNs();
    const double emptyWall0 = wallNs();
    const double emptyWall1 = wallNs();
    const double cpu0 = threadCpuNs();
    const double wall0 = wallNs();
    work();
    const double wall = wallNs() - wall0;
    const double cpu = threadCpuNs() - cpu0;
    const rusage after = threadUsage();
    const double emptyCpu = cpu0 - emptyCpu0;
    const long faults = (after.ru_minflt - before.ru_minflt) + (after.ru_majflt - before.ru_majflt);
    const long switches = (after.ru_nvcsw - before.ru_nvcsw) + (after.ru_nivcsw - before.ru_nivcsw);
    ++a.count;
    a.totalWallNs += wall;
    a.longestWallNs = std::max(a.longestWallNs, wall);
    a.longestCpuNs = std::max(a.longestCpuNs, cpu);
    a.longestEmptyCpuNs = std::max(a.longestEmptyCpuNs, emptyCpu);
    a.faults += faults;
    a.faultingAppends += faults > 0 ? 1 : 0;
    a.slowAppends += wall > 100000 ? 1 : 0;
    if (switches > 0) {
        ++a.switchedOut;
        return;
    }
    a.longestRunningWallNs = std::max(a.longestRunningWallNs, wall);
    a.longestEmptyRunningWallNs = std::max(a.longestEmptyRunningWallNs, emptyWall1 - emptyWall0);
    if (index % CaptureStore::ChunkRecords == 0)
        a.longestChunkStartWallNs = std::max(a.longestChunkStartWallNs, wall);
    keepSlowest(a.slowest, {index, wall, cpu, faults, switches});
}

// Appends records of 32 float channels stamped every stampStep (in the link's stamp unit)
// into a new capture of table, record by record, so that every append is timed on its own.
Appends appendRecords(ChannelTable &table, int channels, long long records, quint32 stampStep)
{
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
        for (int r = 0; r < n; ++r)
            timeOne(a, done + r,
                    [&] { reader.decode(buffer.data() + size_t(r) * recordSize, recordSize); });
        done += n;
    }
    return a;
}

// The control beside the store: the same number of records written as plain 4-byte stores
// into one column per channel and one for the times, in memory mapped and written before the
// timing begins, so no append can take a page fault or do more than the stores. Whatever
// makes one of these slow is the machine's, not the store's.
Appends plainColumnWrites(int channels, long long records)
{
    const int columns = channels + 1;
    const size_t bytes = size_t(records) * 4;
    std::vector<float *> column(columns, nullptr);
    for (float *&c : column) {
        void *mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (mapped == MAP_FAILED)
            return {};
        c = static_cast<float *>(mapped);
        std::memset(c, 1, bytes);
    }
    Appends a;
    for (long long i = 0; i < records; ++i) {
        const float value = float(i % 1000) * 0.001f;
        timeOne(a, i, [&] {
            for (int c = 0; c < columns; ++c)
                column[c][i] = value + float(c);
        });
    }
    for (float *c : column)
        munmap(c, bytes);
    return a;
}

void printAppends(const char *name, const Appends &a)
{
    std::printf("%s: %lld appends, mean %.2f us, longest %.3f ms wall; not switched out: "
                "longest %.3f ms (%.3f ms beginning chunks; empty interval %.3f ms); thread "
                "CPU longest %.3f ms (empty interval %.3f ms); %lld switched out; %lld page "
                "faults in %lld appends; %lld over 0.1 ms\n",
                name, a.count, a.totalWallNs / double(std::max(1LL, a.count)) / 1e3,
                a.longestWallNs / 1e6, a.longestRunningWallNs / 1e6,
                a.longestChunkStartWallNs / 1e6, a.longestEmptyRunningWallNs / 1e6,
                a.longestCpuNs / 1e6, a.longestEmptyCpuNs / 1e6, a.switchedOut, a.faults,
                a.faultingAppends, a.slowAppends);
    std::printf("  slowest not switched out:");
    for (const SlowAppend &s : a.slowest)
        std::printf(" [#%lld slot %lld: %.3f ms, CPU %.3f ms, %ld faults]", s.index,
                    s.index % CaptureStore::ChunkRecords, s.wallNs / 1e6, s.cpuNs / 1e6, s.faults);
    std::printf("\n");
}

} // namespace

// Arguments: records of the 1 kHz run (default one hour), records of the 10 kHz run (default
// one hour), records of the rolling 10 kHz run (default 60 s) and its budget in MB (default
// 48).
int main(int argc, char **argv)
{
    using Clock = std::chrono::steady_clock;
    const int channels = 32;
    const long long records = argc > 1 ? std::atoll(argv[1]) : 3600LL * 1000;
    const long long fastRecords = argc > 2 ? std::atoll(argv[2]) : 3600LL * 10000;
    const long long rollingRecords = argc > 3 ? std::atoll(argv[3]) : 60LL * 10000;
    const double rollingMB = argc > 4 ? std::atof(argv[4]) : 48.0;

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

    // The hour at 1 kHz first (millisecond stamps), its window copy and the peak memory; then
    // 10 kHz (microsecond stamps) and the rolling run.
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
    const double heldGB = double(table.store.memoryBytes()) / 1e9;
    const long long slowPeak = peakMemoryBytes();
    table.store.clear();

    table.periodUs = 100;
    table.stampUnitUs = 1;
    const Appends fast = appendRecords(table, channels, fastRecords, 100);
    const long long fastCount = table.store.recordCount();
    const long long fastPeak = peakMemoryBytes();
    table.store.clear();
    const Appends control = plainColumnWrites(channels, fastRecords);
    CaptureBudget::apply(table.store, rollingMB, true);
    const Appends rolling = appendRecords(table, channels, rollingRecords, 100);
    const qint64 rollingKept = table.store.recordCount() - table.store.firstReadableRecord();
    const qint64 rollingHeld = table.store.memoryBytes();

    std::printf("store %dch x %.3gh: peak %.2f GB, longest append %.3f ms, window copy %.2f ms\n",
                channels, double(records) / 3.6e6, double(slowPeak) / 1e9, slow.longestWallNs / 1e6,
                bestCopyNs / 1e6);
    std::printf("(%lld records, %lld samples; store holds %.2f GB)\n", (long long)count,
                (long long)count * channels, heldGB);
    std::printf("longest append (goal < 0.5 ms), wall / not switched out: 1 kHz %.3f / %.3f "
                "ms, 10 kHz %.3f / %.3f ms, rolling at %.0f MB %.3f / %.3f ms\n",
                slow.longestWallNs / 1e6, slow.longestRunningWallNs / 1e6, fast.longestWallNs / 1e6,
                fast.longestRunningWallNs / 1e6, rollingMB, rolling.longestWallNs / 1e6,
                rolling.longestRunningWallNs / 1e6);
    printAppends("1 kHz", slow);
    printAppends("10 kHz", fast);
    printAppends("rolling", rolling);
    printAppends("control (plain stores, 10 kHz run's size)", control);
    std::printf("(10 kHz: %lld records, peak %.2f GB; rolling: keeps %lld records in %.0f MB)\n",
                fastCount, double(fastPeak) / 1e9, (long long)rollingKept,
                double(rollingHeld) / 1048576.0);
    return count == records && fastCount == fastRecords ? 0 : 1;
}
