// jobRules.h - the work of the job kinds as the shared game code calls it: their start rules,
// their checks before each work step, their effects on completion, the routes of sequence jobs
// and the estimate a sequence shows its owner.
//
// The job classes live in the shared object model, because world files, the journal and the
// set-up make them from their records everywhere; what a job does to the world is the server's
// rule (qv_rules installs it at start-up). A program without it keeps the defaults here, as a
// client does, which learns of a job's effects from the server's world deltas.
//
// Promises:
//   1. There is always an implementation: without an installed one the defaults run. Begin
//      answers CannotStart when blocked and Commence otherwise, Check passes, IsImplicitlyDone
//      and UpdatePath answer false, Finish logs "Unable to continue '<name>' (not available)."
//      and answers JobFailed, and the estimate is 0 rounds at cost 0.
//   2. ScopedJobRules puts back the rules it found when it ends; scopes nest.
//   3. The job classes call exactly one operation of the installed rules per operation of
//      theirs, with their arguments unchanged.
// Main thread only; the rules are switched by start-up or by a test.
#pragma once

#include <cstdint>

#include "include/general/install_slot.h"
#include "include/string/str_class.h"
#include "shared/objects/vehicleJob.h"

namespace Objects {

namespace VehicleJob {
class Sequence;
}

/// The work of the job kinds; each operation keeps the framework's base behaviour by default.
class JobRules {
public:
    using Cell = GridSetup<5>::CellIdI;

    virtual ~JobRules() = default;

    /// The kind's start rule for job at focus.
    virtual VehicleJob::JobBeginResult Begin(VehicleJob::BaseJob& job, MobileEntity& performer, const Cell& focus,
                                             bool blocked);
    /// Whether job can do its next work step at focus; writes the reason when not.
    virtual bool Check(VehicleJob::BaseJob& job, MobileEntity& performer, const Cell& focus,
                       StringTemplate<char>& error);
    /// The kind's effect at focus, on completion.
    virtual VehicleJob::JobResult Finish(VehicleJob::BaseJob& job, MobileEntity& performer, const Cell& focus);
    /// The work of job at focus is already done.
    virtual bool IsImplicitlyDone(VehicleJob::BaseJob& job, MobileEntity& performer, const Cell& focus);
    /// A new route of job from start toward target (which it may adjust); true when it made one.
    virtual bool UpdatePath(VehicleJob::PathJob& job, MobileEntity& performer, const Cell& start, Cell& target);
    /// The rounds and cost of what sequence still has to build from start, not counting the
    /// work of the first tasksBefore tasks of the performer's queue.
    virtual void EstimateRoundsAndCost(const VehicleJob::Sequence& sequence, const MobileEntity& performer,
                                       const Cell& start, std::uint64_t tasksBefore, std::uint16_t& rounds,
                                       std::uint16_t& cost);
};

/// The installed rules, or the defaults; never null.
JobRules& InstalledJobRules();

/// Installs rules (null: the defaults again) and answers the ones installed before (null for
/// the defaults).
JobRules* InstallJobRules(JobRules* rules);

/// Installs rules for its lifetime.
using ScopedJobRules = System::ScopedInstall<JobRules, &InstallJobRules>;

} // namespace Objects
