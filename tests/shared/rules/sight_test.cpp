// The server's sight rules against the recording world events: gains, losses and regains with
// their time stamps, overlapping spheres, sight levels, entities above the column, IsVisibleAt,
// structure counts in the known world, and the pruning of lost records.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/structures.h"
#include "shared/rules/sight.h"
#include "shared/sphereGrid/grid_access.h"
#include "support/objects/grids.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using ObjectsTest::TestEntity;

// Plays the server's sight rules on real grids and reads the outcome from the observer's sight
// tables and the recorded events. The usual path is a foreign unit put into the vehicle grid, an
// eye of the observer registered near it, then the eye unregistered. Registering raises the voxel
// counts and signals gains, and unregistering lowers them and signals losses. Some tests skip the
// spheres and call the signals directly, so an entity can be seen without any voxel covering it.
// One time value is passed by reference through all calls of a test, because the rules themselves
// move it forward.
class Sight : public ObjectsTest::ObjectsFixture {
protected:
    static void SetUpTestSuite() { ObjectsTest::EnsureBothGrids(); }

    Sight() : scope(rules) {}
    ~Sight() override
    {
        // The grids outlive the fixture, so units left in them would be found by the next test's
        // spheres. This body runs before the members are destroyed, while the factions and the
        // rules still exist.
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
    }

    /// A foreign unit of other at the cell, entered into the vehicle grid.
    std::shared_ptr<TestEntity> Foreign(const Objects::Cell& at)
    {
        auto e = ObjectsTest::MakeTestEntity(other, at);
        // A sphere finds units through this grid. An entity that is only made, as in the sight
        // level test, is seen just when it is signalled directly.
        Objects::InsertIntoGrid(Objects::vehicleGrid, at, std::shared_ptr<Objects::WorldEntity>(e));
        return e;
    }
    /// An entity of the observer at the cell with sight range 3.
    std::shared_ptr<TestEntity> Eye(const Objects::Cell& at)
    {
        // The eye is not put into the grid, since registering its sphere needs only its location
        // and range.
        auto e = ObjectsTest::MakeTestEntity(observer, at);
        e->sightRange = 3.0f;
        return e;
    }
    std::uint32_t Beside(std::uint32_t stack) const { return Grid::Setup<5>::grid.cells[stack].neighbors.cell[0]; }

    // Declared before the scope that refers to it, so it is built first and destroyed last. The
    // factions come after both and are therefore created and released with these rules in force.
    Rules::ServerSight rules;
    Objects::ScopedSightRules scope;
    std::shared_ptr<Objects::Faction> observer = Objects::Faction::CreateServerFaction(TUniqueID{}, "observer");
    std::shared_ptr<Objects::Faction> other = Objects::Faction::CreateServerFaction(TUniqueID{}, "other");
};

TEST_F(Sight, GainLossAndRegainInOneRoundKeepTheirTimeSteps)
{
    const auto target = Foreign({5000, 0});
    const auto eye = Eye({Beside(5000), 0});
    float t = 1.0f;
    Objects::SeenList seen;
    // The unit is already in the grid, so the new sphere itself must find it. The list receives
    // what was gained; other tests pass null when they don't need it.
    eye->RegisterSensory(eye->location, t, true, &seen);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], target);
    const Objects::FactionSight& s = *observer->sight;
    float gained = 0.0f;
    ASSERT_TRUE(s.gainedVisualAt.Query(target, gained));
    // A gain is stamped at least one step of 0.001 after the time passed in, here 1.0, so 1.001 at
    // the earliest. The 1e-6 absorbs float rounding.
    EXPECT_GE(gained, 1.001f - 1e-6f);
    EXPECT_EQ(events.Hooks().back(), "SignalAppearanceToHostileFaction");

    eye->UnregisterSensory(eye->location, t, true);
    float lost = 0.0f;
    ASSERT_TRUE(s.lostVisualAt.Query(target, lost));
    EXPECT_FALSE(s.seeingReferences.Contains(target));
    // The loss lies at least one step before the unit's own time, so whatever the unit does next
    // comes after it.
    EXPECT_LE(lost, target->time - 0.001f + 1e-6f);
    EXPECT_EQ(events.Hooks().back(), "SignalDisappearanceToHostileFaction");

    eye->RegisterSensory(eye->location, t, true, nullptr);
    float regained = 0.0f;
    ASSERT_TRUE(s.gainedVisualAt.Query(target, regained));
    // The test never advances the time, yet the regain must still be later than the loss. Equal
    // stamps would leave the order of the two undecided.
    EXPECT_GE(regained, lost + 0.001f - 1e-6f);
    EXPECT_FALSE(s.lostVisualAt.Contains(target));
    // The caller's time has also moved past the regain, so the next event in the same round gets a
    // later stamp.
    EXPECT_GE(t, regained + 0.001f - 1e-6f);
}

