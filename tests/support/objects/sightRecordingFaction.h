// sightRecordingFaction.h - a faction that records the sight spheres its entities add and take
// away, standing in for the faction's visibility in the tests of the object model.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shared/objects/faction.h"

namespace ObjectsTest {

/// One sphere call.
struct SphereCall {
    bool add = false;              ///< AddVisibilitySphere (else RemoveVisibilitySphere)
    Objects::Sphere sphere;        ///< the sphere
    std::int32_t layer = 0;        ///< the seeing entity's layer (removals)
    float time = 0.0f;             ///< the time argument
    bool process = false;          ///< the process flag
    bool seenList = false;         ///< a seen list was given (additions)
};

/// Records its sphere calls; the number of spheres it holds is additions minus removals.
class SightRecordingFaction : public Objects::Faction {
public:
    SightRecordingFaction();

    void AddVisibilitySphere(const Objects::Sphere& sphere, float& time, bool process,
                             Objects::SeenList* seen) override;
    void RemoveVisibilitySphere(const Objects::Sphere& sphere, std::int32_t layer, float& time,
                                bool process) override;

    int SpheresHeld() const { return held; } ///< additions minus removals
    /// The fewest spheres held at any moment after the first addition.
    int FewestHeld() const { return fewest; }

    std::vector<SphereCall> calls; ///< every call, in order

private:
    int held = 0;
    int fewest = 0;
    bool added = false;
};

} // namespace ObjectsTest
