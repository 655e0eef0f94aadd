// The removal of a sight sphere tests only the entries near the sphere and those not tested since
// they came in or moved: the same seeded play, once with every removal walking the whole table
// and once as the rules choose, must give the same events, times and tables, through moves
// without a sight check, counts lowered outside the rules (as the Kelmite unit sight does),
// gains out of sight, higher sight levels, entities above the top and spheres above it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/sight.h"
#include "shared/rules/sphereVolume.h"
#include "shared/sphereGrid/grid_access.h"
#include "support/objects/grids.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using ObjectsTest::TestEntity;
using Objects::Cell;

TUniqueID Id(std::uint32_t n)
{
    TUniqueID id;
    for (int k = 0; k < 4; ++k)
        id.bytes[k] = static_cast<unsigned char>(n >> (8 * k));
    id.bytes[15] = 0x5a;
    return id;
}

/// What one play leaves: every hook call, the observer's table after every removal, and how
/// many removals found every entry covered or unchecked (so took the nearby walk).
struct Play {
    std::vector<std::string> events;
    std::vector<std::string> tables;
    int removals = 0;
    int nearby = 0;
};

class SightRemoval : public ObjectsTest::ObjectsFixture {
protected:
    static void SetUpTestSuite() { ObjectsTest::EnsureBothGrids(); }
    SightRemoval() : scope(rules) {}
    ~SightRemoval() override { Objects::vehicleGrid.Clear(); }

    static void Place(TestEntity& e, const Cell& at)
    {
        e.SetLocation(at);
        const Math::TVec3<float> p = Grid::CoarseDirection(at.stackID) * (40.0f + 0.7f * static_cast<float>(at.height));
        e.system.m[3][0] = p.x;
        e.system.m[3][1] = p.y;
        e.system.m[3][2] = p.z;
    }

    /// An observer's eye one layer above another faction's unit at home, the unit in the grid.
    struct Watched {
        std::shared_ptr<Objects::Faction> observer;
        std::shared_ptr<Objects::Faction> other;
        std::shared_ptr<TestEntity> unit;
        std::shared_ptr<TestEntity> nearEye;
    };
    static Watched WatchUnitAt(std::uint32_t home)
    {
        Watched w;
        w.observer = Objects::Faction::CreateServerFaction(Id(1), "observer");
        w.other = Objects::Faction::CreateServerFaction(Id(2), "other");
        w.unit = ObjectsTest::MakeTestEntity(w.other, Cell{home, 0});
        Objects::InsertIntoGrid(Objects::vehicleGrid, w.unit->location, std::shared_ptr<Objects::WorldEntity>(w.unit));
        w.nearEye = ObjectsTest::MakeTestEntity(w.observer, Cell{home, 1});
        return w;
    }

    static std::string Table(const Objects::FactionSight& sight)
    {
        std::string out;
        for (const auto& c : sight.seeingReferences)
            if (c.used)
                out += std::string(c.key->id.ToString().c_str()) + ":" + std::to_string(c.value()) + " ";
        for (const auto& c : sight.lostVisualAt)
            if (c.used)
                out += std::string(c.key->id.ToString().c_str()) + "@" + std::to_string(c.value()) + " ";
        return out;
    }

