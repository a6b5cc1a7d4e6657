/*
 * Finds a function's address by loading the whole ELF file into memory and walking its section
 * headers. For each symbol table it locates the linked string table, then compares the names of
 * the function symbols with the one wanted. Offsets and sizes come from the file itself, so they
 * are checked against the buffer before the tables are walked, and word() and half() give 0 for a
 * field beyond its end.
 */
#include "elfsymbol.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vtarget {

namespace {

// Fields of the 32-bit ELF structures, read little-endian from raw bytes.
uint32_t word(const std::vector<unsigned char> &bytes, size_t at)
{
    // The lowest address holds the lowest byte: 78 56 34 12 gives 0x12345678.
    if (at + 4 > bytes.size()) {
        return 0;
    }
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
        uint32_t(bytes[at + 3]) << 24;
}

uint16_t half(const std::vector<unsigned char> &bytes, size_t at)
{
    return at + 2 > bytes.size() ? 0 : uint16_t(bytes[at] | bytes[at + 1] << 8);
}

bool readFile(const std::string &path, std::vector<unsigned char> &bytes)
{
    FILE *file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    unsigned char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::fclose(file);
    return true;
}

constexpr uint32_t sectionSymbolTable = 2; // SHT_SYMTAB
constexpr unsigned symbolFunction = 2; // STT_FUNC

} // namespace

bool elfFunctionAddress(const std::string &path, const char *name, uint32_t &address)
{
    std::vector<unsigned char> elf;
    // The 32-bit ELF header is 52 bytes long; byte 4 is 1 for 32-bit files and byte 5 is 1 for
    // little-endian ones. The magic is split into two literals because the E of ELF is a hex digit
    // and would be read as part of the \x7f escape.
    if (!readFile(path, elf) || elf.size() < 52 ||
        std::memcmp(elf.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        elf[4] != 1 || elf[5] != 1) {
        return false;
    }
    const uint32_t sectionOffset = word(elf, 32);
    const uint16_t sectionSize = half(elf, 46);
    const uint16_t sectionCount = half(elf, 48);
    // A 32-bit section header takes 40 bytes; the last field used below ends there.
    if (sectionSize < 40) {
        return false;
    }
    const size_t nameLength = std::strlen(name);
    for (uint32_t s = 0; s < sectionCount; ++s) {
        const size_t header = size_t(sectionOffset) + size_t(s) * sectionSize;
        if (header + sectionSize > elf.size() || word(elf, header + 4) != sectionSymbolTable) {
            continue;
        }
        const uint32_t symbols = word(elf, header + 16);
        const uint32_t symbolsSize = word(elf, header + 20);
        // In a symbol table's header this field is the index of the section with its names.
        const uint32_t link = word(elf, header + 24);
        const uint32_t entrySize = word(elf, header + 36);
        const size_t stringsHeader = size_t(sectionOffset) + size_t(link) * sectionSize;
        // A symbol takes 16 bytes. The lower limit also keeps an entry size of 0 from making the
        // loop below endless.
        if (entrySize < 16 || link >= sectionCount || stringsHeader + sectionSize > elf.size()) {
            continue;
        }
        const size_t strings = word(elf, stringsHeader + 16);
        const size_t stringsEnd = strings + word(elf, stringsHeader + 20);
        if (stringsEnd > elf.size() || size_t(symbols) + symbolsSize > elf.size()) {
            continue;
        }
        for (size_t at = symbols; at + entrySize <= size_t(symbols) + symbolsSize;
             at += entrySize) {
            const size_t nameAt = strings + word(elf, at);
            // The low four bits hold the symbol's type, the high ones its binding. Comparing one
            // byte more than the name includes the terminating zero, so "main" does not match
            // "main_loop"; that byte too must lie before stringsEnd.
            if ((elf[at + 12] & 0xf) != symbolFunction || nameAt + nameLength >= stringsEnd ||
                std::memcmp(elf.data() + nameAt, name, nameLength + 1) != 0) {
                continue;
            }
            // Bit 0 marks Thumb code and is not part of the address: 0x21000101 becomes
            // 0x21000100.
            address = word(elf, at + 4) & ~1u;
            return true;
        }
    }
    return false;
}

} // namespace vtarget
