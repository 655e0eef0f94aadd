// Tests of the AI's evaluations: the threat at a point and its value under the planning flags,
// the danger test of the flood, the shots CheckAttackTrajectory lists (count, mid-flight entry,
// priorities), the blast value of ghosts, and pinning by own firepower.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "client/components/ai/threat.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/turretBase.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "tests/client/control/controlScene.h"

namespace {

using ControlTest::Cell;

class ThreatTest : public ControlTest::ControlScene {
protected:
    ThreatTest() { FlatDisc(centre, 9, 0); }

    /// A vehicle with its frame at its cell, listed in Objects::vehicles unless it is a ghost.
    std::shared_ptr<Objects::Vehicle> Put(const Cell& at, const Objects::Component::Turret& tool,
                                          const std::shared_ptr<Objects::Faction>& by, bool listed = true)
    {
        auto v = Make(at, Parts().hoverbase, tool, by);
        v->UpdateSystem();
        if (listed)
            Objects::vehicles.push_back(v);
        return v;
    }
    /// A ghost (health at most 0) in the marker store's mobile list.
    std::shared_ptr<Objects::Vehicle> Ghost(const Cell& at, const std::shared_ptr<Objects::Faction>& by,
                                            std::int32_t health)
    {
        auto g = Put(at, Parts().cannon, by, false);
        g->health = health;
        ghosts.push_back(g);
        AI::Ghosts().mobiles = &ghosts;
        return g;
    }
    static AI::TThreat ThreatAt(const Cell& c, bool skipForeign = false, bool respectPinned = false)
    {
        return AI::AccumulateThreat(c, AI::CellPoint(c), skipForeign, respectPinned);
    }