    Play Run(std::uint32_t seed, bool wholeWalks)
    {
        events.records.clear();
        Objects::vehicleGrid.Clear();
        Play play;
        std::mt19937 random(seed);
        const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
        const std::vector<std::uint32_t> area = ObjectsTest::CoarseStacksAround(5000, 5);
        const auto observer = Objects::Faction::CreateServerFaction(Id(1), "observer");
        const auto other = Objects::Faction::CreateServerFaction(Id(2), "other");
        Objects::FactionSight& sight = *observer->sight;

        const auto freeCell = [&] {
            for (;;) {
                const Cell c{area[below(area.size())], static_cast<std::int32_t>(below(4)) - 1};
                if (!Objects::GetVehicle(c))
                    return c;
            }
        };
        std::vector<std::shared_ptr<TestEntity>> units;
        for (std::uint32_t i = 0; i < 40; ++i) {
            const Cell c = freeCell();
            auto u = ObjectsTest::MakeTestEntity(other, c);
            u->id = Id(100 + i);
            Place(*u, c);
            Objects::InsertIntoGrid(Objects::vehicleGrid, c, std::shared_ptr<Objects::WorldEntity>(u));
            units.push_back(u);
        }
        struct Eye {
            std::shared_ptr<TestEntity> entity;
            bool on = false;
        };
        std::vector<Eye> eyes;
        for (std::uint32_t i = 0; i < 10; ++i) {
            const std::int32_t layer = i < 2 ? 16 + static_cast<std::int32_t>(i) : static_cast<std::int32_t>(below(4)) - 1;
            auto e = ObjectsTest::MakeTestEntity(observer, Cell{area[below(area.size())], layer});
            e->id = Id(1000 + i);
            e->sightRange = 1.5f + static_cast<float>(below(3));
            eyes.push_back({e, false});
        }
        std::vector<std::vector<Grid::VisibilityState::TVisibleRange>> outsideSights; // added +1, not yet taken back

        float t = 0.0f;
        for (int step = 0; step < 1500; ++step) {
            const std::uint32_t action = below(100);
            if (action < 22) { // a sight sphere comes
                Eye& eye = eyes[below(eyes.size())];
                if (!eye.on)
                    eye.entity->RegisterSensory(eye.entity->location, t, true, nullptr);
                eye.on = true;
            } else if (action < 44) { // one goes: the walk under test
                Eye& eye = eyes[below(eyes.size())];
                if (!eye.on)
                    continue;
                if (wholeWalks)
                    sight.visibility.NoteDirectWrite(); // nothing known: the whole table is walked
                else if (sight.visibility.lowerings == sight.checkedLowerings)
                    ++play.nearby;
                eye.entity->UnregisterSensory(eye.entity->location, t, true);
                eye.on = false;
                ++play.removals;
                play.tables.push_back(Table(sight));
            } else if (action < 66) { // a unit moves without a sight check, now and then above the top
                TestEntity& u = *units[below(units.size())];
                if (u.location.height <= 15)
                    Objects::RemoveFromGrid(Objects::vehicleGrid, u.location, u.shared_from_this());
                if (below(8) == 0) {
                    Place(u, Cell{area[below(area.size())], 16 + static_cast<std::int32_t>(below(3))});
                } else {
                    const Cell c = freeCell();
                    Place(u, c);
                    Objects::InsertIntoGrid(Objects::vehicleGrid, c, u.shared_from_this());
                }
            } else if (action < 74) { // counts added outside the rules
                std::vector<Objects::FineVolumeStack> volume;
                const Math::TVec3<float> p = Grid::CoarseDirection(area[below(area.size())]) * 40.35f;
                Objects::GetSphereVolume(Objects::Sphere{p.x, p.y, p.z, 3.0f + static_cast<float>(below(2))}, volume);
                std::vector<Grid::VisibilityState::TVisibleRange> ranges;
                for (const Objects::FineVolumeStack& v : volume)
                    ranges.push_back({v.stack, static_cast<std::uint32_t>(v.fromLayer), static_cast<std::uint32_t>(v.toLayer)});
                sight.visibility.AddVisibleRanges(ranges.data(), ranges.size(), 1);
                sight.visibility.ProcessChangedFamilies(t);
                outsideSights.push_back(ranges);
            } else if (action < 82) { // and taken back, without a walk
                if (outsideSights.empty())
                    continue;
                const std::uint32_t k = below(outsideSights.size());
                sight.visibility.AddVisibleRanges(outsideSights[k].data(), outsideSights[k].size(), -1);
                sight.visibility.ProcessChangedFamilies(t);
                outsideSights.erase(outsideSights.begin() + k);
            } else if (action < 92) { // a gain wherever the unit is, or a higher level
                const auto& u = units[below(units.size())];
                observer->SignalAppearance(u, t, below(2) == 0, 1 + below(2));
            } else { // a sight check of one unit
                observer->CheckGridVisibility(units[below(units.size())], t);
            }
        }
        for (const std::string& text : events.Texts())
            play.events.push_back(text);
        play.tables.push_back(Table(sight));
        sight.seeingReferences.Clear(); // the seen units hold the other faction
        sight.gainedVisualAt.Clear();
        sight.lostVisualAt.Clear();
        Objects::vehicleGrid.Clear();
        return play;
    }

    Rules::ServerSight rules;
    Objects::ScopedSightRules scope;
};