TEST_F(Sight, RemovingOneOfTwoOverlappingSpheresKeepsTheSharedVoxelsAndEntities)
{
    const auto target = Foreign({5000, 0});
    const auto a = Eye({Beside(5000), 0});
    // One eye stands on a neighbouring stack and the other right above the unit, so with range 3
    // both cover the unit's voxel.
    const auto b = Eye({5000, 1});
    float t = 0.0f;
    a->RegisterSensory(a->location, t, true, nullptr);
    b->RegisterSensory(b->location, t, true, nullptr);
    a->UnregisterSensory(a->location, t, true);
    EXPECT_TRUE(observer->sight->seeingReferences.Contains(target));
    EXPECT_TRUE(observer->IsGridVisible(*target));
    const std::uint32_t column = Grid::Setup<5>::grid.cells[5000].higherEquivalent;
    // Layer 0 is entry 16 of a column, as the 32 entries start at layer -16. Two spheres counted
    // this voxel, and removing one must take back exactly one count.
    EXPECT_EQ(observer->sight->visibility.stacks[column].entries[16].count, 1);
    b->UnregisterSensory(b->location, t, true);
    EXPECT_FALSE(observer->sight->seeingReferences.Contains(target));
}

TEST_F(Sight, SightLevelsAccumulateOnlyWhenAsked)
{
    const auto target = ObjectsTest::MakeTestEntity(other, {5000, 0});
    float t = 0.0f;
    EXPECT_TRUE(observer->SignalAppearance(target, t, false, 1));
    const float before = t;
    // A repeated gain without accumulation returns false and leaves both the level and the time
    // alone.
    EXPECT_FALSE(observer->SignalAppearance(target, t, false, 1));
    EXPECT_EQ(t, before);
    EXPECT_EQ(*observer->sight->seeingReferences.QueryPointer(target), 1u);
    // With accumulation the level goes from 1 to 1 + 2 = 3. The result is still false, because the
    // unit was already seen.
    EXPECT_FALSE(observer->SignalAppearance(target, t, true, 2));
    EXPECT_EQ(*observer->sight->seeingReferences.QueryPointer(target), 3u);
    // Each of these calls takes one level, 3 to 2 to 1, so the unit stays seen until the third
    // call brings it to 0.
    observer->SignalDisappearance(target, t, false, true);
    observer->SignalDisappearance(target, t, false, true);
    EXPECT_TRUE(observer->sight->seeingReferences.Contains(target));
    observer->SignalDisappearance(target, t, false, true);
    EXPECT_FALSE(observer->sight->seeingReferences.Contains(target));
    EXPECT_TRUE(observer->sight->lostVisualAt.Contains(target));
}

