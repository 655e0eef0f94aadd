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
            if (TCP::KeptPackageBodyBytes() >= before)
                break; // nothing of this size is kept (a fresh half keeps its other half)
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

TEST(PackageBodies, TwoMegabyteBodiesShareAHugePageAndALargerBodyGetsWholeOnes)
{
    const std::vector<std::shared_ptr<unsigned char[]>> others = EmptyPool();
    ASSERT_EQ(TCP::KeptPackageBodyBytes(), 0u);
    const std::uint64_t half = Platform::hugePageSize / 2;
    const std::shared_ptr<unsigned char[]> a = TCP::TakePackageBody(half);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.get()) % Platform::hugePageSize, 0u);
    EXPECT_EQ(TCP::KeptPackageBodyBytes(), half); // the other half waits for the next body
    const std::shared_ptr<unsigned char[]> b = TCP::TakePackageBody(half - 100);
    EXPECT_EQ(b.get(), a.get() + half);
    EXPECT_EQ(TCP::KeptPackageBodyBytes(), 0u);
    a[half - 1] = 1;
    b[0] = 2; // neighbours, not overlapping
    EXPECT_EQ(a[half - 1], 1);
    const std::shared_ptr<unsigned char[]> c = TCP::TakePackageBody(half + 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(c.get()) % Platform::hugePageSize, 0u);
    c[Platform::hugePageSize - 1] = 3; // rounded up to a whole huge page
}

TEST(PackageBodies, HalvesBeyondTheLimitGoBackToTheSystemWhileTheirNeighboursStayUsable)
{
    const std::vector<std::shared_ptr<unsigned char[]>> others = EmptyPool();
    const std::uint64_t half = Platform::hugePageSize / 2;
    const std::uint64_t n = 2 * (TCP::bodyPoolKeptLimit / half) + 4; // the even ones overfill the pool
    std::vector<std::shared_ptr<unsigned char[]>> held;
    for (std::uint64_t i = 0; i < n; ++i) {
        held.push_back(TCP::TakePackageBody(half));
        held.back()[0] = static_cast<unsigned char>(i);
    }
    // Every other one first: halves go back while the other half of their page is still held.
    for (std::uint64_t i = 0; i < n; i += 2)
        held[i].reset();
    for (std::uint64_t i = 1; i < n; i += 2)
        EXPECT_EQ(held[i][0], static_cast<unsigned char>(i));
    held.clear();
    EXPECT_LE(TCP::KeptPackageBodyBytes(), TCP::bodyPoolKeptLimit);
    // What the pool kept is whole and writable.
    for (std::uint64_t i = 0; i < n; ++i) {
        held.push_back(TCP::TakePackageBody(half));
        held.back()[0] = 1;
        held.back()[half - 1] = 2;
    }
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
