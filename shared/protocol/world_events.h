// world_events.h - what happens in the world during a round, as a client replays it: moves,
// turret turns, shots, explosions, removals, coverage changes, phase changes, the game's
// progress and log lines meant for the player.
//
// Purpose: server-to-client records of one event each; a record that begins with a Timestamp
// places itself on the round's animation time line (seconds). The terrain itself travels as
// Protocol::WorldDelta.
//
// Form: the member rule of shared/protocol/fields.h. Sizes at the top of a package: motion 27 to
// 35 bytes, turret rotation 37, either trajectory 42, explosion 22, removal 22, change of owner 32,
// phase change 13; a control message is its characters and two bytes; a resource update 6 bytes
// and 5 per entry.
#pragma once

#include <cstdint>

#include "include/math/vector.h"
#include "include/package/native.h"
#include "include/package/net_string.h"
#include "shared/protocol/cell.h"
#include "shared/protocol/const_name.h"
#include "shared/protocol/fields.h"
#include "shared/protocol/net_array.h"
#include "shared/protocol/timestamp.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/cell_resource_coverage.h"
#include "shared/uniqueID/uniqueID.h"

namespace Protocol {

/// A move from one cell to another (5 members; channel 17).
struct MobileEntityMotion : Serial::Record<MobileEntityMotion> {
    Timestamp timestamp;              ///< start of the move
    Package::Native<TUniqueID> id;    ///< the moving entity
    LCellIdI from;                    ///< cell the move starts in
    LCellIdI to;                      ///< cell the move ends in
    Package::Native<float> duration;  ///< seconds

    static auto Members(auto& s) { return Fields(s.timestamp, s.id, s.from, s.to, s.duration); }
};

/// A turret turning to a new direction (4 members; channel 20).
struct EntityTurretRotation : Serial::Record<EntityTurretRotation> {
    Timestamp timestamp;                          ///< the entity's current animation time
    Package::Native<float> duration;              ///< seconds of the turn
    Package::Native<TUniqueID> id;                ///< the turning entity
    Package::Native<Math::TVec3<float>> direction; ///< the new aiming direction, a unit vector

    static auto Members(auto& s) { return Fields(s.timestamp, s.duration, s.id, s.direction); }
};

/// A shot whose shooter the client sees (6 members; channel 18).
struct PreciseAttackTrajectory : Serial::Record<PreciseAttackTrajectory> {
    Timestamp timestamp;                       ///< the shot leaves
    Package::Native<float> flightTime;         ///< seconds until it arrives
    Package::Native<TUniqueID> attacker;       ///< the attacking entity
    Package::Native<float> angle;              ///< launch angle of an artillery shot, else 0
    Package::Native<Math::TVec3<float>> target; ///< the point hit
    Package::Native<bool> flag;                ///< the attacking code's flag

    static auto Members(auto& s)
    {
        return Fields(s.timestamp, s.flightTime, s.attacker, s.angle, s.target, s.flag);
    }
};

/// The rough flight of a shot whose shooter the client cannot see (7 members; channel 19).
struct VagueAttackTrajectory : Serial::Record<VagueAttackTrajectory> {
    Timestamp timestamp;                        ///< the launch: explosion time less flight time
    Package::Native<float> flightTime;          ///< seconds of flight
    Package::Native<Math::TVec3<float>> launch; ///< a randomised launch point near the shooter
    Package::Native<ConstName> weapon;          ///< the launcher's weapon
    Package::Native<float> weaponValue;         ///< the turret's attack range
    Package::Native<float> value;               ///< the launch angle
    Package::Native<Math::TVec3<float>> target; ///< the target point

    static auto Members(auto& s)
    {
        return Fields(s.timestamp, s.flightTime, s.launch, s.weapon, s.weaponValue, s.value, s.target);
    }
};

/// An explosion (4 members; channel 14).
struct Explosion : Serial::Record<Explosion> {
    Timestamp timestamp;                          ///< time of the explosion
    Package::Native<Math::TVec3<float>> position; ///< its centre
    Package::Native<float> radius;                ///< its radius
    Package::Native<bool> flag;                   ///< the source's flag

