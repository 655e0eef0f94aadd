// stateCheck.cpp - the fingerprint of an entity at the round commit and its comparison (see the
// EntityStateCheck kind in events.h). Capture and comparison compute every value through the same
// Get... function, so the two cannot disagree on what a value is.
#include <cstdint>

#include "server/journal/events.h"
#include "server/journal/recorders.h"
#include "server/journal/round.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/production.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicleJob.h"
#include "shared/runtimeConfig/logging.h"

namespace Journal::Round {

namespace {

using Text = StringTemplate<char>;

// Takes a fingerprint of an entity, files it in the entity's strand and, when executed, compares
// it with the entity's state at that time, logging each value that differs. The constructor
// gathers the values through the Get functions, and Execute builds a second fingerprint the same
// way. Those functions tell entity kinds apart by dynamic_cast or the producer interface and fall
// back to a fixed value where a kind has nothing to report, so one set of fields serves different
// kinds.
const Objects::MobileEntity* AsUnit(const Objects::WorldEntity& entity)
{
    return dynamic_cast<const Objects::MobileEntity*>(&entity);
}

const Objects::Tower* AsTower(const Objects::WorldEntity& entity)
{
    return dynamic_cast<const Objects::Tower*>(&entity);
}

const Objects::MobileEntityProducer* AsProducer(const Objects::WorldEntity& entity)
{
    // The interface query changes nothing; the object model offers it on mutable entities only.
    return const_cast<Objects::WorldEntity&>(entity).AsMobileEntityProducer();
}

/// One comparison: a line when the texts differ.
void Compare(const Text& name, const char* what, const Text& expected, const Text& found)
{
    if (expected == found)
        return;
    Logging::Log({Logging::Severity::Common, 0},
                 name + ": Verification failed " + what + ": " + expected + " expected, but found " + found);
}

Text DecimalText(std::int32_t value)
{
    return Text(static_cast<int>(value));
}

} // namespace

// The first kind that matches decides: unit, then tower, then producer. An empty queue still
// answers from its own branch, so an idle unit gives Cell::Invalid and is not asked for a
// gathering point.
Cell EntityStateCheck::GetNextTaskFocus(const Objects::WorldEntity& entity)
{
    if (const Objects::MobileEntity* unit = AsUnit(entity)) {
        // Both lists are tested before index 0 is read, as a task can exist without a focus.
        if (unit->myTasks.IsEmpty() || unit->myTasks[0].focus.IsEmpty())
            return Cell::Invalid;
        return unit->myTasks[0].focus[0].cell;
    }
    if (const Objects::Tower* tower = AsTower(entity))
        return tower->attackQueue.IsEmpty() ? Cell::Invalid : tower->attackQueue.First().target;
    if (const Objects::MobileEntityProducer* producer = AsProducer(entity))
        return producer->gatheringPoint;
    return Cell::Invalid;
}

// Tail minus head fails once a ring wraps: with 8 slots, head 6 and tail 2 it gives -4, though
// four items are held.
std::uint64_t EntityStateCheck::GetTaskListLength(const Objects::WorldEntity& entity)
{
    // The queues are rings: their own Count wraps by the capacity, where the distance from head
    // to tail alone would not.
    if (const Objects::MobileEntity* unit = AsUnit(entity))
        return unit->myTasks.Count();
    if (const Objects::Tower* tower = AsTower(entity))
        return tower->attackQueue.Count();
    if (const Objects::MobileEntityProducer* producer = AsProducer(entity))
        return producer->queue.Count();
    return 0;
}

std::int32_t EntityStateCheck::GetNextTaskMode(const Objects::WorldEntity& entity)
{
    if (const Objects::MobileEntity* unit = AsUnit(entity))
        return unit->myTasks.IsEmpty() ? 0 : static_cast<std::int32_t>(unit->myTasks[0].type);
    // A waiting tower target is reported as the attack subtype whatever the entry holds; an empty
    // queue gives 0.
    if (const Objects::Tower* tower = AsTower(entity))
        return tower->attackQueue.IsEmpty() ? 0 : static_cast<std::int32_t>(Objects::MobileEntity::Task::attackSubtype);
    return 0;
}

std::int32_t EntityStateCheck::GetStoredMinerals(const Objects::WorldEntity& entity)
{
    const auto* working = dynamic_cast<const Objects::WorkingStructure*>(&entity);
    if (!working)
        return 0;
    Objects::ResourceVector flow, storage, capacity;
    working->GetResourceFlow(flow, storage, capacity);
    return storage[Objects::Minerals];
}

std::int32_t EntityStateCheck::GetJobMineralsLeft(const Objects::WorldEntity& entity)
{
    const Objects::MobileEntity* unit = AsUnit(entity);
    // A task may have no job, hence the third test; an idle unit, a task without a job and an
    // entity that is no unit all give 0.
    if (!unit || unit->myTasks.IsEmpty() || !unit->myTasks[0].job)
        return 0;
    return unit->myTasks[0].job->resourceCostLeft;
}

bool EntityStateCheck::GetEnabled(const Objects::WorldEntity& entity)
{
    if (const auto* working = dynamic_cast<const Objects::WorkingStructure*>(&entity))
        return working->isEnabled;
    // storedIn is a weak pointer, so a unit counts as enabled when it was never stored or when its
    // holder is gone.
    if (const Objects::MobileEntity* unit = AsUnit(entity))
        return unit->storedIn.expired();
    return true;
}

// The Get functions read the entity alone and no member under construction, so they can run inside
// the initializer list.
EntityStateCheck::EntityStateCheck(const Objects::WorldEntity& entity)
    : location(entity.location), nextTaskFocus(GetNextTaskFocus(entity)), health(entity.health),
      empDamageLevel(entity.empDamageLevel), storedMinerals(GetStoredMinerals(entity)),
      jobMineralsLeft(GetJobMineralsLeft(entity)), taskListLength(GetTaskListLength(entity)),
      nextTaskMode(GetNextTaskMode(entity)), enabled(GetEnabled(entity))
{
}

void EntityStateCheck::Execute(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    const Objects::WorldEntity& e = *entity;
    // Values are compared as text, one by one, so one mismatch does not hide the next. A recorded
    // health of 80 against 75 now logs the name, then "Verification failed health: 80 expected,
    // but found 75".
    const EntityStateCheck now(e);
    const Text name = e.GetName();
    Compare(name, "empDamageLevel", DecimalText(empDamageLevel), DecimalText(now.empDamageLevel));
    Compare(name, "health", DecimalText(health), DecimalText(now.health));
    Compare(name, "location.ToString()", location.ToString(), now.location.ToString());
    Compare(name, "(int)nextTaskMode", DecimalText(nextTaskMode), DecimalText(now.nextTaskMode));
    Compare(name, "storedMinerals", DecimalText(storedMinerals), DecimalText(now.storedMinerals));
    Compare(name, "jobMineralsLeft", DecimalText(jobMineralsLeft), DecimalText(now.jobMineralsLeft));
    Compare(name, "taskListLength", Text(static_cast<unsigned long long>(taskListLength)),
            Text(static_cast<unsigned long long>(now.taskListLength)));
    Compare(name, "nextTaskFocus.ToString()", nextTaskFocus.ToString(), now.nextTaskFocus.ToString());
    Compare(name, "isEnabled", enabled ? "true" : "false", now.enabled ? "true" : "false");
}

void LogEntityStateCheck(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    // Executing it at once would only compare the fingerprint with the state it was just taken
    // from.
    GetEntityStrand(*entity).Append(std::make_shared<EntityStateCheck>(*entity));
}

} // namespace Journal::Round
