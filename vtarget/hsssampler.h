#pragma once

// The virtual target's high-speed sampling: the shared record sampler, each round copying the
// registered blocks out of the mapped target RAM. Reading the mapping never waits, so records
// carry their scheduled time, in microseconds: 100 us apart at 10 kHz.

#include "hss/recordsampler.h"

#include <vector>

namespace vtarget {

class GuestRam;

class HssSampler : public hss::RecordSampler
{
public:
    struct Block
    {
        uint32_t address;
        uint32_t byteCount;
    };

    // Microseconds per count of the records' time stamps.
    static constexpr uint32_t stampUnitUs = 1;

    explicit HssSampler(const GuestRam &ram);

    // Starts sampling `blocks` every periodUs microseconds; a running sampling is stopped first.
    // The blocks must lie in the RAM window.
    void start(std::vector<Block> blocks, uint32_t periodUs);

private:
    const GuestRam &ram_;
};

} // namespace vtarget
