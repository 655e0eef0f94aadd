// faction.cpp - factions, the faction list and the Nexus faction, storage changes, change of
// owner, unit limits, survival, termination and the faction's markers (see faction.h).
#include "shared/objects/faction.h"

#include <algorithm>
#include <cmath>

#include "include/except/assert.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/marker.h"
#include "shared/objects/roundServices.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/worldEntity.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/logging.h"

namespace Objects {

// Keeps the factions of a running game: a weak list of them plus one strongly held Nexus faction
// that is kept apart from it. Entity code registers gains and losses in a faction's lists, and
// those lists then feed the compound rebuild, the unit limits and termination. A change of owner
// takes an entity out of the world, swaps the owner and inserts it again, while termination
// removes a faction's entities before its list entry goes. Walks over the list share a depth
// counter with termination, so a faction may end in the middle of a walk. Markers live in one
// buffer, with two index tables that must follow every shift of position.
std::vector<std::weak_ptr<Faction>> factions;
// This is the owning reference to the Nexus faction, whereas the list above holds its factions
// only weakly. It is empty until CreateNexus has run, so the walks and Find test it first.
std::shared_ptr<Faction> Faction::nexus;

namespace {

using Text = StringTemplate<char>;

constexpr float ownershipChangeDelay = 0.025f; ///< between leaving and re-entering the world

/// Number of ForEachFaction walks running; while it is above 0, list entries are emptied instead
/// of erased so that no walk skips an entry (promise 3).
int walkDepth = 0;

void LogAbout(const WorldEntity& entity, Logging::Severity severity, std::int32_t kind, const Text& text)
{
    Logging::LogEntity(Logging::MessageType{severity, kind}, &entity, text);
}

void LogPlain(Logging::Severity severity, std::int32_t kind, const Text& text)
{
    Logging::Log(Logging::MessageType{severity, kind}, text);
}

// The byte at the given index is the low half and the next one the high half, so bytes 0x34, 0x12
// read as 0x1234. The index plus one must still lie inside the id.
std::uint16_t Little16(const TUniqueID& id, int at)
{
    return static_cast<std::uint16_t>(id.bytes[at] | (id.bytes[at + 1] << 8));
}

bool IsAllZero(const TUniqueID& id)
{
    return id == TUniqueID{};
}

/// Live entries of the faction list.
std::uint32_t LiveFactionCount()
{
    return static_cast<std::uint32_t>(
        std::count_if(factions.begin(), factions.end(), [](const std::weak_ptr<Faction>& f) { return !f.expired(); }));
}

/// Keeps the session's maximum faction count at least the number of listed factions.
void RaiseMaxFactionCount()
{
    // The maximum is a reference into the world values and only ever rises here: with a maximum of
    // 4 and 3 live factions it stays 4.
    std::uint32_t& maxCount = GetWorldValues().maxFactionCount;
    maxCount = std::max(maxCount, LiveFactionCount());
}

/// w.lock() == e. A live entity's entries share its owner, so the owners are compared first: that
/// reads only the entry, where a lock changes the count of every entry's owner (an atomic write
/// to memory of its own). No entity (e empty) matches the expired entries, as the lock finds.
bool RefersTo(const std::weak_ptr<WorldEntity>& w, const std::shared_ptr<WorldEntity>& e)
{
    if (e && (w.owner_before(e) || e.owner_before(w)))
        return false;
    // Equal owners alone do not prove the same pointer, so the lock makes the final comparison.
    return w.lock() == e;
}

/// Erases the first entry of list that refers to e; false when none does.
bool EraseFirst(std::vector<std::weak_ptr<WorldEntity>>& list, const std::shared_ptr<WorldEntity>& e)
{
    // Only one entry goes and the order of the others is kept, so an entity registered twice stays
    // listed after one loss. The loop ends right after the erase because the iterator is no longer
    // valid.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (RefersTo(*it, e)) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

bool ListHolds(const std::vector<std::weak_ptr<WorldEntity>>& list, const std::shared_ptr<WorldEntity>& e)
{
    return std::any_of(list.begin(), list.end(), [&](const std::weak_ptr<WorldEntity>& w) { return RefersTo(w, e); });
}

/// The unit-limit type of a mobile unit: its tool's id; none (-1) for a unit that names no tool.
std::int32_t ToolTypeOf(const WorldEntity& unit)
{
    const auto* carrier = dynamic_cast<const IToolCarrier*>(&unit);
    return carrier ? carrier->GetToolID() : -1;
}

/// Erases the dead entries left by walks and terminations.
void CompactFactionList()
{
    std::erase_if(factions, [](const std::weak_ptr<Faction>& f) { return f.expired(); });
}

/// Ends a walk, also when a callback throws; the outermost one tidies the list.
struct WalkScope {
    WalkScope() { ++walkDepth; }
    ~WalkScope()
    {
        // Only the outermost walk may compact the list. An inner walk that erased entries would
        // shift the positions an outer walk is still counting through.
        if (--walkDepth == 0)
            CompactFactionList();
    }
    // A copy would lower the depth a second time without having raised it, so copying is ruled
    // out.
    WalkScope(const WalkScope&) = delete;
    WalkScope& operator=(const WalkScope&) = delete;
};

} // namespace

const char* GetResourceName(std::int32_t resource)
{
    switch (resource) {
    case Fuel:
        return "Fuel";
    case Minerals:
        return "Minerals";
    case Energy:
        return "Energy";
    case Uranium:
        return "Uranium";
    // Out-of-range values still give a printable text, so callers can join the result into a log
    // line without a null test.
    default:
        return "<Invalid Enumeration Value>";
    }
}

// ---------------------------------------------------------------- construction and identity

Faction::Faction(const TUniqueID& factionID, const StringTemplate<char>& factionName) : name(factionName)
{
    // The access token is drawn anew for each constructed faction, even when the id is a given
    // one.
    CryptographicID::Generate(accessToken);
    AssignID(factionID);
}

// Destroying the sight pointer needs the complete FactionSight type at this place.
Faction::~Faction() = default;

bool Faction::HasUnits() const
{
    // While this answers false, MeetsStationRequirements goes on to the structure flags; a true
    // answer ends that check at once.
    return false;
}

bool Faction::IsKelmiteFaction() const
{
    return false;
}

// Terminate calls this before it collects or removes anything, so the lists of entities are still
// untouched at that moment.
void Faction::OnRemoval() {}

// This method and the other sight methods down to PruneLostVisuals hold no logic of their own.
// Each fetches the installed sight rules afresh and passes this faction as the first argument, so
// a change of visibility behaviour belongs in those rules.
void Faction::AddVisibilitySphere(const Sphere& sphere, float& time, bool process, SeenList* seen)
{
    InstalledSightRules().AddVisibilitySphere(*this, sphere, time, process, seen);
}

void Faction::RemoveVisibilitySphere(const Sphere& sphere, std::int32_t layer, float& time, bool process)
{
    InstalledSightRules().RemoveVisibilitySphere(*this, sphere, layer, time, process);
}

bool Faction::IsGridVisible(const WorldEntity& entity) const
{
    return InstalledSightRules().IsGridVisible(*this, entity);
}

void Faction::CheckGridVisibility(const std::shared_ptr<WorldEntity>& entity, float& time)
{
    InstalledSightRules().CheckGridVisibility(*this, entity, time);
}

bool Faction::SignalAppearance(const std::shared_ptr<WorldEntity>& entity, float& time, bool accumulate,
                               std::uint64_t count)
{
    return InstalledSightRules().SignalAppearance(*this, entity, time, accumulate, count);
}

void Faction::SignalDisappearance(const std::shared_ptr<WorldEntity>& entity, float& time, bool forced, bool signal)
{
    InstalledSightRules().SignalDisappearance(*this, entity, time, forced, signal);
}

bool Faction::IsVisibleAt(const std::shared_ptr<WorldEntity>& entity, float time) const
{
    return InstalledSightRules().IsVisibleAt(*this, entity, time);
}

void Faction::PruneLostVisuals()
{
    InstalledSightRules().PruneLostVisuals(*this);
}

// The colour follows from the id alone, so the same id gives the same colour wherever it is
// computed. An id equal to the default value is replaced by a generated one first, and the colour
// then comes from the new id.
void Faction::AssignID(const TUniqueID& factionID)
{
    id = factionID;
    if (IsAllZero(id))
        TUniqueID::Generate(id);
    const std::uint16_t a = Little16(id, 0);
    const std::uint16_t b = Little16(id, 2);
    const std::uint16_t c = Little16(id, 4);
    // The divisor is the largest 16-bit value, so d lies between 0 and 1 and the square root below
    // never sees a negative number.
    const float d = static_cast<float>(c / 65535.0);
    const int i = a % 3;
    // The offset from i is 1 or 2, modulo 3, so j always differs from i and one channel stays 0.
    // For a = 4 and b = 3, i is 1 and j is (1 + 1 + 1) % 3 = 0.
    const int j = (i + 1 + (b % 2)) % 3;
    colour[0] = colour[1] = colour[2] = 0.0f;
    // The squares of the two channels add up to 1, so all colours have the same length. With c =
    // 39321, d is 0.6 and this channel becomes 0.8.
    colour[i] = std::sqrt(1.0f - d * d);
    colour[j] = d;
}

void Faction::CreateNexus()
{
    // The Nexus faction is not entered in the faction list, so the count taken below does not
    // include it. A second call would replace the faction held here.
    nexus = std::make_shared<Faction>(TUniqueID{}, "<Nexus>");
    InstalledSightRules().EquipFaction(*nexus);
    RaiseMaxFactionCount();
    InstalledRoundServices().UpdateFactionFolders();
}

std::shared_ptr<Faction> Faction::CreateServerFaction(const TUniqueID& factionID, const StringTemplate<char>& factionName)
{
    // The new faction is not listed here, and the list would hold it only weakly. The caller must
    // keep the returned pointer and enter the faction itself before Find or a walk can reach it.
    auto faction = std::make_shared<Faction>(factionID, factionName);
    faction->CreateSight();
    return faction;
}

void Faction::CreateSight()
{
    // An existing sight is kept, so repeated calls do not lose what it has gathered.
    if (!sight)
        sight = std::make_unique<FactionSight>();
}

void Faction::CreateSight(std::unique_ptr<FactionSight> made)
{
    // When a sight is already there, the one passed in is not taken over and is destroyed with the
    // parameter.
    if (!sight)
        sight = std::move(made);
}

std::shared_ptr<Faction> Faction::Find(const TUniqueID& factionID)
{
    // The Nexus faction must be tested separately because the list does not carry it. Dead
    // entries, which can remain during a walk, are skipped below, and an unknown id gives null.
    if (nexus && nexus->id == factionID)
        return nexus;
    for (const std::weak_ptr<Faction>& entry : factions) {
        std::shared_ptr<Faction> f = entry.lock();
        if (f && f->id == factionID)
            return f;
    }
    return nullptr;
}

StringTemplate<char> FactionName(const Faction* faction)
{
    if (!faction)
        return "<NULL>";
    // A faction without a name is shown by its id, so log lines can still tell such factions
    // apart.
    return faction->name.IsEmpty() ? faction->id.ToString() : faction->name;
}

// ---------------------------------------------------------------- books of entities

void Faction::RegisterActiveMobileGain(const std::shared_ptr<WorldEntity>& e)
{
    const bool v = e && e->IsMobile();
    QV_ASSERT1(v, e->GetName());
    // Duplicates are not looked for: a unit gained twice has two entries, counts twice against its
    // limit and needs two losses to vanish.
    activeMobiles.push_back(e);
}

void Faction::RegisterActiveMobileLoss(const std::shared_ptr<WorldEntity>& e)
{
    // A hit ends the call. Only a miss reaches the checks below, which first tell whether the
    // entity was of the wrong kind and then report the failed loss in any case.
    if (EraseFirst(activeMobiles, e))
        return;
    QV_ASSERT1(e->IsMobile(), e->GetName());
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, e->GetName() + ": Unable to register loss for faction " +
                                                                 DescribeFaction(this)));
}

