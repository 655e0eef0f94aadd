// vehicleJob.h - the vehicle job framework: the job base classes with their virtual operations,
// the work-and-payment rule every job shares (Continue), the work amount of a performer, and the
// list of job blanks through which a job is made from its stored record.
//
// A job is the work a task carries out at its last focus cell, by its performer (a mobile unit).
// The task execution asks Begin until it answers Commence (or CannotStart), then calls Continue
// once per work step; Continue runs Finish in the step that completes the work, or parks the job
// as the performer's on-move job to be finished when the performer next leaves its cell.
//
// Promises:
//   1. Continue pays in steps: a job of amount a > 0 at rate r > 0 lasts ceil(a / r) steps,
//      paying r in each but the last and the rest in the last; every step first needs
//      min(r, cost left) in the owner's stock, or it answers JobDelayed and changes nothing.
//      A negative amount is work without cost. Continue without advance changes nothing.
//   2. Begin answers CannotStart for a job whose performer has no work rate for its work kind
//      (roundsToJobCompletion -1): such a job never starts and never pays.
//   3. FindJobPrototype answers the first blank of that code, or an empty reference.
//   4. A record that Deserialize refuses leaves the job as it was; the caller reports it.
//
// Invariants:
//   1. roundsToJobCompletion is -1 exactly while the performer has no work rate for the job's
//      work kind; a job with -1 never counts as planned work.
//   2. A job's kind number and code never change (kind 22 is the construction of a structure).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "include/container/buffer.h"
#include "include/interface/serializable.h"
#include "include/string/str_class.h"
#include "shared/grid/grid_setup.h"
#include "shared/objects/constName.h"
#include "shared/objects/resources.h"

namespace Objects {
class MobileEntity;
}

namespace Objects::VehicleJob {

/// Kind numbers of the job classes; 26 is not used.
namespace Kind {
constexpr std::uint8_t BuildHorizontalWall = 19;
constexpr std::uint8_t BuildWallUp = 20;
constexpr std::uint8_t BuildRoad = 21;
constexpr std::uint8_t Construct = 22; ///< builds a structure at its focus
constexpr std::uint8_t DigDown = 23;
constexpr std::uint8_t DigHorizontal = 24;
constexpr std::uint8_t AlterTerrain = 25;
constexpr std::uint8_t RepairJob = 27;
constexpr std::uint8_t ClearAbove = 28;
constexpr std::uint8_t Sequence = 29;
constexpr std::uint8_t SelfDetonate = 30;
} // namespace Kind

/// Work kinds: which of the performer's work rates a job uses.
namespace WorkKind {
constexpr std::uint32_t Construction = 0;
constexpr std::uint32_t SelfDetonation = 1;
constexpr std::uint32_t Repair = 2;
constexpr std::uint32_t Building = 3;
constexpr std::uint32_t Digging = 4; ///< digging and clearing
} // namespace WorkKind

/// The answer of Begin.
enum class JobBeginResult : std::int32_t {
    Commence = 0,    ///< start the job now
    Deferred = 1,    ///< front jobs were issued, or the job must wait: ask again later
    CannotStart = 2, ///< the job cannot be done; it is dropped with the tasks issued for it
};

/// The answer of Continue and Finish.
enum class JobResult : std::int32_t {
    JobDone = 0,          ///< the job is complete
    JobDelayed = 1,       ///< nothing happened in this step; the job stays
    ContinueJob = 2,      ///< work was done, more steps are needed
    JobFailed = 3,        ///< the job cannot continue: the performer's tasks are dropped
    JobPerformerLost = 4, ///< the performer is gone or must be destroyed
};

/// A job of a task (invariants 1 and 2). Made as a shared object only.
class BaseJob : public std::enable_shared_from_this<BaseJob>, public SerializableObject {
public:
    using Cell = GridSetup<5>::CellIdI;

    ~BaseJob() override = default;

    /// Sets roundsToJobCompletion and resourceCostLeft of job for an amount of work of workKind
    /// by performer: |amount| / rate steps rounded up (-1 without rate, 0 for no work), and the
    /// amount as cost when it is not negative.
    static void SetWorkAmount(BaseJob& job, std::int32_t amount, const MobileEntity& performer,
                              std::uint32_t workKind);

    // ---- the job's operations, in slot order after the serial ones ----
    /// Sets roundsToJobCompletion and resourceCostLeft for this performer.
    virtual void Prepare(const MobileEntity& performer) = 0;
    /// Which of the performer's work rates applies.
    virtual std::uint32_t GetWorkKind() const = 0;
    /// The resource the job pays in: Minerals.
    virtual ResourceWithoutMunition GetResource() const;
    /// The job needs an awake performer: true.
    virtual bool WakesPerformer() const;
    /// Whether the job may start now (promise 2); otherwise the class's own start rule.
    JobBeginResult Begin(MobileEntity& performer, const Cell& focus, bool blocked);
    /// One work step (promise 1).
    JobResult Continue(MobileEntity& performer, const Cell& focus, bool advance);
    /// Whether the job can go on at focus; writes the reason when not. Base: true.
    virtual bool Check(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error);
    /// The work is already done at focus. Base: false.
    virtual bool IsImplicitlyDone(MobileEntity& performer, const Cell& focus);
    /// The job's effect; never ContinueJob (JobDelayed counts as JobDone).
    virtual JobResult Finish(MobileEntity& performer, const Cell& focus) = 0;
    /// The display name.
    virtual StringTemplate<char> GetName() const = 0;
    /// The four-letter code (invariant 2).
    virtual ConstName GetTypeCode() const = 0;
    /// A new job of the same class with no work and empty data.
    virtual std::shared_ptr<BaseJob> CreateBlank() const = 0;
    /// The job kind number (invariant 2).
    virtual std::uint8_t GetKind() const = 0;

    std::int32_t roundsToJobCompletion = -1; ///< work steps still to do (invariant 1)
    std::int32_t resourceCostLeft = 0;       ///< amount of the job's resource still to be paid
    std::int32_t ioID = 0;                   ///< number of the job within a world file
    std::weak_ptr<BaseJob> parent;           ///< the job that issued this one as a front job
    bool movesPerformer = false;             ///< on completion the performer goes to the focus cell
    std::int32_t completionMode = 1;         ///< 1: finished in its work step; else on the next move

protected:
    /// The class's start rule: CannotStart when blocked (the performer holds an on-move job),
    /// else Commence.
    virtual JobBeginResult OnBegin(MobileEntity& performer, const Cell& focus, bool blocked);
};

/// A job that follows a route of its own.
class PathJob : public BaseJob {
public:
    /// Makes a new path from start toward target (which it may adjust); true when it did.
    virtual bool UpdatePath(MobileEntity& performer, const Cell& start, Cell& target) = 0;

    Container::Buffer0<Cell, Strategy::Copy> path; ///< the route, first cell first
    bool pathUpdated = false; ///< UpdatePath made a new path that no task has taken over yet
};

using JobList = Container::BasicBuffer<std::shared_ptr<BaseJob>, Strategy::Swap>;

/// One blank of each job class, filled once by the object model's set-up and kept until exit.
extern JobList jobPrototypes;

/// The first blank whose code is code; empty when none (promise 3).
std::shared_ptr<BaseJob> FindJobPrototype(ConstName code);

} // namespace Objects::VehicleJob