    AI::EntityList ghosts;
};

TEST_F(ThreatTest, NoForeignEntityAndNoOwnLossIsNoThreat)
{
    Put(Cell{centre, 0}, Parts().cannon, owner);
    const AI::TThreat t = ThreatAt(Cell{Beside(centre), 0});
    EXPECT_FALSE(t.seen);
    EXPECT_EQ(t.firepower, 0);
    EXPECT_EQ(t.ownLoss, 0.0f);
    EXPECT_EQ(AI::ThreatValue(t), 0.0f);
    EXPECT_FALSE(AI::IsCellDangerous(Cell{Beside(centre), 0}));
}

TEST_F(ThreatTest, FirepowerFromEntitiesThatCannotSeeCountsOnlyWithoutSeenOnly)
{
    auto enemyArtillery = Put(Cell{centre, 0}, Parts().artillery, enemy);
    const float reach = enemyArtillery->ApplyEMPFalloff(enemyArtillery->GetSightRange(), 2.0f);
    // The nearest cell the artillery hits but does not see, and one it both sees and hits.
    Cell unseen{0, 0};
    Cell seen{0, 0};
    bool foundUnseen = false;
    bool foundSeen = false;
    const auto rings = Rings(centre, 8);
    for (std::size_t r = 1; r < rings.size(); ++r)
        for (std::uint32_t s : rings[r]) {
            const Cell c{s, 0};
            if (!enemyArtillery->CanHitCell(enemyArtillery->location, Objects::TrajectoryEndpoint::ForCell(c, 0.0f)))
                continue;
            const float d2 = Math::LengthSquared(AI::CellPoint(c) - AI::PositionOf(*enemyArtillery));
            if (d2 >= reach * reach && !foundUnseen) {
                unseen = c;
                foundUnseen = true;
            } else if (d2 < reach * reach && !foundSeen) {
                seen = c;
                foundSeen = true;
            }
        }
    ASSERT_TRUE(foundUnseen && foundSeen);

    const AI::TThreat hidden = ThreatAt(unseen);
    EXPECT_FALSE(hidden.seen);
    EXPECT_EQ(hidden.firepower, 7); // 7 damage x 1 shot
    EXPECT_EQ(AI::ThreatValue(hidden), 7.0f);
    const AI::TThreat open = ThreatAt(seen);
    EXPECT_TRUE(open.seen);

    AI::seenOnly = true;
    EXPECT_EQ(AI::ThreatValue(hidden), 0.0f);
    EXPECT_EQ(AI::ThreatValue(open), 7.0f);
    // Skipping foreign entities leaves nothing.
    AI::seenOnly = false;
    EXPECT_EQ(ThreatAt(seen, true).firepower, 0);
}

TEST_F(ThreatTest, OneOwnLossAtThePointIsWorthTwenty)
{
    auto loss = Ghost(Cell{centre, 0}, owner, -4);
    const AI::TThreat t = AI::AccumulateThreat(loss->location, AI::PositionOf(*loss), true, false);
    EXPECT_FLOAT_EQ(t.ownLoss, 1.0f);
    EXPECT_EQ(t.firepower, 0);
    EXPECT_FLOAT_EQ(AI::ThreatValue(t), 20.0f);
    // A foreign ghost is no own loss.
    ghosts.clear();
    Ghost(Cell{centre, 0}, enemy, -4);
    EXPECT_EQ(AI::AccumulateThreat(loss->location, AI::PositionOf(*loss), false, false).ownLoss, 0.0f);
}

TEST_F(ThreatTest, WithTheFlagsClearEveryHitCellNearLossAndClosedZoneIsDangerous)
{
    const std::uint32_t far = Rings(centre, 9)[9].front();
    Put(Cell{far, 0}, Parts().artillery, enemy);
    Ghost(Cell{centre, 0}, owner, -1);
    const auto rings = Rings(centre, 9);
    int hit = 0;
    int nearLoss = 0;
    int quiet = 0;
    for (const auto& ring : rings)
        for (std::uint32_t s : ring) {
            const Cell c{s, 0};
            const AI::TThreat t = ThreatAt(c);
            const bool expected = t.firepower > 0 || t.ownLoss >= 0.2f;
            EXPECT_EQ(AI::IsCellDangerous(c), expected) << c.ToString().c_str();
            hit += t.firepower > 0;
            nearLoss += t.firepower == 0 && t.ownLoss >= 0.2f;
            quiet += !expected;
        }
    EXPECT_GT(hit, 0);
    EXPECT_GT(nearLoss, 0);
    EXPECT_GT(quiet, 0);

    // The same firepower where the planned vehicle stands is no reason to avoid a cell.
    const Cell hitCell{far, 0};
    ASSERT_TRUE(AI::IsCellDangerous(hitCell));
    AI::referenceThreat = ThreatAt(hitCell);
    EXPECT_FALSE(AI::IsCellDangerous(hitCell));

    // A cell outside the free EMP zones is dangerous whatever else holds.
    AI::referenceThreat = AI::TThreat{false, 1000, 0.0f};
    const Cell c{centre, 0};
    const std::uint16_t zone = Grid::Setup<5>::grid.GetCell(c.stackID).cornerFlags;
    Game::empZoneMask = static_cast<std::uint16_t>(~zone);
    EXPECT_TRUE(AI::IsCellDangerous(c));
    Game::empZoneMask = 0xFFFF;
    EXPECT_FALSE(AI::IsCellDangerous(c));
}

class AttackTest : public ThreatTest {
protected:
    AttackTest()
    {
        // A missile tool of the artillery's damage and a wide blast: straight shots that a bump
        // of ground stops within the blast radius of the target.
        tool = Parts().missileLauncher;
        tool.damage = 7;
        tool.explosionRadius = 3.0f;
        target = Cell{Rings(centre, 3)[3].front(), 0};
        shooter = Put(Cell{centre, 0}, tool, owner);
    }
    /// Ground one layer up on every stack beside the target on the shooter's side.
    void BumpBeforeTarget()
    {
        const auto ring2 = Rings(centre, 2)[2];
        for (std::uint32_t s : ring2)
            if (Adjacent(s, target.stackID))
                FlatStack(s, 1);
    }