void Faction::RegisterStoredMobileLoss(const std::shared_ptr<WorldEntity>& e)
{
    if (EraseFirst(storedMobiles, e))
        return;
    QV_ASSERT1(e->IsMobile(), e->GetName());
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, e->GetName() + ": Unable to register loss for faction " +
                                                                 DescribeFaction(this)));
}

void Faction::RegisterStructureLoss(const std::shared_ptr<WorldEntity>& e)
{
    if (EraseFirst(structures, e)) {
        // A tower is listed in both structures and towers, so its loss must clear both. Its
        // absence from the second list is not reported.
        if (e->IsTower())
            EraseFirst(towers, e);
        return;
    }
    QV_ASSERT1(e->IsStructure(), e->GetName());
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, e->GetName() + ": Unable to register loss for faction " +
                                                                 DescribeFaction(this)));
}

bool Faction::HasActiveMobile(const std::shared_ptr<WorldEntity>& e) const
{
    return ListHolds(activeMobiles, e);
}

bool Faction::HasMobileInStorage(const std::shared_ptr<WorldEntity>& e) const
{
    return ListHolds(storedMobiles, e);
}

void Faction::RebuildCompound()
{
    // Clearing first keeps structures from being entered twice. Only the member lists are refilled
    // here, in the order of the structures list; the totals come from the compound's own balance.
    compound.ClearMembers();
    for (const std::weak_ptr<WorldEntity>& entry : structures)
        if (std::shared_ptr<WorldEntity> s = entry.lock())
            compound.Add(s);
}

