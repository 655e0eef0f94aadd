// The state broadcast: who hears of which change, the public view, the reset after the flush,
// the mirror of a client-less faction, a destroyed entity's health, and a known world sent whole.
#include <gtest/gtest.h>

#include <cfloat>
#include <set>

#include "server/game/stateBroadcast.h"
#include "include/string/cli/interpreter.h"
#include "server/settings/settings.h"
#include "shared/objects/assembly.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/protocol/describe.h"
#include "support/server/sessionScene.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
using Protocol::Send::MobileState;
using Protocol::Send::StructureState;

/// The server's sight, except that the listed factions see everything.
struct SeeingRules : Rules::ServerSight {
    // The answer depends on the faction alone; entity and time are ignored. A faction outside the
    // set sees nothing through this call, not even its own entities.
    bool IsVisibleAt(const Objects::Faction& faction, const std::shared_ptr<Objects::WorldEntity>&, float) override
    {
        return seers.count(&faction) != 0;
    }
    // Plain pointers that own nothing, so a listed faction has to stay alive for as long as the
    // rules are in use.
    std::set<const Objects::Faction*> seers;
};

// Four clients cover the kinds of listener: owner plays ada, to whom the listed entities belong,
// seer plays bob, who sees everything, blind plays carol, who sees nothing, and spectator has no
// faction.
class Broadcast : public SessionTest::SessionScene {
protected:
    Broadcast() : seeingScope(seeing)
    {
        carol = Objects::Faction::CreateServerFaction(TUniqueID{}, "carol");
        Objects::factions.push_back(carol);
        // Carol is deliberately left out of the set, which makes her client the control that must
        // stay silent.
        seeing.seers = {bob.get()};
        Join(ada, &owner);
        Join(bob, &seer);
        Join(carol, &blind);
        Join(nullptr, &spectator);
    }

    // Puts a structure of ada straight into the global list with the given change flags noted,
    // without placing it in the grid. The broadcast then has exactly this change to report.
    std::shared_ptr<Objects::Connector> Listed(std::uint32_t flags)
    {
        auto s = std::make_shared<Objects::Connector>(ada, GridSetup<5>::CellIdI{3000, 2});
        s->health = 40;
        s->NoteChange(flags, 1.5f);
        Objects::structures.push_back(s);
        return s;
    }
    /// Waits until every scripted client that should hear of it did; then a little more.
    void Settle(const std::vector<ScriptedClient*>& hearing)
    {
        for (ScriptedClient* c : hearing)
            EXPECT_TRUE(WaitUntil([&] { return c->Count(StructureState::id) == 1; }));
        // The extra pumping gives an unwanted message time to arrive. Without it, a count of zero
        // checked afterwards could merely mean that the message was still under way.
        PumpFor(50);
    }

    SeeingRules seeing;
    Objects::ScopedSightRules seeingScope;
    std::shared_ptr<Objects::Faction> carol;
    ScriptedClient* owner = nullptr;
    ScriptedClient* seer = nullptr;
    ScriptedClient* blind = nullptr;
    ScriptedClient* spectator = nullptr;
};

TEST_F(Broadcast, ATaskChangeReachesOnlyTheOwnerAndTheSpectators)
{
    Listed(Objects::ChangeFlag::Queue);
    Game::SendStateChanges(false);
    Settle({owner, spectator});
    EXPECT_EQ(seer->Count(StructureState::id), 0u);
    EXPECT_EQ(blind->Count(StructureState::id), 0u);
}

TEST_F(Broadcast, AMoveReachesEveryFactionThatSeesItWithTheLocationAndNoOwnerDetail)
{
    const auto s = Listed(Objects::ChangeFlag::Moved);
    // Set after the change was noted and still expected in the owner's message, so the state sent
    // is the one at the time of the broadcast.
    s->sleeping = true;
    Game::SendStateChanges(false);
    Settle({owner, spectator, seer});
    EXPECT_EQ(blind->Count(StructureState::id), 0u);
    const auto seen = seer->Received<StructureState>()[0];
    EXPECT_EQ(seen->state.location, (Grid::LCellIdI{3000, 2}));
    EXPECT_EQ(seen->state.flags.value, 0u); // the sleeping flag is the owner's
    EXPECT_EQ(owner->Received<StructureState>()[0]->state.flags.value, Protocol::EntityState::sleeping);
    EXPECT_EQ(spectator->Received<StructureState>()[0]->state.flags.value, Protocol::EntityState::sleeping);
}

