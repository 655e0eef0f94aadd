// entity_state.h - what a client may know of a mobile entity or a structure: the new entity and
// its later states.
//
// Purpose: the owner's faction receives the full detail (task list, production queue, stored
// resources, flags); other factions the public part only. These are the message records and
// their serial forms; the describers that fill them from live entities are in describe.h.
//
// Form: the member rule of shared/protocol/fields.h; MobileTask is a nine-member record, every
// member self-delimiting.
//
// Detail rules the describers keep (a record built by hand must keep them too):
//   1. Without full detail: EntityState::flags and MobileState::flags are 0, ownerPart is absent
//      (one byte 0), the action values are 0 unless the rules expose them to hostile factions,
//      StructureState::stored is all zero and StructureState::kind is state 0.
//   2. A task without a job sends roundsToJobCompletion 0xFFFF (noJob), jobFlags 0, no cells.
//   3. StructureState::kind: 1 mine, 2 producer, 3 Nexus port (its signed control countdown),
//      4 tower; a structure of several kinds sends the last that applies in the order producer,
//      tower, Nexus port, mine.
#pragma once

#include <cstdint>

#include "include/math/vector.h"
#include "include/package/native.h"
#include "include/package/net_string.h"
#include "shared/protocol/cell.h"
#include "shared/protocol/const_name.h"
#include "shared/protocol/fields.h"
#include "shared/protocol/net_array.h"
#include "shared/protocol/resource_vector.h"
#include "shared/protocol/selective.h"
#include "shared/protocol/serial_unsigned.h"
#include "shared/protocol/timestamp.h"
#include "shared/uniqueID/uniqueID.h"

namespace Protocol {

inline constexpr std::uint64_t maxListCount = 32768; ///< most cells, tasks or queue entries a reader takes

/// The part common to every entity (6 members).
struct EntityState : Serial::Record<EntityState> {
    /// Bits of flags (full detail only).
    enum : unsigned char { unstable = 1, sleeping = 2 };

    Timestamp timestamp;                  ///< the timestamp the describer was given
    Package::Native<TUniqueID> id;        ///< the entity
    LCellIdI location;                    ///< its coarse cell when asked for, else the invalid address
    SerialUnsigned health;                ///< health points
    SerialUnsigned empDamageLevel;        ///< EMP damage level
    Package::Native<unsigned char> flags; ///< full detail only, else 0

    static auto Members(auto& s)
    {
        return Fields(s.timestamp, s.id, s.location, s.health, s.empDamageLevel, s.flags);
    }
};

/// One task of a unit's queue (9 members, all self-delimiting).
struct MobileTask : Serial::Record<MobileTask> {
    static constexpr unsigned short noJob = 0xFFFF; ///< roundsToJobCompletion of a task without job
    /// Bits of jobFlags: the job puts its performer into its focus cell when done; it needs an
    /// awake performer.
    enum : unsigned char { movesPerformer = 1, wakesPerformer = 2 };

    Package::Native<unsigned char> type;                   ///< the task's type code
    Package::Native<unsigned char> parameter;              ///< the task's parameter
    Package::Native<unsigned char> jobFlags;               ///< bits 0 and 1: the job's two state flags
    NetArray<LCellIdI, maxListCount> focus;                ///< focus cells, in order
    Package::NetString<256> name;                          ///< the task's name text
    Package::Native<unsigned short> roundsToJobCompletion{noJob}; ///< rounds until the job completes
    Package::Native<unsigned short> resourceCostLeft;      ///< resources the job still needs
    NetArray<LCellIdI, maxListCount> cells;                ///< the job's cell list (a path), else empty
    Package::Native<ConstName> product;                    ///< what the job builds or carries, else 0

    static auto Members(auto& s)
    {
        return Fields(s.type, s.parameter, s.jobFlags, s.focus, s.name, s.roundsToJobCompletion,
                      s.resourceCostLeft, s.cells, s.product);
    }
};

/// One entry of a production queue (2 members).
struct ProductionTask : Serial::Record<ProductionTask> {
    NetArray<ConstName, 16> names;  ///< a vehicle: chassis then tool; anything else: its type name
    Package::Native<TUniqueID> id;  ///< the work item

    static auto Members(auto& s) { return Fields(s.names, s.id); }
};

/// A producer's queue and progress (3 members).
struct ProducerState : Serial::Record<ProducerState> {
    NetArray<ProductionTask, maxListCount> queue;   ///< the queue in order
    Package::Native<unsigned int> productionDone;   ///< progress of the current item
    LCellIdI gatheringPoint;                        ///< where produced units gather; invalid when none