// ---------------------------------------------------------------- resources and ownership

void ChangeStorage(WorldEntity& entity, float time, const ResourceVector& capacity, ResourceVector& level,
                   ResourceWithoutMunition resource, std::int32_t delta)
{
    // A zero change leaves no log line and no change mark on the entity.
    if (delta == 0)
        return;
    // The new level is written and logged before the range check, so a violation is reported with
    // the value that caused it. Nothing is clamped: level 90 with a change of 20 and capacity 100
    // gives 110 and fails the check, so callers must settle the amount beforehand.
    level[resource] += delta;
    LogAbout(entity, Logging::Severity::Common, 0,
             Text(GetResourceName(resource)) + " storage changed by " + Text(delta) + " to " + Text(level[resource]) +
                 "/" + Text(capacity[resource]));
    entity.NoteChange(ChangeFlag::Store, time);
    const bool within = level[resource] >= 0 && level[resource] <= capacity[resource];
    QV_DETAIL_CHECK(within, ::Except::Detail::Report(
                                QV_HERE, Text("Constraint violation of storage.level[res] (") + Text(level[resource]) +
                                             ") against constraint [" + Text(0) + ", " + Text(capacity[resource]) +
                                             "]"));
}

void ChangeOwnership(const std::shared_ptr<WorldEntity>& entity, const std::shared_ptr<Faction>& newOwner,
                     float& time)
{
    // This also covers two empty owners; an unchanged owner causes no removal and leaves time as
    // it was.
    if (entity->owner == newOwner)
        return;
    const std::shared_ptr<Faction> oldOwner = entity->owner; // kept alive across the removal
    // The text is built while both owners are at hand and serves the messages before and after the
    // change.
    const Text names = Text(" ('") + FactionName(oldOwner.get()) + "' -> '" + FactionName(newOwner.get()) + "')";
    LogAbout(*entity, Logging::Severity::Important, 2, Text("Changing ownership") + names);
    // The removal has to come before the owner is overwritten, because it must find the entity
    // still belonging to the old faction; the insertion below must find the new one.
    Remove(entity, RemovalType::ChangingOwnership, time, false, true);
    entity->owner = newOwner;
    // The caller's clock moves too, so re-entry is stamped later than the removal: a removal
    // ending at 10.0 is followed by an insertion at 10.025.
    time += ownershipChangeDelay;
    if (entity->IsMobile()) {
        InsertConstructedMobile(entity, time, false, false); // health kept
    } else if (entity->IsStructure()) {
        // The compounds of both owners change now; health kept.
        InsertConstructedStructure(entity, time, true, false);
    } else {
        LogAbout(*entity, Logging::Severity::NonFatalError, 0, "Unexpected entity type. Cannot change ownership");
        return;
    }
    LogAbout(*entity, Logging::Severity::Important, 1, Text("Changed ownership") + names);
}

