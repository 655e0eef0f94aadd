// The grid check's two parallel passes over many stacks at once: clearing, counting and the
// sight rebuild, also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "include/general/parallel_loop.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "support/objects/kelmiteWorld.h"
#include "support/objects/logCapture.h"

namespace {

using namespace KelmiteTest;
using Kelmites::Kelmite;
using KFaction = Kelmites::Faction;

/// Sending a faction's families brings its known world in line with what it sees, as the
/// server's world delta does.
class SyncingServices : public ObjectsTest::RecordingRoundServices {
public:
    void SendDirtyFamilies(const std::shared_ptr<Objects::Faction>& faction) override
    {
        RecordingRoundServices::SendDirtyFamilies(faction);
        if (faction && faction->sight)
            SyncKnownWorld(*faction);
    }
};

class KelmiteGridPasses : public KelmiteFixture {
protected:
    /// The check asks the placement tables whether anything stands at a voxel: alone in its
    /// process no other suite has given them their slots.
    static void SetUpTestSuite()
    {
        KelmiteFixture::SetUpTestSuite();
        Objects::vehicleGrid.Create();
        Objects::structureGrid.Create();
    }

    SyncingServices syncing;
    Objects::ScopedRoundServices syncingScope{syncing};
};

TEST_F(KelmiteGridPasses, ManyStacksAreClearedCountedAndRebuiltInParallel)
{
    FillWorld(Content::Unknown);
    std::vector<std::shared_ptr<KFaction>> owners;
    for (std::uint8_t g = 1; g <= 3; ++g)
        owners.push_back(KFaction::CreateFromFile("", g));
    // Units on every 7th stack, owners in turn; an abandoned voxel on every 11th stack that
    // holds no unit, naming a free slot.
    std::vector<std::vector<Kelmite>> units(owners.size());
    std::uint64_t abandoned = 0;
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s) {
        if (s % 7 == 0) {
            Kelmite k;
            k.location = Kelmite::Location({s, s % 32});
            units[(s / 7) % owners.size()].push_back(k);
        } else if (s % 11 == 0) {
            Grid::world[s][5] = Grid::CellStack::CompactCell{200, Content::Kelmite, 0};
            ++abandoned;
        }
    }
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < owners.size(); ++i) {
        owners[i]->RestoreUnits(units[i].data(), units[i].size());
        total += units[i].size();
    }
    // A voxel beside a unit of the first owner (stack 21, layer 21) that it does not see.
    owners[0]->sight->visibility.stacks[21].entries[21].count = 0;

    ObjectsTest::LogCapture log;
    Kelmites::VerifyGrid();
    const std::vector<std::string> texts = log.Texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "Cleared " + std::to_string(abandoned) + "/" + std::to_string(abandoned + total) +
                            " abandoned kelmite cell(s), " + std::to_string(total) + " kelmite(s) left");
    EXPECT_EQ(texts[1], "Detected 1 visibility error(s). Rebuilding visibility grid");
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        if (s % 7 != 0 && s % 11 == 0) {
            ASSERT_EQ(Grid::world[s][5].content, Content::Clear) << s;
        }
    EXPECT_GT(CounterAt(*owners[0], {21, 21}), 0);

    ObjectsTest::LogCapture again;
    Kelmites::VerifyGrid();
    EXPECT_TRUE(again.Texts().empty());
}

TEST_F(KelmiteGridPasses, TheLoadersRestoreOfManyFactionsRunsSideBySide)
{
    // More factions than workers, so their units, maps and sights are restored one task each;
    // every third unit gone, some on a voxel of a live unit of the faction before.
    FillWorld(Content::Unknown);
    const std::size_t count = System::ParallelLoop::Shared().WorkerCount() + 2;
    std::vector<std::shared_ptr<KFaction>> made;
    std::vector<std::vector<Kelmite>> units(count);
    std::vector<KFaction::StoredUnits> stored;
    std::vector<KFaction*> restored;
    for (std::size_t k = 0; k < count; ++k) {
        made.push_back(KFaction::CreateFromFile("", static_cast<std::uint8_t>(k + 1)));
        for (std::uint32_t j = 0; j < 2000; ++j) {
            const std::uint32_t stack = static_cast<std::uint32_t>(1000 * k + 3 * j) % Grid::fineCellCount;
            units[k].push_back(Unit({stack, static_cast<std::uint32_t>(k % 4) * 8 + j % 8}, j % 3 == 0));
        }
        stored.push_back({made.back().get(), units[k].data(), units[k].size()});
        restored.push_back(made.back().get());
    }
    KFaction::RestoreManyWithoutSight(stored);
    KFaction::AddRestoredSight(restored);
    for (std::size_t k = 0; k < count; ++k) {
        const Kelmite& live = units[k][1];
        EXPECT_EQ(made[k]->kelmiteMap.Query(live.Cell()), 1u) << k;
        EXPECT_EQ(WorldAt(live.Cell()).kelmiteFaction, made[k]->gridID) << k;
        EXPECT_GT(CounterAt(*made[k], live.Cell()), 0) << k;
        EXPECT_EQ(made[k]->sight->visibility.stacks[live.Cell().stackID].entries[live.Cell().layer].visible, 1) << k;
    }
    ObjectsTest::LogCapture log;
    for (const auto& f : made)
        f->VerifyIntegrity();
    EXPECT_TRUE(log.Texts().empty()) << ::testing::PrintToString(log.Texts());
}

} // namespace
