/*
 * Turns registered memory blocks into a list of reads that share one buffer. ramSections() scans
 * an ELF file's section headers for writable, allocated memory; the constructor takes the blocks
 * by address and either widens the latest read or starts new ones. Reads and buffer size grow
 * together, which keeps the reads back to back in the buffer, while blockOffsets_ stays in the
 * caller's block order.
 */
#include "readplan.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <numeric>

namespace gdblink {

namespace {

// Summed in 64 bits: a range of 0x10 bytes at 0xFFFFFFF0 ends at 0x100000000, where 32 bits would
// wrap to 0.
uint64_t end(const ReadPlan::Range &r)
{
    return uint64_t(r.address) + r.size;
}

// Index of the section that holds all of r; -1 if none.
int sectionOf(const ReadPlan::Range &r, const std::vector<ReadPlan::Range> &sections)
{
    for (size_t i = 0; i < sections.size(); ++i) {
        if (r.address >= sections[i].address && end(r) <= end(sections[i]))
            return int(i);
    }
    return -1;
}

template<typename T> bool readAt(FILE *f, long offset, T &value)
{
    return std::fseek(f, offset, SEEK_SET) == 0 && std::fread(&value, sizeof value, 1, f) == 1;
}

} // namespace

bool ReadPlan::ramSections(const std::string &elfPath, std::vector<Range> &sections,
                           std::string &error)
{
    sections.clear();
    FILE *f = std::fopen(elfPath.c_str(), "rb");
    if (!f) {
        error = "cannot open " + elfPath + ": " + std::strerror(errno);
        return false;
    }
    unsigned char ident[16];
    uint32_t shoff = 0;
    uint16_t shentsize = 0, shnum = 0;
    const bool header = std::fread(ident, 1, 16, f) == 16 && readAt(f, 0x20, shoff) &&
        readAt(f, 0x2E, shentsize) && readAt(f, 0x30, shnum);
    // The literal is split because 'E' is a hex digit and would otherwise join the escape before
    // it. 40 bytes is the size of a 32-bit section header.
    if (!header ||
        std::memcmp(ident,
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        ident[4] != 1 || ident[5] != 1 || shentsize < 40) {
        std::fclose(f);
        error = elfPath + " is no 32-bit little-endian ELF file";
        return false;
    }
    constexpr uint32_t typeProgbits = 1, typeNobits = 8;
    constexpr uint32_t flagWrite = 1, flagAlloc = 2;
    for (uint16_t i = 0; i < shnum; ++i) {
        const long at = long(shoff) + long(i) * shentsize;
        uint32_t type = 0, flags = 0, addr = 0, size = 0;
        // An unreadable header ends the scan, and the sections found so far still count as
        // success.
        if (!readAt(f, at + 4, type) || !readAt(f, at + 8, flags) || !readAt(f, at + 12, addr) ||
            !readAt(f, at + 20, size)) {
            break;
        }
        if ((type == typeProgbits || type == typeNobits) &&
            (flags & (flagWrite | flagAlloc)) == (flagWrite | flagAlloc) && size > 0) {
            sections.push_back({addr, size});
        }
    }
    std::fclose(f);
    return true;
}

ReadPlan::ReadPlan(const std::vector<Range> &blocks, const std::vector<Range> &sections,
                   uint32_t maxRead)
{
    // A limit of 0 would keep the splitting loop below from advancing.
    maxRead = std::max<uint32_t>(maxRead, 1);
    std::vector<size_t> order(blocks.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return blocks[a].address < blocks[b].address; });
    blockOffsets_.assign(blocks.size(), 0);

    // Reads that may take more blocks: the last one opened in each section.
    int openSection = -1;
    size_t openRead = 0;
    for (size_t i : order) {
        const Range &b = blocks[i];
        // A block too long for one read gets -1 even inside a section, so nothing is merged with
        // it.
        const int section = b.size <= maxRead ? sectionOf(b, sections) : -1;
        if (section >= 0 && section == openSection) {
            Read &r = reads_[openRead];
            const uint64_t readEnd = uint64_t(r.address) + r.size;
            const uint64_t newEnd = std::max<uint64_t>(readEnd, end(b));
            // With maxRead 256, 4 bytes at 0x20000000 and 4 at 0x20000010 merge: the gap of 12
            // passes, the read grows from 4 to 20 bytes and the second block starts at offset 16.
            // A block that is already covered grows the read by 0.
            if (b.address <= readEnd + maxGap && newEnd - r.address <= maxRead) {
                // Reads are planned in address order, so the open read is the last one: it can
                // grow without moving the others.
                const uint32_t grow = uint32_t(newEnd - readEnd);
                r.size += grow;
                bufferSize_ += grow;
                blockOffsets_[i] = r.offset + (b.address - r.address);
                continue;
            }
        }
        // A read of its own; a block longer than a packet takes several in a row.
        blockOffsets_[i] = bufferSize_;
        // 10 bytes with maxRead 4 become reads of 4, 4 and 2, adjacent in the buffer.
        uint32_t done = 0;
        while (done < b.size) {
            const uint32_t n = std::min(maxRead, b.size - done);
            reads_.push_back({b.address + done, n, bufferSize_});
            bufferSize_ += n;
            done += n;
        }
        // An empty block that joined no read still adds one, so the last index taken below is its
        // own.
        if (b.size == 0)
            reads_.push_back({b.address, 0, bufferSize_});
        openSection = section;
        openRead = reads_.size() - 1;
    }
}

} // namespace gdblink
