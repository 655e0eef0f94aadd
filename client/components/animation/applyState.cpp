// applyState.cpp - received states brought into the mirror.
#include "client/components/animation/applyState.h"

#include <algorithm>
#include <vector>

#include "client/components/animation/sequencer.h"
#include "client/components/animation/taskMerge.h"
#include "client/mirror/placeholderJobs.h"
#include "client/wireCheck.h"
#include "include/except/assert.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/hangar.h"
#include "shared/objects/idMap.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/production.h"
#include "shared/objects/structures.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"

namespace Animation {

namespace {

using Text = StringTemplate<char>;
using Task = Objects::MobileEntity::Task;
using Cell = GridSetup<5>::CellIdI;

constexpr Logging::MessageType debugRecord{Logging::Severity::Debug, 0};

// The storage log in ApplyState calls this with a null entity when a unit leaves its hangar
// without entering another one.
Text NameOf(const Objects::WorldEntity* e)
{
    return Objects::WorldEntity::GetName(e);
}

/// "v (with v->GetName()='<name>') evaluates to false" for the expression and the entity.
Text Named(const char* expression, const Objects::WorldEntity* e)
{
    return Text(expression) + " (with v->GetName()='" + NameOf(e) + "') evaluates to false";
}

/// The production list can be taken: every task has one or two parameters.
bool ProductionReadable(const Protocol::ProducerState& p, const Objects::WorldEntity* e)
{
    // ApplyProduction reads names[0] without looking at the count, so this has to pass before it
    // runs. The first bad task ends the loop with a refusal; an empty queue passes.
    for (std::uint64_t i = 0; i < p.queue.Count(); ++i) {
        const Protocol::ProductionTask& t = p.queue[i];
        const std::uint64_t n = t.names.Count();
        if (!Client::WireCheck(n == 1 || n == 2, "Unexpected parameter count: " + Text(n) + " while decoding task " +
                                                     t.id.value.ToString() + " of " + NameOf(e)))
            return false;
    }
    return true;
}

/// Every focus and job cell of the received tasks lies in the coarse grid (a route is searched
/// from them).
bool TasksReadable(const Protocol::MyMobileEntity& owner, const Objects::WorldEntity* e)
{
    for (std::uint64_t i = 0; i < owner.tasks.Count(); ++i) {
        const Protocol::MobileTask& t = owner.tasks[i];
        // ok gathers the verdict over both lists, so a task with several bad cells gives one log
        // line. Once it is false, the && skips the remaining IsValid calls.
        bool ok = true;
        for (std::uint64_t k = 0; k < t.focus.Count(); ++k)
            ok = ok && Grid::IsValid(t.focus[k].cell);
        for (std::uint64_t k = 0; k < t.cells.Count(); ++k)
            ok = ok && Grid::IsValid(t.cells[k].cell);
        if (!Client::WireCheck(ok, "Task " + Text(i) + " of " + NameOf(e) + " names a cell outside the grid"))
            return false;
    }
    return true;
}

/// Production for the producer part of e (a structure's or a unit's).
void ApplyProduction(Objects::WorldEntity& e, Objects::MobileEntityProducer& producer, const Protocol::ProducerState& p)
{
    // The queue is replaced, not merged: it is cleared first and refilled from the message below.
    // The reference points either into the mirrored plant or into producerQueues, see
    // ProducerPicture.
    Client::ProducerMirror& picture = ProducerPicture(e);
    picture.queue.clear();
    producer.productionDone = static_cast<std::int32_t>(p.productionDone.value);
    picture.progress = producer.productionDone;
    if (producer.gatheringPoint != p.gatheringPoint.cell)
        producer.gatheringPoint = p.gatheringPoint.cell;
    // Has to follow the assignment above, or the picture would keep the former gathering point.
    picture.deployCell = producer.gatheringPoint;
    for (std::uint64_t i = 0; i < p.queue.Count(); ++i) {
        const Protocol::ProductionTask& t = p.queue[i];
        // A task with one name gets 0 as its second value: names {5} gives first 5 and last 0,
        // names {5, 9} gives 5 and 9. ProductionReadable has already refused other counts.
        const auto first = static_cast<std::uint8_t>(t.names[0]);
        const auto last = t.names.Count() == 2 ? static_cast<std::uint8_t>(t.names[1]) : std::uint8_t{0};
        picture.AppendTask(t.id.value, first, last);
    }
}

/// The received tasks S against the local ones L, into v's (empty) queue.
void MergeTasks(std::shared_ptr<Objects::MobileEntity>& v, std::vector<Task>& local, std::vector<Task>& server)
{
    // pos is the cell the next task is routed from. It starts at the unit's location, which
    // ApplyState has already brought up to date, and moves to the planned location after each
    // appended task, so the routes join end to end. Routing the tasks in another order would break
    // that chain.
    Cell pos = v->location;
    // Takes the received tasks as they are and routes each anew, giving up the local routes. The
    // swap empties server[j], so a received task can be consumed once.
    auto take = [&](std::uint64_t from) {
        for (std::uint64_t j = from; j < server.size(); ++j) {
            Task& slot = v->myTasks.Append();
            slot.swap(server[j]);
            RouteTask(slot, pos, *v, Objects::RouteMode::Rebuild);
            pos = v->GetPlannedLocation();
        }
    };
    // Pairs server[j] with local[j + skip] and keeps the local planning where the two are the same
    // order. With local A B C, server B C D and skip 1, B and C are merged, while D has index 3
    // past the end of local and is routed anew. A pair that differs in the middle is also routed
    // anew without ending the walk.
    auto walk = [&](std::uint64_t skip) {
        for (std::uint64_t j = 0; j < server.size(); ++j) {
            const std::uint64_t k = j + skip;
            Task& slot = v->myTasks.Append();
            if (k < local.size() && Mergeable(server[j], local[k])) {
                Merge(v, pos, server[j], local[k], slot);
            } else {
                slot.swap(server[j]);
                RouteTask(slot, pos, *v, Objects::RouteMode::Rebuild);
            }
            pos = v->GetPlannedLocation();
        }
    };
    // Has to come before the comparisons below, since front() and back() need a non-empty vector.
    // ApplyState calls this function with at least one received task, so server needs no such
    // test.
    if (local.empty()) {
        take(0);
        return;
    }
    // The same first order means the unit has finished nothing that the server still lists, so the
    // lists line up from index 0.
    if (Mergeable(server.front(), local.front())) {
        walk(0);
        return;
    }
    // Neither end agrees, so the local list gives no alignment to build on and the received one
    // replaces it.
    if (!Mergeable(server.back(), local.back())) {
        take(0);
        return;
    }
    // The first tasks differ, the last ones are the same order: the unit has completed the local
    // tasks before the server's first one.
    std::uint64_t skip = 1;
    // Looks for the local task the server's list now begins with. Index 0 is known to differ, so
    // the search starts at 1. With local A B C and server B C, it stops at skip 1 and A is dropped
    // as done.
    while (skip < local.size() && !Mergeable(server.front(), local[skip]))
        ++skip;
    // No local task matches the server's first one. With local A and server X A, the last tasks
    // agree but skip reaches 1, the size of local, and the received tasks are taken whole.
    if (skip == local.size())
        take(0);
    else
        walk(skip);
}

} // namespace

StateHooks& stateHooks()
{
    static StateHooks hooks;
    return hooks;
}

// ResetReplay empties this table, so a reference into it must not be kept across a reset.
std::unordered_map<TUniqueID, Client::ProducerMirror, IdHash>& producerQueues()
{
    static std::unordered_map<TUniqueID, Client::ProducerMirror, IdHash> queues;
    return queues;
}

// The lookup in producerQueues creates an empty picture the first time a producer is asked for.
// The reference stays valid when other producers are added later, because an unordered_map does
// not move its elements.
Client::ProducerMirror& ProducerPicture(Objects::WorldEntity& e)
{
    if (Client::ProducerMirror* own = Client::MirroredProducer(e))
        return *own;
    return producerQueues()[e.id];
}

// The focus cells are appended, so a task that is not empty would keep its old ones in front. A
// task of a type other than Job returns early and gets no job object.
void DecodeTask(std::shared_ptr<Objects::MobileEntity>& v, const Protocol::MobileTask& in, Task& out)
{
    for (std::uint64_t i = 0; i < in.focus.Count(); ++i) {
        Task::Focus f;
        f.cell = in.focus[i].cell;
        out.focus.Append(f);
    }
    out.subtype = in.parameter.value;
    out.name = in.name;
    out.type = in.type.value;
    if (out.type != Task::Job)
        return;
    const bool moves = (in.jobFlags.value & Protocol::MobileTask::movesPerformer) != 0;
    std::shared_ptr<Objects::VehicleJob::BaseJob> job;
    // The presence of cells decides which placeholder stands for the server's job. The
    // wakesPerformer bit is read for the job without a path, whereas movesPerformer goes into
    // both, as flags and as the job's own member.
    if (in.cells.Count() > 0) {
        auto pathJob = std::make_shared<Client::DummyPathJob>(*v);
        for (std::uint64_t i = 0; i < in.cells.Count(); ++i)
            pathJob->path.Append(in.cells[i].cell);
        pathJob->flags = moves ? 1 : 0;
        job = pathJob;
    } else {
        auto plain = std::make_shared<Client::DummyJob>();
        plain->wakes = (in.jobFlags.value & Protocol::MobileTask::wakesPerformer) != 0;
        plain->flags = moves ? 1 : 0;
        job = plain;
    }
    job->movesPerformer = moves;
    job->roundsToJobCompletion = in.roundsToJobCompletion.value;
    job->resourceCostLeft = in.resourceCostLeft.value;
    out.job = job;
}

// Works in two stages. Lookups and checks come first and may return false; after them the
// location, plain values, tasks, production, storage and frame are written in that order, and the
// function returns true even if the move or the checkout was declined. Tasks come after the
// location because their routes start there, and the automation hook comes last so that it sees
// the finished state.
bool ApplyState(std::shared_ptr<Objects::MobileEntity>& v, const Protocol::MobileState& vs, bool refreshSystem,
                bool keepSight)
{
    QV_ASSERT(v);
    const Protocol::EntityState& es = vs.state;
    // Null when the message carries no owner part. Tasks and production are then left alone, and
    // storeInHangar stays null, so a unit stored until now is treated as leaving its hangar.
    const Protocol::MyMobileEntity* owner = vs.ownerPart.IsSet() ? &vs.ownerPart.Get<1>() : nullptr;
    const std::shared_ptr<Objects::Vehicle> vehicle = std::dynamic_pointer_cast<Objects::Vehicle>(v);

    // Everything the server could get wrong is refused before anything changes.
    std::shared_ptr<Objects::Hangar> storeInHangar;
    // Kept outside the block below because the storage log names it after the checks are done.
    std::shared_ptr<Objects::WorldEntity> storeIn;
    if (owner) {
        if (!TasksReadable(*owner, v.get()))
            return false;
        if (owner->container.IsSet()) {
            const TUniqueID& id = owner->container.Get<1>().value;
            storeIn = Objects::GetEntity(id);
            if (!Client::WireCheck(storeIn != nullptr, "storeIn (with id->value.ToString()='" + id.ToString() +
                                                           "') evaluates to false"))
                return false;
            storeInHangar = std::dynamic_pointer_cast<Objects::Hangar>(storeIn);
            if (!Client::WireCheck(storeInHangar != nullptr, "storeInHangar (with storeIn->GetName()='" +
                                                                 storeIn->GetName() + "') evaluates to false"))
                return false;
        }
        if (owner->production.IsSet() && !ProductionReadable(owner->production.Get<1>(), v.get()))
            return false;
    }
    const std::shared_ptr<Objects::Hangar> old = v->storedIn.lock();
    // Equal pointers mean no storage change, which includes a unit that is in no hangar before and
    // after. The three checks inside cover the later steps: a vehicle is required, a checkout
    // needs a cell to go to, and a storing needs a hangar that accepts the unit and has a free
    // place.
    if (old != storeInHangar) {
        if (!Client::WireCheck(vehicle != nullptr, Named("veh", v.get())))
            return false;
        if (!storeInHangar &&
            !Client::WireCheck(es.location.cell != Grid::LCellIdI::Invalid && Grid::IsValid(es.location.cell),
                               Named("vs.entityState.location != Grid::LCellIdI::Invalid", v.get())))
            return false;
        // The hangar must take the unit: a refused storing would leave it neither stored nor
        // in the world.
        if (storeInHangar && !Client::WireCheck(storeInHangar->CanStore(v) &&
                                                    storeInHangar->stored.size() < storeInHangar->GetCapacity(),
                                                Named("storeInHangar->StoreLocally(v)", v.get())))
            return false;
    }

    // Location.
    bool locationChanged = false;
    // Tests the hangar the unit was in before this state. A unit that is being checked out is
    // skipped here too, since LocalCheckout places it further down.
    if (!old) {
        const Cell& L = es.location.cell;
        if (L != v->location && L != Grid::LCellIdI::Invalid) {
            Logging::LogEntity(debugRecord, v.get(),
                               "ApplyState(): Updating location: " + v->location.ToString() + "->" + L.ToString());
            // A unit in mid-replay stands elsewhere than its grid slot and sight: the replay
            // moves it, not this state.
            if (Client::WireCheck(v->preAnimationLocation == v->location,
                                  "v->preAnimationLocation == v->location (with v->GetName()='" + v->GetName() +
                                      "', v->preAnimationLocation.ToString()='" + v->preAnimationLocation.ToString() +
                                      "', and v->location.ToString()='" + v->location.ToString() +
                                      "') evaluates to false"))
                locationChanged = Client::Relocate(*v, L, false);
        }
    }

    // The wire value is an unsigned 64-bit number. It is capped before the cast so that 0x80000000
    // becomes 2147483647 and not a negative health.
    v->health = static_cast<std::int32_t>(std::min<std::uint64_t>(es.health.value, 0x7FFFFFFF));
    v->unstable = (es.flags.value & Protocol::EntityState::unstable) != 0;
    v->sleeping = (es.flags.value & Protocol::EntityState::sleeping) != 0;
    // Goes through SetEmpLevel, unlike the plain fields above, because a change of level can touch
    // the unit's sight. The flag is passed inverted: keepSight true hands over false.
    Client::SetEmpLevel(*v, static_cast<std::uint32_t>(std::min<std::uint64_t>(es.empDamageLevel.value, 0xFFFFFFFF)),
                        !keepSight);

    // Remembered here and acted on at the end, once tasks, storage and frame are in place.
    bool automatedChanged = false;
    if (vehicle) {
        const bool automated = (vs.flags.value & Protocol::MobileState::automated) != 0;
        automatedChanged = automated != vehicle->automated;
        vehicle->automated = automated;
    }

    if (owner) {
        // The local tasks are swapped out one by one, which leaves myTasks empty. MergeTasks
        // relies on that, as it appends to the queue.
        std::vector<Task> local(v->myTasks.Count());
        for (Task& t : local) {
            t.swap(v->myTasks.First());
            v->myTasks.EraseFirst();
        }
        std::vector<Task> server(owner->tasks.Count());
        for (std::uint64_t i = 0; i < owner->tasks.Count(); ++i)
            DecodeTask(v, owner->tasks[i], server[i]);
        // MergeTasks calls front() and back() on the received list, so an empty one must not reach
        // it. The queue has been emptied above and stays so, which is how the server cancels the
        // orders.
        if (!server.empty())
            MergeTasks(v, local, server);

        // Production sent for a unit that has no producer part is ignored. The task counts were
        // checked at the top, before the first change.
        if (owner->production.IsSet())
            if (Objects::MobileEntityProducer* producer = v->AsMobileEntityProducer())
                ApplyProduction(*v, *producer, owner->production.Get<1>());
    }

    // Storage change.
    if (old != storeInHangar) {
        Logging::LogEntity(debugRecord, v.get(),
                           "StoredIn-change (" + (old ? NameOf(&old->ToEntity()) : Text()) + " -> " +
                               NameOf(storeIn.get()) + ")");
        float time = 0.0f;
        // Three cases meet here: from hangar to hangar, from the world into a hangar, and from a
        // hangar into the world. In the first, the old hangar gives the unit up before the new one
        // takes it. In the second, the id leaves displaced, because RestoreDisplaced works through
        // that set to put vehicles back into the grid, where a stored unit has no place.
        if (storeInHangar) {
            if (old)
                old->Lose(v);
            else
                displaced().Unset(v->id);
            const bool stored = storeInHangar->StoreLocally(v, time, false, storeInHangar);
            QV_DETAIL_CHECK(stored, ::Except::Detail::Report(QV_HERE, Named("storeInHangar->StoreLocally(v)", v.get())));
            const bool offGrid = !v->isInsertedIntoGrid;
            QV_DETAIL_CHECK(offGrid, ::Except::Detail::Report(QV_HERE, Named("!v->isInsertedIntoGrid", v.get())));
        } else {
            const Cell at = es.location.cell;
            const bool offGrid = !v->isInsertedIntoGrid;
            QV_DETAIL_CHECK(offGrid, ::Except::Detail::Report(QV_HERE, Named("!v->isInsertedIntoGrid", v.get())));
            old->LocalCheckout(v, at, time);
            // The hangar refuses a checkout it cannot place (logged there); the unit stays stored.
            if (v->storedIn.expired()) {
                Logging::LogEntity(debugRecord, v.get(), "Checked out to " + at.ToString());
                const bool placed = v->location == at;
                QV_DETAIL_CHECK(placed, ::Except::Detail::Report(
                                            QV_HERE, Named("v->location == vs.entityState.location", v.get())));
                QV_DETAIL_CHECK(v->isInserted, ::Except::Detail::Report(QV_HERE, Named("v->isInserted", v.get())));
                // The list holds WorldEntity pointers, so v is cast to that type for the
                // comparison.
                const bool listed = std::find(Objects::vehicles.begin(), Objects::vehicles.end(),
                                              std::static_pointer_cast<Objects::WorldEntity>(v)) !=
                                    Objects::vehicles.end();
                QV_DETAIL_CHECK(listed, ::Except::Detail::Report(QV_HERE, Named("Objects::vehicles.Contains(v)", v.get())));
                // The unit appears at its new cell at once. With the two locations equal, a later
                // ApplyState does not take it for a unit in mid-replay, and the end of the replay
                // does not move its sight again.
                v->preAnimationLocation = v->location;
                v->UpdateSystem();
            }
        }
    }

    if (locationChanged || refreshSystem)
        v->UpdateSystem();

    // automatedChanged is also true when automation was switched off, so the last condition tests
    // that it is on now.
    if (automatedChanged && v->isOwnedByMe && vehicle && vehicle->turret && vehicle->turret->detectsResources &&
        vehicle->automated) {
        // The hook takes a non-const reference to the pointer, and vehicle is const, hence the
        // copy.
        std::shared_ptr<Objects::Vehicle> surveyor = vehicle;
        if (const auto& hook = stateHooks().updateAutomation)
            hook(surveyor);
    }
    return true;
}

bool UpdateState(std::shared_ptr<Objects::Structure>& s, const Protocol::StructureState& state)
{
    QV_ASSERT(s);
    const Protocol::StructureKindState& kind = state.kind;
    Objects::MobileEntityProducer* producer = s->AsMobileEntityProducer();
    // The one check that can refuse a structure's state, made before the first write. The kind tag
    // has to be tested before Get<2>, because the tag tells which alternative the message holds.
    if (producer && kind.state == Protocol::StructureState::producer && !ProductionReadable(kind.Get<2>(), s.get()))
        return false;

    if (auto* working = dynamic_cast<Objects::WorkingStructure*>(s.get())) {
        working->SetStorage(state.stored.amounts);
        working->isEnabled = (state.enabled.value & 1) != 0;
        if (producer && kind.state == Protocol::StructureState::producer)
            ApplyProduction(*s, *producer, kind.Get<2>());
        // Both the class of the structure and the kind tag of the message must agree before kind
        // fields are read. On a mismatch these fields keep their values and the rest of the state
        // still applies.
        if (auto* tower = dynamic_cast<Objects::Tower*>(s.get())) {
            if (kind.state == Protocol::StructureState::tower) {
                const Protocol::TowerState& t = kind.Get<4>();
                tower->attackActions = t.attackActionLeft.value;
                // The received targets replace the old list; without the emptying they would pile
                // up behind it with each state.
                while (tower->attackQueue.IsNotEmpty())
                    tower->attackQueue.EraseFirst();
                for (std::uint64_t i = 0; i < t.targets.Count(); ++i)
                    tower->attackQueue.Append(Objects::Tower::AttackTask{t.targets[i].cell, 0});
            }
        } else if (auto* port = dynamic_cast<Objects::NexusPort*>(s.get())) {
            if (kind.state == Protocol::StructureState::nexusPort)
                port->controlCountdown = kind.Get<3>().value;
        } else if (auto* mine = dynamic_cast<Objects::Mine*>(s.get())) {
            if (kind.state == Protocol::StructureState::mine) {
                const Protocol::MineState& m = kind.Get<1>();
                mine->operational = m.operational.value;
                mine->fuelYield = m.yields.amounts[Objects::Fuel];
                mine->mineralYield = m.yields.amounts[Objects::Minerals];
                mine->uraniumYield = m.yields.amounts[Objects::Uranium];
            }
        }
    }

    const Protocol::EntityState& es = state.state;
    s->unstable = (es.flags.value & Protocol::EntityState::unstable) != 0;
    s->sleeping = (es.flags.value & Protocol::EntityState::sleeping) != 0;
    s->health = static_cast<std::int32_t>(std::min<std::uint64_t>(es.health.value, 0x7FFFFFFF));
    // Written directly, without the SetEmpLevel call that ApplyState makes for mobile entities,
    // and capped to the signed range like the health above.
    s->empDamageLevel = static_cast<std::int32_t>(std::min<std::uint64_t>(es.empDamageLevel.value, 0x7FFFFFFF));

    // An invalid cell or the present one skips the move, which also saves the rebuilding of the
    // compounds. The rebuild comes after the structure has its new location and frame.
    const Cell& L = es.location.cell;
    if (L != Grid::LCellIdI::Invalid && Grid::IsValid(L) && L != s->location) {
        s->SetLocation(L);
        s->UpdateSystem();
        float time = 0.0f;
        Objects::RebuildCompounds(time);
    }
    // Comes last, after the store, the switch and the place have been written, so the compound's
    // total is computed from the new values. Structures without an owner or not inserted are
    // passed over.
    if (s->IsWorkingStructure() && s->isInserted && s->owner)
        s->owner->compound.ComputeTotal();
    return true;
}

} // namespace Animation
