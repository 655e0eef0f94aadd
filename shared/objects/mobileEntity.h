// mobileEntity.h - the world entity that moves and works: its tool, its queue of tasks (moves,
// attacks and jobs) with the lock that guards the head task while it is executed, the unit's
// budgets for the round, the queries that look ahead along the queue, the unit's frame, its
// reaction to its own removal, and the consistency check over all mobile units.
//
// A unit is placed onto a cell by its class's PlaceExactlyAt; after every placement onto another
// cell HandleMotion carries out the consequences (frame, time, sight, the motion event, the
// other factions' sight of it, their sentries' warnings and their towers' shots). In the movement
// phase PerformNonAttack gives the unit its turns: HandleNormalTask steps a head move, a head job
// is begun and continued while the round's work points last.
//
// Promises:
//   1. A queue with a pending clear (locked and clearOnUnlock) reads as empty to HasTasks and to
//      every look-ahead query.
//   2. ClearAllTasks on a locked queue only records the request; the last UnlockTasks carries it
//      out and always keeps the on-move job.
//   3. Changing a locked queue (EraseFirstTask, appending orders) and peeking an empty one are
//      programming errors: fatal assertions. Orders from clients and the journal are refused as
//      results before they reach the queue.
//   4. FindMobileEntityInconsistency reports the first failed check as text and changes nothing;
//      CheckMobileEntitySanity ends the program on it (internal checks only).
//   5. A refused order (no footing, no route, a limit reached, a cell outside the grid) leaves
//      the queue, every focus and every route as they were. Only PlotCourse applies the limits of
//      64 focus cells and 16 tasks; RegisterNewJob takes any number of jobs for internal callers,
//      and the receivers of orders ask HasRoomForOrder first.
//   6. HandleNormalTask and PerformNonAttack leave the queue unlocked; a clear requested during a
//      step (a sentry, a lost performer) is carried out at the step's unlock, while a unit that
//      must be destroyed is removed from the world at once.
//   7. A turn answers 0, 1 or 2 only; a standalone job does one step per turn and then answers 0.
//   8. A job that defers its start without putting front jobs before itself waits for the next
//      round (answer 0) instead of being asked again in the same turn.
//
// Invariants:
//   1. privateLockCounter >= 0; it counts the open LockedPeekTask calls.
//   2. A task's focus is never empty; a blank task (type 0) exists only while a job task is being
//      appended.
//   3. turret names a catalogue record, which outlives the unit.
//   4. Tasks travel by swapping when the queue grows; a task is never copied.
// Main thread only; the task lock is a re-entrancy guard, not a thread lock.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/container/queue.h"
#include "include/string/str_class.h"
#include "shared/grid/grid_setup.h"
#include "shared/objects/components.h"
#include "shared/objects/turretBase.h"
#include "shared/objects/worldEntity.h"

namespace Objects {

namespace VehicleJob {
class BaseJob;
}

/// One step of a route: the cell entered and the movement points the step into it costs.
struct PathNode {
    GridSetup<5>::CellIdI cell;
    std::int32_t cost = 0;
};

/// The route update modes of MobileEntity::Task::Route; any other value changes nothing.
namespace RouteMode {
constexpr std::int32_t Keep = 0;     ///< after DropLastTask's trimming: nothing to do
constexpr std::int32_t Rebuild = 1;  ///< a new task: full rebuild
constexpr std::int32_t Stepped = 2;  ///< after a step: full rebuild from the unit's cell
constexpr std::int32_t Extend = 4;   ///< one more focus: append one segment to it
constexpr std::int32_t Trim = 5;     ///< a focus dropped: cut the route back to the last focus
constexpr std::int32_t Attacked = 6; ///< after firing at a focus: full rebuild
} // namespace RouteMode

/// What a placement of a mobile unit did; the numbers travel in logs and to callers.
enum class MobilePlacementResult : std::int32_t {
    PlacementOkay = 0,                        ///< stands on the target (or did not move)
    PlacementOkayFellDown = 1,                ///< stands in the target's stack after falling
    PlacementFailedTemporarilyObstructed = 2, ///< another vehicle there is expected to leave
    PlacementFailedPermanentlyObstructed = 3, ///< another vehicle there is not expected to leave
    PlacementFailedHarmfulOrBlocked = 4,      ///< dead, blocked or no footing; stays where it was
    PlacementFailedMobileDestroyed = 5,       ///< moved onto an unsuitable cell of its own stack
    EnteredStructure = 6,                     ///< taken into a hangar at the target
};

/// The value's name ("PlacementOkay" ...); "<Invalid Enumeration Value>" for any other value.
const char* MobilePlacementResultName(std::int32_t result);

/// A unit that moves and works; Vehicle is the concrete kind.
class MobileEntity : public WorldEntity, public TurretBase, public IToolCarrier {
public:
    using Cell = GridSetup<5>::CellIdI;

