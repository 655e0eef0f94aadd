// The round commit's first step: every entity of the world starts the round's random draws
// from its own place, so two runs of one world draw alike whatever came before.
#include <gtest/gtest.h>

#include "server/program/mainLoop.h"
#include "tests/server/journal/journalScene.h"

namespace {

class RoundSerials : public JournalTest::JournalScene {};

TEST_F(RoundSerials, EveryEntityIsReseededFromWhereItStands)
{
    const auto vehicle = AddVehicle();
    const auto plant = AddStructure<Objects::VehiclePlant>(Near(2));
    const std::shared_ptr<Objects::WorldEntity> entities[] = {vehicle, plant};

    std::uint32_t expected[2];
    for (int i = 0; i < 2; ++i) {
        entities[i]->ReseedRandom();
        expected[i] = entities[i]->randomState;
        entities[i]->NextRandom(); // draws of an earlier round
        entities[i]->NextRandom();
        ASSERT_NE(entities[i]->randomState, expected[i]);
    }

    Server::ProgramLoopServices().UpdateSerials();
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(entities[i]->randomState, expected[i]) << i;
}

} // namespace
