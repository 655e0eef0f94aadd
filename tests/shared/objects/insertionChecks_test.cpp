// The loader's pre-checks: each fault a world file can describe (unknown part names, two
// entities on one slot, a structure within another's height or right above one, a duplicate
// id, a location outside the tables) is answered with the text the insertion would assert, and
// the process runs on.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "shared/objects/idMap.h"
#include "shared/objects/insertionChecks.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "support/objects/grids.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"

namespace {

using Text = StringTemplate<char>;

/// A test entity that answers as a vehicle.
class VehicleEntity : public ObjectsTest::TestEntity {
public:
    using TestEntity::TestEntity;
    // These two answers are what make the checks treat the entity as a unit, with no chassis or
    // turret needed.
    bool IsMobile() const override { return true; }
    bool IsVehicle() const override { return true; }
};

// The checks read the global grids and the registry, so a test first sets up a small world there
// and then asks about an entity that is not yet part of it.
class InsertionChecks : public ObjectsTest::ObjectsFixture {
protected:
    // Runs once before the first test of the suite; the grids and object statics must exist before
    // any structure or cell is used.
    static void SetUpTestSuite()
    {
        ObjectsTest::EnsureGrids();
        ObjectsTest::EnsureObjectStatics();
    }
    // The grids are global and hold what was put in them. Left filled, they would block cells in
    // the next test.
    ~InsertionChecks() override
    {
        Objects::vehicleGrid.Clear();
        Objects::structureGrid.Clear();
    }