    /// One order of the unit.
    struct Task {
        /// Task types.
        enum : std::uint32_t { Blank = 0, Move = 1, AttackPosition = 2, Job = 3 };
        static constexpr std::uint32_t attackSubtype = 8; ///< the subtype of queued attacks

        /// A cell the task visits or acts on.
        struct Focus {
            Cell cell{0, 0};
            bool detailed = false;     ///< given cell by cell: a lasting block cancels the queue
            bool intermediate = false; ///< a waypoint: more focus cells of the same order follow
        };
        using FocusQueue = Queue<Focus, Strategy::Copy>;
        using Path = Container::BasicBuffer<PathNode, Strategy::Copy>;

        /// A blank task: type 0, nothing else.
        Task() = default;
        /// A task named name with one focus per destination cell, each detailed = focusValue and
        /// intermediate but the last; an empty destination list is a fatal assertion.
        Task(const StringTemplate<char>& taskName, ArrayRef<Cell> destination, bool focusValue, std::uint32_t taskType,
             std::uint32_t taskSubtype);
        Task(const Task&) = delete;
        Task& operator=(const Task&) = delete;
        /// Exchanges every field (invariant 4).
        void swap(Task& other) noexcept;

        /// Type 2 with subtype 8.
        bool IsAttack() const { return type == AttackPosition && subtype == attackSubtype; }
        /// A move, or a job that moves its performer, with a focus.
        bool MovesUnit() const;
        /// The last focus (the focus must not be empty).
        const Focus& LastFocus() const { return focus[focus.Count() - 1]; }

        // ---- the route (mobileOrders.cpp) ----
        /// Brings the route up to date for the task starting at start, by mode (RouteMode);
        /// false when no route exists. Tasks that do not move the unit answer true untouched.
        bool Route(const Cell& start, MobileEntity& unit, std::int32_t mode);
        /// The route update of a task routed by its own focus cells.
        bool UpdatePath(MobileEntity& unit, const Cell& start, std::int32_t mode);
        /// Appends the vehicle route from from to to; false (path unchanged) when there is none.
        bool AppendPathSegment(MobileEntity& unit, const Cell& from, const Cell& to);

        std::uint32_t type = Blank;
        std::uint32_t subtype = 0;
        FocusQueue focus;                        ///< in visiting order (invariant 2)
        Path path;                               ///< the route: its start cell (cost 0), then each step
        StringTemplate<char> name;               ///< "Move To", "Attack Position" or the job's name
        std::shared_ptr<VehicleJob::BaseJob> job; ///< the job of a job task
    };
    using TaskQueue = Queue<Task, Strategy::Swap>;

    /// The entity part with owner and location, then the initial values of the fields.
    MobileEntity(const std::shared_ptr<Faction>& entityOwner, const Component::Turret* tool, const Cell& at);
    ~MobileEntity() override;

    // ---- WorldEntity operations ----
    /// 3. The unit's frame: on its coarse cell's centre direction at its layer's radius, the y
    /// axis pointing back towards the previous position.
    void UpdateSystem() override;
    /// 11. An uncontrolled explosion of a Bomb unit queues its blast (when the rule is on).
    void OnRemoval(RemovalType type, float& time) override;
    /// 14. The tool's sight.
    float GetSightRange() const override;
    bool IsMobile() const override; ///< 22. true

