// The Kelmite phase on eight workers (also run under ThreadSanitizer): two factions of mixed
// orders over twenty phases keep every invariant of the unit buffers, maps and voxels,
// replicators racing for one voxel leave one unit there and pay nothing for the lost race, many
// new units give the sight their volumes give one by one (a quiet crowd of them added side by
// side among them), and many transfers to a few units add up as one by one.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "shared/kelmite/sightVolume.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/sight.h"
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

TEST_F(KelmiteWorkers, ManyNewUnitsGiveTheSightTheirVolumesGiveOneByOne)
{
    Rules::ServerSight rules; // the server's sight: units that see a vehicle signal it
    Objects::ScopedSightRules rulesScope(rules);
    const auto owner = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
    // Vehicles near some of the new units: those take the report and the signals in turn, the
    // others' sight waits for the next flush.
    for (std::uint32_t s = 9000; s < 15000; s += 700)
        AddVehicle(owner, Grid::highToLow[s].first, surface + 1, 30);
    auto f = NewFaction(1);
    for (std::uint32_t s = 8000; s < 16000; ++s)
        Place(*f, {s, surface, 20, 20, s % 2 ? TaskType::Replicate : TaskType::TransferEnergy, s % 2 ? above : own, 3});
    RunPhase(1.0f);
    EXPECT_GT(events.records.size(), 0u) << "some new units saw a vehicle";

    // The sight of the children alone, added one by one and checked.
    auto expected = std::make_unique<Grid::VisibilityState>();
    std::uint64_t children = 0;
    for (const Kelmite& u : f->kelmites) {
        if (u.Cell().layer != surface + 1)
            continue;
        ++children;
        EXPECT_EQ(u.flags, 0x80 | 44);
        EXPECT_EQ(u.energy, (17 * 17 >> 7) + 1);
        const Kelmites::SightVolume volume = Kelmites::SightVolumeOf(u.Cell());
        expected->AddVisibleRanges(volume.ranges, volume.rangeCount, 1);
    }
    expected->ProcessChangedFamilies(1.0f);
    EXPECT_EQ(children, 4000u) << "every replicator's child";
    const auto& sight = f->sight->visibility;
    EXPECT_EQ(std::memcmp(sight.stacks.pointer(), expected->stacks.pointer(), sight.stacks.GetContentSize()), 0);
    for (unsigned family = 0; family < BaseGrid::NumFamilies; ++family) {
        EXPECT_EQ(sight.families[family].changed, expected->families[family].changed) << family;
        EXPECT_EQ(sight.families[family].changeTime, expected->families[family].changeTime) << family;
        EXPECT_EQ(sight.PendingCells(family), expected->PendingCells(family)) << family;
    }
}

TEST_F(KelmiteWorkers, AQuietCrowdOfNewUnitsIsAddedSideBySideAsOneByOne)
{
    // Nobody near the new units: they are added side by side, and leave the units, map
    // entries and sight that adding them one by one leaves (the sight's lists in their order).
    auto f = NewFaction(1);
    for (std::uint32_t s = 2000; s < 14000; ++s)
        Place(*f, {s, surface, 20, 20, s % 3 ? TaskType::Replicate : TaskType::TransferEnergy, s % 3 ? above : own, 3});
    const std::uint64_t parents = f->kelmites.Count();
    Kelmites::BeginPhase(1.0f);
    f->Process();
    EXPECT_EQ(Kelmites::lastTurnSpawnsSideBySide, 8000u) << "every child side by side";
    ASSERT_EQ(f->kelmites.Count(), parents + 8000);
    ASSERT_EQ(f->kelmiteMap.Count(), f->kelmites.Count());
    auto expected = std::make_unique<Grid::VisibilityState>();
    std::vector<std::uint8_t> born(Grid::fineCellCount, 0);
    for (std::uint64_t i = 0; i < f->kelmites.Count(); ++i) {
        const Kelmite& u = f->kelmites[i];
        ASSERT_EQ(f->kelmiteMap.Query(u.Cell()), std::optional<std::uint32_t>(static_cast<std::uint32_t>(i)));
        if (i < parents)
            continue;
        ASSERT_EQ(u.Cell().layer, surface + 1);
        EXPECT_EQ(born[u.Cell().stackID]++, 0) << "one child a stack";
        EXPECT_EQ(u.flags, 0x80 | 44);
        EXPECT_EQ(u.energy, (17 * 17 >> 7) + 1);
        EXPECT_EQ(u.state, static_cast<std::uint8_t>(TaskResult::Pending));
        const Kelmites::SightVolume volume = Kelmites::SightVolumeOf(u.Cell());
        expected->AddVisibleRanges(volume.ranges, volume.rangeCount, 1);
    }
    // The parents were placed without sight; the turn checked the children's at its end.
    expected->ProcessChangedFamilies(1.0f);
    const Grid::VisibilityState& sight = f->sight->visibility;
    EXPECT_EQ(std::memcmp(sight.stacks.pointer(), expected->stacks.pointer(), sight.stacks.GetContentSize()), 0);
    for (unsigned family = 0; family < BaseGrid::NumFamilies; ++family) {
        EXPECT_EQ(sight.families[family].changed, expected->families[family].changed) << family;
        EXPECT_EQ(sight.PendingCells(family), expected->PendingCells(family)) << family;
    }
    while (Kelmites::ProcessNextFaction()) {
    }
}

TEST_F(KelmiteWorkers, ManyTransfersToAFewUnitsAddUpAsOneByOne)
{
    auto f = NewFaction(1);
    // Three receivers in three families, from 0, 100 and 250 energy.
    const std::uint32_t stacks[] = {100, 9000, 30000};
    const std::uint8_t start[] = {0, 100, 250};
    for (int k = 0; k < 3; ++k)
        Place(*f, {stacks[k], surface, start[k], start[k]});
    Kelmites::BeginPhase(1.0f);
    f->Process(); // the workers' records are there from the first turn on
    std::uint32_t sums[3] = {};
    std::uint32_t matter[3] = {};
    for (std::uint32_t k = 0; k < 3000; ++k) {
        const std::uint32_t to = k % 3;
        // The first saturates its matter, the last its energy, the middle one neither.
        const std::uint8_t rare = k % 150 == 1 ? 1 : 0;
        const Kelmite::Resources gain{static_cast<std::uint8_t>(to == 0 ? 0 : to == 1 ? rare : 1),
                                      static_cast<std::uint8_t>(to == 0 ? 1 : to == 1 ? rare : 2)};
        Kelmites::workerData[k % Kelmites::workerData.size()].transfers.Append({Voxel{stacks[to], surface}, gain});
        sums[to] += gain.energy;
        matter[to] += gain.matter;
    }
    const std::uint8_t energyBefore[] = {f->kelmites[0].energy, f->kelmites[1].energy, f->kelmites[2].energy};
    const std::uint8_t matterBefore[] = {f->kelmites[0].matter, f->kelmites[1].matter, f->kelmites[2].matter};
    f->Process();
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(f->kelmites[k].energy, std::min<std::uint32_t>(255, energyBefore[k] + sums[k])) << k;
        EXPECT_EQ(f->kelmites[k].matter, std::min<std::uint32_t>(255, matterBefore[k] + matter[k])) << k;
    }
    EXPECT_EQ(f->kelmites[1].energy, energyBefore[1] + 20);
    EXPECT_EQ(f->kelmites[0].matter, 255);
    EXPECT_EQ(f->kelmites[2].energy, 255);
    while (Kelmites::ProcessNextFaction()) {
    }
}

} // namespace