TEST_F(SightRemoval, TheNearbyWalkLosesWhatTheWholeWalkLosesInItsOrder)
{
    for (const std::uint32_t seed : {1u, 2u, 3u, 56u}) {
        const Play whole = Run(seed, true);
        const Play chosen = Run(seed, false);
        ASSERT_EQ(whole.removals, chosen.removals) << "seed " << seed;
        EXPECT_GT(whole.removals, 50) << "seed " << seed;
        // Most removals found nothing lowered behind their back; the others walked it all.
        EXPECT_GT(chosen.nearby, whole.removals / 3) << "seed " << seed;
        EXPECT_LT(chosen.nearby, whole.removals) << "seed " << seed;
        EXPECT_EQ(whole.tables, chosen.tables) << "seed " << seed;
        ASSERT_EQ(whole.events.size(), chosen.events.size()) << "seed " << seed;
        for (std::size_t i = 0; i < whole.events.size(); ++i)
            ASSERT_EQ(whole.events[i], chosen.events[i]) << "seed " << seed << ", event " << i;
        EXPECT_GT(whole.events.size(), 100u) << "seed " << seed;
    }
}

// Each way an entry can lose its cover away from the sphere that goes; the unit stands far from
// the removed sphere, so only a test of it (as unchecked, or by the whole walk) loses it.
TEST_F(SightRemoval, AnEntryUncoveredAwayFromTheSphereIsLostAtTheNextRemoval)
{
    struct Case {
        const char* what;
        std::function<void(Objects::Faction&, TestEntity& unit, TestEntity& nearEye, float& t)> uncover;
    };
    const auto columnRange = [](const TestEntity& u) {
        const std::uint32_t column = Grid::Setup<5>::grid.GetCell(u.location.stackID).higherEquivalent;
        const std::uint32_t layer = static_cast<std::uint32_t>(u.location.height + 16);
        return Grid::VisibilityState::TVisibleRange{column, layer, layer + 1};
    };
    const Case cases[] = {
        {"its unit moved out of sight",
         [](Objects::Faction&, TestEntity& u, TestEntity&, float&) {
             Objects::RemoveFromGrid(Objects::vehicleGrid, u.location, u.shared_from_this());
             Place(u, Cell{300, 0});
         }},
        {"its counts were lowered outside the rules",
         [&](Objects::Faction& f, TestEntity& u, TestEntity& eye, float& t) {
             const Grid::VisibilityState::TVisibleRange r = columnRange(u);
             f.sight->visibility.AddVisibleRanges(&r, 1, 1);
             eye.UnregisterSensory(eye.location, t, true); // tests the unit: still covered
             f.sight->visibility.AddVisibleRanges(&r, 1, -1);
         }},
        {"it came in out of sight",
         [](Objects::Faction& f, TestEntity& u, TestEntity& eye, float& t) {
             eye.UnregisterSensory(eye.location, t, true);
             f.SignalAppearance(u.shared_from_this(), t, false, 1);
         }},
        {"a higher level kept it when its cover went",
         [](Objects::Faction& f, TestEntity& u, TestEntity& eye, float& t) {
             f.SignalAppearance(u.shared_from_this(), t, true, 1);
             eye.UnregisterSensory(eye.location, t, true);
             ASSERT_TRUE(f.sight->seeingReferences.Contains(u.shared_from_this()));
         }},
    };
    const std::uint32_t home = 5000;
    const std::uint32_t far = ObjectsTest::CoarseStacksAround(9000, 0)[0];
    for (const Case& c : cases) {
        const auto [observer, other, unit, nearEye] = WatchUnitAt(home);
        const auto farEyes = {ObjectsTest::MakeTestEntity(observer, Cell{far, 0}),
                              ObjectsTest::MakeTestEntity(observer, Cell{far, 1})};
        float t = 0.0f;
        nearEye->RegisterSensory(nearEye->location, t, true, nullptr);
        for (const auto& eye : farEyes)
            eye->RegisterSensory(eye->location, t, true, nullptr);
        Objects::FactionSight& sight = *observer->sight;
        ASSERT_TRUE(sight.seeingReferences.Contains(unit)) << c.what;
        (*farEyes.begin())->UnregisterSensory((*farEyes.begin())->location, t, true); // all tested and covered
        c.uncover(*observer, *unit, *nearEye, t);
        EXPECT_FALSE(observer->IsGridVisible(*unit)) << c.what;
        const auto& lastEye = *(farEyes.begin() + 1);
        lastEye->UnregisterSensory(lastEye->location, t, true);
        EXPECT_FALSE(sight.seeingReferences.Contains(unit)) << c.what;
        EXPECT_TRUE(sight.lostVisualAt.Contains(unit)) << c.what;
        sight.seeingReferences.Clear();
        sight.gainedVisualAt.Clear();
        sight.lostVisualAt.Clear();
        Objects::vehicleGrid.Clear();
    }
}