    static auto Members(auto& s) { return Fields(s.queue, s.productionDone, s.gatheringPoint); }
};

/// A mine's yields (2 members).
struct MineState : Serial::Record<MineState> {
    PositiveResourceVector yields;     ///< sampled yields of Fuel, Minerals and Uranium; Energy 0
    Package::Native<bool> operational; ///< the column below the mine is Foundation

    static auto Members(auto& s) { return Fields(s.yields, s.operational); }
};

/// A tower's attack queue (2 members).
struct TowerState : Serial::Record<TowerState> {
    NetArray<LCellIdI, maxListCount> targets;  ///< target cells in order
    Package::Native<float> attackActionLeft;   ///< attack action points left

    static auto Members(auto& s) { return Fields(s.targets, s.attackActionLeft); }
};

/// The owner-only part of a mobile entity (4 members).
struct MyMobileEntity : Serial::Record<MyMobileEntity> {
    Package::Native<unsigned short> constructionRoundCounter; ///< low 16 bits of the counter
    NetArray<MobileTask, maxListCount> tasks;                 ///< the task queue, first task first
    Optional<Package::Native<TUniqueID>> container;           ///< the entity the unit is stored in
    Optional<ProducerState> production;                       ///< present for a mobile producer

    static auto Members(auto& s) { return Fields(s.constructionRoundCounter, s.tasks, s.container, s.production); }
};

/// A mobile entity's state (5 members; channel 16).
struct MobileState : Serial::Record<MobileState> {
    /// Bits of flags (full detail only).
    enum : unsigned char { automated = 1 };

    EntityState state;                         ///< the common part
    Package::Native<unsigned char> flags;      ///< full detail only, else 0
    Optional<MyMobileEntity> ownerPart;        ///< present with full detail only
    Package::Native<float> attackActionLeft;   ///< attack action points left this round
    Package::Native<float> movementActionLeft; ///< movement action points left this round

    static auto Members(auto& s)
    {
        return Fields(s.state, s.flags, s.ownerPart, s.attackActionLeft, s.movementActionLeft);
    }
};

/// The kind part of a structure's state: 1 mine, 2 producer, 3 Nexus port countdown, 4 tower.
using StructureKindState = Selective4<MineState, ProducerState, Package::Native<int>, TowerState>;

/// A structure's state (4 members; channel 25).
struct StructureState : Serial::Record<StructureState> {
    enum : std::uint8_t { none = 0, mine = 1, producer = 2, nexusPort = 3, tower = 4 }; ///< kind states

    EntityState state;                       ///< the common part
    PositiveResourceVector stored;           ///< full detail of a working structure: its resource flow
    Package::Native<unsigned char> enabled;  ///< 1 unless a working structure that is disabled
    StructureKindState kind;                 ///< full detail of a working structure, else none

    static auto Members(auto& s) { return Fields(s.state, s.stored, s.enabled, s.kind); }
};

/// A mobile entity a client has not seen before (4 members; channel 15).
struct NewMobileEntity : Serial::Record<NewMobileEntity> {
    MobileState state;                  ///< its state
    Package::Native<TUniqueID> owner;   ///< the owner faction
    Package::Native<ConstName> tool;    ///< a vehicle's tool, 0 for other units
    Package::Native<ConstName> type;    ///< a vehicle's chassis, else the unit's type name

    static auto Members(auto& s) { return Fields(s.state, s.owner, s.tool, s.type); }
};

/// A structure a client has not seen before (3 members; channel 24).
struct StructureConstruction : Serial::Record<StructureConstruction> {
    StructureState state;              ///< its state
    Package::Native<TUniqueID> owner;  ///< the owner faction
    Package::Native<ConstName> type;   ///< the structure's type name

    static auto Members(auto& s) { return Fields(s.state, s.owner, s.type); }
};

} // namespace Protocol

// Compiled once, in entity_state_records.cpp: the files that use these records only call them.
extern template class Serial::Record<Protocol::EntityState>;
extern template class Serial::Record<Protocol::MobileTask>;
extern template class Serial::Record<Protocol::ProductionTask>;
extern template class Serial::Record<Protocol::ProducerState>;
extern template class Serial::Record<Protocol::MineState>;
extern template class Serial::Record<Protocol::TowerState>;
extern template class Serial::Record<Protocol::MyMobileEntity>;
extern template class Serial::Record<Protocol::MobileState>;
extern template class Serial::Record<Protocol::StructureState>;
extern template class Serial::Record<Protocol::NewMobileEntity>;
extern template class Serial::Record<Protocol::StructureConstruction>;
