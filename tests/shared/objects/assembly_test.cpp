// Units from names and new vehicles: the assembled unit stands where the file says with the
// file's id and is not inserted; unknown names fail in the order the assembly checks them (and
// the loader's pre-check answers the same texts); a new vehicle lands on the terrain's top and
// goes into the world at full health.
#include <gtest/gtest.h>

#include "shared/objects/assembly.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertionChecks.h"
#include "support/objects/recordingWorld.h"
#include "tests/shared/objects/vehicleScene.h"

namespace {

using ObjectsTest::Cell;

class Assembly : public ObjectsTest::VehicleScene {
protected:
    static constexpr std::uint32_t home = 300;
    TUniqueID FileId() const
    {
        TUniqueID id;
        id.bytes[0] = 0x5a;
        return id;
    }
};

TEST_F(Assembly, AVehicleFromNamesStandsWhereTheFileSaysWithItsIdAndIsNotInserted)
{
    const auto v = Objects::AssembleVehicle(owner, FileId(), Cell{home, 2}, "Heavy Base", "Radar");
    ASSERT_TRUE(v);
    EXPECT_EQ(v->id, FileId());
    EXPECT_EQ(v->location, (Cell{home, 2}));
    EXPECT_EQ(v->chassis, &Parts().heavyBase);
    EXPECT_EQ(v->turret, &Parts().radar);
    EXPECT_FALSE(v->isInserted);
    EXPECT_EQ(Objects::idMap.Count(), 0u);

    const auto m = Objects::AssembleMobileEntity(owner, FileId(), Cell{home, 3}, "Hoverbase", "Cannon");
    ASSERT_TRUE(std::dynamic_pointer_cast<Objects::Vehicle>(m));
    EXPECT_EQ(m->location, (Cell{home, 3}));
    EXPECT_FALSE(Objects::AssembleMobileEntity(owner, FileId(), Cell{home, 3}, "Nothing", ""));
}

TEST_F(Assembly, UnknownNamesFailAndThePreCheckSaysSoFirst)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* base;
        const char* turret;
        const char* fault;
        const char* pattern;
    };
    for (const Case& c : {Case{"Nothing", "Nothing", "[b] evaluates to false", "\\[b\\] evaluates to false"},
                          Case{"Hoverbase", "Nothing", "[t] evaluates to false", "\\[t\\] evaluates to false"},
                          Case{"Connector", "",
                               "proto->IsMobile() (with proto->GetTypeName()='Connector') evaluates to false",
                               "proto->IsMobile\\(\\) \\(with proto->GetTypeName\\(\\)='Connector'\\) evaluates"}}) {
        SCOPED_TRACE(c.base);
        EXPECT_EQ(std::string(Objects::MobileNameFault(c.base, c.turret).c_str()), c.fault);
        EXPECT_DEATH(Objects::AssembleMobileEntity(owner, FileId(), Cell{home, 0}, c.base, c.turret), c.pattern);
    }
    EXPECT_TRUE(Objects::MobileNameFault("Nothing", "").IsEmpty()); // assembles nothing: the loader decides
    EXPECT_TRUE(Objects::MobileNameFault("Catamaran Base", "Surveyor").IsEmpty());
}

TEST_F(Assembly, ANewVehicleLandsOnTheTopAndIsInsertedWithFullHealth)
{
    FlatStack(home, 4);
    ObjectsTest::ScopedRecordingWorld world;
    float t = 2.0f;
    const auto v = Objects::DeployNewVehicle(owner, Cell{home, 12}, &Parts().cannon, t);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->chassis, &Parts().hoverbase);
    EXPECT_EQ(v->turret, &Parts().cannon);
    EXPECT_EQ(v->location, (Cell{home, 4}));
    EXPECT_EQ(v->health, v->GetMaxHealth());
    ASSERT_EQ(world.Whats(), std::vector<std::string>{"InsertMobile"});
    EXPECT_EQ(world.calls[0].entity, v);
    EXPECT_TRUE(world.calls[0].resetHealth);
    EXPECT_FALSE(world.calls[0].rebuildCompoundsNow);
    EXPECT_EQ(world.calls[0].time, 2.0f);
}

} // namespace
