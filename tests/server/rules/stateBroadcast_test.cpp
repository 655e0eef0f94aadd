// The state broadcast: who hears of which change, the public view, the reset after the flush,
// the mirror of a client-less faction, a destroyed entity's health, and a known world sent whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/rules/stateBroadcast.h"
#include "include/string/cli/interpreter.h"
#include "server/settings/settings.h"
#include "shared/objects/assembly.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/objects/worldEntity.h"
#include "shared/protocol/describe.h"
#include "shared/protocol/family_delta.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/visibility.h"
#include "shared/sphereGrid/world_data.h"
#include "support/server/sessionScene.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
using Protocol::Send::MobileState;
using Protocol::Send::StructureState;

class Broadcast : public SessionTest::SessionScene {
protected:
    Broadcast() : seeingScope(seeing)
    {
        carol = Objects::Faction::CreateServerFaction(TUniqueID{}, "carol");
        Objects::factions.push_back(carol);
        seeing.seers = {bob.get()};
        Join(ada, &owner);
        Join(bob, &seer);
        Join(carol, &blind);
        Join(nullptr, &spectator);
    }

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
        PumpFor(50);
    }

    SessionTest::ListedSeers seeing;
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
    Reflection::Setup();
    const std::shared_ptr<CLI::Variable> setting =
        CLI::GetInterpreter().FindVariable("/Rules/exposeActionLeftToHostileFactions");
    ASSERT_NE(setting, nullptr);
    for (bool exposed : {false, true}) {
        ASSERT_TRUE(setting->FromString(exposed ? "true" : "false"));
        for (ScriptedClient* c : {owner, seer})
            c->Clear();
        unit->NoteChange(Objects::ChangeFlag::Moved, 0.5f);
        Game::SendStateChanges(false);
        ASSERT_TRUE(WaitUntil([&] { return seer->Count(MobileState::id) == 1 && owner->Count(MobileState::id) == 1; }));
        const auto seen = seer->Received<MobileState>()[0];
        EXPECT_EQ(seen->attackActionLeft.value, exposed ? 0.5f : 0.0f);
        EXPECT_EQ(seen->movementActionLeft.value, exposed ? 0.75f : 0.0f);
        EXPECT_EQ(seen->ownerPart.state, 0u); // no owner part in a public view
        EXPECT_EQ(owner->Received<MobileState>()[0]->attackActionLeft.value, 0.5f);
    }
    CLI::ResetInterpreter();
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
        EXPECT_EQ(s->changeTime, -FLT_MAX);
    }
    PumpFor(50);
}

TEST_F(Broadcast, ChangesNotedBetweenFlushesOfUnchangedListsGoOutInTheListsOrder)
{
    // The second flush finds the lists as the first left them, so it visits only the noted
    // entities: b was noted first, a stands first in the list.
    const auto a = Listed(0);
    const auto b = Listed(0);
    b->health = 30;
    Game::SendStateChanges(false);
    PumpFor(50);
    ASSERT_EQ(owner->Count(StructureState::id), 0u);
    b->NoteChange(Objects::ChangeFlag::Health, 2.0f);
    a->NoteChange(Objects::ChangeFlag::Health, 2.0f);
    Game::SendStateChanges(false);
    ASSERT_TRUE(WaitUntil([&] { return owner->Count(StructureState::id) == 2; }));
    const auto sent = owner->Received<StructureState>();
    EXPECT_EQ(sent[0]->state.health.value, 40u);
    EXPECT_EQ(sent[1]->state.health.value, 30u);
    for (const auto& s : {a, b})
        EXPECT_EQ(s->changeFlags, 0u);
    // Nothing noted since: the next flush sends nothing.
    Game::SendStateChanges(false);
    PumpFor(50);
    EXPECT_EQ(owner->Count(StructureState::id), 2u);
}

