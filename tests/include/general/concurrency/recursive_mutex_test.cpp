// Tests of the recursive report lock: re-entry, refusal on other threads, misuse reports.
#include <gtest/gtest.h>

#include <thread>

#include "include/general/thread_system.h"

namespace {
// Uses a new thread because a tryLock on the holder's own thread would succeed as re-entry.
bool TryOnOtherThread(System::RecursiveMutex& m)
{
    bool got = false;
    std::thread t([&] {
        // A lock that was obtained is released on this same thread, since unlock is refused on any
        // other.
        got = m.tryLock();
        if (got)
            m.unlock();
    });
    // got is a plain bool; the join makes it valid to read here.
    t.join();
    return got;
}
} // namespace

TEST(RecursiveMutex, ReentryNeedsMatchingUnlocks)
{
    System::RecursiveMutex m;
    EXPECT_TRUE(m.tryLock());
    EXPECT_TRUE(m.tryLock());
    EXPECT_TRUE(m.isHeldByCaller());
    EXPECT_FALSE(TryOnOtherThread(m));
    m.unlock();
    // Two locks and one unlock leave one level held, so other threads are still refused.
    EXPECT_FALSE(TryOnOtherThread(m));
    m.unlock();
    EXPECT_FALSE(m.isHeldByCaller());
    EXPECT_TRUE(TryOnOtherThread(m));
}

TEST(RecursiveMutex, DestroyWhileHeld)
{
    auto* m = new System::RecursiveMutex;
    EXPECT_TRUE(m->tryLock());
    // Passes when the destructor returns without ending the process.
    delete m; // the destroying thread may hold it
}

TEST(RecursiveMutexDeathTest, MisuseIsReported)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // This thread never held the mutex, so the message differs from the next case, where it held
    // the mutex and unlocked once too often.
    EXPECT_DEATH(
        {
            System::RecursiveMutex m;
            m.unlock();
        },
        "\"Trying to unlock mutex that was not locked by this thread\"");
    EXPECT_DEATH(
        {
            System::RecursiveMutex m;
            m.tryLock();
            m.unlock();
            m.unlock();
        },
        "\"Trying to unlock mutex that was not locked at all\"");
    // The other thread ends without unlocking. Joining it first ensures that the mutex is already
    // held when this thread calls unlock.
    EXPECT_DEATH(
        {
            System::RecursiveMutex m;
            std::thread t([&] { m.tryLock(); });
            t.join();
            m.unlock();
        },
        "System::RecursiveMutex::unlock\\(\\)\n\"Trying to unlock mutex that was not locked by this thread\"");
    // The lock itself was released behind the depth's back: the next thread finds it free while
    // the depth still names another holder.
    EXPECT_DEATH(
        {
            System::RecursiveMutex m;
            m.tryLock();
            static_cast<System::Mutex&>(m).unlock();
            std::thread t([&] { m.tryLock(); });
            t.join();
        },
        "System::RecursiveMutex::tryLock\\(\\)\n\"Trying to lock recursive mutex on lock_level != 0\"");
}

TEST(Mutex, LockUnlockAcrossThreads)
{
    System::Mutex m;
    // Deliberately not atomic: without mutual exclusion, increments could be lost and the total
    // could fall short of 20000.
    int counter = 0;
    std::thread a([&] { for (int i = 0; i < 10000; ++i) { m.lock(); ++counter; m.unlock(); } });
    std::thread b([&] { for (int i = 0; i < 10000; ++i) { m.lock(); ++counter; m.unlock(); } });
    a.join();
    b.join();
    EXPECT_EQ(counter, 20000);
}