// ---------------------------------------------------------------- limits, survival, termination

bool Faction::CanSpawnType(const std::shared_ptr<WorldEntity>& entity, StringTemplate<char>& reason) const
{
    // The Nexus faction has no unit limits, so nothing is counted for it.
    if (this == nexus.get()) {
        reason = Text();
        return true;
    }
    std::int32_t type = -1;
    std::uint64_t count = 0;
    if (entity->IsMobile()) {
        type = ToolTypeOf(*entity);
        // Only active mobiles with the same tool count; stored ones do not use up the limit, and
        // dead entries are skipped.
        for (const std::weak_ptr<WorldEntity>& entry : activeMobiles)
            if (std::shared_ptr<WorldEntity> unit = entry.lock(); unit && ToolTypeOf(*unit) == type)
                ++count;
    } else if (entity->IsStructure()) {
        // Structures are compared by their type code, while mobiles use their tool's id. Both
        // kinds of number index the same limit table below.
        type = entity->GetTypeCode();
        for (const std::weak_ptr<WorldEntity>& entry : structures)
            if (std::shared_ptr<WorldEntity> s = entry.lock(); s && s->GetTypeCode() == type)
                ++count;
    } else {
        QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, Text("Unknown type: ") + entity->GetName()));
        return false;
    }
    const RuleValues& rules = GetRuleValues();
    std::uint32_t limit = unlimited;
    if (rules.unitLimitEnabled) // a type outside the table (no tool) has no allowance
        limit = type >= 0 && type < static_cast<std::int32_t>(RuleValues::unitTypeCount) ? rules.unitLimits[type] : 0;
    // The count is taken without the newcomer, so the test is strict: with a limit of 3, counts 0
    // to 2 pass and 3 is refused. A limit of 0 refuses even the first one.
    if (count < limit) {
        reason = Text();
        return true;
    }
    reason = Text("Unit limit reached (") + Text(limit) + ")";
    return false;
}

