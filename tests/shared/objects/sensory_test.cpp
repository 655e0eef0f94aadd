// An entity's sight: the sphere it adds to and takes from its owner's visibility, its logs, the
// order of a move (never unseen in between) and the shrinking of sight with EMP damage.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "shared/objects/worldEntity.h"
#include "support/objects/grids.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/sightRecordingFaction.h"
#include "support/objects/testEntity.h"

namespace {

// Gives test entities an owner that records each sphere added to or taken from its visibility,
// then registers, moves, damages and unregisters them. The tests read the recorded calls in order,
// together with the number of spheres held, to see that additions and removals balance. Each test
// gets a fresh owner with the fixture. The grids are global and must exist before a cell is looked
// up, so they are set up once for the suite.
class Sensory : public ObjectsTest::ObjectsFixture {
protected:
    static void SetUpTestSuite() { ObjectsTest::EnsureGrids(); }

    std::shared_ptr<ObjectsTest::SightRecordingFaction> owner = std::make_shared<ObjectsTest::SightRecordingFaction>();
};

/// The sphere's centre lies on the cell's unit direction (its grid position) at the floor radius
/// of its layer.
void ExpectCentre(const Objects::Sphere& s, const GridSetup<5>::CellIdI& at)
{
    const Math::TVec3<float> d = Grid::Setup<5>::grid.GetCell(at.stackID).position;
    // Layer -3 gives 40 - 2.1 = 37.9. The coordinates are compared exactly, so the tested code has
    // to reach the same float products; just the length gets a tolerance.
    const float radius = static_cast<float>(at.height) * 0.7f + 40.0f;
    EXPECT_EQ(s.x, d.x * radius);
    EXPECT_EQ(s.y, d.y * radius);
    EXPECT_EQ(s.z, d.z * radius);
    EXPECT_NEAR(std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z), radius, 1e-4f);
}

TEST_F(Sensory, RegisteringAddsTheSightSphereAndLogsIt)
{
    ObjectsTest::LogCapture log;
    auto e = ObjectsTest::MakeTestEntity(owner, {972, -3});
    e->sightRange = 5.0f;
    Objects::SeenList seen;
    float t = 1.5f;
    e->RegisterSensory(e->location, t, true, &seen);
    ASSERT_EQ(owner->calls.size(), 1u);
    // Refers into the list of calls, so it may go stale once another call is recorded. The removal
    // below takes its own reference.
    const ObjectsTest::SphereCall& add = owner->calls[0];
    EXPECT_TRUE(add.add);
    EXPECT_TRUE(add.process);
    EXPECT_TRUE(add.seenList);
    EXPECT_EQ(add.time, 1.5f);
    EXPECT_EQ(add.sphere.r, 5.0f);
    ExpectCentre(add.sphere, {972, -3});
    ASSERT_EQ(log.records.size(), 1u);
    EXPECT_EQ(log.records[0].text, "Registering sensory (972[h=-3], 5) at time 1.5");
    EXPECT_EQ(log.records[0].entity, e.get());

    e->UnregisterSensory(e->location, t, false);
    ASSERT_EQ(owner->calls.size(), 2u);
    const ObjectsTest::SphereCall& remove = owner->calls[1];
    EXPECT_FALSE(remove.add);
    EXPECT_FALSE(remove.process);
    // A removal also hands over the layer by itself, beside the sphere.
    EXPECT_EQ(remove.layer, -3);
    EXPECT_EQ(remove.sphere.r, 5.0f);
    ExpectCentre(remove.sphere, {972, -3});
    EXPECT_EQ(log.Texts().back(), "Unregistering sensory (972[h=-3], 5) at time 1.5");
    EXPECT_EQ(owner->SpheresHeld(), 0);
}

