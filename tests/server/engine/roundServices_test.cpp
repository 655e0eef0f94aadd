// The server's round services: discovered deposits reach the faction's client, a faction's
// changed terrain reaches its mirror, and a new faction raises the session's faction count.
#include <gtest/gtest.h>

#include "server/engine/roundServices.h"
#include "shared/sphereGrid/resource.h"
#include "support/server/sessionScene.h"

namespace {

using Protocol::Send::ResourceUpdate;

class RoundServices : public SessionTest::SessionScene {
protected:
    Game::ServerRoundServices services;
};

TEST_F(RoundServices, NewDepositsReachTheFactionsClientOncePerResource)
{
    ASSERT_GT(Grid::resources.Count(), 0u);
    SessionTest::ScriptedClient* player = nullptr;
    Join(ada, &player);
    const std::uint32_t cell = 4000;
    Grid::resources[0].coverage[cell] = 3;
    services.SendResourceUpdate(ada, GridSetup<5>::CellIdI{cell, 0}, 1.0f, 0.25f);
    ASSERT_TRUE(SessionTest::WaitUntil([&] { return player->Count(ResourceUpdate::id) == Grid::resources.Count(); }));
    const auto first = player->Received<ResourceUpdate>()[0];
    EXPECT_EQ(first->resource.value, static_cast<Protocol::ConstName>(Grid::resources[0].code));
    EXPECT_TRUE(first->timestamp.flag.value); // a command phase
    EXPECT_EQ(first->timestamp.time.value, 0.25f);
    bool found = false;
    for (const auto& entry : first->coverage)
        found |= entry.stackID == cell && entry.coverage == 3;
    EXPECT_TRUE(found);
    // The same cells again: known already, nothing new is sent.
    services.SendResourceUpdate(ada, GridSetup<5>::CellIdI{cell, 0}, 1.0f, 0.5f);
    PumpFor(60);
    EXPECT_EQ(player->Count(ResourceUpdate::id), Grid::resources.Count());
    Grid::resources[0].coverage[cell] = 0;
}

TEST_F(RoundServices, ANewFactionRaisesTheSessionsFactionCount)
{
    EXPECT_EQ(Objects::GetWorldValues().maxFactionCount, 0u);
    services.NoteNewFaction(ada);
    EXPECT_EQ(Objects::GetWorldValues().maxFactionCount, 2u); // ada and bob
    Objects::factions.pop_back();
    services.NoteNewFaction(ada);
    EXPECT_EQ(Objects::GetWorldValues().maxFactionCount, 2u); // only raised
}

TEST_F(RoundServices, AFactionsChangedTerrainReachesItsMirror)
{
    const std::uint32_t cell = 2000;
    Grid::world[cell][20].content = Grid::Content::Sand;
    bob->sight->visibility.stacks[cell].entries[20].count = 1;
    bob->sight->visibility.families[1].changed = 1;
    services.SendDirtyFamilies(bob);
    EXPECT_EQ(bob->sight->knownWorld[cell][20].content, Grid::Content::Sand);
}

} // namespace
