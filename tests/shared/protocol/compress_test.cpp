// The run-length coder: runs split at every change of value and cover every byte.
#include <gtest/gtest.h>

#include <vector>

#include "shared/protocol/compress.h"

namespace {

using Grid::TypeDeltaBlocks;

std::vector<std::pair<std::uint32_t, int>> Runs(const TypeDeltaBlocks& blocks)
{
    std::vector<std::pair<std::uint32_t, int>> out;
    for (const auto& b : blocks)
        out.emplace_back(std::uint32_t{b.count}, int{b.value.code}); // copies: the block is packed
    return out;
}

TEST(Compress, RunsOfEqualBytes)
{
    struct Row {
        const char* what;
        std::vector<std::uint8_t> bytes;
        std::vector<std::pair<std::uint32_t, int>> runs;
    };
    const Row rows[] = {
        {"nothing", {}, {}},
        {"one byte", {7}, {{1, 7}}},
        {"zeros are a run too", {0, 0, 0}, {{3, 0}}},
        {"every byte its own run", {1, 2, 1, 2}, {{1, 1}, {1, 2}, {1, 1}, {1, 2}}},
        {"mixed", {5, 5, 0, 0, 0, 5}, {{2, 5}, {3, 0}, {1, 5}}},
    };
    TypeDeltaBlocks blocks;
    for (const Row& r : rows) {
        Protocol::Compress(r.bytes.data(), r.bytes.size(), blocks);
        EXPECT_EQ(Runs(blocks), r.runs) << r.what;
    }
}

TEST(Compress, ManyRunsOutgrowTheScratchList)
{
    std::vector<std::uint8_t> bytes(62784);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i & 1);
    Grid::FactionDeltaBlocks blocks;
    Protocol::Compress(bytes.data(), bytes.size(), blocks);
    ASSERT_EQ(blocks.Count(), bytes.size());
    EXPECT_EQ(blocks[62783].value.code, 1);
    // A later short input gives a short result: the scratch list is emptied on each call.
    const std::uint8_t one[] = {9, 9};
    Protocol::Compress(one, 2, blocks);
    ASSERT_EQ(blocks.Count(), 1u);
    EXPECT_EQ(blocks[0].count, 2u);
}

} // namespace
