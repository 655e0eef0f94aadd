// random.h - the self-tests' random generator: a linear congruential generator whose state is
// the test's seed, and the forms the tests turn its draws into.
//
// Promises:
//   1. One step is x := x * 1103515245 + 12345 (mod 2^32); the draw is (x >> 16) & 0x7FFF.
//   2. Below(n) is (draw * n) >> 15, so 0 to n - 1 for n up to 2^17; Fraction is draw / 32767
//      as a float, 0 to 1 inclusive.
//   3. Every form takes exactly one step, so the order of the draws in a test is part of it.
#pragma once

#include <cstdint>

namespace Test {

/// One step of the generator (promise 1): 0 to 32767.
inline std::uint32_t Draw(std::uint32_t& seed)
{
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFFu;
}

/// An integer from 0 to n - 1 (promise 2).
inline std::uint32_t Below(std::uint32_t& seed, std::uint32_t n)
{
    return static_cast<std::uint32_t>((static_cast<std::uint64_t>(Draw(seed)) * n) >> 15);
}

/// A float from 0 to 1 inclusive (promise 2).
inline float Fraction(std::uint32_t& seed)
{
    return static_cast<float>(Draw(seed)) / 32767.0f;
}

} // namespace Test