TEST_F(Sight, ARemovedSphereLosesEveryEntryOutOfSightInTheTablesOrder)
{
    // Foreign units on three rings of stacks around 5000, at layers 0 and 1 in turn.
    const std::vector<std::uint32_t> stacks = ObjectsTest::CoarseStacksAround(5000, 3);
    for (std::size_t i = 0; i < stacks.size(); ++i)
        Foreign({stacks[i], static_cast<std::int32_t>(i % 2)});
    const std::shared_ptr<TestEntity> eyes[] = {Eye({5000, 0}), Eye({stacks[8], 1}), Eye({stacks[20], 0}),
                                                Eye({stacks.back(), 2})};
    float t = 0.0f;
    for (const auto& eye : eyes)
        eye->RegisterSensory(eye->location, t, true, nullptr);
    Objects::FactionSight& sight = *observer->sight;
    // Guards against an empty comparison: the four removals need plenty of entries to choose from.
    ASSERT_GT(sight.seeingReferences.Count(), 20u);

    // What the rule gives: every entry below the top out of sight once the sphere is gone, in
    // the table's order; they leave in that order (their loss times rise). Entries above the top
    // stay, out of sight as they are.
    auto removeAndCompare = [&](TestEntity& eye, const char* what) -> std::size_t {
        // Copied before the removal, since the table changes during it. Unused slots are skipped,
        // and the copy keeps the table's order.
        std::vector<std::shared_ptr<Objects::WorldEntity>> before;
        for (const auto& c : sight.seeingReferences)
            if (c.used)
                before.push_back(c.key);
        eye.UnregisterSensory(eye.location, t, true);
        std::vector<std::shared_ptr<Objects::WorldEntity>> expected, actual;
        for (const auto& e : before) {
            // Layer 15 is the highest a column has. Visibility is asked after the removal, so the
            // expectation comes from the remaining counts.
            if (e->location.height <= 15 && !observer->IsGridVisible(*e))
                expected.push_back(e);
            if (!sight.seeingReferences.Contains(e))
                actual.push_back(e);
        }
        // Both lists follow the order of the copy, so this compares only which entries left. The
        // order in which they left is shown by the rising loss times below.
        EXPECT_TRUE(actual == expected) << what << ": " << actual.size() << " lost, " << expected.size() << " expected";
        float previous = -1.0f;
        for (const auto& e : actual) {
            float lost = 0.0f;
            EXPECT_TRUE(sight.lostVisualAt.Query(e, lost)) << what;
            EXPECT_GT(lost, previous) << what;
            previous = lost;
        }
        return actual.size();
    };
    EXPECT_GT(removeAndCompare(*eyes[3], "the first removal"), 0u);
    // An entry gained out of sight far away, and one above the top: the next removal below the
    // top loses the first, far as it is, and keeps the second.
    const auto far = Foreign({100, 0});
    ASSERT_TRUE(observer->SignalAppearance(far, t, false, 1));
    const auto high = Foreign({200, 0});
    ASSERT_TRUE(observer->SignalAppearance(high, t, false, 1));
    // Raised only after the gain, so the entry stays in the table while its unit is now above
    // layer 15.
    high->SetLocation(Objects::Cell{high->location.stackID, 20});
    // More than one, because the far unit alone would give one: the removed sphere must also lose
    // units of its own.
    EXPECT_GT(removeAndCompare(*eyes[2], "a removal after gains out of sight"), 1u);
    EXPECT_FALSE(sight.seeingReferences.Contains(far));
    EXPECT_TRUE(sight.seeingReferences.Contains(high));
    EXPECT_GT(removeAndCompare(*eyes[1], "a removal at layer 1"), 0u);
    EXPECT_GT(removeAndCompare(*eyes[0], "the last sphere"), 0u);
    // Only the unit above the top remains once no sphere is left.
    EXPECT_EQ(sight.seeingReferences.Count(), 1u);
    high->SetLocation(Objects::Cell{high->location.stackID, 0}); // back on the grid for the fixture's clean-up
}

TEST_F(Sight, AnEntityAboveTheColumnIsLostThoughItsOldVoxelsAreVisible)
{
    const auto target = Foreign({5000, 15});
    const auto eye = Eye({5000, 14});
    float t = 0.0f;
    eye->RegisterSensory(eye->location, t, true, nullptr);
    ASSERT_TRUE(observer->sight->seeingReferences.Contains(target));
    // The eye still covers the voxel at layer 15 that the unit left. Layer 16 has no voxel, so the
    // check must go by the height and not find the old count.
    target->SetLocation(Objects::Cell{target->location.stackID, 16});
    observer->CheckGridVisibility(target, t);
    EXPECT_FALSE(observer->sight->seeingReferences.Contains(target));
}

