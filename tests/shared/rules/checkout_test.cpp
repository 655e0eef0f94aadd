// Checking a stored unit out of a store by a pick: the cells a store offers, the pick carried out
// in any mode from the store that keeps the unit or from another store of its park, and the
// refusals that lose nothing (another park, a unit kept nowhere, a placement that fails).
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/choice.h"
#include "shared/rules/choices.h"
#include "tests/shared/objects/hangarScene.h"

namespace HangarTest {
namespace {

class StoreCheckout : public HangarScene {
protected:
    StoreCheckout()
    {
        GetRuleValues().unitLimitEnabled = false;
        store = AddStore(Cell{site, 0});
    }

    ChoiceList Offered(const std::shared_ptr<WorldEntity>& e, const std::shared_ptr<WorldEntity>& unit,
                       std::uint16_t mode = 0)
    {
        ChoiceList list;
        GetChoices(e, unit, mode, list);
        return list;
    }
    bool Pick(const std::shared_ptr<WorldEntity>& e, const Cell& cell, const std::shared_ptr<WorldEntity>& unit,
              std::uint16_t mode = 0)
    {
        return ProcessChoiceIntersection(e, cell, mode, unit);
    }
    /// The caught lines of a severity about an entity.
    std::vector<std::string> Lines(Logging::Severity severity, const WorldEntity* about) const
    {
        std::vector<std::string> out;
        for (const auto& r : log.records)
            if (r.type.severity == severity && r.entity == about)
                out.push_back(r.text);
        return out;
    }
    /// v is still kept by keeper, out of the world.
    void ExpectKept(const std::shared_ptr<Vehicle>& v, const VehicleStore& keeper)
    {
        EXPECT_TRUE(keeper.HasStoredLocally(v));
        EXPECT_EQ(v->storedIn.lock().get(), static_cast<const Hangar*>(&keeper));
        EXPECT_FALSE(v->isInserted);
        EXPECT_TRUE(ada->HasMobileInStorage(v));
    }

    Rules::ServerChoices rules;
    ScopedChoiceRules install{rules};
    std::shared_ptr<VehicleStore> store;
};

TEST_F(StoreCheckout, APickedCellTakesTheUnitOutInAnyMode)
{
    const auto v = StoreNew(*store);
    const ChoiceList offered = Offered(store, v, 3);
    ASSERT_FALSE(offered.empty());
    for (const Choice& c : offered) {
        EXPECT_EQ(c.flag, 0u);
        EXPECT_LE(std::abs(c.cell.height - store->location.height), 1);
    }
    // Without a unit to deploy a store offers nothing.
    EXPECT_TRUE(Offered(store, nullptr).empty());

    // A cell that is not offered is refused; an offered one in a mode no unit offers is carried out.
    const Cell cell = offered[0].cell;
    EXPECT_FALSE(Pick(store, Cell{cell.stackID, cell.height + 2}, v, 3));
    ExpectKept(v, *store);
    EXPECT_TRUE(Pick(store, cell, v, 3));
    EXPECT_TRUE(store->stored.empty());
    EXPECT_TRUE(v->isInserted);
    EXPECT_EQ(v->location.stackID, cell.stackID);
    EXPECT_EQ(GetVehicle(v->location), v);
    EXPECT_EQ(v->attackActionLeft, 0.0f);
    EXPECT_EQ(Inconsistency(), "");

    // Taken out already: kept nowhere, so a second pick is refused with the re-checkout line.
    log.records.clear();
    const ChoiceList again = Offered(store, v, 3);
    ASSERT_FALSE(again.empty());
    EXPECT_FALSE(Pick(store, again[0].cell, v, 3));
    EXPECT_EQ(Lines(Logging::Severity::SystemFatal, store.get()),
              std::vector<std::string>{"Attempting to re-checkout " + std::string(v->GetName().c_str())});
}

TEST_F(StoreCheckout, AStoreAtLayerSixteenOrAboveOffersNoCells)
{
    const auto v = StoreNew(*store);
    const Cell at = store->location;
    ASSERT_FALSE(Offered(store, v).empty());
    for (std::int32_t layer : {16, 17, 40}) {
        SCOPED_TRACE(layer);
        store->SetLocation(Cell{at.stackID, layer}); // only the offer reads it
        EXPECT_TRUE(Offered(store, v).empty());
    }
    store->SetLocation(at);
}

TEST_F(StoreCheckout, AnotherStoreOfThePark)
{
    // A unit kept in one store of a park comes out beside another store of that park.
    const auto mate = AddStore(Cell{Beside(site), 0});
    ASSERT_TRUE(store->park);
    ASSERT_EQ(mate->park, store->park);
    const auto v = StoreNew(*store);
    const ChoiceList offered = Offered(mate, v);
    ASSERT_FALSE(offered.empty());
    EXPECT_TRUE(Pick(mate, offered[0].cell, v));
    EXPECT_TRUE(store->stored.empty());
    EXPECT_TRUE(v->isInserted);
    EXPECT_EQ(Inconsistency(), "");

    // A lone store elsewhere does not stand in for either.
    const auto w = StoreNew(*store);
    const auto lone = AddStore(Cell{site + 2000, 0});
    ASSERT_FALSE(lone->park);
    const ChoiceList far = Offered(lone, w);
    ASSERT_FALSE(far.empty());
    log.records.clear();
    EXPECT_FALSE(Pick(lone, far[0].cell, w));
    EXPECT_EQ(Lines(Logging::Severity::SystemFatal, lone.get()),
              std::vector<std::string>{"Unable to checkout " + std::string(w->GetName().c_str()) +
                                       " from this store: stored in a different park"});
    ExpectKept(w, *store);
    EXPECT_EQ(Inconsistency(), "");
}

TEST_F(StoreCheckout, AFailedPlacementOrTheUnitLimitRefusesThePickAndLosesNothing)
{
    const auto v = StoreNew(*store);
    const ChoiceList offered = Offered(store, v);
    ASSERT_FALSE(offered.empty());

    // A dead unit cannot be placed: it does not survive the checkout and leaves the store for
    // good, which is no error; nothing stands on the cell.
    const auto dead = StoreNew(*store);
    dead->health = 0;
    log.records.clear();
    EXPECT_TRUE(Pick(store, offered[0].cell, dead));
    EXPECT_TRUE(Lines(Logging::Severity::NonFatalError, store.get()).empty());
    EXPECT_EQ(Lines(Logging::Severity::Debug, store.get()).back(),
              std::string(dead->GetName().c_str()) + " did not survive checkout to " + offered[0].cell.ToString().c_str());
    EXPECT_FALSE(store->HasStoredLocally(dead));
    EXPECT_EQ(GetEntity(dead->id), nullptr);
    EXPECT_EQ(GetVehicle(offered[0].cell), nullptr);
    EXPECT_EQ(Inconsistency(), "");

    // At the unit limit.
    log.records.clear();
    GetRuleValues().unitLimitEnabled = true;
    EXPECT_FALSE(Pick(store, offered[0].cell, v));
    GetRuleValues().unitLimitEnabled = false;
    ASSERT_EQ(Lines(Logging::Severity::NonFatalError, store.get()).size(), 1u);
    EXPECT_EQ(Lines(Logging::Severity::NonFatalError, store.get())[0].rfind("Failed to check out ", 0), 0u);
    ExpectKept(v, *store);
    EXPECT_EQ(Inconsistency(), "");

    // Afterwards the same pick goes through.
    EXPECT_TRUE(Pick(store, offered[0].cell, v));
    EXPECT_TRUE(v->isInserted);
}

} // namespace
} // namespace HangarTest
