// The grid check's two parallel passes over many stacks at once: clearing, counting and the
// sight rebuild, also run under ThreadSanitizer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shared/kelmite/kelmiteFaction.h"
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

} // namespace
