// What the insertion of a working structure switches on, against the real switch and compound:
// each class as its placement rule says (generators and vehicle plants stay off), forced when the
// compounds are rebuilt later and supplied by the compound when they are rebuilt at once, and a
// structure that a world file left switched on is confirmed.
#include <gtest/gtest.h>

#include <string>

#include "shared/objects/compound.h"
#include "shared/sphereGrid/grid_access.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "tests/shared/rules/worldSupport.h"

namespace {

using namespace WorldTest;
using Objects::WorkingStructure;

class InsertionEnabling : public WorldFixture {
protected:
    InsertionEnabling() { ObjectsTest::EnsureObjectStatics(); }

    /// A new structure of the prototype's class for ada on its own stack (far apart, so nothing
    /// links), instantiated as a construction does (a mine samples and paves its ground).
    std::shared_ptr<WorkingStructure> Build(const Objects::Structure& prototype)
    {
        const Objects::Cell at{nextStack, 0};
        nextStack += 400;
        auto made = prototype.Instantiate(ada, at, 0.0f);
        return std::dynamic_pointer_cast<WorkingStructure>(made);
    }

    /// The voxel of the centre column of a structure's stack at a layer.
    static Grid::CellStack::CompactCell& Ground(const Objects::Cell& at, int layer)
    {
        return Grid::world[Grid::LowColumns(at).cell[0]][layer + Grid::CellStack::HalfRange];
    }
    /// Foundation from layer -16 up to below the cell.
    static void Pave(const Objects::Cell& at)
    {
        for (int layer = -16; layer < at.height; ++layer)
            Ground(at, layer).content = Grid::Content::Foundation;
    }

    /// How many caught texts start with prefix.
    static int Count(const ObjectsTest::LogCapture& log, const std::string& prefix)
    {
        int n = 0;
        for (const std::string& text : log.Texts())
            n += text.rfind(prefix, 0) == 0;
        return n;
    }

