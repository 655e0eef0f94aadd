// Vehicle stores and parks: forming a park along a row, the overflow into the park, layers that
// do not join, the removal that hands units on and splits the park, merging parks, and which
// stores match for a check-out.
#include <gtest/gtest.h>

#include "tests/shared/objects/hangarScene.h"

namespace HangarTest {
namespace {

using Units_t = std::vector<std::shared_ptr<MobileEntity>>;
using Stores = std::vector<std::shared_ptr<VehicleStore>>;

class ParkTest : public HangarScene {
protected:
    ParkTest() { GetRuleValues().unitLimitEnabled = false; }

    /// A neighbour of from that is none of avoid and adjacent to none of them.
    static std::uint32_t Away(std::uint32_t from, std::initializer_list<std::uint32_t> avoid)
    {
        const auto& n = Grid::Setup<5>::grid.cells[from].neighbors;
        for (std::uint32_t k = 0; k < n.count; ++k) {
            bool free = true;
            for (std::uint32_t a : avoid)
                free = free && n.cell[k] != a && !Adjacent(a, n.cell[k]);
            if (free)
                return n.cell[k];
        }
        ADD_FAILURE() << "no free neighbour";
        return from;
    }
    /// Three stores in a row, built left to right: the first and the third are not adjacent.
    Stores Row()
    {
        const std::uint32_t a = site;
        const std::uint32_t b = Beside(a);
        const std::uint32_t c = Past(a, b);
        return {AddStore(Cell{a, 0}), AddStore(Cell{b, 0}), AddStore(Cell{c, 0})};
    }
    static std::shared_ptr<Hangar> AsHangar(const std::shared_ptr<VehicleStore>& s)
    {
        return std::shared_ptr<Hangar>(s, static_cast<Hangar*>(s.get()));
    }
    static const Hangar* Keeper(const MobileEntity& v) { return v.storedIn.lock().get(); }
};

TEST_F(ParkTest, ARowOfStoresIsOneParkAndAFullStoreOverflowsIntoTheNext)
{
    const Stores row = Row();
    ASSERT_TRUE(row[0]->park);
    EXPECT_EQ(row[1]->park, row[0]->park);
    EXPECT_EQ(row[2]->park, row[0]->park);
    EXPECT_EQ(Members(row[0]->park), row); // in build order
    EXPECT_EQ(row[1]->linkedStores.size(), 2u);
    EXPECT_EQ(row[0]->linkedStores.size(), 1u);

    Units_t first;
    for (int k = 0; k < 4; ++k)
        first.push_back(StoreNew(*row[0]));
    EXPECT_EQ(Units(*row[0]), first);
    const auto fifth = StoreNew(*row[0]);
    EXPECT_EQ(Units(*row[1]), Units_t{fifth});
    EXPECT_EQ(Keeper(*fifth), static_cast<const Hangar*>(row[1].get()));

    // A vehicle that drives onto the full store is taken in by the park as well.
    const auto driver = AddVehicle(Cell{Away(site, {row[1]->location.stackID}), 0});
    MobilePlacementResult r = MobilePlacementResult::PlacementOkay;
    driver->PlaceExactlyAt(r, row[0]->location, 0.0f, 0.0f, false, true, false);
    EXPECT_EQ(r, MobilePlacementResult::EnteredStructure);
    EXPECT_EQ(Units(*row[1]), (Units_t{fifth, driver}));
    EXPECT_EQ(Inconsistency(), "");
}

TEST_F(ParkTest, AStoreOneLayerHigherLinksButJoinsNoPark)
{
    const auto low = AddStore(Cell{site, 0});
    const auto high = AddStore(Cell{Beside(site), 1});
    EXPECT_TRUE(low->IsConnectedTo(high.get()));
    EXPECT_FALSE(low->park);
    EXPECT_FALSE(high->park);
    EXPECT_TRUE(low->linkedStores.empty());
    EXPECT_FALSE(low->Matches(AsHangar(high)));
}

TEST_F(ParkTest, RemovingTheMiddleStoreHandsItsUnitsOnAndSplitsThePark)
{
    const Stores row = Row();
    const Units_t a = {StoreNew(*row[0]), StoreNew(*row[0]), StoreNew(*row[0])};
    const Units_t c = {StoreNew(*row[2]), StoreNew(*row[2])};
    const Units_t b = {StoreNew(*row[1]), StoreNew(*row[1]), StoreNew(*row[1]), StoreNew(*row[1])};
    events.records.clear();
    float t = 5.0f;
    Remove(row[1], RemovalType::UncontrolledExplosion, t, false, false);

    // Last first: into the first store while it has room, then into the third, the rest destroyed.
    EXPECT_EQ(Units(*row[0]), (Units_t{a[0], a[1], a[2], b[3]}));
    EXPECT_EQ(Units(*row[2]), (Units_t{c[0], c[1], b[2], b[1]}));
    EXPECT_EQ(Keeper(*b[3]), static_cast<const Hangar*>(row[0].get()));
    EXPECT_EQ(Keeper(*b[1]), static_cast<const Hangar*>(row[2].get()));
    std::vector<TUniqueID> destroyed;
    for (const auto& r : Hooked("SignalRemoval"))
        if (r.removalType == RemovalType::DestroyedInStorage)
            destroyed.push_back(r.entityID);
    EXPECT_EQ(destroyed, std::vector<TUniqueID>{b[0]->id});
    EXPECT_EQ(GetEntity(b[0]->id), nullptr);

    // Two parks now, one store each.
    ASSERT_TRUE(row[0]->park);
    ASSERT_TRUE(row[2]->park);
    EXPECT_NE(row[0]->park, row[2]->park);
    EXPECT_EQ(Members(row[0]->park), Stores{row[0]});
    EXPECT_EQ(Members(row[2]->park), Stores{row[2]});
    EXPECT_FALSE(row[0]->Matches(AsHangar(row[2])));
    EXPECT_EQ(Inconsistency(), "");
}

TEST_F(ParkTest, RemovingAnEndStoreKeepsTheRestTogether)
{
    const Stores row = Row();
    float t = 5.0f;
    Remove(row[0], RemovalType::UncontrolledExplosion, t, false, false);
    ASSERT_TRUE(row[1]->park);
    EXPECT_EQ(row[2]->park, row[1]->park);
    EXPECT_EQ(Members(row[1]->park), (Stores{row[1], row[2]}));
    EXPECT_EQ(row[1]->linkedStores.size(), 1u);
}

TEST_F(ParkTest, LinkingTwoParksMergesThem)
{
    const std::uint32_t a = site;
    const std::uint32_t b = Beside(a);
    const std::uint32_t x = Away(b, {a});
    const std::uint32_t d = Away(x, {a, b});
    const std::uint32_t e = Away(d, {a, b, x});
    const auto sa = AddStore(Cell{a, 0});
    const auto sb = AddStore(Cell{b, 0});
    const auto sd = AddStore(Cell{d, 0});
    const auto se = AddStore(Cell{e, 0});
    ASSERT_TRUE(sa->park);
    ASSERT_TRUE(sd->park);
    EXPECT_NE(sa->park, sd->park);
    EXPECT_FALSE(sb->Matches(AsHangar(se)));

    // The new store joins the park of the neighbour whose link hook runs first; the second
    // neighbour then takes every member of that park into its own.
    const auto sx = AddStore(Cell{x, 0});
    for (const auto& s : {sa, sb, sx, se})
        EXPECT_EQ(s->park, sd->park);
    const Stores members = Members(sd->park);
    EXPECT_TRUE(members == (Stores{sa, sb, sd, se, sx}) || members == (Stores{sd, se, sa, sb, sx}));
    EXPECT_TRUE(sa->Matches(AsHangar(se)));
}

TEST_F(ParkTest, LoneStoresMatchOnlyThemselves)
{
    const auto one = AddStore(Cell{site, 0});
    const auto two = AddStore(Cell{Away(Away(site, {}), {site}), 0});
    ASSERT_FALSE(one->park);
    ASSERT_FALSE(two->park);
    EXPECT_TRUE(one->Matches(AsHangar(one)));
    EXPECT_FALSE(one->Matches(AsHangar(two)));
    EXPECT_FALSE(one->Matches(nullptr));
    const Stores row = {AddStore(Cell{site + 2000, 0}), AddStore(Cell{Beside(site + 2000), 0})};
    EXPECT_TRUE(row[0]->Matches(AsHangar(row[1])));
    EXPECT_TRUE(row[1]->Matches(AsHangar(row[0])));
}

} // namespace
} // namespace HangarTest
