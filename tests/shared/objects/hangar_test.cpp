// Hangars: storing units from the world and from production, the full store, the check-out with
// its refusals and failed placements, destroying a store with its units, the list operations
// and the world-file check.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/shared/objects/hangarScene.h"

namespace HangarTest {
namespace {

using Result = MobilePlacementResult;

// Every test starts with the unit limit off and one empty store of ada's standing on the site
// stack at layer 0. A test that needs a second store places it on neighbour 3 of the site, clear
// of the cell where new units are made.
class HangarTest : public HangarScene {
protected:
    HangarTest()
    {
        // Only the checkout test turns the limit on, and it turns it off again before its next
        // step, so a refusal in the other tests has another cause.
        GetRuleValues().unitLimitEnabled = false;
        store = AddStore(Cell{site, 0});
    }

    /// Drives v onto the store's cell.
    Result Enter(const std::shared_ptr<Vehicle>& v, const VehicleStore& into)
    {
        // PlaceExactlyAt answers through its first argument. Starting from PlacementOkay means
        // that any other value a test sees was written by the call.
        Result r = Result::PlacementOkay;
        v->PlaceExactlyAt(r, into.location, 0.0f, 0.0f, false, true, false);
        return r;
    }
    // Compares pointers, so it finds this very object and not another one with the same id.
    bool Listed(const std::vector<std::shared_ptr<WorldEntity>>& list, const std::shared_ptr<WorldEntity>& e)
    {
        return std::find(list.begin(), list.end(), e) != list.end();
    }
    // The hangar that the unit's weak link names, or null when the link is empty or expired. The
    // locked reference ends with the return, so the raw pointer is good for comparing only while
    // something else, here the fixture, holds the store.
    static const Hangar* Keeper(const MobileEntity& v) { return v.storedIn.lock().get(); }

