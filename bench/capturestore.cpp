// Appends one hour of 32 channels at 1 kHz (3.6 million records, 115 million samples) through
// the sampling thread's decode path into the capture store, and prints the peak memory of the
// process, the longest single record append, and the time to copy the newest 10,000-sample
// window of all 32 channels as the plot does.
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"

#include <QtEndian>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

} // namespace

int main(int argc, char **argv)
{
    using Clock = std::chrono::steady_clock;
    const int channels = 32;
    const long long records = argc > 1 ? std::atoll(argv[1]) : 3600LL * 1000;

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
    HssRecordReader reader(table);
    const int recordSize = table.recordSize;

    // One read's worth of records, as the probe delivers them; time stamps and values change
    // from read to read.
    const int perRead = HssRecordReader::BufferSize / recordSize;
    std::vector<unsigned char> buffer(size_t(perRead) * recordSize);
    double longestNs = 0;
    long long done = 0;
    while (done < records) {
        const int n = int(std::min<long long>(perRead, records - done));
        for (int r = 0; r < n; ++r) {
            unsigned char *record = buffer.data() + size_t(r) * recordSize;
            qToLittleEndian<quint32>(quint32(done + r), record);
            for (int c = 0; c < channels; ++c) {
                const float value = float((done + r) % 1000) * 0.001f + float(c);
                std::memcpy(record + 4 + 4 * c, &value, 4);
            }
        }
        // Record by record, so that every append is timed on its own.
        for (int r = 0; r < n; ++r) {
            const auto t0 = Clock::now();
            reader.decode(buffer.data() + size_t(r) * recordSize, recordSize);
            const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
            longestNs = std::max(longestNs, ns);
        }
        done += n;
    }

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
                channels, double(records) / 3.6e6, double(peakMemoryBytes()) / 1e9, longestNs / 1e6,
                bestCopyNs / 1e6);
    std::printf("(%lld records, %lld samples; store holds %.2f GB)\n", (long long)count,
                (long long)count * channels, double(table.store.memoryBytes()) / 1e9);
    return count == records ? 0 : 1;
}
