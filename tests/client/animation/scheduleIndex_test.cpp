// The pending queue's joins found through its indexes against the scan of the queue: one
// pseudo-random stream of deltas, states and motions of a few entities, times and cells, with
// replay steps that take begun primitives out of the queue in between, and a reset, joins the
// same primitives either way.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/components/animation/driver.h"
#include "tests/client/animation/animationScene.h"

namespace {

using namespace AnimationTest;

/// What one arrival did: joined or not, and where its primitive stands in pending.
struct Arrival {
    bool joined = false;
    std::int64_t at = -1;
    bool operator==(const Arrival&) const = default;
};

class ScheduleIndexTest : public AnimationScene {
protected:
    void TearDown() override
    {
        Animation::lookup() = Animation::Lookup::Indexed;
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        AnimationScene::TearDown();
    }

    static Arrival Of(const Animation::Scheduled& s)
    {
        return {s.joined, s.primitive ? static_cast<std::int64_t>(s.primitive - &Animation::pending()[0]) : -1};
    }

    std::vector<Arrival> Run(Animation::Lookup lookup)
    {
        Animation::ResetSequencer();
        Animation::lookup() = lookup;
        RuntimeConfig::phase.store(RuntimeConfig::Phase::AnimationPhase);
        std::uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        std::vector<Arrival> out;
        for (int step = 0; step < 4000; ++step) {
            const std::uint32_t what = next() % 20;
            const float t = static_cast<float>(next() % 8) / 8.0f;
            const TUniqueID id = Id(static_cast<unsigned char>(1 + next() % 6));
            if (what < 5) {
                Protocol::WorldDelta d = Delta(t);
                out.push_back(Of(Animation::Schedule(d)));
            } else if (what < 10) {
                out.push_back(Of(Animation::Schedule(State(id, t))));
            } else if (what < 17) {
                const std::uint32_t from = 100 + next() % 4;
                out.push_back(Of(Animation::Schedule(Motion(id, t, 0.01f, Cell{from, 0}, Cell{100 + next() % 4, 0}))));
            } else if (what < 19) {
                Animation::Update(); // begun primitives leave pending
                if (Animation::clock() > 1.0f)
                    Animation::clock() = 0.0f;
            } else if (next() % 8 == 0) {
                Animation::ResetSequencer();
                RuntimeConfig::phase.store(RuntimeConfig::Phase::AnimationPhase);
            }
        }
        return out;
    }
};

TEST_F(ScheduleIndexTest, TheIndexesJoinWhatTheScanJoins)
{
    const std::vector<Arrival> scanned = Run(Animation::Lookup::Scan);
    const std::vector<Arrival> indexed = Run(Animation::Lookup::Indexed);
    ASSERT_EQ(indexed.size(), scanned.size());
    std::size_t joins = 0;
    for (std::size_t i = 0; i < indexed.size(); ++i) {
        EXPECT_EQ(indexed[i], scanned[i]) << "arrival " << i;
        joins += indexed[i].joined;
    }
    EXPECT_GT(joins, indexed.size() / 10) << "the stream should join often";
    EXPECT_LT(joins, indexed.size()) << "and make new primitives too";
}

} // namespace