TEST_F(Broadcast, AUnitsPublicViewCarriesItsActionPointsOnlyWhenExposed)
{
    const auto unit = Objects::AssembleVehicle(ada, TUniqueID{}, GridSetup<5>::CellIdI{3000, 2}, "Heavy Base", "Radar");
    ASSERT_TRUE(unit);
    unit->health = 10;
    unit->attackActionLeft = 0.5f;
    unit->movementActionLeft = 0.75f;
    Objects::vehicles.push_back(unit);
    // Through the setting itself, as the console or the configuration file sets it.
    CLI::ResetInterpreter();
    // The order matters: the interpreter is emptied, the setup registers the variables again, and
    // only then can the setting be found by its path.
    Reflection::Setup();
    const std::shared_ptr<CLI::Variable> setting =
        CLI::GetInterpreter().FindVariable("/Rules/exposeActionLeftToHostileFactions");
    ASSERT_NE(setting, nullptr);
    for (bool exposed : {false, true}) {
        ASSERT_TRUE(setting->FromString(exposed ? "true" : "false"));
        // Both counts must start from zero in each pass, because the wait below looks for a count
        // of exactly one.
        for (ScriptedClient* c : {owner, seer})
            c->Clear();
        unit->NoteChange(Objects::ChangeFlag::Moved, 0.5f);
        Game::SendStateChanges(false);
        ASSERT_TRUE(WaitUntil([&] { return seer->Count(MobileState::id) == 1 && owner->Count(MobileState::id) == 1; }));
        const auto seen = seer->Received<MobileState>()[0];
        // The hidden pass expects 0 although the unit has 0.5 and 0.75 left; the exposed pass
        // expects the real values. The owner gets 0.5 in both passes.
        EXPECT_EQ(seen->attackActionLeft.value, exposed ? 0.5f : 0.0f);
        EXPECT_EQ(seen->movementActionLeft.value, exposed ? 0.75f : 0.0f);
        EXPECT_EQ(seen->ownerPart.state, 0u); // no owner part in a public view
        EXPECT_EQ(owner->Received<MobileState>()[0]->attackActionLeft.value, 0.5f);
    }
    CLI::ResetInterpreter();
    // The unit was put into the global list by hand, so it is taken out by hand as well.
    Objects::vehicles.clear();
    PumpFor(50);
}

TEST_F(Broadcast, AfterTheFlushEveryFlagIsClearAndEveryTimeLowest)
{
    const auto a = Listed(Objects::ChangeFlag::Health);
    const auto b = Listed(Objects::ChangeFlag::Queue | Objects::ChangeFlag::Moved);
    Game::SendStateChanges(true);
    for (const auto& s : {a, b}) {
        EXPECT_EQ(s->changeFlags, 0u);
        // -FLT_MAX is the lowest finite float, so any ordinary time of a later change compares
        // greater. FLT_MIN would not do, being a small positive number.
        EXPECT_EQ(s->changeTime, -FLT_MAX);
    }
    PumpFor(50);
}

TEST_F(Broadcast, AnEntityAtNegativeHealthIsSentWithZero)
{
    const auto s = Listed(Objects::ChangeFlag::Health);
    // The health is lowered after the change was noted. The message must carry 0 and not a wrapped
    // form of -5.
    s->health = -5;
    Game::SendStateChanges(false);
    ASSERT_TRUE(WaitUntil([&] { return owner->Count(StructureState::id) == 1; }));
    EXPECT_EQ(owner->Received<StructureState>()[0]->state.health.value, 0u);
    PumpFor(50);
}

