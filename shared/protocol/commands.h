// commands.h - the orders a player gives the faction's entities, and the map markers that travel
// both ways.
//
// Purpose: client-to-server records of one order each (session channels of user level 2); the
// marker record also goes from the server to the client. Receivers check the entity, the phase
// and the sender's right before an order reaches the round journal.
//
// Form: the member rule of shared/protocol/fields.h. Sizes at the top of a package: standard job
// 18, construction abort 32, enable structure and entity state update 17, touched marker 24,
// marker reference to an entity 34, control marker 5; a terrain mod 18 plus 8 per cell, a
// construction begin 16 plus 1 per code (its one variable member carries no count there).
//
// Promises:
//   1. Every count and length is checked on reading: more than 256 cells of a terrain mod, 64 of
//      a direct command or 4 codes of a construction begin fail the read, so an order that does
//      not read whole is never handled in part.
//   2. A marker's reference state is its kind + 1: 1 entity death and 2 hostile contact carry the
//      entity, 3 visited carries nothing, 4 a control marker's value and byte.
#pragma once

#include <cstdint>

#include "include/package/native.h"
#include "shared/grid/grid_setup.h"
#include "shared/protocol/cell.h"
#include "shared/protocol/const_name.h"
#include "shared/protocol/fields.h"
#include "shared/protocol/net_array.h"
#include "shared/protocol/selective.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/uniqueID/uniqueID.h"

namespace Protocol {

/// A chosen cell for an entity's pending choice (4 members; channel 27).
struct ChoiceIntersection : Serial::Record<ChoiceIntersection> {
    Package::Native<TUniqueID> id;                   ///< the entity that chooses
    LCellIdI cell;                                   ///< the chosen cell
    Package::Native<unsigned short> mode;            ///< the choice mode
    Optional<Package::Native<TUniqueID>> deploying;  ///< the entity the choice deploys, if any

    static auto Members(auto& s) { return Fields(s.id, s.cell, s.mode, s.deploying); }
};

/// A path of coarse cells for an entity (4 members; channel 30).
struct EntityDirectCommand : Serial::Record<EntityDirectCommand> {
    static constexpr std::uint64_t maxCells = 64; ///< most cells a reader takes

    Package::Native<TUniqueID> id;                      ///< the entity directed
    Package::Native<unsigned short> mode;               ///< the direction mode
    NetArray<GridSetup<5>::CellIdI, maxCells> cells;    ///< the cells, in order
    Package::Native<unsigned char> flags;               ///< the order's option flags

    static auto Members(auto& s) { return Fields(s.id, s.mode, s.cells, s.flags); }
};

/// A job for a vehicle's queue (3 members; channel 33; 18 bytes).
struct StandardJob : Serial::Record<StandardJob> {
    Package::Native<TUniqueID> id;         ///< the vehicle
    Package::Native<ConstName> job;        ///< the job to queue
    Package::Native<ConstName> parameter;  ///< what the job needs, such as the structure type to build

    static auto Members(auto& s) { return Fields(s.id, s.job, s.parameter); }
};

/// A terrain operation over fine cells (3 members; channel 34): at the top of a package the cells
/// fill the payload after its first 18 bytes.
struct TerrainMod : Serial::Record<TerrainMod> {
    static constexpr std::uint64_t maxCells = 256; ///< most cells a reader takes

    Package::Native<TUniqueID> id;                    ///< the vehicle that shapes the terrain
    Package::Native<unsigned short> mode;             ///< the terrain operation
    NetArray<GridSetup<6>::CellIdI, maxCells> cells;  ///< the fine cells

    static auto Members(auto& s) { return Fields(s.id, s.mode, s.cells); }
};

/// What a mobile producer is to build (2 members; channel 35): at the top of a package the codes
/// fill the payload after its first 16 bytes.
struct ConstructionBegin : Serial::Record<ConstructionBegin> {
    static constexpr std::uint64_t maxCodes = 4; ///< most codes a reader takes

    Package::Native<TUniqueID> id;             ///< the mobile producer
    NetArray<ConstName, maxCodes> parameters;  ///< the name codes describing what to build

