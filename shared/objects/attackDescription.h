// attackDescription.h - the record of one shot, handed from the attack to its explosion and to
// the world-event hooks that report both.
#pragma once

#include <memory>

#include "include/math/vector.h"

namespace Objects {

class WorldEntity;

/// One attack: who fired, where it lands, how long it flies.
struct AttackDescription {
    std::shared_ptr<WorldEntity> attacker;  ///< empty for an explosion without a shooter (self-detonation)
    Math::TVec3<float> target{0, 0, 0};     ///< impact point, world coordinates
    float flightTime = 0.0f;                ///< seconds from launch to impact
    float launchAngle = 0.0f;               ///< elevation chosen for an artillery shot; 0 for other trajectories
    bool directHitOnly = false;             ///< false for unit attacks; a tower passes its attack task's flag
};

} // namespace Objects