TEST_F(Broadcast, AFactionWithoutAClientStillHasItsMirrorUpdated)
{
    // Dave is listed as a faction but never joined by a client, so the calls below pass a null
    // client for him.
    const auto dave = Objects::Faction::CreateServerFaction(TUniqueID{}, "dave");
    Objects::factions.push_back(dave);
    const std::uint32_t cell = 2000; // family 1
    Grid::world[cell][20].content = Grid::Content::Sand;
    // Voxel 20 of the stack counts as seen once, and the family is marked as changed. Both are set
    // by hand because no unit of dave is there to do it.
    dave->sight->visibility.stacks[cell].entries[20].count = 1;
    dave->sight->visibility.families[1].changed = 1;
    // True reports that a dirty family was handled. The call also uses up the mark, which is why
    // the same call two lines on returns false.
    EXPECT_TRUE(Game::SendDirtyFamilies(dave, nullptr));
    EXPECT_EQ(dave->sight->knownWorld[cell][20].content, Grid::Content::Sand);
    EXPECT_FALSE(Game::SendDirtyFamilies(dave, nullptr)); // nothing dirty any more
    // Through the flush for every faction as well.
    Grid::world[cell][20].content = Grid::Content::Rock;
    // Only the family mark has to be set again; the visibility count of 1 from above still stands.
    dave->sight->visibility.families[1].changed = 1;
    Game::SendStateChanges(true);
    EXPECT_EQ(dave->sight->knownWorld[cell][20].content, Grid::Content::Rock);
    PumpFor(50);
}

TEST_F(Broadcast, AKnownWorldSentWholeDescribesTheFlaggedFamiliesAndChangesNothing)
{
    const std::uint32_t cell = 2000; // family 1
    // A reference into ada's known world, so the check near the end reads the live record and
    // would notice if sending had altered it.
    Grid::CellStack::CompactCell& mended = ada->sight->knownWorld[cell][17];
    mended = Grid::CellStack::CompactCell{3, Grid::Content::Kelmite, 0};
    Grid::world[cell][17] = mended;
    ada->sight->visibility.families[1].changed = 1; // the view's own change, for its own delta
    std::uint8_t families[BaseGrid::NumFamilies] = {};
    families[1] = families[3] = 1;
    EXPECT_FALSE(Game::SendKnownFamilies(ada, nullptr, families)) << "no client";
    ASSERT_TRUE(Game::SendKnownFamilies(ada, Network::FindClient(ada), families));
    ASSERT_TRUE(WaitUntil([&] { return owner->Count(Protocol::Send::WorldDelta::id) == 2; }));
    const auto deltas = owner->Received<Protocol::Send::WorldDelta>();
    EXPECT_EQ(deltas[0]->family.value, 1);
    // The high bit marks the last message and the low bits hold the family: 3 | 0x80 is 131. The
    // first message, for family 1, carries a plain 1.
    EXPECT_EQ(deltas[1]->family.value, 3 | 0x80); // the last of the sequence
    // Applied to a copy that knows nothing, the first gives the record's family 1.
    auto copy = std::make_unique<Grid::WorldData>();
    // Blanks each voxel first, so whatever the copy holds after the delta can only have come from
    // the message.
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (Grid::CellStack::CompactCell& v : (*copy)[c].voxels)
            v = Grid::CellStack::CompactCell{};
    ASSERT_TRUE(copy->TryApplyFamilyDelta(1, deltas[0]->types, deltas[0]->factions, false));
    for (const std::uint32_t c : {cell, cell + 1})
        for (int k = 0; k < Grid::CellStack::Range; ++k) {
            EXPECT_EQ((*copy)[c][k].content, ada->sight->knownWorld[c][k].content) << c << " " << k;
            EXPECT_EQ((*copy)[c][k].kelmiteFaction, ada->sight->knownWorld[c][k].kelmiteFaction) << c << " " << k;
        }
    // The loop compares the copy with the record only; these two lines pin the mended voxel to the
    // literal values it was given.
    EXPECT_EQ((*copy)[cell][17].content, Grid::Content::Kelmite);
    EXPECT_EQ((*copy)[cell][17].kelmiteFaction, 3);
    // The mark set above must survive, because sending the known world whole does not stand in for
    // the faction's own pending delta.
    EXPECT_EQ(ada->sight->visibility.families[1].changed, 1);
    EXPECT_EQ(mended.content, Grid::Content::Kelmite);
    PumpFor(50);
}

} // namespace
