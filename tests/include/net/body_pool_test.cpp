// Tests of the recycled blocks of large package bodies.
#include "include/net/body_pool.h"
#include "platform/memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace {

// No other test sends bodies of these sizes, so the blocks seen here are this test's own.
constexpr std::uint64_t size = 5u * 1024u * 1024u + 3u;

/// Takes every idle block the pool keeps and holds it (the fresh blocks that end each size's
/// takes are never touched): other tests' bodies, a 64 MB one among them, may have filled the pool.
std::vector<std::shared_ptr<unsigned char[]>> EmptyPool()
{
    std::vector<std::shared_ptr<unsigned char[]>> held;
    for (std::uint64_t s = TCP::bodyPoolKeptLimit; s >= 1024 && TCP::KeptPackageBodyBytes() > 0; s /= 2)
        for (std::uint64_t before = TCP::KeptPackageBodyBytes(); before > 0; before = TCP::KeptPackageBodyBytes()) {
            held.push_back(TCP::TakePackageBody(s));
            if (TCP::KeptPackageBodyBytes() == before)
                break; // nothing of this size is kept
        }
    return held;
}

} // namespace

TEST(PackageBodies, ABlockLetGoServesTheNextBodyOfASimilarSizeButNotASmallOne)
{
    const std::vector<std::shared_ptr<unsigned char[]>> others = EmptyPool();
    ASSERT_EQ(TCP::KeptPackageBodyBytes(), 0u);
    unsigned char* first = nullptr;
    {
        const std::shared_ptr<unsigned char[]> a = TCP::TakePackageBody(size);
        first = a.get();
        a[0] = 1;
        a[size - 1] = 2; // the whole size is usable
    }
    const std::uint64_t kept = TCP::KeptPackageBodyBytes();
    EXPECT_GE(kept, size);
    {
        const std::shared_ptr<unsigned char[]> small = TCP::TakePackageBody(size / 3);
        EXPECT_NE(small.get(), first); // a small body never pins the large block
        std::shared_ptr<unsigned char[]> again = TCP::TakePackageBody(size - 1000);
        EXPECT_EQ(again.get(), first);
        EXPECT_LT(TCP::KeptPackageBodyBytes(), kept);
        // a second owner (a second queue) keeps it out of the pool until both have let it go
        std::shared_ptr<const void> queue = again;
        again.reset();
        EXPECT_LT(TCP::KeptPackageBodyBytes(), kept);
    }
    EXPECT_GE(TCP::KeptPackageBodyBytes(), kept);
}

TEST(PackageBodies, AMegabyteBodyGetsAWholeHugePageThatServesALargerBodyAfterIt)
{
    const std::vector<std::shared_ptr<unsigned char[]>> others = EmptyPool();
    ASSERT_EQ(TCP::KeptPackageBodyBytes(), 0u);
    unsigned char* first = nullptr;
    {
        const std::shared_ptr<unsigned char[]> a = TCP::TakePackageBody(1u << 20);
        first = a.get();
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(first) % Platform::hugePageSize, 0u);
    }
    EXPECT_EQ(TCP::KeptPackageBodyBytes(), Platform::hugePageSize);
    const std::shared_ptr<unsigned char[]> b = TCP::TakePackageBody(Platform::hugePageSize);
    EXPECT_EQ(b.get(), first);
    b[0] = 1;
    b[Platform::hugePageSize - 1] = 2; // the whole huge page is the block's
}

TEST(PackageBodies, TheKeptBytesStayWithinTheLimitWhenManyComeBackFromManyThreads)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            std::vector<std::shared_ptr<unsigned char[]>> held;
            for (int i = 0; i < 200; ++i) {
                const std::uint64_t n = size + static_cast<std::uint64_t>((i * 7 + t) % 5) * 300000u;
                held.push_back(TCP::TakePackageBody(n));
                held.back()[n - 1] = static_cast<unsigned char>(i);
                if (held.size() > 6)
                    held.erase(held.begin()); // given back while the other threads take and give
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_LE(TCP::KeptPackageBodyBytes(), TCP::bodyPoolKeptLimit);
    EXPECT_GT(TCP::KeptPackageBodyBytes(), 0u);
}