    /// Puts a structure of class T into its slot, as a loaded world would have it.
    template <class T> std::shared_ptr<T> Standing(const Objects::Cell& at)
    {
        // The structure has no owner and goes straight into the grid, past the full insertion. It
        // fills its slot but is neither registered nor announced.
        auto s = std::make_shared<T>(nullptr, at);
        Objects::InsertIntoGrid(Objects::structureGrid, at, std::shared_ptr<Objects::Structure>(s));
        return s;
    }
    // The same for the vehicle grid. Going in this way also marks the unit as being in the grid,
    // which one of the cases below relies on.
    std::shared_ptr<VehicleEntity> StandingUnit(const Objects::Cell& at)
    {
        auto u = std::make_shared<VehicleEntity>(nullptr, at);
        Objects::InsertIntoGrid(Objects::vehicleGrid, at, std::shared_ptr<Objects::WorldEntity>(u));
        return u;
    }
};

// Turns the game's string into a standard one, so expectations compare the characters and failures
// print them.
std::string S(const Text& t)
{
    return t.c_str();
}

TEST_F(InsertionChecks, NamesOfVehiclePartsAreLookedUpChassisFirst)
{
    struct Case {
        const char* base;
        const char* turret;
        const char* fault;
    };
    // The chassis is looked up first, so two unknown names report only [b]. The turret's [t]
    // appears only once the chassis is known, as with Catamaran Base and tank. Names must match in
    // full: Hover does not find Hoverbase.
    for (const Case& c : {Case{"Hoverbase", "Cannon", ""}, Case{"Heavy Base", "Radar", ""},
                          Case{"Hover", "Cannon", "[b] evaluates to false"},
                          Case{"Nothing", "Nothing", "[b] evaluates to false"},
                          Case{"Catamaran Base", "tank", "[t] evaluates to false"},
                          Case{"", "", "[b] evaluates to false"}}) {
        SCOPED_TRACE(std::string(c.base) + " / " + c.turret);
        EXPECT_EQ(S(Objects::VehicleNamesFault(c.base, c.turret)), c.fault);
    }
}

TEST_F(InsertionChecks, EachFaultOfAWorldFileGetsTheAssertionsText)
{
    // The cases are built around this stack: a connector stands at layer 0, a unit on the next
    // stack, and an entity nine stacks on is registered but in no grid. The other offsets are left
    // free.
    const std::uint32_t stack = 300;
    const auto link = Standing<Objects::Connector>({stack, 0});
    const auto car = StandingUnit({stack + 1, 0});
    const auto registered = ObjectsTest::MakeTestEntity(nullptr, {stack + 9, 0});
    ASSERT_TRUE(Objects::idMap.SetNew(registered->id, registered));

    // Names are read from the entities at the time of the check, so the expected texts hold
    // whatever name an entity carries.
    const auto quote = [](const Objects::WorldEntity& e) { return S(e.GetName()); };
    struct Case {
        const char* what;
        std::shared_ptr<Objects::WorldEntity> entity;
        // A function and not a finished string, because most of the texts quote the name or
        // location of the entity being checked.
        std::function<std::string(const Objects::WorldEntity&)> fault; ///< from the entity; "" for none
    };
    const auto core = [](const Objects::Cell& at) { return std::make_shared<Objects::ReactorCore>(nullptr, at); };
    const auto connector = [](const Objects::Cell& at) { return std::make_shared<Objects::Connector>(nullptr, at); };
    // Shares the registered entity's id but has a free cell of its own, so the duplicate id is the
    // only fault to be found.
    auto twin = std::make_shared<VehicleEntity>(nullptr, Objects::Cell{stack + 8, 0});
    twin->id = registered->id;
    auto placedAlready = std::make_shared<VehicleEntity>(nullptr, Objects::Cell{stack + 7, 0});
    // Set by hand with nothing placed in a grid, so the inserted flag alone must be enough for a
    // refusal.
    placedAlready->isInserted = true;

    // Faults stand beside near misses that must pass: a connector may stand on a connector where a
    // core may not, a core may start at the top layer 15, and a unit may share a cell with a
    // connector.
    const Case cases[] = {
        {"a free cell", core({stack + 5, 0}), [](const auto&) { return std::string(); }},
        {"a connector on a connector's base", connector({stack, 0}),
         [&](const auto& e) {
             // The new connector starts on the very layer the standing one holds, so the clash is
             // at its lowest layer, h 0.
             return "!existing (with s->GetName()='" + quote(e) + "', s->location.ToString()='" +
                    S(e.location.ToString()) + "', h='0', and existing->GetName()='" + quote(*link) +
                    "') evaluates to false";
         }},
        {"a core whose upper layer holds a connector's base", core({stack, -1}),
         [&](const auto& e) {
             // The core starts at layer -1 and also fills layer 0, where the connector stands, so
             // the clash is found one layer up, at h 1.
             return "!existing (with s->GetName()='" + quote(e) + "', s->location.ToString()='" +
                    S(e.location.ToString()) + "', h='1', and existing->GetName()='" + quote(*link) +
                    "') evaluates to false";
         }},
        {"a core right above a connector", core({stack, 1}),
         [&](const auto& e) {
             // Here no layers overlap: the core starts at layer 1 and the connector lies just
             // below. This is a check of its own, and its text has no h.
             return "!existing (with s->GetName()='" + quote(e) + "', s->location.ToString()='" +
                    S(e.location.ToString()) + "', and existing->GetName()='" + quote(*link) +
                    "') evaluates to false";
         }},
        {"a connector right above a connector", connector({stack, 1}), [](const auto&) { return std::string(); }},
        {"a core at the top layer", core({stack + 2, 15}), [](const auto&) { return std::string(); }},
        {"a structure above the column", connector({stack + 2, 16}),
         [](const auto&) { return std::string("[h > 0] evaluates to false"); }},
        {"a unit on a unit", std::make_shared<VehicleEntity>(nullptr, Objects::Cell{stack + 1, 0}),
         [&](const auto& e) {
             // The unit that stands there is in the vehicle grid. The text names only the
             // newcomer, not what blocks it.
             return "To<Connector>::DynamicCast(e) || NothingBlockingHere(e->location,false) (with e->GetName()='" +
                    quote(e) + "' and e->location.ToString()='" + S(e.location.ToString()) +
                    "') evaluates to false";
         }},
        {"a core on a unit", core({stack + 1, 0}),
         [&](const auto& e) {
             // No structure stands in this cell, so the checks against other structures find
             // nothing and the unit there is what stops the core.
             return "To<Connector>::DynamicCast(e) || NothingBlockingHere(e->location,false) (with e->GetName()='" +
                    quote(e) + "' and e->location.ToString()='" + S(e.location.ToString()) +
                    "') evaluates to false";
         }},
        {"a unit on a connector", std::make_shared<VehicleEntity>(nullptr, Objects::Cell{stack, 0}),
         [](const auto&) { return std::string(); }},
        {"a unit above the column", std::make_shared<VehicleEntity>(nullptr, Objects::Cell{stack, 16}),
         [&](const auto& e) {
             // Layer 16 is one above the top. A structure there fails on its height, whereas a
             // unit is answered as if the cell were blocked.
             return "To<Connector>::DynamicCast(e) || NothingBlockingHere(e->location,false) (with e->GetName()='" +
                    quote(e) + "' and e->location.ToString()='" + S(e.location.ToString()) +
                    "') evaluates to false";
         }},
        {"a unit in the grid already", car,
         [&](const auto& e) {
             // This unit stands in its own cell, which might seem blocked by itself; the answer
             // must be that it is in the grid already.
             return "!v->isInsertedIntoGrid (with v->GetName()='" + quote(e) + "') evaluates to false";
         }},
        {"an inserted unit", placedAlready,
         [&](const auto& e) { return "!e->isInserted (with e->GetName()='" + quote(e) + "') evaluates to false"; }},
        {"a duplicate id", twin,
         [&](const auto& e) { return "idMap.SetNew(e->id,e) (with e->GetName()='" + quote(e) + "') evaluates to false"; }},
        {"a stack outside the grid", std::make_shared<VehicleEntity>(nullptr, Objects::Cell{GridSetup<5>::CellCount, 0}),
         [&](const auto& e) {
             // Stacks are numbered from 0, so the cell count is the first number that is no stack.
             return "Invalid location " + S(e.location.ToString()) + " (with e->GetName()='" + quote(e) + "')";
         }},
        {"a layer below the column", connector({stack, -17}),
         [&](const auto& e) {
             // Too low is a fault of the location itself, unlike layer 16 above, which gets the
             // height or blocking text.
             return "Invalid location " + S(e.location.ToString()) + " (with e->GetName()='" + quote(e) + "')";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The function only returns a text, so all the cases can run in one process, where the
        // insertion itself would stop at the first fault.
        EXPECT_EQ(S(Objects::InsertionFault(*c.entity)), c.fault(*c.entity));
    }
    // Nothing was changed by asking.
    EXPECT_EQ(Objects::idMap.Count(), 1u);
    // The standing connector and unit must still hold their slots after cases that aimed at the
    // same cells.
    EXPECT_EQ(Objects::GetStructure(Objects::Cell{stack, 0}), link);
    EXPECT_EQ(Objects::GetVehicle(Objects::Cell{stack + 1, 0}), car);
}

// Calls the checks one at a time. The first two are given the variable name to quote, so the text
// can match an assertion written for v as well as one for e.
TEST_F(InsertionChecks, TheSingleChecksNameTheirVariable)
{
    // Registered and marked as inserted, but put in no grid. It therefore fails the first two
    // checks and passes the last two.
    auto unit = std::make_shared<VehicleEntity>(nullptr, Objects::Cell{400, 0});
    ASSERT_TRUE(Objects::idMap.SetNew(unit->id, unit));
    unit->isInserted = true;
    const std::string name = S(unit->GetName());
    EXPECT_EQ(S(Objects::NotInsertedFault(*unit, "v")), "!v->isInserted (with v->GetName()='" + name + "') evaluates to false");
    // The entry found under this id is the unit itself, and that still counts as taken, because
    // SetNew refuses any id that is present.
    EXPECT_EQ(S(Objects::IdTakenFault(*unit, "v")), "idMap.SetNew(v->id,v) (with v->GetName()='" + name + "') evaluates to false");
    EXPECT_EQ(S(Objects::LocationFault(*unit)), "");
    // The blocking check looks at the cell, not at the flag or the registry, and nothing stands in
    // that cell.
    EXPECT_EQ(S(Objects::BlockingFault(*unit)), "");
}

} // namespace