// The reason is written only on refusal; on success the caller's text stays as it was.
bool Faction::MeetsStationRequirements(StringTemplate<char>& reason) const
{
    if (HasUnits())
        return true;
    if (hasFuelMine && hasMineralMine && hasGenerator) {
        // Either structure is enough here, and this is asked only once both mines and the
        // generator are present, so a faction lacking both groups hears about the mines and
        // generator first.
        if (hasTerraformer || hasVehiclePlant)
            return true;
        reason = Text("Lacking vehicle production facility (") + "Vehicle Plant" + ")";
        return false;
    }
    Text missing;
    // Joins the missing names with commas. A faction that has only a mineral mine gets "Fuel Mine,
    // Generator" in the brackets.
    const auto add = [&missing](const char* what) { missing = missing.IsEmpty() ? Text(what) : missing + ", " + what; };
    if (!hasFuelMine)
        add("Fuel Mine");
    if (!hasMineralMine)
        add("Mineral Mine");
    if (!hasGenerator)
        add("Generator");
    reason = Text("Lacking endless mineral production facility (") + missing + ")";
    return false;
}

void Faction::Terminate()
{
    // The faction must already be owned by a shared pointer, otherwise this call throws. Without
    // this reference, removing the last entity that owns the faction could destroy it while the
    // code below still uses it.
    const std::shared_ptr<Faction> self = shared_from_this(); // lives to the end of its own termination
    OnRemoval();
    LogPlain(Logging::Severity::Debug, 0, Text("Erasing faction ") + id.ToString());

    // Collected first: every removal changes the books being walked.
    static std::vector<std::shared_ptr<WorldEntity>> doomed; // kept between calls, emptied after use
    doomed.clear();
    // Indestructible structures are left standing, while every live active mobile is collected
    // below. Stored mobiles are not collected here.
    for (const std::weak_ptr<WorldEntity>& entry : structures)
        if (std::shared_ptr<WorldEntity> s = entry.lock(); s && !s->IsIndestructible())
            doomed.push_back(s);
    for (const std::weak_ptr<WorldEntity>& entry : activeMobiles)
        if (std::shared_ptr<WorldEntity> unit = entry.lock())
            doomed.push_back(unit);
    std::vector<std::shared_ptr<WorldEntity>> removing;
    removing.swap(doomed); // a removal that terminates a faction again finds the list empty
    for (const std::shared_ptr<WorldEntity>& e : removing) {
        // Each removal starts from time 0 again, so an advance made by one does not carry over to
        // the next.
        float time = 0.0f;
        Remove(e, RemovalType::ControlledExplosion, time, false, false);
    }
    // The references are dropped before the swap, so the shared vector gets its storage back
    // without keeping any removed entity alive.
    removing.clear();
    removing.swap(doomed);

    // The Nexus faction loses its destructible entities but remains in place, so it must leave
    // before the list and the final messages are touched.
    if (self == nexus) {
        LogPlain(Logging::Severity::NonFatalError, 6,
                 "Destructible entities destroyed, but cannot terminate nexus faction itself");
        return;
    }
    for (auto it = factions.begin(); it != factions.end(); ++it) {
        if (it->lock() == self) {
            // A walk goes by position. If it stands at index 1 of A, B, C and B were erased, C
            // would move to index 1 and the walk would go on to index 2, missing C. An emptied
            // entry keeps the positions as they are.
            if (walkDepth > 0)
                it->reset(); // erased when the walk ends (promise 3)
            else
                factions.erase(it);
            break;
        }
    }
    LogPlain(Logging::Severity::FactionFatal, 2, Text("Faction terminated: ") + DescribeFaction(this));
    RaiseMaxFactionCount();
    InstalledRoundServices().UpdateFactionFolders();
}