TEST_F(Broadcast, AnEntityThatEntersInPlaceOfOneThatLeftGoesOutWithTheChangeItBrought)
{
    // b changed outside the lists, so the flush that took its note could not send it. It then
    // enters where a stood, as the world's insertions enter it: the list keeps the storage and
    // the size the flush saw, and only the entry's note tells the next flush to look at b.
    const auto a = Listed(0);
    const auto b = std::make_shared<Objects::Connector>(ada, GridSetup<5>::CellIdI{3000, 2});
    b->health = 30;
    b->NoteChange(Objects::ChangeFlag::Health, 2.0f);
    Game::SendStateChanges(false);
    PumpFor(50);
    ASSERT_EQ(owner->Count(StructureState::id), 0u);
    const void* storage = Objects::structures.data();
    Objects::structures.erase(Objects::structures.begin());
    Objects::structures.push_back(b);
    Objects::NoteListEntry(*b);
    ASSERT_EQ(Objects::structures.data(), storage);
    Game::SendStateChanges(false);
    ASSERT_TRUE(WaitUntil([&] { return owner->Count(StructureState::id) == 1; }));
    EXPECT_EQ(owner->Received<StructureState>()[0]->state.health.value, 30u);
    EXPECT_EQ(b->changeFlags, 0u);
}

