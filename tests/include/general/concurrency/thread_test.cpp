// Tests of thread objects: start, completion, and the cooperative stop of blocked threads.
#include "include/general/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "concurrency_test_util.h"
#include "include/container/production_pipe.h"
#include "include/general/blocking_pipe.h"
#include "include/general/semaphore.h"
#include "include/general/system.h"
#include "platform/descriptor.h"

using ConcurrencyTest::MillisecondsOf;
using ConcurrencyTest::WaitUntil;

namespace {

/// A thread object whose body is a callable; counts its runs.
class FunctionThread : public System::ThreadObject {
public:
    explicit FunctionThread(std::function<void()> body) : body_(std::move(body)) {}
    ~FunctionThread() override { terminate(); }
    void ThreadMain() override
    {
        runs.fetch_add(1);
        body_();
    }
    std::atomic<int> runs{0};

private:
    std::function<void()> body_;
};

/// Sets a flag when destroyed: shows that a stop unwinds the body.
struct UnwindMarker {
    std::atomic<bool>& flag;
    ~UnwindMarker() { flag.store(true); }
};

} // namespace

TEST(Thread, RunsBodyAndAwaitsCompletion)
{
    std::atomic<int> value{0};
    FunctionThread t([&] { value.store(42); });
    t.Start();
    t.awaitCompletion();
    EXPECT_EQ(value.load(), 42);
    EXPECT_FALSE(t.IsRunning());
    t.awaitCompletion(); // not running: returns at once
}

TEST(Thread, StartOnRunningObjectDoesNothingAndRestartsAfterReturn)
{
    System::Semaphore go;
    FunctionThread t([&] { go.wait(); });
    t.Start();
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return t.runs.load() == 1; }));
    go.post();
    t.awaitCompletion();
    EXPECT_EQ(t.runs.load(), 1);

    go.post();
    t.Start(); // the body returned: a new thread runs it again
    t.awaitCompletion();
    EXPECT_EQ(t.runs.load(), 2);
}

TEST(Thread, AwaitCompletionAfterBodyReturnedReturnsAtOnce)
{
    FunctionThread t([] {});
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return !t.IsRunning(); }));
    EXPECT_LT(MillisecondsOf([&] { t.awaitCompletion(); }), 1000.0);
    // The ended thread stays attached until terminate collects it.
    t.terminate();
    EXPECT_FALSE(t.IsAttached());
}

TEST(Thread, TerminateOnDetachedThreadDoesNothing)
{
    System::Thread t;
    t.terminate();
    EXPECT_FALSE(t.IsAttached());
    EXPECT_FALSE(t.IsRunning());
}

TEST(Thread, PlainThreadRunsMainObjectAndRestartStopsTheOldOne)
{
    struct Body : System::ThreadMainObject {
        System::Semaphore gate;
        std::atomic<int> entered{0};
        std::atomic<int> passed{0};
        void ThreadMain() override
        {
            entered.fetch_add(1);
            gate.wait();
            passed.fetch_add(1);
        }
    } body;
    System::Thread t;
    t.Start(&body);
    ASSERT_TRUE(WaitUntil([&] { return body.entered.load() == 1; }));
    t.Start(&body); // stops the blocked first run before starting the second
    EXPECT_EQ(body.passed.load(), 0);
    ASSERT_TRUE(WaitUntil([&] { return body.entered.load() == 2; }));
    body.gate.post();
    t.awaitCompletion();
    EXPECT_EQ(body.passed.load(), 1);
}