void ForEachFaction(const std::function<void(const std::shared_ptr<Faction>&)>& f)
{
    if (!f)
        throw std::bad_function_call();
    // The scope starts after the test for an empty callback and ends even if a callback throws, so
    // the depth always returns to its former value.
    WalkScope scope;
    // The local strong reference keeps the faction alive for the whole callback, even if the
    // callback replaces or clears the static pointer.
    if (const std::shared_ptr<Faction> nexus = Faction::nexus)
        f(nexus);
    // An index survives a reallocation when a callback adds factions, where an iterator would not.
    for (std::size_t i = 0; i < factions.size(); ++i) { // the length is read afresh: new factions are visited
        if (const std::shared_ptr<Faction> faction = factions[i].lock())
            f(faction);
    }
}

// ---------------------------------------------------------------- markers

bool Faction::CanCreateMarker(bool priveleged) const
{
    // All markers count against either limit, whoever made them; the flag only selects which limit
    // applies. At a limit of 5, the fifth marker is allowed and the sixth refused.
    return markers.Count() < (priveleged ? privilegedMarkerLimit : markerLimit);
}

bool Faction::IsValidMarkerConfiguration(const TUniqueID& markerID, std::int32_t markerKind,
                                         const TUniqueID& referenceEntity, const Grid::LCellIdI& location) const
{
    // Both ends of the range are valid kinds, so the test relies on the marker kinds being
    // numbered between these two.
    if (markerKind < Marker::EntityDeath || markerKind > Marker::ControlMarker)
        return false;
    if (markerMap.Contains(markerID))
        return false;
    // An entity can be referred to by at most one marker of this faction; kinds without an entity
    // skip this test. The marker limit is not tested here and needs CanCreateMarker.
    if (Marker::RefersToEntity(markerKind) && referenceMap.Contains(referenceEntity))
        return false;
    return Grid::IsValid(location);
}

// The caller should have passed the limit and configuration checks beforehand. The location is not
// among the values set here, so it has to be filled in through the returned reference.
Marker& Faction::CreateMarker(const TUniqueID& markerID, bool priveleged, std::int32_t markerKind,
                              const TUniqueID& referenceEntity, const TUniqueID& referenceOwner)
{
    QV_ASSERT(CanCreateMarker(priveleged));
    Marker& m = markers.Append(Marker());
    m.id = markerID;
    m.kind = markerKind;
    m.referenceEntity = referenceEntity;
    m.referenceOwner = referenceOwner;
    // The new marker sits at the end, so its position is the count minus one: the first marker
    // gets 0. Both tables store this position.
    const std::uint64_t index = markers.Count() - 1;
    markerMap.Set(markerID, index);
    if (!Marker::RefersToEntity(markerKind))
        return m;
    const TUniqueID& referenceID = referenceEntity;
    // Only markers that refer to an entity enter this table, and an entity already present there
    // violates the one-marker rule.
    QV_ASSERT(referenceMap.SetNew(referenceID,markers.Count()-1));
    return m;
}