TEST_F(Broadcast, AFewChangesAmongManyListedGoOutInTheListsOrderThroughEveryWriteThatKeepsTheirSizes)
{
    // Enough listed structures that a flush of a few noted ones finds them by their places in
    // the lists, which it takes once the lists kept their storage and sizes over two flushes.
    // Then the lists are written with their sizes kept: the places are stale, and each flush
    // must still send exactly what a walk of the lists would, in their order.
    Objects::structures.reserve(128);
    std::vector<std::shared_ptr<Objects::Connector>> s;
    for (int i = 0; i < 100; ++i) {
        s.push_back(Listed(0));
        s.back()->health = i + 1;
    }
    Game::SendStateChanges(false); // the lists as this test left them: a walk, nothing to send
    PumpFor(20);
    ASSERT_EQ(owner->Count(StructureState::id), 0u);
    std::size_t heard = 0;
    const auto flush = [&](const std::vector<std::shared_ptr<Objects::Connector>>& noted,
                           const std::vector<std::uint32_t>& expected, const char* what) {
        for (const auto& e : noted)
            e->NoteChange(Objects::ChangeFlag::Health, 2.0f);
        Game::SendStateChanges(false);
        EXPECT_TRUE(WaitUntil([&] { return owner->Count(StructureState::id) >= heard + expected.size(); })) << what;
        PumpFor(20);
        const auto sent = owner->Received<StructureState>();
        ASSERT_EQ(sent.size(), heard + expected.size()) << what;
        for (std::size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(sent[heard + k]->state.health.value, expected[k]) << what << ", message " << k;
        heard = sent.size();
        for (const auto& e : noted) // a listed one was sent, one that left was not
            EXPECT_EQ(e->changeFlags == 0, std::count(Objects::structures.begin(), Objects::structures.end(), e) == 1)
                << what;
    };
    flush({s[50], s[10]}, {11, 51}, "the first flush of unchanged lists");
    flush({s[70], s[5], s[99]}, {6, 71, 100}, "the second: by places");
    flush({s[3]}, {4}, "by the same places");

    // The first one leaves and enters again at the end, as the world's insertions enter it:
    // every place is one off, and the entered one's old place names another.
    const void* storage = Objects::structures.data();
    Objects::structures.erase(Objects::structures.begin());
    Objects::structures.push_back(s[0]);
    Objects::NoteListEntry(*s[0]);
    ASSERT_EQ(Objects::structures.data(), storage);
    flush({s[0], s[20]}, {21, 1}, "after the first one entered again at the end");
    flush({s[8]}, {9}, "by the new places");

    // That one leaves again, and a new one enters at the end.
    const auto entering = std::make_shared<Objects::Connector>(ada, GridSetup<5>::CellIdI{3000, 2});
    entering->health = 250;
    Objects::structures.pop_back();
    Objects::structures.push_back(entering);
    Objects::NoteListEntry(*entering);
    ASSERT_EQ(Objects::structures.data(), storage);
    flush({entering, s[20]}, {21, 250}, "after one left and one entered");

    // One more leaves in place of another that enters with no change: the one that left was
    // noted, but the walk would not meet it.
    const auto quiet = std::make_shared<Objects::Connector>(ada, GridSetup<5>::CellIdI{3000, 2});
    quiet->health = 251;
    Objects::structures.erase(Objects::structures.begin() + 29); // s[30]
    Objects::structures.push_back(quiet);
    Objects::NoteListEntry(*quiet);
    ASSERT_EQ(Objects::structures.data(), storage);
    flush({s[30], s[40]}, {41}, "after a noted one left");
    s[30]->changeFlags = 0;
    flush({s[60], s[1]}, {2, 61}, "by the new places");
}

TEST_F(Broadcast, AnEntityAtNegativeHealthIsSentWithZero)
{
    const auto s = Listed(Objects::ChangeFlag::Health);
    s->health = -5;
    Game::SendStateChanges(false);
    ASSERT_TRUE(WaitUntil([&] { return owner->Count(StructureState::id) == 1; }));
    EXPECT_EQ(owner->Received<StructureState>()[0]->state.health.value, 0u);
    PumpFor(50);
}

TEST_F(Broadcast, AFactionWithoutAClientStillHasItsMirrorUpdated)
{
    const auto dave = Objects::Faction::CreateServerFaction(TUniqueID{}, "dave");
    Objects::factions.push_back(dave);
    const std::uint32_t cell = 2000; // family 1
    Grid::world[cell][20].content = Grid::Content::Sand;
    dave->sight->visibility.stacks[cell].entries[20].count = 1;
    dave->sight->visibility.families[1].changed = 1;
    EXPECT_TRUE(Game::SendDirtyFamilies(dave, nullptr));
    EXPECT_EQ(dave->sight->knownWorld[cell][20].content, Grid::Content::Sand);
    EXPECT_FALSE(Game::SendDirtyFamilies(dave, nullptr)); // nothing dirty any more
    // Through the flush for every faction as well.
    Grid::world[cell][20].content = Grid::Content::Rock;
    dave->sight->visibility.families[1].changed = 1;
    Game::SendStateChanges(true);
    EXPECT_EQ(dave->sight->knownWorld[cell][20].content, Grid::Content::Rock);
    PumpFor(50);
}

TEST_F(Broadcast, AKnownWorldSentWholeDescribesTheFlaggedFamiliesAndChangesNothing)
{
    const std::uint32_t cell = 2000; // family 1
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
    EXPECT_EQ(deltas[1]->family.value, 3 | 0x80); // the last of the sequence
    // Applied to a copy that knows nothing, the first gives the record's family 1.
    auto copy = std::make_unique<Grid::WorldData>();
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (Grid::CellStack::CompactCell& v : (*copy)[c].voxels)
            v = Grid::CellStack::CompactCell{};
    ASSERT_TRUE(copy->TryApplyFamilyDelta(1, deltas[0]->types, deltas[0]->factions, false));
    for (const std::uint32_t c : {cell, cell + 1})
        for (int k = 0; k < Grid::CellStack::Range; ++k) {
            EXPECT_EQ((*copy)[c][k].content, ada->sight->knownWorld[c][k].content) << c << " " << k;
            EXPECT_EQ((*copy)[c][k].kelmiteFaction, ada->sight->knownWorld[c][k].kelmiteFaction) << c << " " << k;
        }
    EXPECT_EQ((*copy)[cell][17].content, Grid::Content::Kelmite);
    EXPECT_EQ((*copy)[cell][17].kelmiteFaction, 3);
    EXPECT_EQ(ada->sight->visibility.families[1].changed, 1);
    EXPECT_EQ(mended.content, Grid::Content::Kelmite);
    PumpFor(50);
}

/// A delta as comparable bytes: family, timestamp, then both run arrays as sent.
std::string DeltaBytes(const Protocol::WorldDelta& d)
{
    std::string out;
    const auto put = [&out](const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); };
    const unsigned char family = d.family.value;
    const bool flag = d.timestamp.flag.value;
    const float time = d.timestamp.time.value;
    put(&family, 1);
    put(&flag, 1);
    put(&time, sizeof time);
    const std::uint64_t types = d.types.Count();
    const std::uint64_t factions = d.factions.Count();
    put(&types, sizeof types);
    put(d.types.pointer(), types * sizeof(Grid::TypeDeltaBlock));
    put(&factions, sizeof factions);
    put(d.factions.pointer(), factions * sizeof(Grid::FactionDeltaBlock));
    return out;
}

