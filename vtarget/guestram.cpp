/*
 * Creates an anonymous memory file, maps it shared, and translates target addresses into that
 * mapping for reading and writing. Accesses are relaxed atomic loads and stores, since the
 * firmware may change the same bytes at the same time; they keep single values whole but put no
 * order between them. read() and write() check neither the range nor the mapping, so create() must
 * have succeeded and contains() must hold for the block.
 */
#include "guestram.h"

#include "vtlog.h"

#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace vtarget {

GuestRam::~GuestRam()
{
    release();
}

bool GuestRam::create()
{
    release();
    // The descriptor closes on exec, so a child keeps it across exec only if the flag is cleared
    // or the descriptor is duplicated there.
    fd_ = memfd_create("tenlarix-vtarget-ram", MFD_CLOEXEC);
    if (fd_ < 0) {
        logError("cannot create the RAM file: %s", strerror(errno));
        return false;
    }
    // A new memory file is empty, and touching mapped pages beyond its end would raise SIGBUS.
    if (ftruncate(fd_, size) != 0) {
        logError("cannot size the RAM file: %s", strerror(errno));
        release();
        return false;
    }
    // The mapping has to be shared: with a private one, writes would stay in this process.
    void *mapping = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapping == MAP_FAILED) {
        logError("cannot map the RAM file: %s", strerror(errno));
        release();
        return false;
    }
    base_ = static_cast<uint8_t *>(mapping);
    return true;
}

void GuestRam::release()
{
    // Mapping and descriptor are tested separately, because create() also calls this with just the
    // descriptor open.
    if (base_) {
        munmap(base_, size);
        base_ = nullptr;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

bool GuestRam::contains(uint32_t address, uint64_t byteCount)
{
    // The first test keeps the subtraction from wrapping, the second the sum from overflowing. At
    // 0x21FFFFFC, 4 bytes end exactly at the window's end and are accepted; 8 are not.
    return address >= baseAddress && byteCount <= size &&
        uint64_t(address - baseAddress) + byteCount <= size;
}

void GuestRam::read(uint32_t address, uint32_t byteCount, uint8_t *out) const
{
    const uint8_t *src = at(address);
    // Testing the target address is enough: baseAddress is a multiple of 8 and the mapping starts
    // on a page, so the host pointer is aligned alike.
    if (address % 8 == 0 && byteCount == 8) {
        // A 64-bit variable in one load: a value the firmware stores whole is never seen half
        // old, half new.
        const uint64_t value =
            __atomic_load_n(reinterpret_cast<const uint64_t *>(src), __ATOMIC_RELAXED);
        std::memcpy(out, &value, 8);
    } else if (address % 4 == 0 && byteCount % 4 == 0) {
        // Each word is read whole, but the block is not: 12 bytes take three loads, and the
        // firmware may write between them.
        for (uint32_t i = 0; i < byteCount; i += 4) {
            const uint32_t word =
                __atomic_load_n(reinterpret_cast<const uint32_t *>(src + i), __ATOMIC_RELAXED);
            std::memcpy(out + i, &word, 4);
        }
    } else if (address % 2 == 0 && byteCount % 2 == 0) {
        // A 4-byte variable at 0x21000002 comes here and is read in two halves.
        for (uint32_t i = 0; i < byteCount; i += 2) {
            const uint16_t half =
                __atomic_load_n(reinterpret_cast<const uint16_t *>(src + i), __ATOMIC_RELAXED);
            std::memcpy(out + i, &half, 2);
        }
    } else {
        for (uint32_t i = 0; i < byteCount; ++i) {
            out[i] = __atomic_load_n(src + i, __ATOMIC_RELAXED);
        }
    }
}

void GuestRam::write(uint32_t address, const void *value, uint32_t byteCount)
{
    uint8_t *dst = at(address);
    if (byteCount == 8 && address % 8 == 0) {
        uint64_t v;
        // Copied first, as the caller's value need not be aligned for its size.
        std::memcpy(&v, value, 8);
        __atomic_store_n(reinterpret_cast<uint64_t *>(dst), v, __ATOMIC_RELAXED);
    } else if (byteCount == 4 && address % 4 == 0) {
        uint32_t v;
        std::memcpy(&v, value, 4);
        __atomic_store_n(reinterpret_cast<uint32_t *>(dst), v, __ATOMIC_RELAXED);
    } else if (byteCount == 2 && address % 2 == 0) {
        uint16_t v;
        std::memcpy(&v, value, 2);
        __atomic_store_n(reinterpret_cast<uint16_t *>(dst), v, __ATOMIC_RELAXED);
    } else {
        const uint8_t *src = static_cast<const uint8_t *>(value);
        for (uint32_t i = 0; i < byteCount; ++i) {
            __atomic_store_n(dst + i, src[i], __ATOMIC_RELAXED);
        }
    }
}

} // namespace vtarget
