#pragma once

// The emulated board's PSRAM as shared memory: an anonymous memory file (memfd) that QEMU uses
// as the machine's RAM backend and that this process maps. Reads and writes through the mapping
// see and change the running firmware's variables without stopping it. The file has no name in
// any file system, so nothing is left behind however the processes end.

#include <cstddef>
#include <cstdint>

namespace vtarget {

class GuestRam
{
public:
    static constexpr uint32_t baseAddress = 0x21000000u;
    static constexpr uint32_t size = 16u * 1024u * 1024u;

    GuestRam() = default;
    ~GuestRam();
    GuestRam(const GuestRam &) = delete;
    GuestRam &operator=(const GuestRam &) = delete;

    // Creates and maps the memory file; false (and logged) on failure.
    bool create();
    void release();
    bool isMapped() const { return base_ != nullptr; }

    // The descriptor QEMU inherits; -1 before create().
    int fd() const { return fd_; }

    // True if [address, address + byteCount) lies inside the RAM window.
    static bool contains(uint32_t address, uint64_t byteCount);

    // Copies target memory, using naturally aligned 32- or 16-bit loads where the block allows,
    // so that a variable the firmware writes with one store is never seen half-written.
    void read(uint32_t address, uint32_t byteCount, uint8_t *out) const;
    // Stores a value of 1, 2, 4 or 8 bytes, aligned stores where possible.
    void write(uint32_t address, const void *value, uint32_t byteCount);

private:
    uint8_t *at(uint32_t address) const { return base_ + (address - baseAddress); }

    int fd_ = -1;
    uint8_t *base_ = nullptr;
};

} // namespace vtarget