TEST_F(Broadcast, DirtyFamiliesBuiltTogetherSendWhatOneFamilyAtATimeSends)
{
    const auto dave = Objects::Faction::CreateServerFaction(TUniqueID{}, "dave"); // no client
    Objects::factions.push_back(dave);
    const std::vector<unsigned> dirty{0, 1, 2, 4, 7, 9, 12, 17, 20, 23, 28, 31, 35, 38, 40}; // more than one batch
    const std::map<const Objects::Faction*, ScriptedClient*> heard{
        {ada.get(), owner}, {bob.get(), seer}, {carol.get(), blind}};
    std::vector<std::shared_ptr<Objects::Faction>> sighted;
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& f) {
        if (f->sight)
            sighted.push_back(f);
    });
    // The same world, views and mirrors before each of the two ways: each family a changed voxel,
    // seen by some factions (ada and dave every other family, bob all, carol none).
    std::vector<std::unique_ptr<Grid::WorldData>> pristine; // the mirrors as they were, spectators' last
    for (const auto& f : sighted) {
        pristine.push_back(std::make_unique<Grid::WorldData>());
        pristine.back()->CopyFrom(f->sight->knownWorld);
    }
    pristine.push_back(std::make_unique<Grid::WorldData>());
    pristine.back()->CopyFrom(Game::SpectatorMirror());
    const auto prepare = [&] {
        Game::SpectatorMirror().CopyFrom(*pristine.back());
        for (std::size_t k = 0; k < sighted.size(); ++k) {
            const auto& f = sighted[k];
            f->sight->knownWorld.CopyFrom(*pristine[k]);
            for (auto& family : f->sight->visibility.families)
                family = Grid::VisibilityState::TFamily{};
        }
        for (auto& family : Grid::Setup<6>::families)
            family.deltaPending = 0;
        for (std::size_t k = 0; k < dirty.size(); ++k) {
            const unsigned family = dirty[k];
            const std::uint32_t cell = Grid::Setup<6>::FamilyFirstCell(family) + 5;
            Grid::world[cell][20].content = k % 2 ? Grid::Content::Sand : Grid::Content::Rock;
            Grid::world[cell][21].kelmiteFaction = static_cast<std::uint8_t>(k + 1);
            Grid::Setup<6>::families[family].deltaPending = 1;
            Grid::Setup<6>::families[family].changeTime = 0.25f * static_cast<float>(k);
            for (const auto& f : sighted) {
                Grid::VisibilityState& view = f->sight->visibility;
                for (auto& e : view.stacks[cell].entries)
                    e = Grid::VisibilityState::CellStack::Entry{};
                const bool sees = f == bob || ((f == ada || f == dave) && k % 2 == 0);
                view.stacks[cell].entries[20].count = sees ? 1 : 0;
                view.stacks[cell].entries[21].count = sees ? 1 : 0;
                view.families[family].changeTime = 0.5f;
            }
        }
    };
    // One family at a time, as the broadcast did: the spectators' delta, then each faction's.
    prepare();
    const bool flag = RuntimeConfig::phase.load() == RuntimeConfig::Phase::CommandPhase ||
                      RuntimeConfig::phase.load() == RuntimeConfig::Phase::KelmiteCommandPhase;
    std::map<ScriptedClient*, std::vector<std::string>> expected;
    Protocol::WorldDelta delta;
    for (const unsigned family : dirty) {
        const auto f8 = static_cast<std::uint8_t>(family);
        const bool last = family == dirty.back();
        Protocol::BuildFamilyDelta(nullptr, Game::SpectatorMirror(), delta, f8, flag, last,
                                   Protocol::DeltaMode::Difference);
        expected[spectator].push_back(DeltaBytes(delta));
        for (const auto& f : sighted) {
            const auto listener = heard.find(f.get());
            const bool listened = listener != heard.end();
            Protocol::BuildFamilyDelta(&f->sight->visibility, f->sight->knownWorld, delta, f8, flag, last,
                                       listened ? Protocol::DeltaMode::Difference : Protocol::DeltaMode::MirrorOnly);
            if (listened)
                expected[listener->second].push_back(DeltaBytes(delta));
        }
    }
    std::vector<std::unique_ptr<Grid::WorldData>> mirrors;
    for (const auto& f : sighted) {
        mirrors.push_back(std::make_unique<Grid::WorldData>());
        mirrors.back()->CopyFrom(f->sight->knownWorld);
    }
    // Now the broadcast itself.
    prepare();
    std::map<ScriptedClient*, std::size_t> before;
    for (ScriptedClient* c : {owner, seer, blind, spectator})
        before[c] = c->Count(Protocol::Send::WorldDelta::id);
    Game::BroadcastDirtyFamilies();
    for (ScriptedClient* c : {owner, seer, blind, spectator}) {
        ASSERT_TRUE(WaitUntil(
            [&] { return c->Count(Protocol::Send::WorldDelta::id) >= before[c] + expected[c].size(); }));
        const auto got = c->Received<Protocol::Send::WorldDelta>();
        ASSERT_EQ(got.size(), before[c] + expected[c].size());
        for (std::size_t k = 0; k < expected[c].size(); ++k)
            EXPECT_EQ(DeltaBytes(*got[before[c] + k]), expected[c][k]) << "message " << k;
    }
    for (std::size_t k = 0; k < sighted.size(); ++k)
        for (std::uint32_t cell = 0; cell < Grid::fineCellCount; ++cell)
            for (int l = 0; l < Grid::CellStack::Range; ++l) {
                const auto& a = sighted[k]->sight->knownWorld[cell][l];
                const auto& b = (*mirrors[k])[cell][l];
                ASSERT_TRUE(a.content == b.content && a.kelmiteFaction == b.kelmiteFaction)
                    << "faction " << k << " cell " << cell << " layer " << l;
            }
    for (const unsigned family : dirty)
        EXPECT_EQ(Grid::Setup<6>::families[family].deltaPending, 0);
    PumpFor(50);
}

