// jobs.cpp - ServerJobs: each operation goes to its kind's work (see jobs.h), and the voxel
// helpers the kinds share.
#include "shared/rules/jobs.h"

#include "shared/objects/placementGrid.h"
#include "shared/rules/jobWork.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Rules {

namespace JobWork {

// The reference points at the live voxel of Grid::world when the layer is in range, so a later
// write to that voxel shows through it. fineCell is not range-checked here; the caller must pass a
// valid index.
const Grid::CellStack::CompactCell& Voxel(std::uint32_t fineCell, std::int32_t layer)
{
    if (layer < -Grid::CellStack::HalfRange)
        return Grid::voxelBelow;
    if (layer >= Grid::CellStack::HalfRange)
        return Grid::voxelAbove;
    // Layers -16..15 map to column indices 0..31, so layer 3 reads index 19.
    return Grid::world[fineCell][layer + Grid::CellStack::HalfRange];
}

bool IsSolid(std::uint8_t content)
{
    // The comparison relies on the numeric order of the codes: any code placed at or below Road
    // counts as solid, and Kelmite lies outside that range and needs its own test.
    return content <= Content::Road || content == Content::Kelmite;
}

bool Touched::Write(std::uint32_t fineCell, std::int32_t layer, std::uint8_t content)
{
    if (layer >= Grid::CellStack::HalfRange)
        return false;
    // A deeper layer would give a negative index: -20 becomes -16 and lands on index 0.
    if (layer < -Grid::CellStack::HalfRange)
        layer = -Grid::CellStack::HalfRange;
    Grid::CellStack::CompactCell& v = Grid::world[fineCell][layer + Grid::CellStack::HalfRange];
    // Equal content leaves flags and any untouched, so a job that changes nothing stamps no
    // family.
    if (v.content == content)
        return false;
    v.content = content;
    // Flags only accumulate here, so many writes into one family cost a single stamp later.
    Grid::MarkCellFamilies(flags, fineCell);
    any = true;
    return true;
}

// Call it after the last Write of the job. The flags stay set, so a second call stamps the same
// families again with its own time.
void Touched::Stamp(float time) const
{
    for (std::uint32_t f = 0; f < BaseGrid::NumFamilies; ++f)
        if (flags[f])
            Grid::MarkFamilyChanged(static_cast<std::uint8_t>(f), time);
}

} // namespace JobWork

using namespace Objects::VehicleJob;
using namespace JobWork;

namespace {

constexpr Logging::MessageType badFocus{Logging::Severity::NonFatalError, 4};

/// A focus from a record or an order that names no coarse cell reaches no kind's work.
bool Outside(const Cell& focus)
{
    // Only the stack index is tested; the height passes through, and the kinds' work has to cope
    // with any value.
    return focus.stackID >= GridSetup<5>::CellCount;
}

StringTemplate<char> OutsideText(const Cell& focus)
{
    return "Invalid focus cell " + focus.ToString();
}

} // namespace

JobBeginResult ServerJobs::Begin(BaseJob& job, MobileEntity& performer, const Cell& focus, bool blocked)
{
    if (Outside(focus)) {
        Logging::LogEntity(badFocus, &performer, job.GetName() + ": " + OutsideText(focus));
        return JobBeginResult::CannotStart;
    }
    // The casts are unchecked, so GetKind must match the object's real class.
    switch (job.GetKind()) {
    case Kind::BuildWallUp: return BeginWallUp(static_cast<BuildWallUp&>(job), performer, focus, blocked);
    case Kind::Construct: return BeginConstruct(static_cast<Construct&>(job), performer, blocked);
    // Starts even when blocked; its condition on the focus is tested in Check.
    case Kind::SelfDetonate: return JobBeginResult::Commence;
    case Kind::Sequence: return BeginSequence(static_cast<Sequence&>(job), performer, focus, blocked);
    default: return JobRules::Begin(job, performer, focus, blocked);
    }
}