    // This reference keeps the store object alive after Remove, which lets the destruction test
    // still read its list.
    std::shared_ptr<VehicleStore> store;
    // Neighbour 0 of the site, the same cell StoreNew gives its units. They can share it because a
    // stored unit occupies no grid cell.
    const Cell beside{Beside(site), 0};
};

// Follows one unit from the world into storage and checks each place that records the change: the
// hook, the log, the grid, the registry, the store's list, the global list and the faction.
TEST_F(HangarTest, AVehicleDrivingOntoItsOwnStoreLeavesTheWorldIntoTheStore)
{
    const auto v = AddVehicle(beside);
    // AddVehicle has already run an insertion, so its records and change flags are wiped. What is
    // found below then comes from entering the store alone.
    events.records.clear();
    v->changeFlags = 0;
    EXPECT_EQ(Enter(v, *store), Result::EnteredStructure);

    const auto removals = Hooked("SignalRemoval");
    // The size is asserted, not just expected, because the next lines index the first record.
    ASSERT_EQ(removals.size(), 1u);
    EXPECT_EQ(removals[0].entityID, v->id);
    EXPECT_EQ(removals[0].removalType, RemovalType::EnteredStorage);
    EXPECT_EQ(Logged(" Now stored in " + std::string(store->GetName().c_str())), 1);
    // Tests the one bit; other change flags may be set beside it.
    EXPECT_NE(v->changeFlags & ChangeFlag::Store, 0u);
    EXPECT_FALSE(v->isInserted);
    EXPECT_FALSE(v->isInsertedIntoGrid);
    EXPECT_EQ(GetVehicle(beside), nullptr);
    EXPECT_EQ(GetEntity(v->id), v); // still registered
    // The store is cast to its Hangar base so that both sides are pointers to the same type, which
    // is also how the unit's link refers to it.
    EXPECT_EQ(Keeper(*v), static_cast<const Hangar*>(store.get()));
    EXPECT_EQ(Units(*store), (std::vector<std::shared_ptr<MobileEntity>>{v}));
    EXPECT_TRUE(Listed(storedMobileEntities, v));
    EXPECT_TRUE(ada->HasMobileInStorage(v));
    EXPECT_EQ(Inconsistency(), "");
}

TEST_F(HangarTest, AStoreTakesNoMoreThanFourVehiclesAndNoForeignOnes)
{
    // Four units fill the store, so the fifth is the first one to be turned away.
    for (int k = 0; k < 4; ++k)
        StoreNew(*store);
    // Counted after the four units are stored, because storing a new unit writes to the log
    // itself.
    const std::size_t logged = log.records.size();
    auto fifth = NewVehicle(beside);
    float t = 0.0f;
    EXPECT_FALSE(store->TryStore(fifth, t));
    EXPECT_EQ(log.records.size(), logged); // nothing logged
    EXPECT_EQ(store->stored.size(), 4u);
    EXPECT_FALSE(fifth->isInserted);
    // A refused unit must not stay behind in the registry: TryStore leaves it as unknown to the
    // game as it was before.
    EXPECT_EQ(GetEntity(fifth->id), nullptr);

    // Driving onto the full store is a blocked placement; the vehicle stays where it was.
    const auto driver = AddVehicle(beside);
    // Refusal takes another form here. TryStore returns false, while driving in gives a placement
    // result, and the driver keeps both its grid cell and its inserted state.
    EXPECT_EQ(Enter(driver, *store), Result::PlacementFailedHarmfulOrBlocked);
    EXPECT_TRUE(driver->isInserted);
    EXPECT_EQ(GetVehicle(beside), driver);

    // Another faction's vehicle finds no hangar; a store keeps vehicles only.
    const auto other = AddStore(Cell{Beside(site, 3), 0});
    // The second store is empty, so bob's vehicle is turned away for its faction and not for lack
    // of room.
    const auto foreign = AddVehicle(Cell{Beside(other->location.stackID, 3), 0}, bob);
    EXPECT_EQ(GetOwnEnterableStructure(other->location, foreign), nullptr);
    EXPECT_EQ(Enter(foreign, *other), Result::PlacementFailedHarmfulOrBlocked);
    // The connector belongs to ada and the store has room, so only its not being a vehicle can
    // refuse it. A null unit is likewise answered with false and does not stop the process.
    EXPECT_FALSE(other->TryStore(std::make_shared<Connector>(ada, Cell{site + 7, 0}), t));
    EXPECT_FALSE(other->TryStore(nullptr, t));
    EXPECT_TRUE(other->stored.empty());
}

// The counterpart of driving in: the unit was never in the world, so storing it has to register it
// but has nothing to remove.
TEST_F(HangarTest, AUnitProducedIntoStorageIsRegisteredOffTheGrid)
{
    const auto v = NewVehicle(beside);
    // Starts above zero to show that storing adds to the time passed in; the caller's clock moves
    // on from 2 and is not set anew.
    float t = 2.0f;
    ASSERT_TRUE(store->TryStore(v, t));
    EXPECT_GT(t, 2.0f);
    EXPECT_EQ(Logged("Deployed into storage"), 1);
    EXPECT_EQ(GetEntity(v->id), v);
    EXPECT_FALSE(v->isInserted);
    EXPECT_TRUE(ada->HasMobileInStorage(v));
    // No removal is signalled, since no cell was ever occupied. A unit that drives in gives
    // exactly one such record.
    EXPECT_TRUE(Hooked("SignalRemoval").empty());
    EXPECT_EQ(Inconsistency(), "");
}

TEST_F(HangarTest, ACheckedOutUnitStandsOnItsCellMayDriveButNotFire)
{
    const auto v = StoreNew(*store);
    // Drops what storing the unit recorded, so the single announcement below belongs to the
    // checkout.
    events.records.clear();
    const Cell target{Beside(site, 1), 0};
    float t = 3.0f;
    store->LocalCheckout(v, target, t);

    EXPECT_TRUE(store->stored.empty());
    EXPECT_TRUE(v->storedIn.expired());
    EXPECT_TRUE(v->isInserted);
    EXPECT_EQ(v->location, target);
    EXPECT_EQ(GetVehicle(target), v);
    // The unit comes out with its attack spent, but with a full movement share of 1.0 and 128 work
    // left. It also counts as having moved.
    EXPECT_EQ(v->attackActionLeft, 0.0f);
    EXPECT_EQ(v->movementActionLeft, 1.0f);
    EXPECT_EQ(v->workActionLeft, 128);
    EXPECT_TRUE(v->hasMoved);
    EXPECT_NE(v->changeFlags & ChangeFlag::Budgets, 0u); // the insertion starts the record afresh before it
    const auto announced = Hooked("SignalNewMobileEntityToOwner");
    // One announcement to the owner, and it carries true because the unit was already registered
    // while it was stored.
    ASSERT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced[0].flags, std::vector<bool>{true}); // wasRegistered
    // The faction keeps stored and active units apart, and a checkout must move the unit from one
    // to the other. If it stayed in both, it would be counted as stored while standing in the
    // world.
    EXPECT_TRUE(ada->HasActiveMobile(v));
    EXPECT_FALSE(ada->HasMobileInStorage(v));
    EXPECT_EQ(Inconsistency(), "");
}

// Four checkouts fail in turn, each for its own reason. After the first and after the last, the
// unit must be exactly where it was: listed, linked, out of the world and known to its faction as
// stored.
TEST_F(HangarTest, ACheckoutTheOwnerMayNotMakeOrThatCannotBePlacedKeepsTheUnitStored)
{
    const auto v = StoreNew(*store);
    // The state that must hold after a refusal, kept in one place so that the early case and the
    // later three are measured alike.
    const auto kept = [&] {
        EXPECT_EQ(Units(*store), (std::vector<std::shared_ptr<MobileEntity>>{v}));
        EXPECT_EQ(Keeper(*v), static_cast<const Hangar*>(store.get()));
        EXPECT_FALSE(v->isInserted);
        EXPECT_TRUE(ada->HasMobileInStorage(v));
    };
    // Collects only non-fatal errors logged against this store, in log order, so entries about the
    // blocker or the second store do not disturb the comparison.
    const auto refusals = [&] {
        std::vector<std::string> out;
        for (const auto& r : log.records)
            if (r.type.severity == Logging::Severity::NonFatalError && r.entity == store.get())
                out.push_back(r.text);
        return out;
    };
    const std::string name = v->GetName().c_str();

    // At the unit limit.
    GetRuleValues().unitLimitEnabled = true;
    // The same time variable runs through all four checkouts, since LocalCheckout takes it by
    // reference.
    float t = 0.0f;
    store->LocalCheckout(v, Cell{Beside(site, 1), 0}, t);
    EXPECT_EQ(refusals(), std::vector<std::string>{"Failed to check out " +
                                                   std::string(WorldEntity::GetDisplayName(v.get()).c_str()) +
                                                   ": Unit limit reached (0)"});
    kept();
    GetRuleValues().unitLimitEnabled = false;
    // Without this the limit message would still head the list that is compared after the next
    // three checkouts.
    log.records.clear();

    // A target taken by another vehicle, a target inside another own store, a target high in
    // the air with no footing within the chassis' drop.
    const auto blocker = AddVehicle(Cell{Beside(site, 1), 0});
    const auto other = AddStore(Cell{Beside(site, 3), 0});
    // The taken cell gives the message ending in 3 and the other store's cell the one ending in 4.
    // The second store has room, yet a checkout must not carry the unit over into it.
    store->LocalCheckout(v, blocker->location, t);
    store->LocalCheckout(v, other->location, t);
    const Cell high{Beside(site, 2), 12};
    // Layer 12 and layer 0 of the same stack are compared first, so that height alone explains the
    // refusal: the chassis finds footing at the bottom and none at the top.
    ASSERT_FALSE(v->HasFootingAt(high));
    ASSERT_TRUE(v->HasFootingAt(Cell{Beside(site, 2), 0}));
    // Remembered because a failed placement could cost the unit health or destroy it; a refused
    // checkout must do neither.
    const float health = v->health;
    store->LocalCheckout(v, high, t);
    // The messages stand in the order of the three calls. The missing footing has its own text
    // with the target cell, while the other two share one text and differ in the number.
    EXPECT_EQ(refusals(), (std::vector<std::string>{"Checkout of " + name + " failed unexpectedly: 3",
                                                    "Checkout of " + name + " failed unexpectedly: 4",
                                                    "Checkout of " + name + " to " + high.ToString().c_str() +
                                                        " refused: no footing there; the unit stays stored"}));
    kept();
    EXPECT_EQ(Logged("Unable to relocate here. Vehicle destroyed."), 0); // nothing was
    EXPECT_EQ(v->health, health);
    EXPECT_TRUE(other->stored.empty());
    EXPECT_EQ(GetVehicle(high), nullptr);
    EXPECT_EQ(Inconsistency(), "");
}

// A checkout of a unit with no health left is not refused like the ones above. It ends the unit,
// and the store must forget it completely.
TEST_F(HangarTest, ADeadUnitDoesNotSurviveCheckoutAndLeavesTheStoreForGood)
{
    const auto v = StoreNew(*store);
    // A second, healthy unit shows that only the dead one leaves the list.
    const auto keep = StoreNew(*store);
    events.records.clear();
    // Health is set directly, with no damage dealt, so the unit is still listed as stored when the
    // checkout begins.
    v->health = 0;
    const Cell target{Beside(site, 2), 0};
    float t = 1.0f;
    store->LocalCheckout(v, target, t);

    EXPECT_EQ(Units(*store), (std::vector<std::shared_ptr<MobileEntity>>{keep}));
    EXPECT_TRUE(v->storedIn.expired());
    EXPECT_FALSE(v->isInserted);
    EXPECT_EQ(GetVehicle(target), nullptr);
    EXPECT_EQ(Logged(std::string(v->GetName().c_str()) + " did not survive checkout to " + target.ToString().c_str()), 1);
    const auto removals = Hooked("SignalRemoval");
    ASSERT_EQ(removals.size(), 1u);
    // The removal is reported as a loss in storage, because the unit never reached its target
    // cell.
    EXPECT_EQ(removals[0].removalType, RemovalType::DestroyedInStorage);
    // The test's own reference keeps the object alive, so its id can still be read after the
    // registry has let go of it.
    EXPECT_EQ(GetEntity(v->id), nullptr);
    EXPECT_FALSE(Listed(storedMobileEntities, v));
    EXPECT_FALSE(ada->HasMobileInStorage(v));
    EXPECT_EQ(Inconsistency(), "");
}

TEST_F(HangarTest, DestroyingAStoreDestroysItsUnitsAndSkipsOnesAlreadyGone)
{
    const auto a = StoreNew(*store);
    const auto b = StoreNew(*store);
    {
        // A unit that is gone without the store hearing of it leaves an expired entry.
        auto gone = NewVehicle(beside);
        // The entry goes between a and b, and the only owner of its unit ends with this block. The
        // store then holds a, an expired entry and b, so the loop over the units has to step past
        // a dead entry to reach b.
        store->stored.insert(store->stored.begin() + 1, Hangar::TStored{gone});
    }
    events.records.clear();
    float t = 4.0f;
    Remove(store, RemovalType::UncontrolledExplosion, t, false, false);

    // Only units lost in storage are gathered, so a record with another removal type is left out.
    // The ids must come out in list order, a before b, with nothing for the expired entry.
    std::vector<TUniqueID> destroyed;
    for (const auto& r : Hooked("SignalRemoval"))
        if (r.removalType == RemovalType::DestroyedInStorage)
            destroyed.push_back(r.entityID);
    EXPECT_EQ(destroyed, (std::vector<TUniqueID>{a->id, b->id}));
    EXPECT_TRUE(store->stored.empty());
    EXPECT_TRUE(storedMobileEntities.empty());
    EXPECT_EQ(GetEntity(a->id), nullptr);
    EXPECT_EQ(GetEntity(b->id), nullptr);
    EXPECT_FALSE(ada->HasMobileInStorage(a));
    EXPECT_EQ(Inconsistency(), "");
}

// RemoveStored takes a unit off the list and says whether it was there. It leaves the unit's own
// link alone, which the first death test below makes use of.
TEST_F(HangarTest, RemoveStoredKeepsTheOrderOfTheRest)
{
    const auto a = StoreNew(*store);
    const auto b = StoreNew(*store);
    const auto c = StoreNew(*store);
    // A unit that was never stored and a null one both give false and leave the list as it was.
    EXPECT_FALSE(store->RemoveStored(NewVehicle(beside)));
    EXPECT_FALSE(store->RemoveStored(nullptr));
    EXPECT_TRUE(store->RemoveStored(b));
    EXPECT_EQ(Units(*store), (std::vector<std::shared_ptr<MobileEntity>>{a, c}));
    // The second removal of the same unit gives false, so a caller can tell a real removal from an
    // empty one.
    EXPECT_FALSE(store->RemoveStored(b));
    EXPECT_TRUE(store->HasStoredLocally(a));
    EXPECT_FALSE(store->HasStoredLocally(b));
}

// AcceptsFromImport is the question to ask before StoreLocallyFromImport, which ends the process
// on a unit the store cannot take, as the last death test shows.
TEST_F(HangarTest, AWorldFileAsksFirstWhetherTheStoreTakesAUnit)
{
    const auto v = NewVehicle(beside);
    EXPECT_TRUE(store->AcceptsFromImport(v));
    EXPECT_FALSE(store->AcceptsFromImport(nullptr));
    EXPECT_FALSE(store->AcceptsFromImport(std::make_shared<Connector>(ada, Cell{site + 7, 0})));
    store->StoreLocallyFromImport(v);
    EXPECT_TRUE(store->HasStoredLocally(v));
    EXPECT_FALSE(store->AcceptsFromImport(v)); // kept already
    const auto other = AddStore(Cell{Beside(site, 3), 0});
    // The second store is empty, so the refusal comes from the unit being kept by the first one. A
    // unit may be in one store at a time.
    EXPECT_FALSE(other->AcceptsFromImport(v)); // kept elsewhere
    // With v already inside, three more make four, the most the store takes.
    for (int k = 0; k < 3; ++k)
        store->StoreLocallyFromImport(NewVehicle(beside));
    EXPECT_FALSE(store->AcceptsFromImport(NewVehicle(beside))); // full
    // The same kind of unit is welcome in the empty store, so the refusal just above was for lack
    // of room.
    EXPECT_TRUE(other->AcceptsFromImport(NewVehicle(beside)));
    EXPECT_EQ(Inconsistency(), "");
}

TEST_F(HangarTest, ALostUnitIsKeptNowhereUntilAnotherStoreTakesIt)
{
    const auto a = StoreNew(*store);
    const auto b = StoreNew(*store);
    const auto other = AddStore(Cell{Beside(site, 3), 0});
    // Lose clears both the list entry and the unit's link, where RemoveStored clears only the
    // entry. The unit is then in no store, but the registry still keeps it.
    store->Lose(a);
    EXPECT_TRUE(a->storedIn.expired());
    EXPECT_EQ(Units(*store), (std::vector<std::shared_ptr<MobileEntity>>{b}));
    EXPECT_EQ(GetEntity(a->id), a); // still registered, still out of the world
    EXPECT_FALSE(a->isInserted);
    float t = 0.0f;
    // The last argument is the receiving store's own shared pointer. It has to be the object the
    // call is made on, or an assertion fails.
    ASSERT_TRUE(other->StoreLocally(a, t, false, other));
    EXPECT_EQ(Keeper(*a), static_cast<const Hangar*>(other.get()));
    EXPECT_EQ(Units(*other), (std::vector<std::shared_ptr<MobileEntity>>{a}));
    EXPECT_TRUE(ada->HasMobileInStorage(a));
    EXPECT_EQ(Inconsistency(), "");
}

using HangarDeathTest = HangarTest;

// The suite name ends in DeathTest, which makes GoogleTest run it ahead of the ordinary suites.
// Each expected death happens in a child process, so the parent's store and units stay as they
// were.
TEST_F(HangarDeathTest, LosingAUnitTheStoreDoesNotKeepIsAProgrammingError)
{
    // In this style the child starts the test program afresh and runs the test up to the death
    // statement, instead of going on from a forked copy of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto v = StoreNew(*store);
    const auto other = AddStore(Cell{Beside(site, 3), 0});
    // The unit's link names the first store, so the check of the link fails before the list is
    // looked at. The text is a regular expression, hence the escaped brackets.
    EXPECT_DEATH(other->Lose(v), "v->storedIn.lock\\(\\).get\\(\\) == this \\(with v->GetName\\(\\)='.*', "
                                 "v->storedIn.lock\\(\\)->ToEntity\\(\\).GetName\\(\\)='Vehicle Store .*', and "
                                 "ToEntity\\(\\).GetName\\(\\)='Vehicle Store .*'\\) evaluates to false");
    // With the entry gone but the link intact, Lose passes its first check and fails at the
    // second, the removal from the list.
    ASSERT_TRUE(store->RemoveStored(v)); // its link still names the store
    EXPECT_DEATH(store->Lose(v), "RemoveStored\\(v\\) \\(with v->GetName\\(\\)='.*' and "
                                 "ToEntity\\(\\).GetName\\(\\)='Vehicle Store .*'\\) evaluates to false");
    store->stored.push_back(Hangar::TStored{v}); // listed again, as its link says
}

// Shows the hard side of the import calls: what AcceptsFromImport answers with false is fatal once
// the unit is handed over anyway.
TEST_F(HangarDeathTest, AnImportTheStoreRefusesAndAForeignSelfAreProgrammingErrors)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(store->StoreLocallyFromImport(nullptr), "\\[e\\] evaluates to false");
    EXPECT_DEATH(store->StoreLocallyFromImport(std::make_shared<Connector>(ada, Cell{site + 7, 0})),
                 "e->IsVehicle\\(\\) \\(with e->GetName\\(\\)='Connector");
    for (int k = 0; k < 4; ++k)
        store->StoreLocallyFromImport(NewVehicle(beside));
    // The fifth unit is a proper vehicle, so it passes the earlier checks and fails only where
    // StoreLocally reports that there is no room.
    EXPECT_DEATH(store->StoreLocallyFromImport(NewVehicle(beside)),
                 "\\[Hangar::StoreLocally\\(e,t,false,To<VehicleStore>::Cast\\(shared_from_this\\(\\)\\)\\)\\] "
                 "evaluates to false");
    const auto other = AddStore(Cell{Beside(site, 3), 0});
    float t = 0.0f;
    const auto v = NewVehicle(beside);
    // The call is made on one store while the self argument is obtained through another, so the
    // identity check must fail.
    EXPECT_DEATH(other->StoreLocally(v, t, false, store->GetHangarFor(v)), "sharedSelf.get\\(\\) == this");
}

} // namespace
} // namespace HangarTest
