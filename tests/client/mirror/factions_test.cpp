// The factions the client hears of: one per id, Kelmite factions in their grid slot, and the
// refusal of a known faction under another grid id.
#include "mirrorFixture.h"

#include "shared/kelmite/kelmiteFaction.h"

namespace {

using MirrorTest::NewID;

class FactionMirrorTest : public MirrorTest::MirrorFixture {};

TEST_F(FactionMirrorTest, AGridIDMakesAKelmiteFactionAnotherOneLaterIsRefused)
{
    const TUniqueID id = NewID();
    // The wire carries the grid id plus one, with 0 for a plain faction, so a byte of 4 means grid
    // id 3.
    const auto made = Client::GetOrCreateFaction(id, Client::GridIDFromWire(4));
    ASSERT_TRUE(made);
    ASSERT_TRUE(made->IsKelmiteFaction());
    EXPECT_EQ(static_cast<Kelmites::Faction&>(*made).gridID, 3);
    EXPECT_EQ(made->id, id);
    EXPECT_EQ(Kelmites::Faction::FromGridID(3), made);
    EXPECT_FALSE(made->sight);

    // Asking again with the same grid id, or with plainFaction when the caller knows none, returns
    // the existing faction and does not contradict its slot.
    EXPECT_EQ(Client::GetOrCreateFaction(id, 3), made);
    EXPECT_EQ(Client::GetOrCreateFaction(id, Client::plainFaction), made);
    // A different grid id for a known faction is refused with one error. The faction keeps slot 3,
    // and slot 4 stays empty.
    EXPECT_FALSE(Client::GetOrCreateFaction(id, 4));
    EXPECT_EQ(Logged(Logging::Severity::NonFatalError), 1);
    EXPECT_EQ(static_cast<Kelmites::Faction&>(*made).gridID, 3);
    EXPECT_FALSE(Kelmites::Faction::FromGridID(4));
}

TEST_F(FactionMirrorTest, PlainFactionsAreListedOnceAndASlotIsNotTakenTwice)
{
    const TUniqueID id = NewID();
    const auto plain = Client::GetOrCreateFaction(id, Client::GridIDFromWire(0));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->IsKelmiteFaction());
    EXPECT_EQ(Client::GetOrCreateFaction(id, Client::plainFaction), plain);
    EXPECT_EQ(Objects::factions.size(), 1u);
    EXPECT_EQ(Client::FindFaction(id), plain);
    // The nexus is found by its id although the list above counts only the one plain faction. An
    // empty id finds nothing.
    EXPECT_EQ(Client::FindFaction(Objects::Faction::nexus->id), Objects::Faction::nexus);
    EXPECT_FALSE(Client::FindFaction(TUniqueID{}));

    ASSERT_TRUE(Client::GetOrCreateFaction(NewID(), 7));
    // The id is new, but slot 7 already belongs to another faction, so null is returned and the
    // number of Kelmite factions stays at one.
    EXPECT_FALSE(Client::GetOrCreateFaction(NewID(), 7));
    EXPECT_EQ(Kelmites::factions.size(), 1u);
}

TEST_F(FactionMirrorTest, ChangingTheOwnerMovesTheSightWithTheFlag)
{
    const Client::EntityPtr v = Vehicle(them, MirrorTest::Cell{80, 0}, false);
    Client::ChangeOwner(v, me, true);
    EXPECT_EQ(v->owner, me);
    EXPECT_TRUE(v->isOwnedByMe);
    EXPECT_EQ(me->SpheresHeld(), 1);
    EXPECT_TRUE(them->calls.empty());
    // The flag governs only what the new owner gains. The old owner's sphere is taken away even
    // when it is false, and the foreign owner receives none.
    Client::ChangeOwner(v, them, false);
    EXPECT_EQ(me->SpheresHeld(), 0);
    EXPECT_TRUE(them->calls.empty());
}

} // namespace
