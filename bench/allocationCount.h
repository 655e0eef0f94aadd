// allocationCount.h - counts every heap allocation of the benchmark program, for the
// "allocs/..." counters. It replaces the global operator new, so a program includes it from
// exactly one source file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace Bench {
inline std::atomic<std::uint64_t> allocations{0}; ///< every operator new of the program
} // namespace Bench

// The counting operator new takes its blocks from malloc, so the matching deletes free them; g++
// cannot see that pairing through the replacement and warns at every inlined call.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n)
{
    Bench::allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
