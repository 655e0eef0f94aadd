// objectsFixture.h - the common frame of the object-model tests: fixed seeds, the settings' and
// world values' defaults, recording world events and round services, an empty registry before
// and after each test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

#include "shared/objects/idMap.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/seedSource.h"
#include "shared/objects/worldValues.h"
#include "support/objects/recordingRoundServices.h"
#include "support/objects/recordingWorldEvents.h"

namespace ObjectsTest {

/// Seeds 1000, 1001, ... from the last ResetFixedSeeds on, so runs repeat.
inline std::atomic<std::uint32_t> nextFixedSeed{1000};
inline std::uint32_t FixedSeed()
{
    return nextFixedSeed.fetch_add(1);
}
inline void ResetFixedSeeds()
{
    nextFixedSeed.store(1000);
}

/// Fixed seeds, default rule and world values, recorders installed, the registry empty.
class ObjectsFixture : public ::testing::Test {
protected:
    ObjectsFixture() : seeds(&FixedSeed)
    {
        ResetFixedSeeds();
        Objects::GetRuleValues() = Objects::RuleValues{};
        Objects::GetWorldValues() = Objects::WorldValues{};
        Objects::idMap.Clear();
    }
    ~ObjectsFixture() override
    {
        Objects::idMap.Clear();
        Objects::GetRuleValues() = Objects::RuleValues{};
        Objects::GetWorldValues() = Objects::WorldValues{};
    }

    Objects::ScopedSeedSource seeds;      ///< fixed seeds for the test's lifetime
    ScopedRecordingWorldEvents events;    ///< every hook call of the test
    ScopedRecordingRoundServices services; ///< every round-service call of the test
};

} // namespace ObjectsTest
