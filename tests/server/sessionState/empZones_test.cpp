// empZones_test.cpp - the EMP-zone mask by faction count, the Nexus-base poles, the clamp beyond
// 36 factions and the rule switched off.
#include <gtest/gtest.h>

#include "server/sessionState/empZones.h"
#include "server/settings/settings.h"
#include "shared/grid/base_grid.h"
#include "shared/objects/worldValues.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "support/objects/grids.h"

namespace {

// Sets a faction count, calls UpdateEmpZones and compares the resulting zone mask and its 12-bit
// complement. Settings, world values and masks are globals, so the fixture resets them before and
// after each test. The reset values are also what a switched-off rule must leave in place.
class EmpZonesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ObjectsTest::EnsureGrids(); } // marks the Nexus poles
    EmpZonesTest()
    {
        Settings::GetValues() = Settings::Values{};
        Objects::GetWorldValues() = Objects::WorldValues{};
        Game::ResetEmpZones();
    }
    ~EmpZonesTest() override
    {
        Settings::GetValues() = Settings::Values{};
        Objects::GetWorldValues() = Objects::WorldValues{};
        Game::ResetEmpZones();
    }
};

TEST_F(EmpZonesTest, MaskByFactionCount)
{
    const struct {
        std::uint32_t seen, extra;
        bool nexusBases;
        // One zone is freed for every three factions begun, counting seen plus extra: 3 give 0x1,
        // 4 give 0x3, 36 give all twelve bits. With bases, 18 give six zones, pole 0 adds a
        // seventh, which reaches pole 6, and that adds an eighth: 0xFF.
        std::uint32_t mask;
        std::uint16_t complement;
    } cases[] = {
        {0, 0, false, 0x0, 0xFFF},  {3, 0, false, 0x1, 0xFFE},   {4, 0, false, 0x3, 0xFFC},
        {3, 1, false, 0x3, 0xFFC},  {36, 0, false, 0xFFF, 0x000}, {40, 0, false, 0xFFF, 0x000},
        {255, 0, false, 0xFFF, 0x0}, {0xFFFFFFFF, 0xFFFFFFFF, false, 0xFFF, 0x0},
        // Poles 0, 6 and 8 carry Nexus bases: each one met frees its zone as an extra step.
        {1, 0, true, 0x3, 0xFFC},   {18, 0, true, 0xFF, 0xF00},  {255, 0, true, 0xFFF, 0x0},
    };
    // The rows with bases rely on the poles being marked in the grid, so a missing mark stops the
    // test here.
    ASSERT_EQ(BaseGrid::isolatedCorner[0], 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.seen << " + " << c.extra << (c.nexusBases ? " with bases" : ""));
        Settings::GetValues().haveBases = c.nexusBases;
        Settings::GetValues().gameGoal = c.nexusBases ? Settings::GameGoal::ConquerNexus : Settings::GameGoal::None;
        Objects::GetWorldValues().maxFactionCount = c.seen;
        Game::UpdateEmpZones(c.extra);
        EXPECT_EQ(Game::empZoneMask32, c.mask);
        EXPECT_EQ(Game::empZoneMask, c.mask);
        EXPECT_EQ(Game::empZoneComplement, c.complement);
    }
}

TEST_F(EmpZonesTest, BasesCountOnlyInAConquestGame)
{
    Settings::GetValues().haveBases = true;
    Objects::GetWorldValues().maxFactionCount = 1;
    Game::UpdateEmpZones(0);
    // The same count gives 0x3 when the goal is ConquerNexus.
    EXPECT_EQ(Game::empZoneMask32, 0x1u);
}

TEST_F(EmpZonesTest, RuleOffChangesNothing)
{
    Settings::GetValues().empZones = false;
    Objects::GetWorldValues().maxFactionCount = 4;
    Game::UpdateEmpZones(0);
    // With the rule on, four factions would give 0x3 and 0xFFC.
    EXPECT_EQ(Game::empZoneMask32, 0xFFFFu);
    EXPECT_EQ(Game::empZoneMask, 0xFFFF);
    EXPECT_EQ(Game::empZoneComplement, 0);
}

} // namespace