    static auto Members(auto& s) { return Fields(s.timestamp, s.position, s.radius, s.flag); }
};

/// The removal of an entity (3 members; channel 26).
struct DestroyEntity : Serial::Record<DestroyEntity> {
    Timestamp timestamp;                       ///< flag: removed in a command phase; time of removal
    Package::Native<TUniqueID> id;             ///< the entity
    Package::Native<unsigned char> removalType; ///< Objects::RemovalType, 0 to 6

    static auto Members(auto& s) { return Fields(s.timestamp, s.id, s.removalType); }
};

/// A new owner of an entity (2 members; channel 21). Clients handle it; the server never sends it.
struct ChangeEntityOwner : Serial::Record<ChangeEntityOwner> {
    Package::Native<TUniqueID> id;    ///< the entity
    Package::Native<TUniqueID> owner; ///< the new owner faction

    static auto Members(auto& s) { return Fields(s.id, s.owner); }
};

/// The start of a game phase (3 members; channel 5).
struct PhaseChange : Serial::Record<PhaseChange> {
    static constexpr float noWindow = -1.0f; ///< window of a phase without time limit

    Package::Native<unsigned char> phase; ///< the new game phase
    Package::Native<RoundNumber> round;   ///< round and sub-round
    Package::Native<float> window{noWindow}; ///< seconds the phase lasts, or noWindow

    static auto Members(auto& s) { return Fields(s.phase, s.round, s.window); }
};

/// The game's progress (4 members; channel 4).
struct GameProgress : Serial::Record<GameProgress> {
    Package::NetString<256> summary;     ///< the progress summary
    Package::NetString<256> status;      ///< the status; "Game Over" when the game is over
    Package::Native<bool> over;          ///< the game is over
    Package::Native<bool> designated;    ///< the receiver is the one the end of game names

    static auto Members(auto& s) { return Fields(s.summary, s.status, s.over, s.designated); }
};

/// A log line for the player (3 members; channel 3): at the top of a package the characters and
/// the two bytes, the text carrying no length.
struct ControlMessage : Serial::Record<ControlMessage> {
    Package::NetString<256> text;           ///< the line
    Package::Native<unsigned char> severity; ///< the game log's severity index
    Package::Native<unsigned char> kind;     ///< the log record's kind

    static auto Members(auto& s) { return Fields(s.text, s.severity, s.kind); }
};

/// Changed deposit levels of one resource (3 members; channel 40): at the top of a package the
/// entries fill the payload after its first 6 bytes.
struct ResourceUpdate : Serial::Record<ResourceUpdate> {
    Timestamp timestamp;                                       ///< when the coverage changes
    Package::Native<ConstName> resource;                       ///< the resource
    NetArray<Grid::TCellResourceCoverage, 32768> coverage;     ///< the changed cells

    static auto Members(auto& s) { return Fields(s.timestamp, s.resource, s.coverage); }
};

} // namespace Protocol

// Compiled once, in world_events_records.cpp: the files that use these records only call them.
extern template class Serial::Record<Protocol::MobileEntityMotion>;
extern template class Serial::Record<Protocol::EntityTurretRotation>;
extern template class Serial::Record<Protocol::PreciseAttackTrajectory>;
extern template class Serial::Record<Protocol::VagueAttackTrajectory>;
extern template class Serial::Record<Protocol::Explosion>;
extern template class Serial::Record<Protocol::DestroyEntity>;
extern template class Serial::Record<Protocol::ChangeEntityOwner>;
extern template class Serial::Record<Protocol::PhaseChange>;
extern template class Serial::Record<Protocol::GameProgress>;
extern template class Serial::Record<Protocol::ControlMessage>;
extern template class Serial::Record<Protocol::ResourceUpdate>;
