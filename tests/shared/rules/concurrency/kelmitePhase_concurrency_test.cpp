// The Kelmite phase on eight workers (also run under ThreadSanitizer): two factions of mixed
// orders over twenty phases keep every invariant of the unit buffers, maps and voxels, and
// replicators racing for one voxel leave one unit there and pay nothing for the lost race.
#include <map>

#include "tests/shared/rules/kelmiteSupport.h"

namespace {

using namespace KelmitePhaseTest;

class KelmiteWorkers : public PhaseFixture {
protected:
    KelmiteWorkers() : PhaseFixture(8) {}

    /// Every unit stands in its map at its index, every live one on a Kelmite voxel of its
    /// faction; the counts agree, and the world holds no other owned Kelmite voxel.
    static void ExpectConsistent(const std::vector<std::shared_ptr<Kelmites::Faction>>& all, int phase)
    {
        std::uint64_t live = 0;
        for (const auto& f : all) {
            ASSERT_EQ(f->kelmites.Count(), f->kelmiteMap.Count()) << "phase " << phase;
            for (std::uint32_t i = 0; i < f->kelmites.Count(); ++i) {
                const Kelmite& u = f->kelmites[i];
                const Voxel c = u.Cell();
                EXPECT_EQ(f->kelmiteMap.Query(c), std::optional<std::uint32_t>(i));
                if (u.gone)
                    continue; // eaten by a faction that ran later: a ghost until its next turn
                const auto& v = Grid::world[c.stackID][static_cast<int>(c.layer)];
                EXPECT_EQ(v.content, Content::Kelmite) << "phase " << phase;
                EXPECT_EQ(v.kelmiteFaction, f->gridID) << "phase " << phase;
                ++live;
            }
        }
        std::uint64_t owned = 0;
        for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
            for (std::uint32_t l = 0; l < 32; ++l) {
                const auto& v = Grid::world[s][static_cast<int>(l)];
                if (v.content != Content::Kelmite)
                    continue;
                const auto f = Kelmites::Faction::FromGridID(v.kelmiteFaction);
                const auto at = f ? f->kelmiteMap.Query(Voxel{s, l}) : std::nullopt;
                if (at && !f->kelmites[*at].gone)
                    ++owned;
            }
        EXPECT_EQ(owned, live) << "phase " << phase;
    }
};

TEST_F(KelmiteWorkers, TwentyPhasesOfTwoFactionsKeepTheInvariants)
{
    const auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
    for (std::uint32_t s = 8000; s < 11000; s += 9) {
        const std::uint32_t c = Grid::highToLow[s].first;
        if (!Objects::GetVehicle(c, surface + 1))
            AddVehicle(owner, c, surface + 1, 30);
    }
    auto f = NewFaction(1);
    auto g = NewFaction(2);
    std::uint32_t state = 17;
    const auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return (state >> 16) & 0x7FFF;
    };
    const auto order = [&next](Kelmite& u) {
        u.task = static_cast<std::uint8_t>(1 + next() % 7);
        u.parameter = Param(static_cast<int>(next() % 3) - 1, next() % 7 == 6 ? 15 : next() % 6);
        u.amount = static_cast<std::uint8_t>(u.task == 6 ? next() % 13 : next() % 16);
    };
    // Units on the stacks of one region, both factions interleaved.
    for (std::uint32_t s = 8000; s < 11000; s += 2) {
        auto& faction = next() % 2 ? *f : *g;
        const std::uint32_t i = Place(faction, {s, surface, static_cast<std::uint8_t>(next()),
                                                static_cast<std::uint8_t>(next()), TaskType::Idle, own});
        order(faction.kelmites[i]);
    }
    const std::vector<std::shared_ptr<Kelmites::Faction>> all{f, g};
    for (int phase = 1; phase <= 20; ++phase) {
        RunPhase(static_cast<float>(phase));
        ApplyRemovals();
        ExpectConsistent(all, phase);
        if (HasFailure())
            return;
        for (const auto& faction : all)
            for (Kelmite& u : faction->kelmites) {
                if (u.task == 0)
                    order(u);
                u.energy = Kelmites::SaturatingAdd(u.energy, 20); // keep them able to act
            }
    }
    EXPECT_GT(f->kelmites.Count() + g->kelmites.Count(), 0u);
    EXPECT_FALSE(removals.calls.empty()) << "vehicles were eaten";
}

TEST_F(KelmiteWorkers, RacingReplicatorsLeaveOneUnitAndPayNothingForALostRace)
{
    auto f = NewFaction(1);
    // Around each target, two units of f replicating into it.
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t target = 12000; target < 16000; target += 8) {
        const BaseGrid::TNeighbors& around = Grid::Setup<6>::grid.cells[target].neighbors;
        std::uint32_t made[2] = {};
        for (int k = 0; k < 2; ++k) {
            const std::uint32_t from = around.cell[k * 3];
            const BaseGrid::TNeighbors& n = Grid::Setup<6>::grid.cells[from].neighbors;
            std::uint8_t back = 0;
            for (std::uint8_t i = 0; i < n.count; ++i)
                if (n.cell[i] == target)
                    back = i;
            made[k] = Place(*f, {from, surface, 10, 10, TaskType::Replicate, Param(0, back)});
        }
        pairs[target] = {made[0], made[1]};
    }
    Kelmites::BeginPhase(1.0f);
    f->Process();
    for (const auto& [target, p] : pairs) {
        const Kelmite& a = f->kelmites[p.first];
        const Kelmite& b = f->kelmites[p.second];
        const auto done = static_cast<std::uint8_t>(TaskResult::Done);
        ASSERT_EQ((a.state == done) + (b.state == done), 1) << "target " << target;
        const Kelmite& loser = a.state == done ? b : a;
        EXPECT_TRUE(loser.state == static_cast<std::uint8_t>(TaskResult::TooLate) ||
                    loser.state == static_cast<std::uint8_t>(TaskResult::ReplicationFailed));
        EXPECT_EQ(loser.matter, 10) << "a lost race is refunded";
        EXPECT_TRUE(f->kelmiteMap.Query(Voxel{target, surface}).has_value());
    }
    EXPECT_EQ(f->kelmites.Count(), pairs.size() * 3);
    while (Kelmites::ProcessNextFaction()) {
    }
}

} // namespace
