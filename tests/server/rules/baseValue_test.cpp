// baseValue_test.cpp - the starting equipment's value with and without start bases.
#include <gtest/gtest.h>

#include "server/rules/baseValue.h"
#include "server/settings/settings.h"
#include "support/objects/objectStatics.h"

namespace {

TEST(BaseValue, SumsTheStartingEquipmentOfEitherRule)
{
    ObjectsTest::EnsureObjectStatics();
    const struct {
        bool startBases;
        float value;
    } cases[] = {
        // Mine 40 + Generator 40 + Mineral Container 10 + 2 Hoverbases 80 + Terraformer 40 + Surveyor 10.
        {true, 220.0f},
        // 6 Hoverbases 240 + 3 Terraformers 120 + Artillery 25 + Radar 10 + Surveyor 10.
        {false, 405.0f},
    };
    for (const auto& c : cases) {
        Settings::GetValues().startBases = c.startBases;
        Game::baseValue = 1.0f;
        Game::ComputeBaseValue();
        EXPECT_EQ(Game::baseValue, c.value) << "startBases " << c.startBases;
    }
    Settings::GetValues() = Settings::Values{};
    Game::baseValue = 1.0f;
}

} // namespace