    // ---- the mobile entity's operations, in order after WorldEntity's ----
    /// 1. Puts the unit onto cell; see Vehicle.
    virtual void PlaceExactlyAt(MobilePlacementResult& result, const Cell& cell, float delay, float time, bool signal,
                                bool updateGrid, bool critical) = 0;
    /// 2. The cell unchanged.
    virtual Cell AdjustCell(const Cell& cell);
    /// 3. 0: a job step costs the whole work budget.
    virtual std::uint8_t GetActionCostShift(std::int32_t workKind) const;
    /// 4. The tool's work rate of that kind.
    virtual std::int32_t GetWorkRate(std::int32_t workKind) const;
    /// 5. The round engine refills movement every round.
    virtual bool RefillsMovement() const = 0;
    /// 6. Movement points of a whole round.
    virtual std::int32_t GetSpeed() const = 0;
    /// 7. 100: the weight by which the round orders the movements.
    virtual float GetTimeWeight() const;
    /// 8. 0.4.
    virtual float GetConstantFactor() const;
    /// 9. Before the world-file export writes the unit: nothing.
    virtual void OnExportBegin();
    /// 10. After assembly, import or export: nothing.
    virtual void OnAssembled();

    // ---- TurretBase ----
    float GetAttackActions() const override; ///< attackActionLeft
    /// Alive, tasks queued, and the head task is an attack.
    bool HasPendingAttack() const override;
    /// True when a shot costs nothing, or the owner's compound stores enough of the tool's
    /// ammunition resource for one shot.
    bool HasAmmunition() const override;
    /// Fires one shot at the head focus of the head attack task at time (in and out; see
    /// unitAttacks.cpp). Without a pending attack or ammunition nothing happens; less than one
    /// shot's share of attackActionLeft is a fatal assertion. The focus is used up whether the
    /// shot could be fired or not, and the task goes with its last focus.
    void Attack(float& time) override;
    const Component::Turret& GetTool() const override; ///< *turret
    std::uint8_t GetToolID() const override;            ///< the tool's id: the unit-limit type

    // ---- task queue and its lock (promises 1 to 3) ----
    /// Tasks queued and no clear pending.
    bool HasTasks() const;
    /// A LockedPeekTask is open.
    bool TasksAreLocked() const;
    /// The head task; locks the queue until the matching UnlockTasks.
    Task& LockedPeekTask();
    /// Closes one lock; the last one carries out a pending clear.
    void UnlockTasks();
    /// Drops every task (now, or at the last unlock while locked); unless keepOnMoveJob, also
    /// the on-move job. reason names the caller. True when anything was or will be cleared.
    bool ClearAllTasks(bool keepOnMoveJob, const StringTemplate<char>& reason);
    /// Destroys the head task, if any; not while locked.
    void EraseFirstTask();
    /// Appends a task (swapped in, task is left blank); not while locked.
    Task& AppendTask(Task& task);

    // ---- look-ahead (promise 1) ----
    /// The last focus of the last task that moves the unit; location when none does.
    Cell GetPlannedLocation() const;
    /// The same over every task but the last: where the last task starts from.
    Cell GetPlannedLocationBeforeLastTask() const;
    /// Some task moves the unit.
    bool HasPlannedMotion() const;
    /// A queued construction job with work left would be done from the cell's stack at the
    /// cell's layer or one layer off, following the planned moves from the unit's location.
    bool HasConstructionPlannedAt(const Cell& cell) const;

    // ---- motion (mobileMotion.cpp) ----
    /// Steps the head move task along its route as far as the movement budget allows (one step
    /// beyond it in a round without motion yet); 1 when the unit may have another turn in this
    /// phase, else 0. A route that cannot be made again, an obstacle at the destination or on a
    /// detailed path, and entering a hangar clear the queue; a step that leaves the unit without
    /// footing in its own stack destroys it.
    std::int32_t HandleNormalTask();
    /// The consequences of one placement onto another cell, from previous, taking duration:
    /// frame, time, moved sight, the sentries' warnings, the motion event (or the warp note),
    /// every faction's sight of the unit and the other factions' towers firing at it. signal
    /// false: a silent move (frame and time only). result becomes
    /// PlacementFailedHarmfulOrBlocked when the unit died on the way or a sentry covers its route.
    void HandleMotion(MobilePlacementResult& result, bool signal, const Cell& previous, float duration);

