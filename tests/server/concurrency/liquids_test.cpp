// The liquids pass gives the same world on one worker as on all of them: every cell reads the
// store as it was before the pass, and the changed-family bytes are shared atomics.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/server/rules/liquidsScene.h"

namespace LiquidsTest {

class LiquidsWorkers : public LiquidsScene {};

TEST_F(LiquidsWorkers, OneWorkerAndAllWorkersGiveTheSameStore)
{
    // Puddles of both liquids over the planet, some of them meeting.
    std::uint32_t s = 7;
    for (int i = 0; i < 3000; ++i) {
        s = s * 1103515245u + 12345u;
        const std::uint32_t cell = (s >> 8) % Grid::fineCellCount;
        Put(cell, ground + static_cast<int>((s >> 4) % 6), (s & 1) ? Content::Water : Content::Lava);
    }
    Grid::WorldData before;
    before.CopyFrom(Grid::world);
    Grid::WorldData serial;
    for (int pass = 0; pass < 3; ++pass)
        World::SimulateLiquids(World::LiquidsWorkers::One);
    serial.CopyFrom(Grid::world);
    const int serialMarks = MarkedFamilies();

    Grid::world.CopyFrom(before);
    ClearFamilyMarks();
    for (int pass = 0; pass < 3; ++pass)
        World::SimulateLiquids(World::LiquidsWorkers::All);
    EXPECT_EQ(MarkedFamilies(), serialMarks);
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        ASSERT_EQ(std::memcmp(&Grid::world[c], &serial[c], sizeof(Grid::CellStack)), 0) << c;
}

} // namespace LiquidsTest