Marker* Faction::FindMarker(const TUniqueID& markerID)
{
    std::uint64_t at = 0;
    // The pointer is tied to a position in the buffer. Look the marker up again after markers were
    // added or destroyed, since destruction shifts the later ones down.
    return markerMap.Query(markerID, at) ? &markers[at] : nullptr;
}

bool Faction::DestroyMarker(const TUniqueID& markerID)
{
    std::uint64_t at = 0;
    // This removes the id from the table and hands back its position in one step, so the
    // renumbering below no longer meets the entry of the destroyed marker.
    if (!markerMap.UnsetAndGet(markerID, at)) {
        LogPlain(Logging::Severity::NonFatalError, 0, Text("Unable to destroy Marker. ID not set ") + markerID.ToString());
        return false;
    }
    QV_ASSERT_LT(at, markers.Count());
    // The kind and the reference are read from the marker itself, so this must come before the
    // marker is erased.
    if (Marker::RefersToEntity(markers[at].kind))
        QV_ASSERT(referenceMap.Unset(markers[at].referenceEntity));
    markers.Erase(at);
    // Erasing closes the gap, so every stored position behind it drops by one. After destroying
    // position 1 of four, positions 2 and 3 become 1 and 2, while 0 stays. Unused slots hold no
    // position and are passed over.
    for (MarkerIndex* table : {&markerMap, &referenceMap})
        for (auto& carrier : *table)
            if (carrier.used && carrier.value() > at)
                --carrier.value();
    return true;
}

// All records are checked against temporary tables before the faction is touched, so a refusal
// leaves it unchanged and the error names the first bad record.
bool Faction::RestoreMarkers(const Container::BasicBuffer<Marker>& loaded, StringTemplate<char>& error)
{
    if (markers.IsNotEmpty() || !markerMap.IsEmpty()) {
        error = "Markers already present";
        return false;
    }
    MarkerIndex ids;
    MarkerIndex references;
    for (std::uint64_t i = 0; i < loaded.Count(); ++i) {
        const Marker& m = loaded[i];
        const Text which = Text("Marker record ") + Text(static_cast<unsigned long long>(i)) + " (" + m.id.ToString() + "): ";
        if (!ids.SetNew(m.id, i)) {
            error = which + "duplicate id";
            return false;
        }
        if (!Grid::IsValid(m.location)) {
            error = which + "invalid location " + m.location.ToString();
            return false;
        }
        // The order of the condition matters: a marker that refers to no entity never enters the
        // table, so several of those may carry the same reference value.
        if (Marker::RefersToEntity(m.kind) && !references.SetNew(m.referenceEntity, i)) {
            error = which + "duplicate reference " + m.referenceEntity.ToString();
            return false;
        }
    }
    RestoreMarkers(loaded);
    return true;
}

// This form reports nothing to its caller and asserts its conditions instead, so data that has not
// been checked should go through the overload with the error text.
void Faction::RestoreMarkers(const Container::BasicBuffer<Marker>& loaded)
{
    QV_ASSERT(markers.IsEmpty());
    QV_ASSERT(markerMap.IsEmpty());
    markers.AppendRange(loaded.pointer(), loaded.Count());
    for (const Marker* m = markers.pointer(); m != markers.pointer() + markers.Count(); ++m) {
        // The distance from the buffer's start is the marker's position, so the loaded order is
        // kept and both tables agree with it.
        markerMap.Set(m->id, static_cast<std::uint64_t>(m - markers.pointer()));
        QV_ASSERT(m->location != Grid::LCellIdI::Invalid);
        if (Marker::RefersToEntity(m->kind))
            QV_ASSERT(referenceMap.SetNew(m->referenceEntity,m - markers.pointer()));
    }
}

} // namespace Objects