// Unlike Begin and Finish, a bad focus is not logged here; the text goes back to the caller
// through error.
bool ServerJobs::Check(BaseJob& job, MobileEntity& performer, const Cell& focus, StringTemplate<char>& error)
{
    if (Outside(focus)) {
        error = OutsideText(focus);
        return false;
    }
    switch (job.GetKind()) {
    case Kind::BuildWallUp: return CheckWall(performer, focus, error);
    case Kind::ClearAbove: return CheckClearAbove(performer, focus, error);
    case Kind::DigHorizontal: return CheckDigHorizontal(performer, focus, error);
    case Kind::DigDown: return CheckDigDown(performer, focus, error);
    case Kind::Construct: return CheckConstruct(static_cast<Construct&>(job), performer, error);
    case Kind::RepairJob: return CheckRepair(performer, focus, error);
    case Kind::SelfDetonate: return CheckSelf(focus, error);
    default: return JobRules::Check(job, performer, focus, error);
    }
}

JobResult ServerJobs::Finish(BaseJob& job, MobileEntity& performer, const Cell& focus)
{
    if (Outside(focus)) {
        Logging::LogEntity(badFocus, &performer, job.GetName() + ": " + OutsideText(focus));
        return JobResult::JobFailed;
    }
    switch (job.GetKind()) {
    case Kind::BuildRoad: return PaveRoad(*this, static_cast<BuildRoad&>(job), performer, focus);
    // The block's base is one below the focus: focus height 5 lays it at 4. BuildHorizontalWall
    // uses the focus itself as the base.
    case Kind::BuildWallUp: return LayWallBlock(performer, Cell{focus.stackID, focus.height - 1});
    case Kind::BuildHorizontalWall: return LayWallBlock(performer, focus);
    case Kind::AlterTerrain: return Alter(*this, static_cast<Objects::VehicleJob::AlterTerrain&>(job), performer, focus);
    case Kind::ClearAbove: return ClearUpper(*this, performer, focus);
    case Kind::DigHorizontal: return DigAcross(*this, performer, focus);
    case Kind::DigDown: return DigBelow(*this, performer, focus);
    case Kind::Construct: return FinishConstruct(static_cast<Construct&>(job), performer, focus);
    case Kind::RepairJob: return Repair(static_cast<RepairJob&>(job), performer, focus);
    case Kind::SelfDetonate: return Detonate(static_cast<SelfDetonate&>(job), performer);
    // The sequence has no effect of its own to apply; the front jobs it issued did the work
    // through their own Finish.
    case Kind::Sequence: return JobResult::JobDone;
    default: return JobRules::Finish(job, performer, focus);
    }
}

bool ServerJobs::IsImplicitlyDone(BaseJob& job, MobileEntity& performer, const Cell& focus)
{
    // A bad focus must not pass as finished work, so the answer is false and Begin or Finish
    // reports it.
    if (Outside(focus))
        return false;
    if (job.GetKind() == Kind::Sequence)
        return IsSequenceDone(static_cast<Sequence&>(job), performer, focus);
    return JobRules::IsImplicitlyDone(job, performer, focus);
}

bool ServerJobs::UpdatePath(PathJob& job, MobileEntity& performer, const Cell& start, Cell& target)
{
    // target is both input and output, so it is checked too; on refusal it keeps its value.
    if (Outside(start) || Outside(target))
        return false;
    if (job.GetKind() == Kind::Sequence)
        return UpdateSequencePath(static_cast<Sequence&>(job), performer, start, target);
    return JobRules::UpdatePath(job, performer, start, target);
}

void ServerJobs::EstimateRoundsAndCost(const Sequence& sequence, const MobileEntity& performer, const Cell& start,
                                       std::uint64_t tasksBefore, std::uint16_t& rounds, std::uint16_t& cost)
{
    if (Outside(start)) {
        // Both outputs are set even on refusal, so the caller never reads an unset value.
        rounds = cost = 0;
        return;
    }
    EstimateSequence(sequence, performer, start, tasksBefore, rounds, cost);
}

void ServerJobs::HandleTerrainChange(const Cell& cell, float time, const Objects::WorldEntity* except)
{
    // The qualifier is needed: the bare name would find this member and recurse without end.
    Objects::HandleTerrainChange(cell, time, except);
}

} // namespace Rules
