// Tests of the event lock: recursion, waiting, the block level and the deadlock reports.
#include "include/net/event_lock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Exercises the recursive timed lock and the nested block level of TCP::EventLock. Each attempt
// passes a code site, which the lock keeps so that a timeout report can name the waiter and the
// last locker; the made-up sites built here give the death tests a fixed text to match. Static
// TryLock and Unlock calls must be paired by hand, while a TimedLock object lets go at the end of
// its scope. The timeout tests wait out the full 5000 ms in a child process.
TCodeSite Where(const char* function)
{
    return TCodeSite{"net/holder.cpp", function, 7};
}

} // namespace

TEST(EventLock, TheHolderMayTakeItAgain)
{
    TCP::EventLock lock;
    ASSERT_TRUE(TCP::EventLock::TimedLock::TryLock(lock, Where("A::Outer")));
    ASSERT_TRUE(TCP::EventLock::TimedLock::TryLock(lock, Where("A::Inner")));
    EXPECT_EQ(lock.LockerCount(), 2u);
    TCP::EventLock::TimedLock::Unlock(lock);
    TCP::EventLock::TimedLock::Unlock(lock);
    EXPECT_EQ(lock.LockerCount(), 0u);

    // free again: another thread gets it at once
    std::atomic<bool> got{false};
    // Tried from a second thread because the first could take the lock again even if one of its
    // holds were left over.
    std::thread other([&] {
        TCP::EventLock::TimedLock hold(lock, Where("B::Run"));
        got = hold.Held();
    });
    other.join();
    EXPECT_TRUE(got);
}

TEST(EventLock, AWaiterGetsTheLockOnceTheHolderLetsGo)
{
    TCP::EventLock lock;
    ASSERT_TRUE(TCP::EventLock::TimedLock::TryLock(lock, Where("A::Hold")));
    std::atomic<bool> got{false};
    std::thread waiter([&] {
        TCP::EventLock::TimedLock hold(lock, Where("B::Wait"));
        got = hold.Held();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // A waiter that has not started yet also leaves this false, so a slow machine cannot make the
    // check fail.
    EXPECT_FALSE(got);
    TCP::EventLock::TimedLock::Unlock(lock);
    waiter.join();
    EXPECT_TRUE(got);
}

TEST(EventLock, BlockLevelsNest)
{
    TCP::EventLock lock;
    lock.Block(Where("A::Outer"));
    lock.Block(Where("A::Inner"));
    {
        // The level is read while holding the lock, which also shows that blocking does not keep
        // the lock itself taken.
        TCP::EventLock::TimedLock hold(lock, Where("A::Look"));
        EXPECT_EQ(lock.BlockLevel(), 2u);
    }
    // Returns true only when the level reaches zero: 2 to 1 gives false, 1 to 0 gives true.
    EXPECT_FALSE(lock.Unblock(Where("A::Inner")));
    EXPECT_TRUE(lock.Unblock(Where("A::Outer")));
    EXPECT_EQ(lock.LockerCount(), 0u);
}

using EventLockDeathTest = ::testing::Test;

TEST_F(EventLockDeathTest, UnblockWithoutBlockIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TCP::EventLock lock;
    EXPECT_DEATH(lock.Unblock(Where("A::Unblock")),
                 "line [0-9]+ of net/event_lock.cpp::TCP::EventLock::Unblock\\(\\)\n\"\\[blockLevel > 0\\] evaluates to false\"");
}

TEST_F(EventLockDeathTest, AHoldPastTheTimeoutIsReportedWithTheLastLocker)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TCP::EventLock lock;
            std::thread holder([&] {
                // Two nested holds from different sites, so the report has to name the more
                // recent, A::Innermost.
                TCP::EventLock::TimedLock::TryLock(lock, Where("A::Outer"));
                TCP::EventLock::TimedLock::TryLock(lock, Where("A::Innermost"));
                // Far longer than the 5000 ms timeout: the waiter's report ends the child process
                // before the holder wakes or is joined.
                std::this_thread::sleep_for(std::chrono::seconds(30));
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            TCP::EventLock::TimedLock::TryLock(lock, Where("B::Wait"));
            holder.join();
        },
        "TCP::EventLock::TimedLock::TryLock\\(\\)\n\"line 7 of net/holder.cpp::B::Wait\\(\\): Failed to lock thread "
        "after 5000ms. Deadlock assumed. Last locker was line 7 of net/holder.cpp::A::Innermost\\(\\)\"");
}

TEST_F(EventLockDeathTest, SeventeenHoldsAreTooManyLockers)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TCP::EventLock lock;
            std::thread holder([&] {
                // With this many holds outstanding, the report says "Too many lockers" where it
                // would otherwise name the last site.
                for (int i = 0; i < 17; ++i)
                    TCP::EventLock::TimedLock::TryLock(lock, Where("A::Nested"));
                std::this_thread::sleep_for(std::chrono::seconds(30));
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            TCP::EventLock::TimedLock::TryLock(lock, Where("B::Wait"));
            holder.join();
        },
        "B::Wait\\(\\): Failed to lock thread after 5000ms. Deadlock assumed. Too many lockers\"");
}
