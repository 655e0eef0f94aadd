// markers.cpp - the client marker store (see markers.h).
#include "client/mirror/markers.h"

#include <algorithm>

#include "client/mirror/entities.h"
#include "client/mirror/factions.h"
#include "client/mirror/gridMirror.h"
#include "client/net.h"
#include "client/wireCheck.h"
#include "include/except/assert.h"
#include "include/package/native.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/vehicle.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/cell_address.h"

namespace Client {

namespace {

using Text = StringTemplate<char>;

constexpr Logging::MessageType debugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType nonFatalRecord{Logging::Severity::NonFatalError, 0};
constexpr std::uint32_t markerChannel = Protocol::Receive::CreateMarker::id;
constexpr std::uint32_t deleteMarkerChannel = Protocol::Receive::DestroyMarker::id;

/// The type and tool codes a marker records of an entity: chassis and tool ids of a vehicle,
/// else the type code and 0.
void ReferenceCodes(const Objects::WorldEntity& entity, std::uint8_t& type, std::uint8_t& tool)
{
    // Tool code 0 is how a marker says that its entity is no vehicle; Create reads it back in that
    // sense to choose between chassis and tool and a prototype.
    if (entity.IsVehicle()) {
        const auto& v = static_cast<const Objects::Vehicle&>(entity);
        type = v.chassis->id;
        tool = v.turret->id;
    } else {
        type = entity.GetTypeCode();
        tool = 0;
    }
}

// Compares by address, not by id, since ghosts of two markers for the same entity carry the same
// id. A pointer that is not in the list changes nothing.
template <class T> void EraseGhost(std::vector<std::shared_ptr<T>>& list, const Objects::WorldEntity* e)
{
    const auto it = std::find_if(list.begin(), list.end(), [e](const std::shared_ptr<T>& x) { return x.get() == e; });
    if (it != list.end())
        list.erase(it);
}

} // namespace

std::int64_t AgeAt(const RoundNumber& made, const RoundNumber& current)
{
    // A sub-round weighs as much as a round: from round 10, sub-round 3 to round 12, sub-round 1
    // is 2 - 2 = 0. The operands are widened first, so the subtraction cannot overflow in 32 bits,
    // and the result can be negative.
    return (static_cast<std::int64_t>(current.round) - made.round) +
           (static_cast<std::int64_t>(current.subRound) - made.subRound);
}

std::int64_t KeptAge(const RoundNumber& made, const RoundNumber& current)
{
    // A marker stamped later than the current round counts as new, with age 0, and is not refused
    // for it.
    return std::max<std::int64_t>(0, AgeAt(made, current));
}

Text MirrorMarker::Name() const
{
    return Text(Objects::MarkerKindName(record.kind)) + " '" + record.id.ToString() + "'";
}

MarkerStore& Markers()
{
    static MarkerStore store;
    return store;
}

RoundNumber CurrentRound() { return RuntimeConfig::round.load(); }

bool MarkerStore::Create(const Protocol::Marker& m, const RoundNumber& current)
{
    const std::uint8_t state = m.reference.state;
    // The state decides which alternative of the reference is read below, so it has to be in range
    // first.
    if (!WireCheck(state >= Protocol::Marker::entityDeath && state <= Protocol::Marker::controlMarker,
                   "Marker " + m.id.value.ToString() + " has no valid kind"))
        return false;
    // States are the kinds plus one, which leaves room for the state of an empty reference.
    const std::int32_t kind = state - 1;
    TUniqueID entity{};
    TUniqueID owner{};
    std::uint8_t type = 0;
    std::uint8_t tool = 0;
    // For the other kinds the ids and codes keep their defaults, and the full Create does not look
    // at the codes.
    if (Objects::Marker::RefersToEntity(kind)) {
        const Protocol::MarkerReferenceEntity& r =
            state == Protocol::Marker::entityDeath ? m.reference.Get<1>() : m.reference.Get<2>();
        entity = r.entity.value;
        owner = r.owner.value;
        type = static_cast<std::uint8_t>(r.firstType.value);
        tool = static_cast<std::uint8_t>(r.secondType.value);
    }
    return Create(m.id.value, kind, m.location, m.round.value, entity, owner, type, tool, current);
}

bool MarkerStore::Create(const TUniqueID& id, std::int32_t kind, const GridSetup<5>::CellIdI& location,
                         const RoundNumber& round, const TUniqueID& referenceEntity, const TUniqueID& owner,
                         std::uint8_t typeCode, std::uint8_t toolCode, const RoundNumber& current)
{
    // Every check before the first change: a refused marker leaves the store as it was.
    const Text named = "Marker " + id.ToString();
    // The checks stop at the first refusal, so a bad marker is reported for one reason at a time.
    // The duplicate test also protects idMap, where emplace would silently keep the old position.
    if (!WireCheck(kind >= Objects::Marker::EntityDeath && kind <= Objects::Marker::ControlMarker,
                   named + " has the unknown kind " + Text(std::int64_t{kind})) ||
        !WireCheck(!idMap.contains(id), named + " already exists") ||
        !WireCheck(Grid::IsValid(location), named + " stands on the invalid cell " + location.ToString()))
        return false;
    const std::int64_t age = KeptAge(round, current);
    // maxAge itself is already too old. The bound is tested on the 64-bit value, before the age is
    // narrowed to 32 bits.
    if (!WireCheck(age < maxAge, named + " of round " + round.ToString() + " is aged " +
                                                 Text(std::int64_t{age}) + " in round " + current.ToString()))
        return false;
    const bool refers = Objects::Marker::RefersToEntity(kind);
    const Objects::Component::VehicleBase* chassis = nullptr;
    const Objects::Component::Turret* tool = nullptr;
    // A vehicle marker needs both parts known, or it is refused. An unknown type without a tool is
    // milder: the marker is kept and just has no ghost.
    if (refers && toolCode != 0) {
        chassis = FindChassisByID(typeCode);
        tool = FindToolByID(toolCode);
        if (!WireCheck(chassis != nullptr, named + " names the unknown chassis #" + Text(std::uint64_t{typeCode})) ||
            !WireCheck(tool != nullptr, named + " names the unknown tool #" + Text(std::uint64_t{toolCode})))
            return false;
    }

    // Taken before the append, so it is the new marker's position; both maps store positions, not
    // pointers, because the elements may move.
    const std::uint64_t index = markers.size();
    // The reference stays good to the end of the function because nothing more is appended to
    // markers here.
    MirrorMarker& m = markers.emplace_back();
    m.record.id = id;
    m.record.kind = kind;
    m.record.location = location;
    m.record.round = round;
    m.record.referenceOwner = owner;
    m.age = static_cast<std::int32_t>(age);
    idMap.emplace(id, index);
    // A marker that refers to no entity ends here, without an entry in referenceIDMap and without
    // a ghost.
    if (!refers)
        return true;

    m.record.referenceEntity = referenceEntity;
    referenceIDMap[referenceEntity] = index; // a later marker of the same entity takes the entry
    m.record.referenceType[0] = typeCode;
    m.record.referenceType[1] = toolCode;
    if (tool) {
        // Ghosts are built directly and never passed to the Place functions, so the entity is not
        // registered here. The owner is filled in further down.
        m.ghost = std::make_shared<Objects::Vehicle>(nullptr, location, chassis, tool);
        ghostMobiles.push_back(m.ghost);
    } else if (const std::shared_ptr<Objects::Structure> proto = Objects::GetStructurePrototype(typeCode)) {
        // The type code may name a structure or a non-vehicle mobile entity, so the new object is
        // asked what it is. One that is neither stays with its marker but is in no ghost list.
        m.ghost = proto->Instantiate(nullptr, location, 0.0f);
        if (m.ghost->IsStructure())
            ghostStructures.push_back(m.ghost);
        else if (m.ghost->IsMobile())
            ghostMobiles.push_back(m.ghost);
        else
            Logging::Log(nonFatalRecord, "Unable to classify ghost for '" + proto->GetTypeName() + "'");
    } else {
        Logging::Log(nonFatalRecord, "Unable to create ghost for type #" + Text(std::uint64_t{typeCode}));
    }
    if (m.ghost) {
        Objects::WorldEntity& g = *m.ghost;
        // Sets the cell for vehicles and prototype copies alike, before UpdateSystem runs on the
        // ghost.
        g.location = location;
        g.preAnimationLocation = location;
        g.UpdateSystem();
        // The ghost bears the id of the entity it stands for, not the marker's id.
        g.id = referenceEntity;
        // This is a lookup only: an owner the client has not heard of leaves the ghost without one
        // and does not create a faction.
        g.owner = owner == TUniqueID{} ? nullptr : FindFaction(owner);
        // A ghost's health carries its age as a negative number: age 7 gives -7, and a fresh
        // marker gives 0. UpdateAge keeps the two in step.
        g.health = -m.age;
        // Without a known owner the kind decides: a death marker counts as the client's own, a
        // hostile contact does not.
        g.isOwnedByMe = g.owner ? IsOwnFaction(g.owner.get()) : kind == Objects::Marker::EntityDeath;
    }
    return true;
}

bool MarkerStore::Destroy(const TUniqueID& id)
{
    // id is read in this lookup and its message only, before any marker is removed. Callers may
    // therefore pass a reference into the very marker that goes; keep later steps from using id.
    const auto found = idMap.find(id);
    if (!WireCheck(found != idMap.end(), "Marker " + id.ToString() + " is unknown"))
        return false;
    // Copied out before the erase, which invalidates the iterator.
    const std::uint64_t index = found->second;
    idMap.erase(found);
    MirrorMarker& m = markers[index];
    if (Objects::Marker::RefersToEntity(m.record.kind)) {
        const auto ref = referenceIDMap.find(m.record.referenceEntity);
        // A later marker of the same entity may have taken the entry over.
        if (ref != referenceIDMap.end() && ref->second == index)
            referenceIDMap.erase(ref);
        // The ghost is in the list that Create chose by the same two questions, so it must be
        // taken out of that list before the marker lets go of it.
        if (m.ghost) {
            if (m.ghost->IsMobile())
                EraseGhost(ghostMobiles, m.ghost.get());
            else if (m.ghost->IsStructure())
                EraseGhost(ghostStructures, m.ghost.get());
            m.ghost.reset();
        }
    }
    // Positions behind the gap move down by one: when marker 2 of five goes, 3 becomes 2 and 4
    // becomes 3. The removed marker's own entry is already gone from both maps, so no entry equals
    // index.
    for (auto& [key, i] : idMap)
        if (i > index)
            --i;
    for (auto& [key, i] : referenceIDMap)
        if (i > index)
            --i;
    // Comes last because m refers into markers and is needed up to here.
    markers.erase(markers.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

void MarkerStore::UpdateAge(MirrorMarker& marker, const RoundNumber& current)
{
    const std::int64_t age = KeptAge(marker.record.round, current);
    // The same limit that Create enforces, asserted again because the age grows with the round and
    // is about to be narrowed to 32 bits.
    QV_ASSERT_LT(age, maxAge);
    marker.age = static_cast<std::int32_t>(age);
    if (marker.ghost)
        marker.ghost->health = -marker.age;
}

void MarkerStore::ExpireOutdated(std::int32_t maxAgeRounds, const RoundNumber& current)
{
    // The list is filled afresh on each call. Nothing is erased from markers here, so the loop
    // below runs over a stable sequence.
    outdated.clear();
    for (MirrorMarker& m : markers) {
        UpdateAge(m, current);
        // The limit itself is still allowed: with maxAgeRounds 10, a marker of age 10 stays and
        // one of age 11 is outdated.
        if (m.record.kind == Objects::Marker::EntityDeath && m.age > maxAgeRounds) {
            Logging::Log(debugRecord, "Marker " + m.Name() + " considered outdated after " +
                                          Text(std::int64_t{m.age}) + " round(s)");
            outdated.push_back(m);
        } else if (m.record.kind == Objects::Marker::HostileContact && m.age > 1 && m.ghost &&
                   HasStructureInColumn(m.record.location, static_cast<std::uint32_t>(m.ghost->GetHeight()), true)) {
            outdated.push_back(m);
        }
    }
}

void MarkerStore::Clear()
{
    // The maps hold positions in markers and the ghost lists share the markers' ghosts, so they
    // have to be emptied together.
    markers.clear();
    idMap.clear();
    referenceIDMap.clear();
    ghostMobiles.clear();
    ghostStructures.clear();
    outdated.clear();
}

// The result points into markers: a later Create or Destroy may move the elements, so don't keep
// it across either.
MirrorMarker* MarkerStore::Find(const TUniqueID& id)
{
    const auto it = idMap.find(id);
    return it == idMap.end() ? nullptr : &markers[it->second];
}

// Finds the marker that was created last for this entity, as that one holds the entry. The pointer
// is as short-lived as the one from Find.
MirrorMarker* MarkerStore::FindByReference(const TUniqueID& entity)
{
    const auto it = referenceIDMap.find(entity);
    return it == referenceIDMap.end() ? nullptr : &markers[it->second];
}

void MarkerStore::MakeMarker(const std::shared_ptr<Objects::WorldEntity>& entity, std::int32_t kind)
{
    Protocol::Marker message;
    // The id is made here and used both in the message and in the local store, so a later deletion
    // by id means the same marker on both sides.
    TUniqueID::Generate(message.id.value);
    message.location = entity->location;
    message.round = CurrentRound();
    // Select makes the alternative active and thereby sets the state that Create reads. Kinds
    // other than EntityDeath are sent as the second alternative, so callers should pass just the
    // two entity kinds.
    Protocol::MarkerReferenceEntity& r =
        kind == Objects::Marker::EntityDeath ? message.reference.Select<1>() : message.reference.Select<2>();
    r.entity = entity->id;
    r.owner = entity->owner ? entity->owner->id : TUniqueID{};
    std::uint8_t type = 0;
    std::uint8_t tool = 0;
    ReferenceCodes(*entity, type, tool);
    r.firstType = static_cast<Protocol::ConstName>(type);
    r.secondType = static_cast<Protocol::ConstName>(tool);
    // Without an installed net the marker is still created locally.
    if (Net* net = InstalledNet())
        net->SendToServer(markerChannel, message);
    // The message takes the same path as a received marker, checks included, so the local copy is
    // built from exactly what was sent.
    Create(message, CurrentRound());
    Logging::LogEntity(debugRecord, entity.get(),
                       kind == Objects::Marker::EntityDeath
                           ? "Created friendly loss marker for " + entity->GetName()
                           : "Created hostile contact marker for " + entity->GetName() + " since original disappeared");
}

void MarkerStore::DeleteReported(const TUniqueID& id)
{
    // The server is told before the local removal, which needs id to be still readable; it may
    // refer into the marker itself.
    if (Net* net = InstalledNet())
        net->SendToServer(deleteMarkerChannel, Package::Native<TUniqueID>(id));
    Destroy(id);
}

void MarkerStore::OnRemoval(const std::shared_ptr<Objects::WorldEntity>& entity, Objects::RemovalType type)
{
    // An own entity that blows up leaves a death marker, even if another marker already refers to
    // it; the new one then takes the reference entry. A foreign entity that vanishes leaves a
    // contact only if no marker refers to it yet. Other combinations leave nothing.
    if (type == Objects::RemovalType::UncontrolledExplosion && entity->isOwnedByMe)
        MakeMarker(entity, Objects::Marker::EntityDeath);
    else if (type == Objects::RemovalType::Vanished && !entity->isOwnedByMe && !referenceIDMap.contains(entity->id))
        MakeMarker(entity, Objects::Marker::HostileContact);
}

void MarkerStore::OnInsertion(const std::shared_ptr<Objects::WorldEntity>& entity)
{
    // Applies to every inserted entity, own or foreign: once the entity itself is back, the marker
    // standing for it is redundant.
    if (const MirrorMarker* m = FindByReference(entity->id)) {
        // Copied because m points into markers and is no longer valid after the deletion.
        const TUniqueID id = m->record.id;
        Logging::LogEntity(debugRecord, entity.get(), "Deleting marker " + m->Name() + " since original reappeared");
        DeleteReported(id);
    }
    if (!entity->isOwnedByMe || !entity->IsStructure())
        return;
    // The loop ends because each pass either advances i or removes a marker: the marker's id is in
    // idMap, so Destroy finds it and markers shrinks by one.
    for (std::uint64_t i = 0; i < markers.size();) {
        const MirrorMarker& m = markers[i];
        // Clears death markers of whatever entity on exactly this cell; contacts and other kinds
        // stay.
        if (m.record.kind == Objects::Marker::EntityDeath && m.record.location == entity->location) {
            Logging::LogEntity(debugRecord, entity.get(),
                               "Deleting marker " + m.Name() + " since new structure constructed in its place");
            DeleteReported(m.record.id);
            continue; // the marker behind it moved into place i
        }
        ++i;
    }
}

} // namespace Client