    std::uint32_t nextStack = 300;
};

/// The working prototypes, the towers' first among them.
std::vector<std::shared_ptr<Objects::Structure>> WorkingPrototypes()
{
    std::vector<std::shared_ptr<Objects::Structure>> out;
    for (const auto& p : Objects::NonTowerPrototypes())
        if (p->IsWorkingStructure())
            out.push_back(p);
    out.push_back(std::static_pointer_cast<Objects::Structure>(Objects::TowerPrototypes().front()));
    return out;
}

bool StaysOffWhenPlaced(std::uint8_t code)
{
    return code == Objects::TypeCode::Generator || code == Objects::TypeCode::VehiclePlant;
}

TEST_F(InsertionEnabling, RebuiltLaterEveryClassButGeneratorsAndPlantsIsForcedOn)
{
    const auto prototypes = WorkingPrototypes();
    ASSERT_EQ(prototypes.size(), 11u); // ten working classes and a tower
    for (const auto& prototype : prototypes) {
        SCOPED_TRACE(prototype->GetTypeName().c_str());
        const auto s = Build(*prototype);
        ASSERT_TRUE(s);
        const bool off = StaysOffWhenPlaced(s->GetTypeCode());
        EXPECT_EQ(s->IsEnabledOnPlacement(), !off);
        if (s->IsMine()) { // forced: a mine on ground that is no foundation is switched on too
            Ground(s->location, -1).content = Grid::Content::Earth;
            EXPECT_FALSE(s->IsOperational());
        }
        ObjectsTest::LogCapture log;
        float t = 1.0f;
        Objects::InsertConstructed(std::static_pointer_cast<Objects::Structure>(s), t, false, true);
        EXPECT_EQ(s->isEnabled, !off);
        EXPECT_TRUE(Objects::compoundsOutdated); // nothing was supplied or balanced yet
        EXPECT_EQ(Count(log, "Enabled-state changed false->true at t="), off ? 0 : 1);
        EXPECT_EQ(Count(log, "Cannot enable"), 0);
        if (!off) {
            EXPECT_NE(s->changeFlags & Objects::ChangeFlag::Enabled, 0u);
            bool line = false;
            for (const std::string& text : log.Texts())
                line = line || text.find("given signalStructure=true, refreshNetwork=false") != std::string::npos;
            EXPECT_TRUE(line);
        }
    }
}

TEST_F(InsertionEnabling, APortSwitchedOnByTheInsertionStartsAcquiring)
{
    // The switch-on signals the structure: the owner's port starts its countdown.
    const auto port = Make<Objects::NexusPort>({farStack, 0});
    float t = 1.0f;
    Objects::InsertConstructed(port, t, false, true);
    EXPECT_TRUE(port->isEnabled);
    EXPECT_EQ(port->controlCountdown, 10);
    EXPECT_EQ(ada->nexusPortsAcquiring, 1u);
    EXPECT_EQ(ada->nexusPortsControlled, 0u);
    int goalChecks = 0;
    for (const std::string& hook : traced.Hooks())
        goalChecks += hook == "CheckNexusPortGoal";
    EXPECT_EQ(goalChecks, 1);
}

TEST_F(InsertionEnabling, RebuiltAtOnceTheCompoundMustSupplyTheSwitchOn)
{
    struct Case {
        std::uint8_t code;
        bool groundBroken; ///< one Earth voxel under a mine
        bool on;
        const char* refusal; ///< the refusal line's start, or none
    };
    const Case cases[] = {
        {Objects::TypeCode::FuelContainer, false, true, nullptr},
        {Objects::TypeCode::Generator, false, false, nullptr},
        {Objects::TypeCode::VehiclePlant, false, false, nullptr},
        {Objects::TypeCode::ReactorCore, false, false,
         "Cannot enable: Insufficient resource supply in compound (lacking Uranium)"},
        {Objects::TypeCode::Mine, false, false, "Cannot enable: Insufficient resource supply in compound (lacking"},
        {Objects::TypeCode::Mine, true, false, "Cannot enable at this time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + (c.groundBroken ? " broken ground" : ""));
        std::shared_ptr<Objects::Structure> prototype;
        for (const auto& p : WorkingPrototypes())
            if (p->GetTypeCode() == c.code)
                prototype = p;
        ASSERT_TRUE(prototype);
        const auto s = Build(*prototype);
        if (c.groundBroken)
            Ground(s->location, -1).content = Grid::Content::Earth;
        ObjectsTest::LogCapture log;
        float t = 1.0f;
        Objects::InsertConstructed(std::static_pointer_cast<Objects::Structure>(s), t, true, true);
        EXPECT_EQ(s->isEnabled, c.on);
        EXPECT_FALSE(Objects::compoundsOutdated);
        EXPECT_EQ(Count(log, "Cannot enable"), c.refusal ? 1 : 0);
        if (c.refusal) {
            EXPECT_EQ(Count(log, c.refusal), 1);
        }
        EXPECT_TRUE(ada->compound.stable);
        Objects::Remove(s, Objects::RemovalType::Vanished, t, false, false);
        Objects::RebuildCompounds(t);
    }
}

TEST_F(InsertionEnabling, RebuiltAtOnceTheSwitchOnMaySwitchOnASupplier)
{
    // A generator placed off beside a fuel store: a mine needs its Energy, so the mine is
    // accepted and the compound's refresh switches the generator on.
    float t = 1.0f;
    const auto store = Make<Objects::FuelContainer>({farStack, 0});
    Objects::InsertConstructed(store, t, false, true);
    store->SetStorage(Objects::ResourceVector{{100, 0, 0, 0}});
    const auto generator = Make<Objects::Generator>({farStack + 400, 0});
    Objects::InsertConstructed(generator, t, true, true);
    ASSERT_FALSE(generator->isEnabled);
    ASSERT_TRUE(store->isEnabled);

    const auto mine = Build(*Objects::Mine::Prototype());
    ObjectsTest::LogCapture log;
    Objects::InsertConstructed(std::static_pointer_cast<Objects::Structure>(mine), t, true, true);
    EXPECT_TRUE(mine->isEnabled);
    EXPECT_TRUE(generator->isEnabled);
    EXPECT_EQ(Count(log, "Auto-balance: Structure enabled"), 1);
    EXPECT_EQ(Count(log, "Cannot enable"), 0);
    EXPECT_TRUE(ada->compound.stable);
}

TEST_F(InsertionEnabling, AStructureAWorldFileLeftOnIsConfirmedOnce)
{
    struct Case {
        std::uint8_t code;
        int confirmations; ///< "already set" lines: the confirmation, and the placement rule's
    };
    for (const Case& c : {Case{Objects::TypeCode::Generator, 1}, Case{Objects::TypeCode::FuelContainer, 2}}) {
        SCOPED_TRACE(std::to_string(c.code));
        std::shared_ptr<Objects::Structure> prototype;
        for (const auto& p : WorkingPrototypes())
            if (p->GetTypeCode() == c.code)
                prototype = p;
        const auto s = Build(*prototype);
        s->isEnabled = true;
        ObjectsTest::LogCapture log;
        float t = 1.0f;
        Objects::InsertConstructed(std::static_pointer_cast<Objects::Structure>(s), t, false, true);
        EXPECT_TRUE(s->isEnabled);
        EXPECT_EQ(Count(log, "Requested structure enable-state already set: true"), c.confirmations);
        EXPECT_EQ(Count(log, "Enabled-state changed"), 0);
        EXPECT_NE(s->changeFlags & Objects::ChangeFlag::Enabled, 0u);
    }
}

} // namespace
