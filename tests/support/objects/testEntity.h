// testEntity.h - a plain world entity for tests: every abstract operation answered by a value the
// test sets, and a count of the sleeping callbacks.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/worldEntity.h"

namespace ObjectsTest {

/// A world entity whose type name, type code, cost and sight range the test chooses.
class TestEntity : public Objects::WorldEntity {
public:
    TestEntity(const std::shared_ptr<Objects::Faction>& owner, const GridSetup<5>::CellIdI& at)
        : WorldEntity(owner, at)
    {
    }

    StringTemplate<char> GetTypeName() const override { return typeName; }
    std::uint8_t GetTypeCode() const override { return typeCode; }
    void UpdateSystem() override { ++systemUpdates; }
    std::int32_t GetCost() const override { return cost; }
    float GetSightRange() const override { return sightRange; }
    void OnSleepingChanged(float& time) override
    {
        ++sleepingCallbacks;
        time += callbackAdvance;
    }
    std::shared_ptr<Objects::WorldEntity> Instantiate(const std::shared_ptr<Objects::Faction>& newOwner,
                                                      const GridSetup<5>::CellIdI& at, float) const override
    {
        auto copy = std::make_shared<TestEntity>(newOwner, at);
        copy->typeName = typeName;
        copy->typeCode = typeCode;
        copy->cost = cost;
        copy->sightRange = sightRange;
        return copy;
    }
    bool DirectTo(std::int32_t, ArrayRef<GridSetup<5>::CellIdI>, bool, bool) override { return false; }

    StringTemplate<char> typeName = "Generator";          ///< GetTypeName
    std::uint8_t typeCode = Objects::TypeCode::Generator; ///< GetTypeCode
    std::int32_t cost = 40;                               ///< GetCost
    float sightRange = 2.0f;                              ///< GetSightRange
    float callbackAdvance = 0.0f;                         ///< OnSleepingChanged adds this to the time
    int sleepingCallbacks = 0;                            ///< OnSleepingChanged calls
    int systemUpdates = 0;                                ///< UpdateSystem calls
};

/// A new test entity at location, owned by owner.
inline std::shared_ptr<TestEntity> MakeTestEntity(const std::shared_ptr<Objects::Faction>& owner = nullptr,
                                                  const GridSetup<5>::CellIdI& at = {0, 0})
{
    return std::make_shared<TestEntity>(owner, at);
}

} // namespace ObjectsTest
