// seedSource.cpp - the replaceable seed source (see seedSource.h).
#include "shared/objects/seedSource.h"

#include <atomic>

#include "include/timer/timer.h"

namespace Objects {

namespace {
// Constant-initialised: no work at static initialisation.
constinit std::atomic<SeedSource> source{nullptr};
} // namespace

std::uint32_t TakeSeed()
{
    const SeedSource s = source.load(std::memory_order_acquire);
    return s ? s() : System::TakeTimeSeed();
}

SeedSource SetSeedSource(SeedSource replacement)
{
    return source.exchange(replacement, std::memory_order_acq_rel);
}

} // namespace Objects
