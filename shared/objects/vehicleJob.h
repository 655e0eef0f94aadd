// vehicleJob.h - the part of a vehicle job that the task queue and its look-ahead read.
//
// A job is the work a task carries out at its last focus cell. The task queue holds jobs by
// shared reference and asks them only what is recorded here: whether finishing moves the
// performer onto the focus cell, how many work steps are still to do, and the job's kind
// number. The job kinds themselves derive from BaseJob. A path job (PathJob) plans its own
// route; the task that carries it takes the route over (the task's route update).
//
// Invariants:
//   1. roundsToJobCompletion is -1 exactly while the performer has no work rate for the job's
//      work kind; a job with -1 never counts as planned work.
//   2. A job's kind number never changes (kind 22 is the construction of a structure).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/buffer.h"
#include "include/string/str_class.h"
#include "shared/grid/grid_setup.h"

namespace Objects {
class MobileEntity;
}

namespace Objects::VehicleJob {

/// Kind numbers of the job classes that the shared code tells apart.
namespace Kind {
constexpr std::uint8_t Construct = 22; ///< builds a structure at its focus
} // namespace Kind

/// A job of a task (invariants 1 and 2).
class BaseJob : public std::enable_shared_from_this<BaseJob> {
public:
    virtual ~BaseJob() = default;

    /// The job kind number (invariant 2).
    virtual std::uint8_t GetKind() const = 0;
    /// The job's display name, which becomes its task's name; every job kind names itself, the
    /// base answers the empty name.
    virtual StringTemplate<char> GetName() const { return {}; }
    /// The job needs an awake performer: registering it wakes a sleeping one.
    virtual bool WakesPerformer() const { return true; }

    std::int32_t roundsToJobCompletion = -1; ///< work steps still to do (invariant 1)
    std::int32_t resourceCostLeft = 0;       ///< amount of the job's resource still to be paid
    std::int32_t ioID = 0;                   ///< number of the job within a world file
    std::weak_ptr<BaseJob> parent;           ///< the job that issued this one as a front job
    bool movesPerformer = false;             ///< on completion the performer goes to the focus cell
    std::int32_t completionMode = 1;         ///< 1: finished in its work step; else on the next move
};

/// A job that plans its own route to its focus.
class PathJob : public BaseJob {
public:
    /// Plans path for performer from start towards target (which the job may move); true when
    /// it made a new path (and then sets pathUpdated).
    virtual bool UpdatePath(MobileEntity& performer, const GridSetup<5>::CellIdI& start,
                            GridSetup<5>::CellIdI& target) = 0;

    Container::Buffer0<GridSetup<5>::CellIdI, Strategy::Copy> path; ///< the route, first cell first
    bool pathUpdated = false; ///< a new path waits to be taken over by the task
};

} // namespace Objects::VehicleJob
