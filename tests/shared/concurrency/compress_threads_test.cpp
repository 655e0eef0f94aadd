// The run-length coder on several threads at once: each thread keeps its own scratch runs, so
// two threads coding different families get exactly what one thread gets.
#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

#include "shared/protocol/compress.h"

namespace {

std::vector<std::uint8_t> FamilyBytes(unsigned seed, std::size_t n)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<std::uint8_t>(rng() % 4 == 0 ? rng() % 13 : 12);
    return bytes;
}

std::vector<std::pair<std::uint32_t, int>> Runs(const Grid::TypeDeltaBlocks& blocks)
{
    std::vector<std::pair<std::uint32_t, int>> out;
    for (const auto& b : blocks)
        out.emplace_back(std::uint32_t{b.count}, int{b.value.code}); // copies: the block is packed
    return out;
}

TEST(CompressThreads, TwoThreadsCodingDifferentFamiliesGetTheSingleThreadResults)
{
    const std::vector<std::uint8_t> a = FamilyBytes(1, 1962 * 32);
    const std::vector<std::uint8_t> b = FamilyBytes(2, 1040 * 32);
    Grid::TypeDeltaBlocks expectA, expectB;
    Protocol::Compress(a.data(), a.size(), expectA);
    Protocol::Compress(b.data(), b.size(), expectB);
    for (int round = 0; round < 3; ++round) {
        Grid::TypeDeltaBlocks gotA, gotB;
        std::thread first([&] {
            for (int k = 0; k < 20; ++k)
                Protocol::Compress(a.data(), a.size(), gotA);
        });
        std::thread second([&] {
            for (int k = 0; k < 20; ++k)
                Protocol::Compress(b.data(), b.size(), gotB);
        });
        first.join();
        second.join();
        EXPECT_EQ(Runs(gotA), Runs(expectA));
        EXPECT_EQ(Runs(gotB), Runs(expectB));
    }
}

} // namespace