// A removal tests a column's entries only where a layer it took a count from has none left: the
// unit's column keeps counts (from outside the rules, so nothing counts as lowered) on some of
// the layers the near sphere covered there, and the unit is lost exactly when its own layer
// keeps none.
TEST_F(SightRemoval, AColumnThatKeptACountInEveryLayerItLostLosesNothingAndAnyOtherIsTested)
{
    enum Kept { all, unitsLayer, lowest, allButUnits, none };
    struct Case {
        const char* what;
        Kept kept;
        bool lost;
    };
    const Case cases[] = {
        {"every layer kept a count", all, false},
        {"only the unit's layer kept one", unitsLayer, false},
        {"only the lowest layer kept one", lowest, true},
        {"every layer but the unit's kept one", allButUnits, true},
        {"no layer kept one", none, true},
    };
    const std::uint32_t home = 5000;
    const std::uint32_t far = ObjectsTest::CoarseStacksAround(9000, 0)[0];
    for (const Case& c : cases) {
        const auto [observer, other, unit, nearEye] = WatchUnitAt(home);
        nearEye->sightRange = 3.0f;
        const auto farEye = ObjectsTest::MakeTestEntity(observer, Cell{far, 0});
        float t = 0.0f;
        nearEye->RegisterSensory(nearEye->location, t, true, nullptr);
        farEye->RegisterSensory(farEye->location, t, true, nullptr);
        Objects::FactionSight& sight = *observer->sight;
        ASSERT_TRUE(sight.seeingReferences.Contains(unit)) << c.what;
        farEye->UnregisterSensory(farEye->location, t, true); // every entry tested and covered

        // The near sphere's layers in the unit's column: its only counts there.
        const std::uint32_t column = Grid::Setup<5>::grid.GetCell(home).higherEquivalent;
        const Grid::VisibilityState::CellStack& stack = std::as_const(sight.visibility.stacks)[column];
        const std::uint32_t unitLayer = 16;
        std::uint32_t first = 32;
        std::uint32_t end = 0;
        for (std::uint32_t k = 0; k < 32; ++k)
            if (stack.entries[k].count > 0) {
                first = std::min(first, k);
                end = k + 1;
            }
        ASSERT_LT(first, unitLayer) << c.what;
        ASSERT_GT(end, unitLayer + 1) << c.what;
        std::vector<Grid::VisibilityState::TVisibleRange> kept;
        for (std::uint32_t k = first; k < end; ++k) {
            const bool keep = c.kept == all || (c.kept == unitsLayer && k == unitLayer) ||
                              (c.kept == lowest && k == first) || (c.kept == allButUnits && k != unitLayer);
            if (keep)
                kept.push_back({column, k, k + 1});
        }
        const std::uint64_t lowerings = sight.visibility.lowerings;
        sight.visibility.AddVisibleRanges(kept.data(), kept.size(), 1);
        sight.visibility.ProcessChangedFamilies(t);
        ASSERT_EQ(lowerings, sight.visibility.lowerings) << c.what; // the removal takes the nearby walk

        nearEye->UnregisterSensory(nearEye->location, t, true);
        EXPECT_EQ(!c.lost, observer->IsGridVisible(*unit)) << c.what;
        EXPECT_EQ(!c.lost, sight.seeingReferences.Contains(unit)) << c.what;
        EXPECT_EQ(c.lost, sight.lostVisualAt.Contains(unit)) << c.what;
        sight.seeingReferences.Clear();
        sight.gainedVisualAt.Clear();
        sight.lostVisualAt.Clear();
        Objects::vehicleGrid.Clear();
    }
}

} // namespace