    // ---- task execution (taskExecution.cpp) ----
    /// One turn of the movement phase: steps a head move, begins or continues a head job.
    /// 0: nothing more this phase; 1: another turn; 2: a relocation move was put at the head.
    std::int32_t PerformNonAttack();
    /// Finishes the on-move job after the unit left previous; false when its result dropped the
    /// unit's tasks.
    bool CompleteOnMove(const Cell& previous);
    /// Puts a one-cell move to a free neighbour at the head so the on-move job can complete:
    /// 2, or 0 (reported) when there is none or 5 relocations were made this round.
    std::int32_t AutoRelocate();
    static constexpr std::uint8_t maxAutoRelocations = 5; ///< per round
    /// The unit was lost doing its task (a job's or a placement's answer): reports it, drops
    /// every task and takes the unit out of the world by an uncontrolled explosion.
    void DropTasksAsDestroyed(const std::shared_ptr<WorldEntity>& keepAlive, float time);

    // ---- orders (mobileOrders.cpp; promise 5) ----
    static constexpr std::uint64_t maxFocusPoints = 64; ///< focus cells of one move task
    static constexpr std::uint64_t maxQueueLength = 16; ///< tasks queued before a new order is refused
    /// Appends a move order through destinations (first first): extends a last move task or
    /// makes a new one; false (logged unless a destination has no footing) when refused.
    bool PlotCourse(ArrayRef<Cell> destinations, bool detailed);
    /// Puts a move task to destinations at the head of the queue; false when no destination is
    /// left or one has no footing.
    bool PlotFrontCourse(ArrayRef<Cell> destinations, bool detailed);
    /// Appends a job task working at focus (none: no focus); false (logged, nothing queued)
    /// when the focus is not a grid cell or cannot be routed to.
    bool RegisterNewJob(const std::shared_ptr<VehicleJob::BaseJob>& job, std::optional<Cell> focus);
    /// Puts a job task issued by parent (never empty) at the head of the queue.
    void RegisterNewFrontJob(const std::shared_ptr<VehicleJob::BaseJob>& job,
                             const std::weak_ptr<VehicleJob::BaseJob>& parent, std::optional<Cell> focus);
    /// Removes the last order: its focus cells back to the previous order's, or the last task;
    /// false when nothing was removed.
    bool DropLastTask();
    /// The queue-length check of orders from players and the journal: false, logged as
    /// "Max queue length (16) reached. Task rejected", when 16 or more tasks are queued.
    bool HasRoomForOrder() const;

    // ---- fields, in order after WorldEntity's ----
    const Component::Turret* turret;       ///< the tool (invariant 3)
    TaskQueue myTasks;                     ///< the orders, head first (invariant 4)
    std::weak_ptr<Hangar> storedIn;        ///< the hangar keeping the unit; expired in the world
    std::int32_t privateLockCounter = 0;   ///< open task locks (invariant 1)
    bool clearOnUnlock = false;            ///< a clear requested while locked
    std::shared_ptr<VehicleJob::BaseJob> onMoveJob; ///< finished when the unit next leaves its cell
    std::uint8_t autoRelocations = 0;      ///< automatic relocations this round (at most 5)
    bool jobStarted = false;               ///< the head task's job has begun
    bool hasMoved = false;                 ///< stepped at least once this round
    std::uint8_t workActionLeft = 128;     ///< work budget of the round
    float movementActionLeft = 1.0f;       ///< share of the round's movement left
    float attackActionLeft = 1.0f;         ///< share of the round's attacks left
    bool automated = false;                ///< acts on automatic orders
    std::int32_t constructionRoundCounter = 0; ///< job steps done at the current place

private:
    /// The look-ahead over the tasks [0, end): the last focus of the last task that moves the
    /// unit there, or location.
    Cell PlannedLocationWithin(std::uint64_t end) const;
};

/// The first inconsistency between the world lists, the registry, the owners' books and the
/// hangars, as the text of the failed check; empty when every mobile unit is sound. Changes
/// nothing, so a loader can refuse a damaged world with it (promise 4).
StringTemplate<char> FindMobileEntityInconsistency();

/// The same check as a fatal assertion on the first failure (promise 4).
void CheckMobileEntitySanity();

} // namespace Objects
