// recorders.h - the journal's recorders: the one road by which orders and out-of-phase changes
// are applied to the world and filed in the round journal.
//
// Each recorder builds its event, applies it (or not) and files it; how, differs by kind:
//   - executed directly (the event is filed first; an exception of Execute reaches the caller
//     and the event stays filed): resource coverage change and knowledge loss, automation,
//     sleep, clear commands, new production;
//   - tried (TryExecute; filed only when it succeeded): faction and entity events given by the
//     caller, direct-to, choices with the execute flag, destroy, drop-last;
//   - filed only (describing what already happened): settings changes, faction creation and
//     its entities, online changes, job orders, untried choices, entity records, state checks.
//
// Promises (the strand rules):
//   1. A drop-last that finds an order of this round in the strand removes that order and files
//      nothing; without one it files a ClearLastEntityCommand. A drop-last that fails (nothing to
//      drop, wrong kind of entity) leaves the strand as it was.
//   2. A clear removes the strand's clears, drops, moves and jobs, then files one
//      ClearEntityCommands.
//   3. A destroy that succeeds removes the strand's clears, drops, moves, jobs and production
//      events, then files the DestroyEntity; one that fails files nothing.
//   4. A faction strand holds at most one FactionOnlineChange: the opposite change erases it.
//   5. The Kelmite-factions-online count never goes below 0.
//   6. A production order that names no producible unit, or reaches a producer with 16 items,
//      is logged and files nothing.
// Main thread only: network handlers, the round commit and the start bases call them.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/array.h"
#include "server/journal/events.h"

namespace Objects {
class MobileEntityProducer;
namespace VehicleJob {
class BaseJob;
}
} // namespace Objects

namespace Journal::Round {

/// A start base's coverage (NewCoverage 4) of resource at a coarse cell: filed globally, executed.
void LogResourceCoverageChange(std::uint32_t stackID, std::int32_t resource);
/// The faction forgets the cell's deposits, when it knew them: filed in its strand, executed.
void LogResourceCoverageKnowledgeLoss(const std::shared_ptr<Objects::Faction>& faction, std::uint32_t stackID);
/// A changed setting's path (key) and value text, filed globally; not executed. The settings
/// tree, a floor above, calls it with its setting's path and text.
void LogUpdateVariable(const StringTemplate<char>& key, const StringTemplate<char>& value);
/// The faction's creation (global) and one CreateEntity per live active unit and structure (in
/// its strand); nothing executed.
void LogCreateFaction(const std::shared_ptr<Objects::Faction>& faction, std::int32_t factionType);
/// The faction's client came (online) or went (promises 4 and 5); never executed.
void LogFactionOnlineChange(const std::shared_ptr<Objects::Faction>& faction, bool online);
/// The count of Kelmite factions online follows the change (and logs it), with no record: what
/// LogFactionOnlineChange does besides recording, for a change the journal does not keep.
void CountFactionOnlineChange(const Objects::Faction& faction, bool online);
/// Tries the caller's event; filed in the faction's strand only when it succeeded.
bool LogFactionEvent(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<FactionEvent>& event);
/// Tries the caller's event; filed in the entity's strand only when it succeeded.
bool LogEntityEvent(const std::shared_ptr<Objects::WorldEntity>& entity, const std::shared_ptr<EntityEvent>& event);
/// Filed, then executed.
void LogChangeAutomation(const std::shared_ptr<Objects::WorldEntity>& entity, bool automatic);
/// Filed, then executed.
void LogChangeSleep(const std::shared_ptr<Objects::WorldEntity>& entity, bool sleep);
/// The job the unit has already registered, as its serial form; filed, not executed.
void LogJobCommandStart(const std::shared_ptr<Objects::WorldEntity>& entity,
                        const std::shared_ptr<Objects::VehicleJob::BaseJob>& job, const Cell& focus);
/// Tried; filed on success.
bool LogDirectToCommand(const std::shared_ptr<Objects::WorldEntity>& entity, std::int32_t directMode,
                        ArrayRef<Cell> waypoints, bool detailedPath, bool leftClick);
/// With execute: tried and filed on success; without: filed only.
bool LogChoiceIntersection(bool execute, const std::shared_ptr<Objects::WorldEntity>& entity, const Cell& cell,
                           std::int32_t directMode, const std::shared_ptr<Objects::WorldEntity>& deployed);
/// Promise 2, then executed.
void LogClearEntityCommands(const std::shared_ptr<Objects::WorldEntity>& entity);
/// Promise 1.
void RegisterDropLastEntityCommand(const std::shared_ptr<Objects::WorldEntity>& entity);
/// Promise 3.
bool LogDestroyEntity(const std::shared_ptr<Objects::WorldEntity>& entity, std::int32_t removalType);
/// A production order of the producer with the order's type codes (count of them): one code
/// names a mobile structure type, two a vehicle (chassis code, tool code); any other count is
/// refused. Promise 6; otherwise filed with fresh item and unit ids, then executed (a failure of
/// Execute reaches the caller and the event stays filed).
void LogNewEntityProduction(const std::shared_ptr<Objects::WorldEntity>& producer, const std::uint8_t* codes,
                            std::uint64_t count);
/// The entity as it stands, in its owner's strand; not executed.
void LogCreateEntity(const std::shared_ptr<Objects::WorldEntity>& entity);
/// The entity's state check (its fingerprint), in its strand; not executed (stateCheck.cpp).
void LogEntityStateCheck(const std::shared_ptr<Objects::WorldEntity>& entity);

} // namespace Journal::Round
