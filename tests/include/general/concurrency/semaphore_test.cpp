// Tests of semaphores, the read-write mutex, blocking pipes and the start-up object.
#include "include/general/semaphore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "concurrency_test_util.h"
#include "include/general/blocking_pipe.h"
#include "include/general/read_write_mutex.h"
#include "include/general/shared_library.h"

using ConcurrencyTest::MillisecondsOf;
using ConcurrencyTest::WaitUntil;

TEST(Semaphore, CountsUnits)
{
    System::Semaphore s(2);
    EXPECT_TRUE(s.tryWait());
    EXPECT_TRUE(s.tryWait());
    EXPECT_FALSE(s.tryWait());
    EXPECT_TRUE(s.post(3));
    EXPECT_EQ(s.available(), 3);
    EXPECT_TRUE(s.wait());
    EXPECT_EQ(s.available(), 2);
}

TEST(Semaphore, RefusesCountsPastMaximum)
{
    System::Semaphore s(System::Semaphore::maxCount - 1);
    EXPECT_TRUE(s.post(1));
    EXPECT_FALSE(s.post(1));
    EXPECT_EQ(s.available(), System::Semaphore::maxCount);
}

TEST(Semaphore, WaitBlocksUntilPost)
{
    System::Semaphore s;
    std::atomic<bool> passed{false};
    std::thread waiter([&] {
        s.wait();
        passed.store(true);
    });
    Platform::SleepMilliseconds(20);
    EXPECT_FALSE(passed.load());
    s.post();
    waiter.join();
    EXPECT_TRUE(passed.load());
}

// A waiter may destroy the semaphore as soon as its wait returns (a completion handshake):
// the posting thread must be done with the semaphore by then.
TEST(Semaphore, WaiterMayDestroyItRightAfterWaking)
{
    for (int round = 0; round < 200; ++round) {
        auto* s = new System::Semaphore;
        std::atomic<bool> sleeping{false};
        std::thread waiter([&] {
            sleeping.store(true);
            s->wait();
            delete s;
        });
        ASSERT_TRUE(WaitUntil([&] { return sleeping.load(); }));
        s->post();
        waiter.join();
    }
}

TEST(Signal, StartsWithNoWakeups)
{
    System::Signal signal;
    EXPECT_EQ(signal.counter.load(), 0);
    EXPECT_FALSE(signal.tryWait());
}

class ReadWriteMutexTest : public ::testing::Test {
protected:
    System::ReadWriteMutex rw{32};
};

TEST_F(ReadWriteMutexTest, LockedDownWriterRefusesOtherWritersAtOnce)
{
    ASSERT_TRUE(rw.BeginWrite(true));
    bool second = true;
    double ms = 0;
    std::thread other([&] { ms = MillisecondsOf([&] { second = rw.BeginWrite(false); }); });
    other.join();
    EXPECT_FALSE(second);
    EXPECT_LT(ms, 1000.0);
    rw.EndWrite();
    std::thread after([&] { second = rw.BeginWrite(false); });
    after.join();
    EXPECT_TRUE(second);
    rw.EndWrite();
}

TEST_F(ReadWriteMutexTest, WriterWaitsForReadersAndBlocksNewReaders)
{
    rw.BeginRead();
    std::atomic<bool> writing{false}, lateReaderIn{false}, writerDone{false};
    std::thread writer([&] {
        EXPECT_TRUE(rw.BeginWrite(false));
        writing.store(true);
        ASSERT_TRUE(WaitUntil([&] { return writerDone.load(); }));
        rw.EndWrite();
    });
    // The writer has taken every free unit and waits for the reader's.
    ASSERT_TRUE(WaitUntil([&] { return rw.FreeUnits() == 0; }));
    Platform::SleepMilliseconds(20);
    EXPECT_FALSE(writing.load()); // a reader still holds a unit
    std::thread lateReader([&] {
        // Arrives while the writer collects units; must wait for EndWrite.
        rw.BeginRead();
        lateReaderIn.store(true);
        rw.EndRead();
    });
    Platform::SleepMilliseconds(30);
    rw.EndRead();
    ASSERT_TRUE(WaitUntil([&] { return writing.load(); }));
    Platform::SleepMilliseconds(20);
    EXPECT_FALSE(lateReaderIn.load());
    writerDone.store(true);
    writer.join();
    lateReader.join();
    EXPECT_TRUE(lateReaderIn.load());
}

