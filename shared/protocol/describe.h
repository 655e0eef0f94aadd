// describe.h - the describers: they fill the state messages of one structure or mobile unit as
// its owner sees it (full detail) or as another faction sees it (the public part).
//
// Purpose: the state broadcast, the join stream and the world-event hooks all describe entities
// through these three functions, so every path sends the same detail to the same viewer.
//
// Promises (the detail rules of entity_state.h, kept here for live entities):
//   1. The common part carries the caller's timestamp, the id, health and EMP damage, and the
//      location only when the change flags hold ChangeFlag::Moved (else the invalid address).
//      Its flags are the owner's only: 0x1 while unstable, 0x2 while sleeping; 0 in the public
//      view.
//   2. A structure's enabled byte is 1 unless it is a working structure that is switched off,
//      in both views. Only the owner view of a working structure carries its resource flow (each
//      amount at least 0) and its kind part: the last that applies in the order producer,
//      tower, Nexus port, mine. Every other description has an all-zero flow and kind none.
//   3. A unit's owner view carries the automation flag and the owner part (the construction
//      round counter's low 16 bits, one task record per queued task, the hangar it is stored in,
//      and for a unit that builds units its production queue, progress and gathering point);
//      the public view has flags 0 and no owner part. Both carry the action points left, the
//      public view only while the rule exposeActionLeftToHostileFactions is on (else 0). In the
//      owner view the common part's flag 0x1 is also set while the unit has no task but a
//      finished job waiting for its next move (its on-move job), or a product that is paid.
//   4. A task record of a task without a job has rounds 0xFFFF, cost 0, job flags 0 and no
//      cells; a job task sends the job's two state flags (0x1 it moves its performer, 0x2 it
//      needs an awake performer), its rounds (0xFFFF while the performer cannot work on it) and
//      its cost left (never below 0), both limited to 16 bits, and the cells of its route. A
//      sequence sends instead the estimate of what is left of its line, made from where the
//      tasks before it leave the unit (the end of the last route among them, else the unit's
//      cell) without counting the steps queued among them. A construction's product is the
//      type code of the structure it builds; other jobs name none.
//   5. A new unit is described with every change flag set, so its location always travels; a
//      vehicle names its tool and its chassis by their codes, another unit its type code and
//      tool 0.
//   6. Health and EMP damage travel clamped at 0: an entity destroyed during the round (negative
//      health) may still be listed when its state is sent, and is described with health 0.
//
// Invariants:
//   1. A describer sets every member of its message, so one message object may be reused for
//      many entities (alternatives not selected keep old contents but are neither written nor read).
// Main thread only: the entities are read while nothing changes them.
#pragma once

#include <cstdint>

#include "shared/objects/mobileEntity.h"
#include "shared/objects/structure.h"
#include "shared/protocol/entity_state.h"

namespace Game {

/// Every change flag: what a new entity's description asks for.
inline constexpr std::uint32_t allChanges = 0xFFFFFFFFu;

/// Fills the part common to every entity (promise 1).
void DescribeEntity(Protocol::EntityState& out, const Objects::WorldEntity& entity, bool ownerView,
                    const Protocol::Timestamp& timestamp, std::uint32_t changeFlags);

/// Fills a structure's state (promises 1, 2).
void DescribeStructure(Protocol::StructureState& out, const Objects::Structure& structure, bool ownerView,
                       const Protocol::Timestamp& timestamp, std::uint32_t changeFlags);

/// Fills a mobile unit's state (promises 1, 3, 4).
void DescribeMobileEntity(Protocol::MobileState& out, const Objects::MobileEntity& entity, bool ownerView,
                          const Protocol::Timestamp& timestamp, std::uint32_t changeFlags);

/// Fills the message of a unit a client has not seen before (promise 5).
void DescribeNewMobileEntity(Protocol::NewMobileEntity& out, const Objects::MobileEntity& entity, bool ownerView,
                             const Protocol::Timestamp& timestamp);

} // namespace Game
