// Tests of the transport threads' start and join, on threads of their own and on kept threads:
// the same promises either way, and a kept thread runs one body at a time until its object is
// joined.
#include "include/net/thread_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

/// A body that records what it saw and runs until told to end.
class Body : public TCP::TCPThreadObject {
public:
    void ThreadMain() override
    {
        sawSelf.store(IsSelf());
        AssertIsSelf();
        id.store(std::this_thread::get_id());
        while (!end.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        runs.fetch_add(1);
    }
    /// Waits (bounded against a hang) until the body has returned.
    bool WaitFinished()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!IsFinished() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return IsFinished();
    }
    std::atomic<bool> end{false};
    std::atomic<bool> sawSelf{false};
    std::atomic<std::thread::id> id{};
    std::atomic<int> runs{0};
};

/// Waits (bounded against a hang) until every kept thread of host is idle again.
bool AllIdle(TCP::KeptThreads& host)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (host.IdleCount() != host.ThreadCount() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return host.IdleCount() == host.ThreadCount();
}

/// Installs a host for one case and takes it away again.
struct HostFor {
    explicit HostFor(TCP::KeptThreads* host) { TCP::SetThreadHost(host); }
    ~HostFor() { TCP::SetThreadHost(nullptr); }
};

struct Case {
    const char* name;
    bool kept;
};

class ThreadObjectTest : public ::testing::TestWithParam<Case> {};

TEST_P(ThreadObjectTest, StartPublishesTheIdAndJoinWaitsForTheBodyEachTime)
{
    auto host = std::make_unique<TCP::KeptThreads>();
    {
        const HostFor installed(GetParam().kept ? host.get() : nullptr);
        Body body;
        EXPECT_TRUE(body.IsFinished());
        EXPECT_FALSE(body.IsRunning());
        for (int round = 1; round <= 3; ++round) {
            body.end.store(false);
            ASSERT_TRUE(AllIdle(*host));
            body.Start();
            EXPECT_TRUE(body.IsRunning());
            EXPECT_FALSE(body.IsSelf());
            body.Start(); // attached: nothing
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_FALSE(body.IsFinished());
            body.end.store(true);
            body.Join();
            EXPECT_TRUE(body.IsFinished());
            EXPECT_FALSE(body.IsRunning());
            EXPECT_EQ(body.runs.load(), round);
            EXPECT_TRUE(body.sawSelf.load());
            EXPECT_NE(body.id.load(), std::this_thread::get_id());
        }
        // A body that has returned but is not joined keeps its thread: a second object started
        // now runs on another one, and each object's IsSelf holds only on its own thread.
        Body first, second;
        ASSERT_TRUE(AllIdle(*host));
        first.end.store(true);
        first.Start();
        ASSERT_TRUE(first.WaitFinished());
        second.Start();
        while (second.id.load() == std::thread::id())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_NE(first.id.load(), second.id.load());
        EXPECT_TRUE(second.sawSelf.load());
        second.end.store(true);
        second.Join();
        first.Join();
    }
    // The kept threads were made once for the bodies that ran at the same time, not once a Start.
    EXPECT_EQ(host->ThreadCount(), GetParam().kept ? 2u : 0u);
}

TEST_P(ThreadObjectTest, AnObjectDestroyedAfterItsBodyEndedWithoutAJoinLetsItsThreadGo)
{
    auto host = std::make_unique<TCP::KeptThreads>();
    {
        const HostFor installed(GetParam().kept ? host.get() : nullptr);
        for (int i = 0; i < 3; ++i) {
            auto body = std::make_unique<Body>();
            ASSERT_TRUE(AllIdle(*host));
            body->end.store(true);
            body->Start();
            ASSERT_TRUE(body->WaitFinished());
            body.reset();
        }
    }
    EXPECT_EQ(host->ThreadCount(), GetParam().kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Threads, ThreadObjectTest,
                         ::testing::Values(Case{"OwnThread", false}, Case{"KeptThreads", true}),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
