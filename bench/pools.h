// pools.h - worker pools for the benchmarks that compare worker counts: one pool per count,
// built once and reused, as the process reuses its pool.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "include/general/parallel_loop.h"

namespace Bench {

inline System::ParallelLoop& PoolOf(std::uint64_t workers)
{
    static std::map<std::uint64_t, std::unique_ptr<System::ParallelLoop>> pools;
    auto& pool = pools[workers];
    if (!pool)
        pool = std::make_unique<System::ParallelLoop>(workers);
    return *pool;
}

} // namespace Bench
