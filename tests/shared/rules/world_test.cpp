// The server's insertion and removal: the lifecycle of structures and units arrow by arrow (the
// state, the order of sight, hooks and callbacks, the times), every removal type, the check-out
// of a stored unit, the placement assertions and the time steps.
#include <gtest/gtest.h>

#include <regex>

#include "shared/objects/hangar.h"
#include "shared/objects/insertionChecks.h"
#include "shared/objects/vehicle.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "tests/shared/rules/worldSupport.h"

namespace {

using namespace WorldTest;
using Objects::RemovalType;
using Strings = std::vector<std::string>;

// Expected sight calls when an entity of ada's enters at seenStack: the owner's sphere comes
// first, then a check for each faction. The closing "Appearance bob" is written by the event hook,
// not by the sight, and depends on bob's eye seeing the cell; at farStack the same insertion ends
// with "Check bob".
const Strings insertionSight = {"AddSphere ada", "Check <Nexus>", "Check ada", "Check bob", "Appearance bob"};
// Expected sight calls on removal. Each loss is forced, and none carries the " signal" suffix that
// TraceSight adds when asked to signal, which is why no disappearance hook follows.
const Strings removalSight = {"RemoveSphere ada", "Lose <Nexus> forced", "Lose ada forced", "Lose bob forced"};

Strings Join(std::initializer_list<Strings> parts)
{
    Strings out;
    for (const Strings& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// State of an entity standing in the world. The scene's list and the owner's book must name the
// same kind, so one argument fills both; health is left to the caller because a check-out keeps
// the old value.
State Placed(Listed where, std::int32_t health)
{
    return {true, true, true, where, where, true, health};
}
// State of an entity that was constructed but never inserted: unregistered, in no list or book,
// with health -1.
const State built{false, false, false, Listed::None, Listed::None, false, -1};
// Removal brings an entity back to the state it had before it was placed, health -1 included.
// Storage and a change of ownership are the exceptions, and the removal tests below spell those
// out.
const State removed = built;

class Lifecycle : public WorldFixture {};

// Walks one unit through its whole life. Each arrow is checked three ways: the state afterwards,
// the order of the trace, and the state at the moment of the hook. TakeTrace empties the trace, so
// each comparison covers one arrow.
TEST_F(Lifecycle, AUnitIsBuiltPlacedStoredPlacedAgainAndRemoved)
{
    const auto unit = Make<TracedUnit>({seenStack, 0});
    const std::int32_t full = unit->GetMaxHealth();
    EXPECT_EQ(Observe(*unit), built);

    // built -> placed
    float t = 1.0f;
    Objects::InsertConstructedMobile(unit, t, false, true);
    EXPECT_EQ(Observe(*unit), Placed(Listed::Vehicles, full));
    EXPECT_EQ(unit->systemUpdates, 1);
    EXPECT_EQ(TakeTrace(), Join({{"OnConstructionFinished"}, insertionSight, {"SignalNewMobileEntityToOwner"}}));
    ASSERT_EQ(traced.seen.size(), 1u);
    EXPECT_EQ(traced.seen[0].state, Placed(Listed::Vehicles, full)); // the hook comes last
    EXPECT_EQ(traced.records.back().flags, std::vector<bool>{false});
    EXPECT_EQ(traced.records.back().numbers, std::vector<float>{1.0f}); // the time before the step

    // placed -> stored
    unit->health = 5;
    t = 2.0f;
    Objects::Remove(unit, RemovalType::EnteredStorage, t, false, false);
    // A stored unit stays registered under its id but leaves the grid and its slot, and moves to
    // the stored list and book. Health 5 is neither the full value nor -1, so it shows that
    // nothing reset it.
    const State stored{false, false, true, Listed::Stored, Listed::Stored, false, 5};
    EXPECT_EQ(Observe(*unit), stored);
    EXPECT_EQ(TakeTrace(), Join({{"SignalRemoval 4"}, removalSight}));
    // At the hook the unit is already off the grid and booked as stored, yet isInserted is still
    // true: that flag falls after the hook. `seen` holds just the insertion and removal hooks, so
    // index 1 is this removal even though `records` also has bob's appearance.
    EXPECT_EQ(traced.seen[1].state, (State{true, false, true, Listed::Stored, Listed::Stored, false, 5}));

    // stored -> placed: the check-out
    t = 3.0f;
    // The same call as the first placement, but the unit is now registered, which makes it a
    // check-out: no OnConstructionFinished in the trace, health stays 5 although a reset is asked
    // for, and the hook's flag turns true.
    Objects::InsertConstructedMobile(unit, t, false, true);
    EXPECT_EQ(Observe(*unit), Placed(Listed::Vehicles, 5)); // a registered unit keeps its health
    EXPECT_EQ(TakeTrace(), Join({insertionSight, {"SignalNewMobileEntityToOwner"}}));
    EXPECT_EQ(traced.records.back().flags, std::vector<bool>{true});
    EXPECT_EQ(traced.records.back().numbers, std::vector<float>{3.0f});

    // placed -> removed
    t = 4.0f;
    Objects::Remove(unit, RemovalType::UncontrolledExplosion, t, false, false);
    EXPECT_EQ(Observe(*unit), removed);
    EXPECT_EQ(TakeTrace(), Join({{"OnRemoval 3", "SignalRemoval 3"}, removalSight}));
    // When the removal hook comes, the id is already free, the list and book are empty and health
    // is -1, while isInserted still holds. A receiver of the hook can't look the unit up by its id
    // any more.
    EXPECT_EQ(traced.seen.back().state, (State{true, false, false, Listed::None, Listed::None, false, -1}));
    EXPECT_EQ(traced.Hooks(), (Strings{"SignalAppearanceToHostileFaction", "SignalNewMobileEntityToOwner",
                                       "SignalRemoval", "SignalAppearanceToHostileFaction",
                                       "SignalNewMobileEntityToOwner", "SignalRemoval"}));
    for (const std::string& hook : traced.Hooks())
        EXPECT_NE(hook, "SignalDisappearanceToHostileFaction"); // no faction is told of a removal
}

// Checks the order around the owner's hook for a working structure: it must be completely placed
// and registered when announced, and is switched on afterwards, so UpdateControl ends the trace.
TEST_F(Lifecycle, AStructureIsAnnouncedAfterItsStepsAndBeforeItIsSwitchedOn)
{
    const auto core = Make<TracedCore>({seenStack, 0});
    float t = 1.0f;
    Objects::InsertConstructed(core, t, false, true);
    const State placed = Placed(Listed::Structures, core->GetMaxHealth());
    EXPECT_EQ(Observe(*core), placed);
    EXPECT_EQ(TakeTrace(),
              Join({{"OnConstructionFinished"}, insertionSight, {"SignalNewStructureToOwner", "UpdateControl"}}));
    ASSERT_EQ(traced.seen.size(), 1u);
    EXPECT_EQ(traced.seen[0].state, placed);
    // A plain insertion marks the compounds as outdated before the hook and leaves the rebuilding
    // for later. The next test passes true as the third argument and finds the flag false here.
    EXPECT_TRUE(traced.seen[0].compoundsOutdated);
    EXPECT_FALSE(traced.seen[0].enabled);
    EXPECT_TRUE(core->isEnabled);
    ASSERT_EQ(ada->towers.size(), 0u);

    t = 5.0f;
    // Computed before the call because Remove moves core->time on. A removal happens one step
    // after the later of the given time and the entity's own: with t at 5 and the core's time
    // behind it, that is 5.001.
    const float removalTime = std::max(t, core->time) + 0.001f;
    // The insertion left this flag set, so it is cleared here to make the last check of the test
    // prove something about the removal.
    Objects::compoundsOutdated = false;
    Objects::Remove(core, RemovalType::ControlledExplosion, t, false, false);
    EXPECT_EQ(Observe(*core), removed);
    EXPECT_EQ(TakeTrace(), Join({{"OnRemoval 2", "SignalRemoval 2"}, removalSight}));
    EXPECT_EQ(traced.seen[1].state, (State{true, false, false, Listed::None, Listed::None, false, -1}));
    EXPECT_EQ(traced.records.back().numbers, std::vector<float>{removalTime});
    EXPECT_TRUE(Objects::compoundsOutdated);
}

TEST_F(Lifecycle, RebuildingAtOnceLeavesTheCompoundsCurrentAndBooksTowersToo)
{
    const auto core = Make<TracedCore>({seenStack, 0});
    float t = 1.0f;
    // The third argument rebuilds the compounds during the insertion, so the flag is already false
    // at the hook and ada's compound lists the core. The fourth is the health reset, left out
    // here.
    Objects::InsertConstructed(core, t, true, false);
    EXPECT_FALSE(traced.seen[0].compoundsOutdated);
    EXPECT_EQ(core->health, -1); // resetHealth false keeps what it had
    ASSERT_EQ(ada->compound.allStructures.size(), 1u);
    EXPECT_EQ(ada->compound.allStructures[0].lock(), core);

    ObjectsTest::EnsureObjectStatics();
    const auto tower = Objects::TowerPrototypes().front()->Instantiate(ada, {farStack, 0}, 0.0f);
    Objects::InsertConstructed(std::static_pointer_cast<Objects::Structure>(tower), t, false, true);
    ASSERT_EQ(ada->towers.size(), 1u);
    EXPECT_EQ(ada->towers[0].lock(), tower);
    // The core and the tower: a tower is booked among the structures as well as in the faction's
    // tower list.
    EXPECT_EQ(ada->structures.size(), 2u);
}

// Registering off the grid finishes the construction and gives the unit its id, but places it
// straight among the stored. It has no cell in the grid yet, so no sphere is added, no faction
// checks it and no owner hook is sent.
TEST_F(Lifecycle, AUnitRegisteredOffTheGridIsStoredWithoutSightOrHook)
{
    const auto unit = Make<TracedUnit>({seenStack, 0});
    float t = 1.0f;
    Objects::RegisterNewOffGrid(unit, t);
    EXPECT_EQ(Observe(*unit), (State{false, false, true, Listed::Stored, Listed::Stored, false, -1}));
    EXPECT_EQ(TakeTrace(), Strings{"OnConstructionFinished"});
    EXPECT_TRUE(traced.records.empty());
    EXPECT_GE(t, 1.001f);
    EXPECT_EQ(unit->time, t);

    t = 2.0f;
    Objects::InsertConstructedMobile(unit, t, false, true); // checked out like a stored unit
    // Health remains -1 although the reset was asked for, because a registered unit keeps the
    // health it has. Whoever registers a unit off the grid can't count on the later placement to
    // fill it.
    EXPECT_EQ(Observe(*unit), Placed(Listed::Vehicles, -1));
}

// A faction with server sight plans on the terrain it knows, while one made from just an id and a
// name falls back to the shared Grid::world.
TEST_F(Lifecycle, AServerFactionPlansOnWhatItKnows)
{
    EXPECT_EQ(&Objects::PlanningTerrain(*ada), &ada->sight->knownWorld);
    const Objects::Faction client(TUniqueID{}, "client");
    EXPECT_EQ(&Objects::PlanningTerrain(client), &Grid::world);
    EXPECT_EQ(Objects::PlanningClearRule(), Grid::ClearRule::CountsStructures);
}

// ---- placed -> removed for every removal type ----

class UnitRemoval : public WorldFixture, public ::testing::WithParamInterface<int> {};

// Runs one body for every removal type and derives the expected state, trace and health from the
// type. Trace, seen hooks and records are emptied after the set-up, so the counts below concern
// the tested removal alone.
TEST_P(UnitRemoval, LeavesTheStateTheTypeSays)
{
    const auto type = static_cast<RemovalType>(GetParam());
    const bool storage = type == RemovalType::EnteredStorage;
    const bool destroyedInStore = type == RemovalType::DestroyedInStorage;
    const auto unit = Make<TracedUnit>({seenStack, 0});
    float t = 1.0f;
    Objects::InsertConstructedMobile(unit, t, false, true);
    if (destroyedInStore) // the only way to it is through a store
        Objects::Remove(unit, RemovalType::EnteredStorage, t, false, false);
    unit->health = 5;
    TakeTrace();
    traced.seen.clear();
    traced.records.clear();

    t = 10.0f;
    // Has to be read before the removal, which changes unit->time.
    const float removalTime = std::max(t, unit->time) + 0.001f;
    // The fourth argument permits removing an entity that holds no grid slot, which is the case
    // for a unit already in a store. The fifth would override indestructibility.
    Objects::Remove(unit, type, t, destroyedInStore, false);

    // Storage and a change of ownership leave the health at 5, since the unit lives on; the other
    // types end at -1.
    const bool kept = storage || type == RemovalType::ChangingOwnership;
    const Listed where = storage ? Listed::Stored : Listed::None;
    EXPECT_EQ(Observe(*unit), (State{false, false, storage, where, where, false, kept ? 5 : -1}));
    Strings expected;
    // Entering a store is a move and not an end, so OnRemoval is not called for it.
    if (!storage)
        expected.push_back("OnRemoval " + std::to_string(GetParam()));
    expected.push_back("SignalRemoval " + std::to_string(GetParam()));
    // A unit destroyed in its store lost its sphere and was lost by the factions when it was
    // stored, so a second round of sight calls must not appear.
    if (!destroyedInStore)
        expected.insert(expected.end(), removalSight.begin(), removalSight.end());
    EXPECT_EQ(TakeTrace(), expected);
    ASSERT_EQ(traced.records.size(), 1u); // no disappearance hook
    EXPECT_EQ(traced.records[0].removalType, type);
    EXPECT_EQ(traced.records[0].numbers, std::vector<float>{removalTime});
    // isInserted is true at the hook for a unit taken from the world, and false for one destroyed
    // in a store, whose flag fell when it was stored.
    EXPECT_EQ(traced.seen[0].state, (State{!destroyedInStore, false, storage, where, where, false, kept ? 5 : -1}));
    EXPECT_GE(unit->time, removalTime); // a faction losing it may stamp it later still
}

// The end of the range is exclusive, so types 0 to 6 are run.
INSTANTIATE_TEST_SUITE_P(AllTypes, UnitRemoval, ::testing::Range(0, 7));

class StructureRemoval : public WorldFixture, public ::testing::WithParamInterface<int> {};

// A structure has no stored state, so OnRemoval is expected for each type here and the id is
// always released. Unlike the unit's test, this one also requires the compounds to be outdated, as
// a structure's loss changes them.
TEST_P(StructureRemoval, LeavesTheStateTheTypeSays)
{
    const auto type = static_cast<RemovalType>(GetParam());
    const auto connector = Make<TracedConnector>({seenStack, 0});
    float t = 1.0f;
    Objects::InsertConstructed(connector, t, false, true);
    connector->health = 5;
    Objects::compoundsOutdated = false;
    TakeTrace();
    traced.seen.clear();
    traced.records.clear();

    Objects::Remove(connector, type, t, false, false);
    const bool kept = type == RemovalType::ChangingOwnership;
    EXPECT_EQ(Observe(*connector), (State{false, false, false, Listed::None, Listed::None, false, kept ? 5 : -1}));
    EXPECT_EQ(TakeTrace(), Join({{"OnRemoval " + std::to_string(GetParam()), "SignalRemoval " + std::to_string(GetParam())},
                                 removalSight}));
    ASSERT_EQ(traced.records.size(), 1u);
    EXPECT_TRUE(Objects::compoundsOutdated);
}

// A structure never enters a store, and one in the world is not destroyed in storage.
INSTANTIATE_TEST_SUITE_P(TypesOfTheWorld, StructureRemoval, ::testing::Values(0, 1, 2, 3, 6));

// ---- the check-out ----

class Checkout : public WorldFixture {
protected:
    /// A unit nobody else sees, inserted at 1 and stored at 2.
    std::shared_ptr<TracedUnit> StoredUnit()
    {
        // farStack is outside bob's view, so the traces of these tests hold no appearance.
        auto unit = Make<TracedUnit>({farStack, 0});
        float t = 1.0f;
        Objects::InsertConstructedMobile(unit, t, false, true);
        t = 2.0f;
        Objects::Remove(unit, RemovalType::EnteredStorage, t, false, false);
        TakeTrace();
        traced.records.clear();
        return unit;
    }
};

// A check-out must reuse the registration: same id, same number of entries in the map, and no
// second OnConstructionFinished. The unit's time becomes the later of its own and the given time
// plus the step.
TEST_F(Checkout, KeepsTheIdIsNotRegisteredAgainAndLogsRedeployed)
{
    const auto unit = StoredUnit();
    const TUniqueID id = unit->id;
    const std::uint64_t registered = Objects::idMap.Count();
    struct Case {
        float given;
        bool ownIsLater; ///< the unit's own time is later than the given time plus the step
    };
    // The order of the cases matters. In the first, the unit was stored at about 2, behind 5.001.
    // The removal at 6 that ends the round then puts its own time past 6, ahead of the 1.001 of
    // the second case.
    for (const Case& c : {Case{5.0f, false}, Case{1.0f, true}}) {
        SCOPED_TRACE(c.given);
        ObjectsTest::LogCapture log;
        const float own = unit->time;
        ASSERT_EQ(own > c.given + 0.001f, c.ownIsLater);
        float t = c.given;
        Objects::InsertConstructedMobile(unit, t, false, true);
        EXPECT_EQ(unit->id, id);
        EXPECT_EQ(Objects::idMap.Count(), registered);
        EXPECT_EQ(unit->time, c.ownIsLater ? own : c.given + 0.001f);
        EXPECT_EQ(TakeTrace(), (Strings{"AddSphere ada", "Check <Nexus>", "Check ada", "Check bob",
                                        "SignalNewMobileEntityToOwner"})); // no OnConstructionFinished
        ASSERT_FALSE(traced.records.empty());
        EXPECT_EQ(traced.records.back().flags, std::vector<bool>{true});
        // The hook carries the time the caller gave, even where the unit's own time is later and
        // wins for unit->time.
        EXPECT_EQ(traced.records.back().numbers, std::vector<float>{c.given});
        bool redeployed = false;
        // rfind with position 0 tests for a prefix, so the time printed after "at t=" is left
        // open.
        for (const std::string& text : log.Texts())
            redeployed = redeployed || text.rfind("Redeployed to " + std::string(unit->location.ToString().c_str()) +
                                                      " at t=",
                                                  0) == 0;
        EXPECT_TRUE(redeployed);
        t = 6.0f;
        Objects::Remove(unit, RemovalType::EnteredStorage, t, false, false);
        TakeTrace();
    }
}

/// A hangar that only keeps the link a stored unit holds.
class KeepingHangar : public Objects::Hangar {
public:
    explicit KeepingHangar(std::shared_ptr<Objects::WorldEntity> keeper) : entity(std::move(keeper)) {}
    const Objects::WorldEntity& ToEntity() const override { return *entity; }
    Objects::WorldEntity& ToEntity() override { return *entity; }
    bool TryStore(const std::shared_ptr<Objects::WorldEntity>&, float&) override { return false; }
    std::uint32_t GetCapacity() const override { return 0; }
    bool CanStore(const std::shared_ptr<Objects::WorldEntity>&) const override { return false; }
    void StoreLocallyFromImport(const std::shared_ptr<Objects::WorldEntity>&) override {}
    std::shared_ptr<Objects::WorldEntity> entity;
};

TEST_F(Checkout, AVehicleLeavesItsHangarAndOneWithoutAHangarFails)
{
    // In this style the child process runs the test again from its start up to the death
    // statement, so everything before that statement must be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ObjectsTest::EnsureObjectStatics();
    const auto& parts = Objects::Component::GetCatalogue();
    const auto v = std::make_shared<Objects::Vehicle>(ada, Objects::Cell{farStack, 0}, &parts.hoverbase, &parts.cannon);
    float t = 1.0f;
    Objects::InsertConstructed(std::static_pointer_cast<Objects::MobileEntity>(v), t, false, true);
    EXPECT_EQ(v->health, v->GetMaxHealth());
    EXPECT_GE(v->time, 1.001f);
    t = 2.0f;
    Objects::Remove(v, RemovalType::EnteredStorage, t, false, false);
    // The test keeps its own pointer to the hangar, so the vehicle's weak link can't expire by
    // itself. When storedIn is found expired after the check-out, the insertion must have cleared
    // it.
    const auto hangar = std::make_shared<KeepingHangar>(Make<TracedConnector>({farStack + 1, 0}));
    v->storedIn = hangar;
    t = 5.0f;
    Objects::InsertConstructed(std::static_pointer_cast<Objects::MobileEntity>(v), t, false, true);
    EXPECT_TRUE(v->storedIn.expired());
    EXPECT_TRUE(v->isInserted);
    EXPECT_EQ(Objects::GetVehicle(v->location), v);
    t = 6.0f;
    // Remove does not set storedIn; whoever stores the vehicle has to. Stored again without a
    // hangar, the vehicle fails the check-out's assertion.
    Objects::Remove(v, RemovalType::EnteredStorage, t, false, false);
    EXPECT_DEATH(Objects::InsertConstructed(std::static_pointer_cast<Objects::MobileEntity>(v), t, false, true),
                 "!v->storedIn.expired\\(\\) \\(with v->GetName\\(\\)='");
}

// ---- time steps ----

TEST_F(Lifecycle, RemovalsOnOneTimeAreApartAndInsertionsMoveItOn)
{
    const auto a = Make<TracedUnit>({farStack, 0});
    const auto b = Make<TracedUnit>({farStack, 1});
    const auto c = Make<TracedConnector>({farStack + 1, 0});
    float t = 0.0f;
    for (const auto& u : {a, b}) {
        const float before = t;
        Objects::InsertConstructedMobile(u, t, false, true);
        // Insertions write the advanced time back into t, so entities placed one after another
        // with the same variable never share a time.
        EXPECT_GE(t, before + 0.001f);
    }
    const float before = t;
    Objects::InsertConstructed(c, t, false, true);
    EXPECT_GE(t, before + 0.001f);

    traced.records.clear();
    t = 0.0f; // behind both units: the removal takes their times
    Objects::Remove(a, RemovalType::Vanished, t, false, false);
    Objects::Remove(b, RemovalType::Vanished, t, false, false);
    ASSERT_EQ(traced.records.size(), 2u);
    // Both removals were asked for from a t of 0, yet their reported times must lie at least one
    // step apart, so that their order can be told from the times.
    EXPECT_GE(traced.records[1].numbers[0], traced.records[0].numbers[0] + 0.001f);
}

// ---- the assertions of placement and removal ----

class WorldAssertions : public WorldFixture {
protected:
    // The patterns in these tests are regular expressions matched against the child's error
    // output, so brackets of the assertion text are escaped and ids are matched as hex digits.
    WorldAssertions() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(WorldAssertions, AStructureChecksOnlyTheLayersOfTheColumn)
{
    float t = 0.0f;
    const auto top = Make<TracedCore>({seenStack, 15}); // two high: layer 16 is not looked at
    Objects::InsertConstructed(top, t, false, true);
    EXPECT_TRUE(top->isInserted);
    // Layers run from -16 to 15. The core above fills 15 and 16, and one layer in range is enough;
    // this connector starts at 16, has no layer left to check, and the insertion asserts.
    const auto above = Make<TracedConnector>({farStack, 16});
    EXPECT_DEATH(Objects::InsertConstructed(above, t, false, true), "\\[h > 0\\] evaluates to false");
}

TEST_F(WorldAssertions, AStructureNeedsAFoundationAConnectorDoesNot)
{
    float t = 0.0f;
    const auto base = Make<TracedConnector>({farStack, 0});
    Objects::InsertConstructed(base, t, false, true);
    // The core fills layers 1 and 2, both free. The `existing` in the message is the connector in
    // layer 0, so the check also looks at the layer beneath the structure.
    const auto core = Make<TracedCore>({farStack, 1});
    EXPECT_DEATH(Objects::InsertConstructed(core, t, false, true),
                 "!existing \\(with s->GetName\\(\\)='Reactor Core [0-9a-f]+', s->location.ToString\\(\\)='.*', and "
                 "existing->GetName\\(\\)='Connector [0-9a-f]+'\\) evaluates to false");
    const auto link = Make<TracedConnector>({farStack, 1});
    Objects::InsertConstructed(link, t, false, true);
    EXPECT_TRUE(link->isInserted);
    // Here the obstacle is in the core's upper layer: its base at 0 is free, but the connector at
    // 1 stops it, reported as h='1'.
    const auto tall = Make<TracedCore>({farStack + 1, 0});
    Objects::InsertConstructed(Make<TracedConnector>({farStack + 1, 1}), t, false, true);
    EXPECT_DEATH(Objects::InsertConstructed(tall, t, false, true), "h='1', and existing->GetName\\(\\)='Connector");
}

TEST_F(WorldAssertions, AUnitIsBlockedByAUnitOrAStructureButNotByAConnector)
{
    float t = 0.0f;
    const auto first = Make<TracedUnit>({farStack, 0});
    Objects::InsertConstructedMobile(first, t, false, true);
    // The message names the newcomer and not what blocks it, so one pattern serves for a unit and
    // for a core in the way. The test unit goes by the name Generator.
    const char* blocked = "To<Connector>::DynamicCast\\(e\\) \\|\\| NothingBlockingHere\\(e->location,false\\) "
                          "\\(with e->GetName\\(\\)='Generator [0-9a-f]+' and e->location.ToString\\(\\)=";
    EXPECT_DEATH(Objects::InsertConstructedMobile(Make<TracedUnit>({farStack, 0}), t, false, true), blocked);
    Objects::InsertConstructed(Make<TracedCore>({farStack + 1, 0}), t, false, true);
    EXPECT_DEATH(Objects::InsertConstructedMobile(Make<TracedUnit>({farStack + 1, 0}), t, false, true), blocked);
    Objects::InsertConstructed(Make<TracedConnector>({farStack + 2, 0}), t, false, true);
    // Units and structures have separate grids, so a unit can share its cell with a connector.
    const auto onLink = Make<TracedUnit>({farStack + 2, 0});
    Objects::InsertConstructedMobile(onLink, t, false, true);
    EXPECT_TRUE(onLink->isInsertedIntoGrid);
}

TEST_F(WorldAssertions, ANexusPortGoesOnlyWhenTheCallerSaysSo)
{
    float t = 0.0f;
    const auto port = Make<TracedPort>({farStack, 0}, Objects::Faction::nexus);
    Objects::InsertConstructed(port, t, false, true);
    // Indestructibility is asserted unless the last argument overrides it; the second call passes
    // true and the port goes.
    EXPECT_DEATH(Objects::Remove(port, RemovalType::UncontrolledExplosion, t, false, false),
                 "ignoreIndestructible \\|\\| !e->IsIndestructible\\(\\) \\(with e->GetName\\(\\)='Nexus Port");
    Objects::Remove(port, RemovalType::ChangingOwnership, t, false, true);
    EXPECT_FALSE(port->isInserted);
}

TEST_F(WorldAssertions, RemovingTwiceFailsAndAStructureOffTheGridStillOutdatesTheCompounds)
{
    float t = 0.0f;
    const auto link = Make<TracedConnector>({farStack, 0});
    Objects::InsertConstructed(link, t, false, true);
    Objects::compoundsOutdated = false;
    // Empties the grid slot directly while the connector still counts as inserted. The removal
    // then finds no slot, which its fourth argument allows, and must still mark the compounds as
    // outdated.
    Objects::RemoveFromGrid(Objects::structureGrid, link->location, link); // its slot already gone
    Objects::Remove(link, RemovalType::Vanished, t, true, false);
    EXPECT_TRUE(Objects::compoundsOutdated);
    // The assertion wants isInserted to differ from "the type is DestroyedInStorage". After the
    // first removal both sides are false, so it fails. The unit at the end of this test, never
    // inserted, fails in the same way.
    EXPECT_DEATH(Objects::Remove(link, RemovalType::Vanished, t, true, false),
                 "e->isInserted != \\( t == RemovalType::DestroyedInStorage \\) \\(with e->GetName\\(\\)='Connector");
    EXPECT_DEATH(Objects::Remove(nullptr, RemovalType::Vanished, t, true, false), "\\[e\\] evaluates to false");
    const auto unit = Make<TracedUnit>({farStack, 1});
    EXPECT_DEATH(Objects::Remove(unit, RemovalType::EnteredStorage, t, false, false), "e->isInserted != ");
}

TEST_F(WorldAssertions, InsertionPreconditions)
{
    float t = 0.0f;
    const auto unit = Make<TracedUnit>({farStack, 0});
    Objects::InsertConstructedMobile(unit, t, false, true);
    EXPECT_DEATH(Objects::InsertConstructedMobile(unit, t, false, true),
                 "!v->isInsertedIntoGrid \\(with v->GetName\\(\\)='Generator");
    // The two entry points guard different flags: the one for mobiles looks at the grid flag
    // first, this one at isInserted.
    EXPECT_DEATH(Objects::InsertConstructedEntity(unit, t, true), "!e->isInserted \\(with e->GetName\\(\\)='Generator");
    // The unit is no Structure, so the pointer that the function works with is null and its first
    // check fails.
    EXPECT_DEATH(Objects::InsertConstructedStructure(unit, t, false, true), "\\[s\\] evaluates to false");
    const auto link = Make<TracedConnector>({farStack + 1, 0});
    Objects::InsertConstructed(link, t, false, true);
    EXPECT_DEATH(Objects::Remove(link, RemovalType::EnteredStorage, t, false, false),
                 "!move \\(with e->GetName\\(\\)='Connector");
    // With an id that is already registered, the connector is taken for something being checked
    // out and searched for among the stored entities, where it is not.
    const auto twin = Make<TracedConnector>({farStack + 2, 0});
    twin->id = link->id;
    EXPECT_DEATH(Objects::InsertConstructed(twin, t, false, true), "storedMobileEntities.FindAndErase\\(e\\)");
    // Registering off the grid has no such check-out path: the id map refuses an id that is taken,
    // and the assertion reports it.
    const auto other = Make<TracedUnit>({farStack + 3, 0});
    other->id = unit->id;
    EXPECT_DEATH(Objects::RegisterNewOffGrid(other, t), "idMap.SetNew\\(v->id,v\\) \\(with v->GetName\\(\\)=");
    // A store: the compound rebuilt at once keeps it on (an enabled core without Uranium would
    // be switched off by the balance before the check).
    auto store = Make<TracedWorking<Objects::FuelContainer>>({farStack + 4, 0});
    // A structure has to arrive switched off, because the insertion itself switches it on after
    // the hook.
    store->isEnabled = true;
    EXPECT_DEATH(Objects::InsertConstructed(store, t, true, true), "this should not happen anymore");
}

TEST_F(WorldAssertions, EveryPreconditionTheLoaderAsksMatchesTheInsertion)
{
    // The pre-check answers what the insertion would assert, and then the insertion does.
    float t = 0.0f;
    // The same layout that fails in the foundation test: a core directly above a connector.
    Objects::InsertConstructed(Make<TracedConnector>({farStack, 0}), t, false, true);
    const auto core = Make<TracedCore>({farStack, 1});
    // An empty text means that the insertion would succeed; otherwise it is the message the
    // assertion would print.
    const StringTemplate<char> fault = Objects::InsertionFault(*core);
    ASSERT_FALSE(fault.IsEmpty());
    std::string pattern;
    // Turns the message into a pattern that matches it literally. The escaping must come before
    // the ids are replaced, or it would also escape the brackets and the plus of the id pattern.
    for (const char ch : std::string(fault.c_str())) {
        if (std::string("\\[](){}.*+?|^$").find(ch) != std::string::npos)
            pattern += '\\';
        pattern += ch;
    }
    // The ids differ in the dying child.
    pattern = std::regex_replace(pattern, std::regex(" [0-9a-f]{8}'"), " [0-9a-f]+'");
    EXPECT_DEATH(Objects::InsertConstructed(core, t, false, true), pattern);
}

} // namespace
