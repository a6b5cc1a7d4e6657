// Decodes sampling records of 1, 10 and 100 channels of mixed sizes (1, 2, 4 and 8 bytes)
// through the record reader into the capture store and prints the samples decoded per second.
#include "sampling/channeltable.h"
#include "sampling/hssrecordreader.h"

#include <QtEndian>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

double samplesPerSecond(int channels)
{
    static const int sizes[] = {4, 1, 2, 8, 4, 2, 4, 1};
    static const ValueType types[] = {TYPE_FLOAT, TYPE_UINT8,  TYPE_SHORT,  TYPE_DOUBLE,
                                      TYPE_INT,   TYPE_UINT16, TYPE_UINT32, TYPE_CHAR};
    ChannelTable &table = channelTable();
    table.channels.clear();
    int recordSize = 4;
    for (int c = 0; c < channels; ++c) {
        SampleChannel channel;
        channel.type = types[c % 8];
        channel.size = sizes[c % 8];
        table.channels.append(channel);
        recordSize += channel.size;
    }
    table.recordSize = recordSize;

    const int perRead = HssRecordReader::BufferSize / recordSize;
    std::vector<unsigned char> buffer(size_t(perRead) * recordSize);
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = static_cast<unsigned char>(i * 7);
    // About 20 million samples a round; each round starts a fresh capture.
    const long long reads = std::max(1LL, 20000000LL / (perRead * channels));
    using Clock = std::chrono::steady_clock;
    double best = 0;
    for (int round = 0; round < 3; ++round) {
        HssRecordReader reader(table);
        const auto t0 = Clock::now();
        for (long long r = 0; r < reads; ++r)
            reader.decode(buffer.data(), int(buffer.size()));
        const double s = std::chrono::duration<double>(Clock::now() - t0).count();
        best = std::max(best, double(reader.recordCount()) * channels / s);
    }
    return best;
}

} // namespace

int main()
{
    for (int channels : {1, 10, 100})
        std::printf("decode %d channels: %.0f samples/s\n", channels, samplesPerSecond(channels));
    // What a probe delivers at most: 100 blocks at 1 kHz.
    std::printf("(a probe delivers 100000 samples/s with 100 blocks at 1 kHz)\n");
    return 0;
}
