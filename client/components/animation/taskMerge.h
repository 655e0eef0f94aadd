// taskMerge.h - a unit's task as the server sends it, set against the client's own version of
// the same order: whether both are the same order, and the task that keeps the client's planning.
//
// Purpose: the server sends an own unit's whole task queue with every state; between two states
// the client has planned more than the server sends (the routes of its moves, and how far the
// unit has come along them). Merging keeps that local knowledge while the server's version is
// the same order and takes the server's version otherwise.
//
// Promises:
//   1. Mergeable holds exactly when the names, the modes and the types are equal, the focus
//      queues agree (both empty; or both non-empty with equal last cells or else equal first
//      cells, and a local route to keep) and SameJob holds (server version first).
//   2. SameJob: two empty jobs are the same, an empty and a set one are not; a path placeholder
//      and a placeholder without path match only their own kind; two path placeholders match
//      when their cell lists are equal in order; any other pair matches.
//   3. Merge of equal focus queues puts the local task into out unchanged and routes nothing.
//      Otherwise it keeps the local route as far as both versions share their foci, or from the
//      unit's cell on when the unit has passed some local foci, and routes what is new; when
//      neither applies it takes the server's version and routes it whole (mode 1).
//   4. Every route goes through RouteTask, so a test can watch the calls.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "shared/objects/mobileEntity.h"
#include "shared/objects/vehicleJob.h"

namespace Animation {

using Task = Objects::MobileEntity::Task;
using TaskCell = GridSetup<5>::CellIdI;

/// Routes task from start for unit by mode; empty: Task::Route.
using TaskRouter = std::function<bool(Task& task, const TaskCell& start, Objects::MobileEntity& unit, std::int32_t mode)>;
TaskRouter& taskRouter();
/// The installed router, or Task::Route (promise 4).
bool RouteTask(Task& task, const TaskCell& start, Objects::MobileEntity& unit, std::int32_t mode);

/// Promise 1.
bool Mergeable(const Task& serverVersion, const Task& localVersion);
/// Promise 2.
bool SameJob(const std::shared_ptr<Objects::VehicleJob::BaseJob>& a, const std::shared_ptr<Objects::VehicleJob::BaseJob>& b);
/// Promise 3: fills out, an empty slot just appended to v's queue, routed from pos. Both versions
/// may be emptied. Mergeable must hold (a fatal report otherwise: the callers test it first).
void Merge(std::shared_ptr<Objects::MobileEntity>& v, TaskCell& pos, Task& serverVersion, Task& localVersion,
           Task& out);

/// out becomes a field-by-field copy of from (tasks are not copyable as a whole).
void CopyTask(const Task& from, Task& out);

} // namespace Animation
