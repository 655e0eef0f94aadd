// primitive.h - one step of a round's replay: what happens to which entity between two replay
// times, and the operations that turn a received timed message into such a step.
//
// Purpose: during the round's phases the server sends the round's events one by one; the client
// does not apply them when they arrive but keeps each as an Animation::Primitive in a queue
// (sequencer.h), which the replay plays in time order. The fill operations here take a primitive
// the caller has just appended, default-constructed, to a queue and fill it from the message.
//
// Promises:
//   1. A new primitive has rewriteCount 0, time {-1, -1}, target (-1, -1, -1), blastRadius -1,
//      every shared pointer empty and every other field zero; a fill operation sets the fields
//      of its kind and no others.
//   2. Copies share what their shared pointers refer to (a copy of a Motion primitive moves the
//      same path).
//   3. Operations that take a message by non-const reference move its arrays out: the message's
//      arrays are left empty.
//   4. time.min is the float of the message's timestamp; only Motion, Attack, TurretRotation and
//      Explosion primitives have time.max above time.min.
//   5. Append is an extension the caller chose (same entity, the path ends where the motion
//      starts); a call that breaks either condition is a programming error and a fatal report.
//   6. The fill operations check no wire value: the scheduling of a received message
//      (schedule.h) refuses what cannot be played before it reaches them.
//
// Invariants of a Motion primitive's path (the geometry is in path.cpp):
//   1. rawPath holds at least two entries; entry 0 is the start cell and start time.
//   2. changed is true from InitFrom or Append until Rebuild; nodes has one node per rawPath
//      entry while changed is false, and ApplyTo requires that.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/math/vector.h"
#include "include/string/str_class.h"
#include "shared/grid/grid_setup.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/world_delta.h"
#include "shared/protocol/world_events.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {
class WorldEntity;
class MobileEntity;
namespace Component {
struct Turret;
}
} // namespace Objects

namespace Animation {

/// A replay interval in seconds: the primitive begins when the clock reaches min and is finished
/// after max.
struct TimeRange {
    float min = -1.0f;
    float max = -1.0f;

    /// "[" min "," max "]", each in the float text form of the string class.
    StringTemplate<char> ToString() const;
};

struct Primitive {
    enum Kind : int {
        PlaceStructure = 0,
        PlaceMobile = 1,
        TurretRotation = 2,
        Attack = 3,
        Explosion = 4,
        WorldDelta = 5,
        Motion = 6,
        MobileState = 7,
        StructureState = 8,
        Removal = 9,
        ResourceUpdate = 10,
    };

    /// The cells a mobile entity passes during the replay, each with its arrival time, and the
    /// smooth curve built through them (invariants above).
    struct Path {
        using Cell = GridSetup<5>::CellIdI;
        using Entry = std::pair<Cell, float>; ///< cell and arrival time

        /// One point of the curve: where it passes and its tangent there.
        struct TNode {
            Math::TVec3<float> tangent;
            Math::TVec3<float> position;
        };

        Container::Buffer0<Entry, Strategy::Copy> rawPath; ///< in travel order
        bool changed = false;                              ///< rawPath grew since nodes were built
        Array<TNode, Strategy::Primitive> nodes;           ///< one per rawPath entry

        /// Builds nodes from rawPath and clears changed; a vehicle's curve leaves the way it faces.
        void Rebuild(std::shared_ptr<Objects::MobileEntity> entity);
        /// Places entity on the curve at replay time t (its frame, and a vehicle's location);
        /// t after the last arrival leaves it as it is. Requires changed false.
        void ApplyTo(std::shared_ptr<Objects::MobileEntity> entity, float t);
    };

    using DeltaList = std::vector<Protocol::WorldDelta>;

    int kind = 0;                      ///< a Kind
    std::uint64_t rewriteCount = 0;    ///< refills of a pending MobileState by a newer state of its time
    std::shared_ptr<DeltaList> deltas; ///< WorldDelta: the deltas of one time, in arrival order
    TimeRange time;
    std::shared_ptr<Objects::WorldEntity> allocatedTarget; ///< the entity acted on, once known
    TUniqueID targetEntityID;                              ///< the entity acted on (the attacker for Attack)
    const Objects::Component::Turret* attackerTurret = nullptr; ///< not owned: a catalogue record
    float range = 0.0f;                                    ///< attack range
    float angle = 0.0f;                                    ///< attack angle (radians)
    Math::TVec3<float> source{0.0f, 0.0f, 0.0f};           ///< launch point of a shot
    Math::TVec3<float> target{-1.0f, -1.0f, -1.0f};        ///< impact point, centre of an explosion
    float blastRadius = -1.0f;                             ///< radius around target when it ends
    bool explosionFlag = false;                            ///< Protocol::Explosion's flag, kept
    std::shared_ptr<Protocol::MobileState> mobileState;    ///< own copy of a received state
    std::shared_ptr<Protocol::StructureState> structureState; ///< own copy of a received state
    std::shared_ptr<Protocol::ResourceUpdate> resourceUpdate; ///< own copy of a received update
    float targetYaw = 0.0f;   ///< radians
    float targetPitch = 0.0f; ///< radians
    float startYaw = 0.0f;    ///< radians
    float startPitch = 0.0f;  ///< radians
    Math::TVec3<float> direction{0.0f, 0.0f, 0.0f}; ///< world direction of a turret rotation
    bool flag = false;            ///< Removal: an explosion; Attack: the precise trajectory's flag
    std::uint8_t removalType = 0; ///< Objects::RemovalType of a Removal
    std::shared_ptr<Path> path;   ///< Motion: the movement

    /// WorldDelta of the message's time; the message's fields and arrays move into a new list.
    void InitFrom(Protocol::WorldDelta& delta);
    /// PlaceStructure of the given (already created) structure at the message's time.
    void InitFrom(const Protocol::StructureConstruction& message, std::shared_ptr<Objects::WorldEntity> structure);
    /// PlaceMobile of the given (already created) mobile entity at the message's time.
    void InitFrom(const Protocol::NewMobileEntity& message, std::shared_ptr<Objects::WorldEntity> entity);
    /// MobileState holding a copy of the whole state; called again it replaces the copy (the
    /// caller counts the rewrite).
    void InitFrom(const Protocol::MobileState& state);
    /// StructureState holding a copy of the state.
    void InitFrom(const Protocol::StructureState& state);
    /// Motion over [t, t + d] along a new path from the motion's start cell to its end cell.
    void InitFrom(const Protocol::MobileEntityMotion& motion);
    /// ResourceUpdate holding the resource code and the coverage moved out of the message.
    void InitFrom(Protocol::ResourceUpdate& update);
    /// Attack of a shooter the client cannot see. False, nothing filled and the message logged as
    /// refused server data, when no turret of the catalogue has the message's type: the caller
    /// drops the primitive.
    bool Init(const Protocol::VagueAttackTrajectory& a);
    /// Extends a pending Motion by the next step of the same entity (promise 5).
    void Append(const Protocol::MobileEntityMotion& motion);

    // ---- the replay (driver.cpp) ----
    /// What the primitive does when the clock reaches it.
    void Begin();
    /// Advances it to replay time t; 1 when it is finished.
    int Update(float t);
    /// What it does when it is finished; its path is released.
    void End();
};

/// The catalogue's turret whose id is type; null when none is.
const Objects::Component::Turret* FindTurretOfType(std::uint8_t type);

/// Moves the fields and arrays of from into into (promise 3).
void MoveDelta(Protocol::WorldDelta& into, Protocol::WorldDelta& from);

} // namespace Animation
