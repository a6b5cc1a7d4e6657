/*
 * Lays the requested blocks end to end in one record and gives the shared sampler a callback that
 * fills it from the mapped RAM.
 */
#include "hsssampler.h"

#include "guestram.h"
#include "vtlog.h"

namespace vtarget {

HssSampler::HssSampler(const GuestRam &ram)
    : RecordSampler({&logInfo, &logError})
    , ram_(ram)
{
}

void HssSampler::start(std::vector<Block> blocks, uint32_t periodUs)
{
    uint32_t blockBytes = 0;
    for (const Block &b : blocks) {
        blockBytes += b.byteCount;
    }
    // The callback holds a reference to the RAM, which must outlive the sampling, and owns the
    // blocks. Blocks of 4 and 8 bytes make a 12-byte record, the second at offset 4.
    const GuestRam &ram = ram_;
    RecordSampler::start(
        blockBytes, periodUs,
        [&ram, blocks = std::move(blocks)](uint8_t *out) {
            for (const Block &b : blocks) {
                ram.read(b.address, b.byteCount, out);
                out += b.byteCount;
            }
            return true;
        },
        Stamps::Scheduled, stampUnitUs);
}

} // namespace vtarget
