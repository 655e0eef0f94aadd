// linkScene.h - the client's networking on a clock of the test's own: a fake clock in the
// transport's tick unit, a quit flag, a discovery and a session link over them, and bounded
// waits for the contact attempts' threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "client/components/network/clock.h"
#include "client/components/network/discovery.h"
#include "client/components/network/gameLink.h"
#include "support/session/scriptedClient.h"

namespace ClientTest {

/// A clock that moves only when told; it starts at the system clock's now.
class FakeClock : public Network::Clock {
public:
    FakeClock() : ticks(Timer::GetTicks()) {}
    std::uint64_t Now() override { return ticks.load(); }
    void Advance(double seconds) { ticks.fetch_add(TicksOf(seconds)); }
    void Set(std::uint64_t to) { ticks.store(to); }
    static std::uint64_t TicksOf(double seconds)
    {
        return static_cast<std::uint64_t>(seconds * static_cast<double>(System::Timer::Global().frequency) + 0.5);
    }

private:
    std::atomic<std::uint64_t> ticks;
};

/// A discovery and a session link on a fake clock.
struct LinkScene {
    LinkScene() : discovery(quit), link(clock, discovery, quit) {}

    /// Polls until the attempt at index i is connected and informed (or unreadable).
    bool WaitInformed(std::size_t i, int ms = 5000)
    {
        return SessionTest::WaitUntil([&] {
            const auto s = discovery.Attempt(i).Read();
            return s.connected && (s.informed || s.unreadable);
        }, ms);
    }
    /// Runs Update, moving the clock by step seconds before each, until pred holds or passes run out.
    bool UpdateUntil(const std::function<bool()>& pred, double step = 0.1, int passes = 300)
    {
        for (int i = 0; i < passes; ++i) {
            clock.Advance(step);
            link.Update();
            if (pred())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    std::atomic<bool> quit{false};
    FakeClock clock;
    Network::Discovery discovery;
    Network::GameLink link;
};

} // namespace ClientTest
