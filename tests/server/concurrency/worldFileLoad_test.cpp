// A world load's pool work under the thread checker: the Kelmite factions' sights made and their
// stores written side by side, their sight and known worlds restored one task a faction, the
// stores' families marked side by side, and the grid check counted one task a faction.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "include/general/parallel_loop.h"
#include "tests/server/worldFiles/worldFileScene.h"

namespace WorldFileTest {
namespace {

TEST_F(WorldFileScene, ALoadOfMoreKelmiteFactionsThanWorkersRestoresEveryOneSilently)
{
    OwningRecords records;
    records.ownerIDs = {Objects::Faction::nexus->id};
    FileIO::InstallObjectRecords(&records);
    const std::size_t factions = System::ParallelLoop::Shared().WorkerCount() + 2;
    std::vector<std::shared_ptr<Kelmites::Faction>> made;
    for (std::size_t k = 0; k < factions; ++k) {
        made.push_back(KelmitesAt(10000 + static_cast<std::uint32_t>(k) * 1000, 20, "kel"));
        made.back()->sight->knownWorld.CopyFrom(Grid::world);
    }
    FileIO::Save(WideOf("many.qrz"));
    made.clear();
    FileIO::Load(WideOf("many.qrz"));

    ASSERT_TRUE(Logged("Restored world '")) << ::testing::PrintToString(Texts());
    EXPECT_FALSE(Logged("error")) << ::testing::PrintToString(Texts()); // the integrity checks found nothing
    ASSERT_EQ(Kelmites::factions.size(), factions);
    for (const auto& f : Kelmites::factions) {
        ASSERT_EQ(f->kelmites.Count(), 20u);
        const Kelmites::CellIdU c = f->kelmites[0].Cell();
        EXPECT_GT(f->sight->visibility.stacks[c.stackID].entries[c.layer].count, 0);
        EXPECT_EQ(f->sight->knownWorld[c.stackID][static_cast<int>(c.layer)].content, Grid::Content::Kelmite);
    }
}

} // namespace
} // namespace WorldFileTest
