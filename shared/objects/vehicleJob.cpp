// vehicleJob.cpp - the job base classes, the work amount and the shared work-and-payment rule.
#include "shared/objects/vehicleJob.h"

#include <algorithm>

#include "include/except/assert.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/mobileEntity.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects::VehicleJob {

// Carries a job from its work estimate to its completion. SetWorkAmount turns an amount into steps
// and cost, Begin refuses a job left at -1 steps, and Continue checks the job, tests the owner's
// stock, then counts a step and pays for it. The step that brings the count to zero pays the rest
// and either runs Finish at once or parks the job on the performer. Derived classes supply the
// work kind, the checks and the effect through virtual calls.
JobList jobPrototypes;

namespace {

constexpr Logging::MessageType jobError{Logging::Severity::NonFatalError, 2};
constexpr Logging::MessageType jobDone{Logging::Severity::Common, 0};

} // namespace

void BaseJob::SetWorkAmount(BaseJob& job, std::int32_t amount, const MobileEntity& performer, std::uint32_t workKind)
{
    // Widened before the sign is changed, because the smallest 32-bit value has no positive
    // counterpart in 32 bits.
    const std::int64_t n = amount < 0 ? -static_cast<std::int64_t>(amount) : amount;
    if (n == 0) {
        job.roundsToJobCompletion = 0;
    } else {
        const std::int32_t rate = performer.GetWorkRate(static_cast<std::int32_t>(workKind));
        // Rounds up: amount 10 at rate 4 gives 2 + 1 = 3 steps, which Continue pays as 4, 4 and 2.
        job.roundsToJobCompletion = rate != 0 ? static_cast<std::int32_t>(n / rate + (n % rate != 0 ? 1 : 0)) : -1;
    }
    job.resourceCostLeft = amount >= 0 ? amount : 0;
}

ResourceWithoutMunition BaseJob::GetResource() const
{
    return Minerals;
}

bool BaseJob::WakesPerformer() const
{
    return true;
}

JobBeginResult BaseJob::Begin(MobileEntity& performer, const Cell& focus, bool blocked)
{
    // Without a work rate the job would complete in its first step and pay its whole cost at
    // once (records from files and the journal can carry such a job): it never starts.
    if (roundsToJobCompletion == -1)
        return JobBeginResult::CannotStart;
    return OnBegin(performer, focus, blocked);
}

JobBeginResult BaseJob::OnBegin(MobileEntity&, const Cell&, bool blocked)
{
    return blocked ? JobBeginResult::CannotStart : JobBeginResult::Commence;
}

bool BaseJob::Check(MobileEntity&, const Cell&, StringTemplate<char>&)
{
    return true;
}

bool BaseJob::IsImplicitlyDone(MobileEntity&, const Cell&)
{
    return false;
}

JobResult BaseJob::Continue(MobileEntity& performer, const Cell& focus, bool advance)
{
    using enum JobResult;
    StringTemplate<char> error;
    if (!Check(performer, focus, error)) {
        QV_ASSERT(error.IsNotEmpty());
        Logging::LogEntity(jobError, &performer, "Unable to continue '" + GetName() + "' (" + error + ").");
        return JobFailed;
    }

    const std::int32_t rate = performer.GetWorkRate(static_cast<std::int32_t>(GetWorkKind()));
    // The last step needs only the rest, so 2 in stock are enough when 2 are left at rate 4. A job
    // without cost needs 0 and passes with an empty stock.
    const std::int32_t need = std::min(rate, resourceCostLeft);
    const ResourceWithoutMunition resource = GetResource();
    const std::int32_t available = performer.GetOwnerResource(resource);
    if (available < need) {
        Logging::LogEntity(jobError, &performer,
                           StringTemplate<char>("Insufficient ") + GetResourceName(resource) + " available (" +
                               StringTemplate<char>(available) + "/" + StringTemplate<char>(need) +
                               "). Delaying operation.");
        return JobDelayed;
    }

    // Without advance, a job with steps left keeps its count and its cost and answers ContinueJob.
    if (roundsToJobCompletion > 0 && advance)
        --roundsToJobCompletion;
    if (roundsToJobCompletion > 0) {
        if (resourceCostLeft > 0 && advance) {
            if (rate != 0)
                Compound::ChangeResource(performer.owner->compound, performer.time, resource, -rate);
            resourceCostLeft -= rate;
        }
        return ContinueJob;
    }

    Logging::LogEntity(jobDone, &performer, "'" + GetName() + "' completed");
    if (resourceCostLeft != 0)
        Compound::ChangeResource(performer.owner->compound, performer.time, resource, -resourceCostLeft);
    resourceCostLeft = 0;

    // The job is fully paid here, but its effect is still to come, so Finish is not called.
    // shared_from_this requires that the job is already held by a shared pointer.
    if (completionMode != 1) {
        performer.onMoveJob = shared_from_this();
        return JobDone;
    }
    const JobResult rs = Finish(performer, focus);
    // Returns before the performer is touched, since a failed job must not move it and a lost one
    // cannot be moved.
    if (rs == JobFailed || rs == JobPerformerLost)
        return rs;
    QV_ASSERT(rs != ContinueJob);
    if (!movesPerformer)
        return JobDone;
    performer.time += 0.001f;
    MobilePlacementResult placed = MobilePlacementResult::PlacementOkay;
    // Not critical, so a refused move does not end the program. Only the destroyed answer is
    // passed on, because removing the performer is left to the caller; after other refusals the
    // job still counts as done.
    performer.PlaceExactlyAt(placed, focus, 0.1f, 0.0f, true, true, false);
    if (placed == MobilePlacementResult::PlacementFailedMobileDestroyed)
        return JobPerformerLost;
    performer.time += 0.001f;
    return JobDone;
}

std::shared_ptr<BaseJob> FindJobPrototype(ConstName code)
{
    // Empty entries are skipped, and the first match wins when a code occurs twice.
    for (std::uint64_t i = 0; i < jobPrototypes.Count(); ++i)
        if (jobPrototypes[i] && jobPrototypes[i]->GetTypeCode() == code)
            return jobPrototypes[i];
    return nullptr;
}

} // namespace Objects::VehicleJob