TEST_F(Broadcast, TheFlushSendsEachFactionsSightChangesAsEachFactionsOwnSendInTurnDoes)
{
    // Every faction's changed families (more than a batch of builds in all, a different set for
    // each, some voxels seen and some sighted) through the flush, against SendDirtyFamilies of
    // each faction in turn from the same state: the same deltas to each client in the same
    // order, and the same mirrors and views afterwards.
    const auto dave = Objects::Faction::CreateServerFaction(TUniqueID{}, "dave"); // no client
    Objects::factions.push_back(dave);
    std::vector<std::shared_ptr<Objects::Faction>> sighted;
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& f) {
        if (f->sight)
            sighted.push_back(f);
    });
    std::vector<std::unique_ptr<Grid::WorldData>> pristine;
    for (const auto& f : sighted) {
        pristine.push_back(std::make_unique<Grid::WorldData>());
        pristine.back()->CopyFrom(f->sight->knownWorld);
    }
    const auto changes = [](std::size_t k, unsigned family) { return (family + k) % 3 != 0; };
    const auto prepare = [&] {
        for (auto& family : Grid::Setup<6>::families)
            family.deltaPending = 0;
        for (std::size_t k = 0; k < sighted.size(); ++k) {
            Grid::VisibilityState& view = sighted[k]->sight->visibility;
            sighted[k]->sight->knownWorld.CopyFrom(*pristine[k]);
            for (unsigned family = 0; family < BaseGrid::NumFamilies; ++family) {
                const std::uint32_t cell = Grid::Setup<6>::FamilyFirstCell(family) + 7;
                Grid::world[cell][20].content = family % 2 ? Grid::Content::Sand : Grid::Content::Rock;
                Grid::world[cell][22].kelmiteFaction = static_cast<std::uint8_t>(family % 5);
                for (auto& e : view.stacks[cell].entries)
                    e = Grid::VisibilityState::CellStack::Entry{};
                view.stacks[cell].entries[20].count = (family + k) % 2 ? 1 : 0;
                view.stacks[cell].entries[22].sighted = (family + k) % 4 == 1 ? 1 : 0;
                view.families[family] = Grid::VisibilityState::TFamily{};
                if (changes(k, family)) {
                    view.families[family].changed = 1;
                    view.families[family].changeTime = 0.25f * static_cast<float>(k + 1);
                }
            }
        }
    };
    const std::vector<ScriptedClient*> clients{owner, seer, blind, spectator};
    const auto deltasOf = [](ScriptedClient* c, std::size_t from) {
        std::vector<std::string> out;
        const auto got = c->Received<Protocol::Send::WorldDelta>();
        for (std::size_t k = from; k < got.size(); ++k)
            out.push_back(DeltaBytes(*got[k]));
        return out;
    };
    // Each faction's own send, in turn.
    prepare();
    std::map<ScriptedClient*, std::size_t> start;
    for (ScriptedClient* c : clients)
        start[c] = c->Count(Protocol::Send::WorldDelta::id);
    std::size_t sent = 0;
    for (const auto& f : sighted) {
        const auto client = Network::FindClient(f);
        for (unsigned family = 0; family < BaseGrid::NumFamilies; ++family)
            sent += f->sight->visibility.families[family].changed && client && client->peer.lock() ? 1 : 0;
        Game::SendDirtyFamilies(f, client);
    }
    std::size_t total = 0;
    ASSERT_TRUE(WaitUntil([&] {
        total = 0;
        for (ScriptedClient* c : clients)
            total += c->Count(Protocol::Send::WorldDelta::id) - start[c];
        return total >= sent;
    }));
    PumpFor(50);
    std::map<ScriptedClient*, std::vector<std::string>> expected;
    std::map<ScriptedClient*, std::size_t> middle;
    for (ScriptedClient* c : clients) {
        expected[c] = deltasOf(c, start[c]);
        middle[c] = c->Count(Protocol::Send::WorldDelta::id);
    }
    std::vector<std::unique_ptr<Grid::WorldData>> mirrors;
    std::vector<std::vector<Grid::VisibilityState::CellStack>> views;
    for (const auto& f : sighted) {
        mirrors.push_back(std::make_unique<Grid::WorldData>());
        mirrors.back()->CopyFrom(f->sight->knownWorld);
        const auto& stacks = std::as_const(f->sight->visibility.stacks);
        views.emplace_back(stacks.begin(), stacks.end());
    }
    // The flush, from the same state.
    prepare();
    Game::SendStateChanges(true);
    for (ScriptedClient* c : clients) {
        ASSERT_TRUE(WaitUntil([&] { return c->Count(Protocol::Send::WorldDelta::id) >= middle[c] + expected[c].size(); }));
    }
    PumpFor(50);
    for (ScriptedClient* c : clients)
        EXPECT_EQ(deltasOf(c, middle[c]), expected[c]);
    EXPECT_GT(sent, 64u) << "more than one batch of builds";
    for (std::size_t k = 0; k < sighted.size(); ++k) {
        EXPECT_EQ(std::memcmp(sighted[k]->sight->knownWorld.pointer(), mirrors[k]->pointer(),
                              Grid::fineCellCount * sizeof(Grid::CellStack)),
                  0)
            << "faction " << k;
        const auto& stacks = std::as_const(sighted[k]->sight->visibility.stacks);
        EXPECT_TRUE(std::equal(stacks.begin(), stacks.end(), views[k].begin(), [](const auto& a, const auto& b) {
            return std::memcmp(&a, &b, sizeof a) == 0;
        })) << "faction " << k;
        for (unsigned family = 0; family < BaseGrid::NumFamilies; ++family)
            EXPECT_EQ(sighted[k]->sight->visibility.families[family].changed, 0);
    }
}

} // namespace
