#pragma once

// Which memory reads one sampling round makes. Blocks that lie within maxGap bytes of each
// other inside one RAM section of the firmware (an allocated, writable section of its ELF file)
// are read together, as long as the read fits in one reply packet; nothing is ever read across
// a section's end or outside the sections, where a read of a peripheral's register can have
// side effects: such blocks are read alone, byte for byte as registered. The bytes of a round
// land in one buffer, where every block's bytes are contiguous.

#include <cstdint>
#include <string>
#include <vector>

namespace gdblink {

class ReadPlan
{
public:
    struct Range
    {
        uint32_t address;
        uint32_t size;
    };
    struct Read
    {
        uint32_t address;
        uint32_t size;
        uint32_t offset; // in the round's buffer
    };

    // Merging distance: blocks this close are read together.
    static constexpr uint32_t maxGap = 64;

    // The RAM sections of a 32-bit little-endian ELF file; false with a reason otherwise.
    static bool ramSections(const std::string &elfPath, std::vector<Range> &sections,
                            std::string &error);

    // Plans the reads of `blocks` (in list order) against `sections`, each read at most
    // maxRead bytes.
    ReadPlan(const std::vector<Range> &blocks, const std::vector<Range> &sections,
             uint32_t maxRead);

    const std::vector<Read> &reads() const { return reads_; }
    // Where block i's bytes start in the round's buffer.
    uint32_t blockOffset(size_t i) const { return blockOffsets_[i]; }
    uint32_t bufferSize() const { return bufferSize_; }

private:
    std::vector<Read> reads_;
    std::vector<uint32_t> blockOffsets_;
    uint32_t bufferSize_ = 0;
};

} // namespace gdblink