TEST_F(Sensory, AMoveRegistersTheNewPlaceBeforeDroppingTheOldOne)
{
    auto e = ObjectsTest::MakeTestEntity(owner, {43, 2});
    float t = 0.0f;
    e->RegisterSensory(e->location, t, true, nullptr);
    // A copy, taken before SetLocation overwrites the location. MoveSensory gets the old place
    // from here and the new one from the entity.
    const GridSetup<5>::CellIdI previous = e->location;
    e->SetLocation({44, 2});
    // MoveSensory takes no time argument: both recorded calls must carry the entity's own time,
    // 3.25.
    e->time = 3.25f;
    Objects::SeenList seen;
    e->MoveSensory(previous, true, &seen);
    // Call 0 is the first registration, so the move is calls 1 and 2.
    ASSERT_EQ(owner->calls.size(), 3u);
    const ObjectsTest::SphereCall& add = owner->calls[1];
    const ObjectsTest::SphereCall& remove = owner->calls[2];
    EXPECT_TRUE(add.add);
    EXPECT_FALSE(add.process) << "one processing at the end covers both changes";
    EXPECT_TRUE(add.seenList);
    ExpectCentre(add.sphere, {44, 2});
    EXPECT_FALSE(remove.add);
    EXPECT_TRUE(remove.process);
    EXPECT_EQ(remove.layer, 2);
    ExpectCentre(remove.sphere, {43, 2});
    EXPECT_EQ(add.time, 3.25f);
    EXPECT_EQ(remove.time, 3.25f);
    // The count goes 1, 2, 1. Dropping the old sphere first would take it down to 0.
    EXPECT_EQ(owner->FewestHeld(), 1) << "never without a sphere between the two calls";
    EXPECT_EQ(owner->SpheresHeld(), 1);
}

TEST_F(Sensory, EMPDamageShrinksTheSphereAndOnlyEverRises)
{
    auto e = ObjectsTest::MakeTestEntity(owner, {1001, 0});
    e->sightRange = 10.0f;
    float t = 2.0f;
    e->RegisterSensory(e->location, t, true, nullptr);
    // Empties the list so that index 0 is the first call of the damage. The number of spheres held
    // is not reset: it must still be 1 at the end.
    owner->calls.clear();

    e->RaiseEMPDamage(1, t);
    EXPECT_EQ(e->empDamageLevel, 1);
    EXPECT_EQ(e->changeFlags, Objects::ChangeFlag::EMPDamage);
    EXPECT_EQ(e->changeTime, 2.0f);
    // Unlike a move, damage removes the old sphere first and then adds the smaller one, and both
    // calls are processed.
    ASSERT_EQ(owner->calls.size(), 2u);
    EXPECT_FALSE(owner->calls[0].add);
    EXPECT_EQ(owner->calls[0].sphere.r, 10.0f) << "the old sphere goes";
    EXPECT_TRUE(owner->calls[0].process);
    EXPECT_TRUE(owner->calls[1].add);
    EXPECT_EQ(owner->calls[1].sphere.r, 4.0f) << "2 + 8 / 4";
    EXPECT_TRUE(owner->calls[1].process);
    EXPECT_FALSE(owner->calls[1].seenList);

    // A level not above the current one changes nothing.
    e->changeFlags = 0;
    // Tries an equal, a lower and a negative level. The flags were cleared before, so a stray
    // change would show.
    for (std::int32_t level : {1, 0, -3}) {
        e->RaiseEMPDamage(level, t);
        EXPECT_EQ(e->empDamageLevel, 1);
    }
    EXPECT_EQ(owner->calls.size(), 2u);
    EXPECT_EQ(e->changeFlags, 0u);
    EXPECT_EQ(owner->SpheresHeld(), 1);
}

TEST_F(Sensory, AnEntityWithoutOwnerLogsButReachesNoVisibility)
{
    ObjectsTest::LogCapture log;
    auto e = ObjectsTest::MakeTestEntity(nullptr, {0, 0});
    float t = 0.0f;
    e->RegisterSensory(e->location, t, true, nullptr);
    e->UnregisterSensory(e->location, t, true);
    // One line for each call shows that both ran to their log with a null owner.
    EXPECT_EQ(log.records.size(), 2u);
}

} // namespace