    Objects::Component::Turret tool;
    Cell target;
    std::shared_ptr<Objects::Vehicle> shooter;
};

TEST_F(AttackTest, AShotEndingMidFlightNearTheTargetListsOneEntryMoreThanItsShots)
{
    auto e = Put(target, Parts().cannon, enemy);
    e->health = 20; // ceiling(20 / 7) = 3 shots
    const struct {
        bool bump;
        std::size_t entries;
        bool midFlight;
    } cases[] = {{false, 3, false}, {true, 4, true}};
    for (const auto& c : cases) {
        AI::attackTargets.clear();
        if (c.bump)
            BumpBeforeTarget();
        AI::CheckAttackTrajectory(shooter, e);
        ASSERT_EQ(AI::attackTargets.size(), c.entries) << "bump " << c.bump;
        const float sum = AI::attackTargets[0].priority;
        EXPECT_GT(sum, 0.0f);
        EXPECT_FLOAT_EQ(sum, AI::BlastValue(*e, AI::attackTargets[0].detonation, tool.explosionRadius));
        for (std::size_t i = 0; i < c.entries; ++i) {
            EXPECT_EQ(AI::attackTargets[i].attackCell, target);
            EXPECT_EQ(AI::attackTargets[i].midFlight, c.midFlight);
            EXPECT_FLOAT_EQ(AI::attackTargets[i].priority, sum / (1.0f + 0.1f * static_cast<float>(i)));
        }
    }
    const auto debug = Logged(Logging::Severity::Debug);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "Trajectory checks out"), 2);
}

TEST_F(AttackTest, OwnEntitiesAreNoTargets)
{
    auto mine = Put(target, Parts().cannon, owner);
    AI::CheckAttackTrajectory(shooter, mine);
    EXPECT_TRUE(AI::attackTargets.empty());
    EXPECT_TRUE(log.records.empty());
}

TEST_F(AttackTest, AGhostNeedsOneShotAndIsValuedAtItsTypesMaximumHealth)
{
    auto g = Ghost(target, enemy, -3);
    AI::CheckAttackTrajectory(shooter, g);
    ASSERT_EQ(AI::attackTargets.size(), 1u);
    float m = 0.0f;
    const auto part = g->GetTurret(m);
    const float v = std::max(g->GetSightRange(), part->GetAttackRange() + part->GetTool().explosionRadius);
    EXPECT_FLOAT_EQ(AI::attackTargets[0].priority, v / static_cast<float>(g->GetMaxHealth()));
    EXPECT_FALSE(AI::attackTargets[0].midFlight);
    // Out of the radius, or own: nothing.
    EXPECT_EQ(AI::BlastValue(*g, AI::PositionOf(*shooter), 2.0f), 0.0f);
    EXPECT_EQ(AI::BlastValue(*shooter, AI::PositionOf(*shooter), 2.0f), 0.0f);
}

TEST_F(ThreatTest, OnlyTwoOrMoreArmedOwnVehiclesPinAForeignEntity)
{
    Objects::Component::Turret strong = Parts().cannon;
    strong.damage = 1000;
    Objects::Component::Turret emp = Parts().emp;
    emp.damage = 1000;
    auto e = Put(Cell{centre, 0}, Parts().artillery, enemy);
    const auto ring1 = Rings(centre, 1)[1];
    const struct {
        std::vector<const Objects::Component::Turret*> own;
        std::int32_t pinned;
    } cases[] = {{{&strong}, 0}, {{&strong, &emp}, 0}, {{&strong, &strong}, 3}};
    for (const auto& c : cases) {
        AI::ClearPinned();
        Objects::vehicles.assign(1, e);
        for (std::size_t i = 0; i < c.own.size(); ++i)
            Put(Cell{ring1[i], 0}, *c.own[i], owner);
        AI::UpdatePinned(*e);
        EXPECT_EQ(AI::PinnedRounds(*e), c.pinned) << c.own.size();
    }
    // Pinned rounds count down once per update, and pinned entities drop out of threat sums
    // when respected.
    Objects::vehicles.assign(1, e);
    AI::UpdatePinned(*e);
    EXPECT_EQ(AI::PinnedRounds(*e), 2);
    const Cell nearby{ring1[0], 0};
    EXPECT_GT(ThreatAt(nearby, false, false).firepower, 0);
    EXPECT_EQ(ThreatAt(nearby, false, true).firepower, 0);
    AI::UpdatePinned(*e);
    AI::UpdatePinned(*e);
    EXPECT_EQ(AI::PinnedRounds(*e), 0);
}

} // namespace