TEST_F(Sight, IsVisibleAtFollowsTheGainAndLossTimes)
{
    const auto target = ObjectsTest::MakeTestEntity(other, {5000, 0});
    EXPECT_FALSE(observer->IsVisibleAt(target, 0.0f));
    EXPECT_FALSE(observer->IsVisibleAt(nullptr, 0.0f));
    // An entity of the observer's own faction is visible without any record in the sight tables.
    EXPECT_TRUE(observer->IsVisibleAt(ObjectsTest::MakeTestEntity(observer, {1, 0}), 0.0f));
    float t = 2.5f;
    target->time = 2.5f - 0.002f;
    ASSERT_TRUE(observer->SignalAppearance(target, t, false, 1));
    float gained = 0.0f;
    ASSERT_TRUE(observer->sight->gainedVisualAt.Query(target, gained));
    EXPECT_FALSE(observer->IsVisibleAt(target, gained - 0.1f));
    EXPECT_TRUE(observer->IsVisibleAt(target, gained));
    // The recorded time itself: seen since 2.5 answers false at 2.4 and true at 2.5.
    observer->sight->gainedVisualAt.Set(target, 2.5f);
    EXPECT_FALSE(observer->IsVisibleAt(target, 2.4f));
    EXPECT_TRUE(observer->IsVisibleAt(target, 2.5f));
    observer->SignalDisappearance(target, t, true, false);
    float lost = 0.0f;
    ASSERT_TRUE(observer->sight->lostVisualAt.Query(target, lost));
    // Both ends of the seen span belong to it: the unit is visible at the gain time and still at
    // the loss time, but not 0.01 later.
    EXPECT_TRUE(observer->IsVisibleAt(target, lost));
    EXPECT_FALSE(observer->IsVisibleAt(target, lost + 0.01f));
}

TEST_F(Sight, GainingAndLosingAStructureCountsItsFootprintOnceInTheKnownWorld)
{
    const Objects::Cell at{5000, 0};
    const auto plant = std::make_shared<Objects::Generator>(other, at);
    Grid::WorldData expected;
    // Enters one plant into a separate blank world with the same footprint routine. The comparison
    // thus shows that a gain counts the structure once; it does not test the footprint's shape.
    Objects::ChangeStructCount(expected, at, plant->GetBroadHeight(), plant->GetHeight(), plant->NeedsFoundation(), 1,
                               0.0f);
    float t = 0.0f;
    ASSERT_TRUE(observer->SignalAppearance(plant, t, false, 1));
    const Grid::WorldData& known = observer->sight->knownWorld;
    // A coarse cell spans several fine columns, and each is compared over all 32 layers.
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    for (std::uint32_t c = 0; c < columns.count; ++c)
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ(known[columns.cell[c]][k].structureCount, expected[columns.cell[c]][k].structureCount);
    observer->SignalDisappearance(plant, t, true, false);
    // The loss must take back just what the gain added, leaving no structure count behind.
    for (std::uint32_t c = 0; c < columns.count; ++c)
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ(known[columns.cell[c]][k].structureCount, 0);
}

TEST_F(Sight, PruningKeepsTheLostRecordsBounded)
{
    float t = 0.0f;
    for (int i = 0; i < 1000; ++i) {
        auto e = ObjectsTest::MakeTestEntity(other, {5000, 0});
        ASSERT_TRUE(Objects::idMap.SetNew(e->id, e));
        observer->SignalAppearance(e, t, false, 1);
        observer->SignalDisappearance(e, t, true, false);
        // Unregistering before the prune is what lets the record go. The record of a unit whose id
        // is still registered is kept, as the last part shows.
        Objects::idMap.Unset(e->id);
        observer->PruneLostVisuals();
        // Checked in every round, so records cannot pile up even for a while.
        EXPECT_EQ(observer->sight->lostVisualAt.Count(), 0u);
    }
    auto kept = ObjectsTest::MakeTestEntity(other, {5000, 0});
    ASSERT_TRUE(Objects::idMap.SetNew(kept->id, kept));
    observer->SignalAppearance(kept, t, false, 1);
    observer->SignalDisappearance(kept, t, true, false);
    observer->PruneLostVisuals();
    EXPECT_TRUE(observer->sight->lostVisualAt.Contains(kept)); // still registered: kept
}

} // namespace