// With several readers inside, the writer takes their units one by one; a reader that arrives
// meanwhile must not slip in between and still waits for EndWrite.
TEST_F(ReadWriteMutexTest, LateReaderWaitsForWriterWhileSeveralReadersLeave)
{
    constexpr int inside = 3;
    for (int i = 0; i < inside; ++i)
        ASSERT_TRUE(rw.BeginRead());
    std::atomic<bool> writing{false}, lateReaderIn{false}, release{false};
    std::thread writer([&] {
        EXPECT_TRUE(rw.BeginWrite(false));
        writing.store(true);
        EXPECT_TRUE(WaitUntil([&] { return release.load(); }));
        EXPECT_FALSE(lateReaderIn.load());
        rw.EndWrite();
    });
    // The writer has taken every free unit and waits for the readers'.
    ASSERT_TRUE(WaitUntil([&] { return rw.FreeUnits() == 0; }));
    std::thread lateReader([&] {
        rw.BeginRead();
        lateReaderIn.store(true);
        rw.EndRead();
    });
    Platform::SleepMilliseconds(30);
    for (int i = 0; i < inside; ++i) {
        rw.EndRead();
        Platform::SleepMilliseconds(10);
    }
    ASSERT_TRUE(WaitUntil([&] { return writing.load() || lateReaderIn.load(); }));
    EXPECT_TRUE(writing.load());
    Platform::SleepMilliseconds(20);
    EXPECT_FALSE(lateReaderIn.load());
    release.store(true);
    writer.join();
    lateReader.join();
    EXPECT_TRUE(lateReaderIn.load());
}

// A writer that asks for a lock-down while another writer holds the lock keeps it: the holder's
// EndWrite does not lift it, and a third writer is refused once the lock-down writer is in.
TEST_F(ReadWriteMutexTest, LockDownOfAWaitingWriterHoldsOnceItIsIn)
{
    ASSERT_TRUE(rw.BeginWrite(false));
    std::atomic<bool> lockedDownIn{false}, release{false};
    std::thread lockDown([&] {
        EXPECT_TRUE(rw.BeginWrite(true));
        lockedDownIn.store(true);
        EXPECT_TRUE(WaitUntil([&] { return release.load(); }));
        rw.EndWrite();
    });
    Platform::SleepMilliseconds(30); // it waits for the holder's units
    EXPECT_FALSE(lockedDownIn.load());
    rw.EndWrite();
    ASSERT_TRUE(WaitUntil([&] { return lockedDownIn.load(); }));

    std::atomic<bool> answered{false}, third{true};
    std::thread other([&] {
        third = rw.BeginWrite(false);
        answered.store(true);
        if (third)
            rw.EndWrite();
    });
    EXPECT_TRUE(WaitUntil([&] { return answered.load(); }, 2000));
    EXPECT_FALSE(third.load());
    release.store(true);
    lockDown.join();
    other.join();
    // Lifted by the lock-down writer's EndWrite.
    EXPECT_TRUE(rw.BeginWrite(false));
    rw.EndWrite();
}

TEST_F(ReadWriteMutexTest, ReadersShareUpToUnitCount)
{
    for (int i = 0; i < 32; ++i)
        rw.BeginRead();
    std::atomic<bool> extra{false};
    std::thread t([&] {
        rw.BeginRead();
        extra.store(true);
        rw.EndRead();
    });
    Platform::SleepMilliseconds(20);
    EXPECT_FALSE(extra.load());
    rw.EndRead();
    t.join();
    EXPECT_TRUE(extra.load());
    for (int i = 0; i < 31; ++i)
        rw.EndRead();
    EXPECT_TRUE(rw.BeginWrite(false));
    rw.EndWrite();
}

TEST(BlockingPipe, ReadTokenBlocksUntilWritten)
{
    System::BlockingPipe pipe;
    ASSERT_TRUE(pipe.IsOpen());
    std::atomic<bool> got{false};
    std::uint32_t token = 0;
    std::thread reader([&] {
        EXPECT_TRUE(pipe.ReadToken(&token));
        got.store(true);
    });
    Platform::SleepMilliseconds(20);
    EXPECT_FALSE(got.load());
    EXPECT_TRUE(pipe.WriteToken(0xA1B2C3D4u));
    reader.join();
    EXPECT_EQ(token, 0xA1B2C3D4u);
}

TEST(BlockingPipe, TokensArriveOneByOneInOrder)
{
    System::BlockingPipe pipe;
    for (std::uint32_t i = 1; i <= 5; ++i)
        ASSERT_TRUE(pipe.WriteToken(i));
    for (std::uint32_t i = 1; i <= 5; ++i) {
        std::uint32_t t = 0;
        ASSERT_TRUE(pipe.ReadToken(&t));
        EXPECT_EQ(t, i);
    }
}

TEST(Init, OneInstanceThatInterruptsBlockingIo)
{
    EXPECT_EQ(&System::Init::Get(), &System::Init::Get());
    EXPECT_TRUE(System::Init::Get().CanInterruptBlockingIo());
}

TEST(SharedLibrary, LoadsAndFindsEntryPoints)
{
    System::SharedLibrary missing("no-such-library-here.so");
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(missing.Find("anything"), nullptr);
    System::SharedLibrary math("libm.so.6");
    ASSERT_TRUE(math.IsLoaded());
    EXPECT_NE(math.Find("cos"), nullptr);
    EXPECT_EQ(math.Find("no_such_function_here"), nullptr);
}
