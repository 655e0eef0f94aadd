// memory_test.cpp - large blocks mapped from the system: alignment, content and refused sizes;
// huge pages asked for heap blocks.
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

TEST(LargeBlocks, ABlockIsAlignedZeroedAndWritableToItsLastByte)
{
    const std::size_t bytes = 2 * Platform::hugePageSize;
    auto* block = static_cast<unsigned char*>(Platform::MapLargeBlock(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % Platform::hugePageSize, 0u);
    for (std::size_t at = 0; at < bytes; at += 4093)
        ASSERT_EQ(block[at], 0u) << at;
    block[0] = 1;
    block[bytes - 1] = 2;
    EXPECT_EQ(block[0] + block[bytes - 1], 3);
    Platform::UnmapLargeBlock(block, bytes);
    Platform::UnmapLargeBlock(nullptr, bytes); // does nothing
}

TEST(LargeBlocks, ASizeThatIsNotAWholeNumberOfHugePagesIsRefused)
{
    EXPECT_EQ(Platform::MapLargeBlock(0), nullptr);
    EXPECT_EQ(Platform::MapLargeBlock(Platform::hugePageSize + 1), nullptr);
    EXPECT_EQ(Platform::MapLargeBlock(Platform::hugePageSize / 2), nullptr);
}

TEST(LargeBlocks, AReleasedPartReadsAsZerosAndTheRestKeepsItsContent)
{
    const std::size_t bytes = Platform::hugePageSize;
    auto* block = static_cast<unsigned char*>(Platform::MapLargeBlock(bytes));
    ASSERT_NE(block, nullptr);
    block[0] = 7;
    block[bytes / 2] = 8;
    block[bytes - 1] = 9;
    Platform::ReleaseLargeBlockPart(block + bytes / 2, bytes / 2);
    EXPECT_EQ(block[0], 7);
    EXPECT_EQ(block[bytes / 2], 0);
    EXPECT_EQ(block[bytes - 1], 0);
    block[bytes - 1] = 1; // still mapped
    EXPECT_EQ(block[bytes - 1], 1);
    Platform::UnmapLargeBlock(block, bytes);
}

TEST(LargeBlocks, HugePagesAskedForAHeapBlockKeepItsContentAndOwner)
{
    // Sizes round the huge pages inside the block: none, exactly one edge, several.
    for (const std::size_t bytes : {std::size_t{1}, Platform::hugePageSize - 1, 3 * Platform::hugePageSize + 5}) {
        auto* block = static_cast<unsigned char*>(std::malloc(bytes));
        ASSERT_NE(block, nullptr);
        std::memset(block, 0x5A, bytes / 2); // a written part keeps its bytes
        Platform::AdviseHugePages(block, bytes);
        for (std::size_t at = 0; at < bytes / 2; at += 4093)
            ASSERT_EQ(block[at], 0x5A) << bytes << " " << at;
        block[bytes - 1] = 3; // still writable to its last byte
        EXPECT_EQ(block[bytes - 1], 3);
        std::free(block); // still the heap's
    }
    Platform::AdviseHugePages(nullptr, Platform::hugePageSize); // does nothing
}
