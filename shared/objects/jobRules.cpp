// jobRules.cpp - the defaults and the installed work of the job kinds (see jobRules.h).
#include "shared/objects/jobRules.h"

#include "shared/objects/mobileEntity.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects {

using namespace VehicleJob;

namespace {
// Supplies the fallback work of jobs and the slot through which a program replaces it. By default
// an unblocked job may start and passes its checks, but is never taken as already done, so the
// missing rules show up only in Finish, which logs and reports failure.
constexpr Logging::MessageType jobError{Logging::Severity::NonFatalError, 2};
constinit System::InstallSlot<JobRules> jobSlot;
} // namespace

JobBeginResult JobRules::Begin(BaseJob&, MobileEntity&, const Cell&, bool blocked)
{
    return blocked ? JobBeginResult::CannotStart : JobBeginResult::Commence;
}

bool JobRules::Check(BaseJob&, MobileEntity&, const Cell&, StringTemplate<char>&)
{
    return true;
}

JobResult JobRules::Finish(BaseJob& job, MobileEntity& performer, const Cell&)
{
    Logging::LogEntity(jobError, &performer, "Unable to continue '" + job.GetName() + "' (not available).");
    return JobResult::JobFailed;
}

bool JobRules::IsImplicitlyDone(BaseJob&, MobileEntity&, const Cell&)
{
    return false;
}

bool JobRules::UpdatePath(PathJob&, MobileEntity&, const Cell&, Cell&)
{
    // target keeps the caller's value, and false says that no route was made.
    return false;
}

void JobRules::EstimateRoundsAndCost(const Sequence&, const MobileEntity&, const Cell&, std::uint64_t,
                                     std::uint16_t& rounds, std::uint16_t& cost)
{
    // Both outputs are written even without an estimate, so callers need not initialise them.
    rounds = 0;
    cost = 0;
}

JobRules& InstalledJobRules() { return jobSlot.Current(); }

JobRules* InstallJobRules(JobRules* rules) { return jobSlot.Install(rules); }

} // namespace Objects