// Every kind of blocking call a thread body may sit in is ended by terminate within a second.
TEST(Thread, TerminateStopsBlockedThreadsWithinOneSecond)
{
    struct Case {
        const char* name;
        std::function<void(std::atomic<bool>& reachedEnd)> body;
    };
    System::Semaphore never;
    System::BlockingPipe pipe;
    WorkPipe<int, Strategy::CommonStrategy<Strategy::PrimitiveStrategyPlugin>> work;
    int sockA = -1, sockB = -1;
    ASSERT_TRUE(Platform::CreateLocalSocketPair(sockA, sockB));
    const Case cases[] = {
        {"semaphore wait", [&](std::atomic<bool>& end) { never.wait(); end.store(true); }},
        {"blocking pipe read", [&](std::atomic<bool>& end) { pipe.ReadToken(); end.store(true); }},
        {"work pipe wait", [&](std::atomic<bool>& end) { work.WaitForWork(); end.store(true); }},
        {"socket read", [&](std::atomic<bool>& end) {
             char buffer[16];
             // Loops like a reader thread: only a stop (or the peer closing) ends it.
             while (Platform::ReadDescriptor(sockA, buffer, sizeof buffer, true) > 0) {
             }
             end.store(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> entered{false}, unwound{false}, reachedEnd{false};
        FunctionThread t([&] {
            UnwindMarker marker{unwound};
            entered.store(true);
            c.body(reachedEnd);
        });
        t.Start();
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
        Platform::SleepMilliseconds(20); // let it settle into the blocking call
        const double ms = MillisecondsOf([&] { t.terminate(); });
        EXPECT_LT(ms, 1000.0);
        EXPECT_FALSE(t.IsRunning());
        EXPECT_TRUE(unwound.load());
        // The semaphore and pipe waits unwind; the descriptor read returns its stop result.
        if (std::string(c.name) != "socket read")
            EXPECT_FALSE(reachedEnd.load());
        else
            EXPECT_TRUE(reachedEnd.load());
    }
    // The stopped read left the socket usable.
    ASSERT_TRUE(Platform::WriteDescriptor(sockB, "x", 1));
    char c = 0;
    EXPECT_EQ(Platform::ReadDescriptor(sockA, &c, 1, true), 1);
    EXPECT_EQ(c, 'x');
    Platform::CloseDescriptor(sockA);
    Platform::CloseDescriptor(sockB);
}

TEST(Thread, DestroyingObjectStopsItsThread)
{
    System::Semaphore never;
    std::atomic<bool> entered{false};
    {
        FunctionThread t([&] {
            entered.store(true);
            never.wait();
        });
        t.Start();
        ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    }
    SUCCEED();
}

// A body may destroy its own thread object: the destructor's terminate runs on the thread
// itself, and the thread's exit must not touch the freed object afterwards.
TEST(Thread, BodyMayDestroyItsOwnThreadObject)
{
    struct SelfDeleting : System::ThreadObject {
        std::atomic<bool>* done = nullptr;
        ~SelfDeleting() override { terminate(); }
        void ThreadMain() override
        {
            std::atomic<bool>* flag = done;
            EXPECT_TRUE(IsRunning());
            delete this;
            flag->store(true);
        }
    };
    std::atomic<bool> done{false};
    auto* t = new SelfDeleting;
    t->done = &done;
    t->Start();
    ASSERT_TRUE(WaitUntil([&] { return done.load(); }));
    Platform::SleepMilliseconds(20); // the thread's exit runs past the freed object
}

TEST(Thread, StopRequestedIsSeenByPollingBody)
{
    std::atomic<bool> entered{false};
    FunctionThread t([&] {
        entered.store(true);
        while (!System::Thread::StopRequested())
            Platform::SleepMilliseconds(1);
    });
    EXPECT_FALSE(System::Thread::StopRequested()); // never on the main thread
    t.Start();
    ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
    EXPECT_LT(MillisecondsOf([&] { t.terminate(); }), 1000.0);
    EXPECT_FALSE(t.IsRunning());
}

// While the process is going down, destroying a thread object still stops its blocked thread
// (the flag only changes what is released, never whether the thread ends).
namespace {
[[noreturn]] void DestroyBlockedThreadWhileShuttingDown()
{
    System::Semaphore never;
    std::atomic<bool> entered{false};
    std::atomic<bool> unwound{false};
    auto* t = new FunctionThread([&] {
        UnwindMarker marker{unwound};
        entered.store(true);
        never.wait();
    });
    t->Start();
    if (!WaitUntil([&] { return entered.load(); }))
        std::_Exit(4);
    System::shuttingDown.store(true);
    delete t;
    std::_Exit(unwound.load() ? 3 : 5);
}
} // namespace

TEST(ThreadDeathTest, DestroyingRunningThreadWhileShuttingDownStillStopsIt)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(DestroyBlockedThreadWhileShuttingDown(), ::testing::ExitedWithCode(3), "");
}

// A body that neither blocks nor polls: terminate gives up after its bound, and the thread may
// end later without touching the destroyed thread object.
TEST(Thread, TerminateGivesUpOnUnresponsiveBodyWithinBound)
{
    auto finished = std::make_shared<std::atomic<bool>>(false);
    auto entered = std::make_shared<std::atomic<bool>>(false);
    double ms = 0;
    {
        FunctionThread t([finished, entered] {
            auto done = finished; // the body's own copies: the object may go away meanwhile
            auto in = entered;
            in->store(true);
            for (int i = 0; i < 150; ++i)
                Platform::SleepMilliseconds(10); // not a stop-aware wait
            done->store(true);
        });
        t.Start();
        ASSERT_TRUE(WaitUntil([&] { return entered->load(); }));
        ms = MillisecondsOf([&] { t.terminate(); });
        EXPECT_FALSE(t.IsAttached());
        EXPECT_FALSE(t.IsRunning());
    }
    EXPECT_GE(ms, 0.9 * static_cast<double>(System::Thread::stopTimeoutMs));
    EXPECT_LT(ms, 2.5 * static_cast<double>(System::Thread::stopTimeoutMs)); // generous: loaded CI machines
    EXPECT_TRUE(WaitUntil([&] { return finished->load(); }));
    Platform::SleepMilliseconds(20); // the abandoned thread's exit runs past the destroyed object
}