    static auto Members(auto& s) { return Fields(s.id, s.parameters); }
};

/// A work item of a vehicle plant to abort (2 members; channel 36; 32 bytes).
struct ConstructionAbort : Serial::Record<ConstructionAbort> {
    Package::Native<TUniqueID> id;   ///< the vehicle plant
    Package::Native<TUniqueID> item; ///< the work item

    static auto Members(auto& s) { return Fields(s.id, s.item); }
};

/// A structure switched on or off (2 members; channel 37; 17 bytes).
struct EnableStructure : Serial::Record<EnableStructure> {
    Package::Native<TUniqueID> id;   ///< the structure
    Package::Native<bool> enable;    ///< on

    static auto Members(auto& s) { return Fields(s.id, s.enable); }
};

/// One switch of an entity (2 members; 17 bytes): automation on channel 38, sleep on channel 39.
struct EntityStateUpdate : Serial::Record<EntityStateUpdate> {
    Package::Native<TUniqueID> id;   ///< the entity
    Package::Native<bool> value;     ///< the switch's new value

    static auto Members(auto& s) { return Fields(s.id, s.value); }
};

/// The entity a marker stands for (4 members; 34 bytes).
struct MarkerReferenceEntity : Serial::Record<MarkerReferenceEntity> {
    Package::Native<TUniqueID> entity;   ///< the entity
    Package::Native<TUniqueID> owner;    ///< its owner faction
    Package::Native<ConstName> firstType;  ///< the marker record's first reference code
    Package::Native<ConstName> secondType; ///< its second reference code

    static auto Members(auto& s) { return Fields(s.entity, s.owner, s.firstType, s.secondType); }
};

/// The value and byte of a control marker (2 members; 5 bytes).
struct ControlMarker : Serial::Record<ControlMarker> {
    Package::Native<float> controlValue;        ///< the client's value, kept unchanged
    Package::Native<unsigned char> controlCode; ///< the client's code, kept unchanged

    static auto Members(auto& s) { return Fields(s.controlValue, s.controlCode); }
};

/// A map marker (4 members): channel 41 both ways, channel 42 a refused creation.
struct Marker : Serial::Record<Marker> {
    /// Reference states (promise 2): the marker kind + 1.
    enum : std::uint8_t { entityDeath = 1, hostileContact = 2, visited = 3, controlMarker = 4 };

    Package::Native<TUniqueID> id;   ///< the marker
    LCellIdI location;               ///< the marked cell
    Selective4<MarkerReferenceEntity, MarkerReferenceEntity, NoData, ControlMarker> reference; ///< what it marks
    Package::Native<RoundNumber> round; ///< the round it was made or last touched in

    static auto Members(auto& s) { return Fields(s.id, s.location, s.reference, s.round); }
};

/// A marker touched to a round (2 members; channel 44; 24 bytes).
struct TouchedMarker : Serial::Record<TouchedMarker> {
    Package::Native<TUniqueID> id;      ///< the marker
    Package::Native<RoundNumber> round; ///< the round it is touched to

    static auto Members(auto& s) { return Fields(s.id, s.round); }
};

} // namespace Protocol

// Compiled once, in commands_records.cpp: the files that use these records only call them.
extern template class Serial::Record<Protocol::ChoiceIntersection>;
extern template class Serial::Record<Protocol::EntityDirectCommand>;
extern template class Serial::Record<Protocol::StandardJob>;
extern template class Serial::Record<Protocol::TerrainMod>;
extern template class Serial::Record<Protocol::ConstructionBegin>;
extern template class Serial::Record<Protocol::ConstructionAbort>;
extern template class Serial::Record<Protocol::EnableStructure>;
extern template class Serial::Record<Protocol::EntityStateUpdate>;
extern template class Serial::Record<Protocol::MarkerReferenceEntity>;
extern template class Serial::Record<Protocol::ControlMarker>;
extern template class Serial::Record<Protocol::Marker>;
extern template class Serial::Record<Protocol::TouchedMarker>;
