// factions.cpp - the client's factions (see factions.h).
#include "client/mirror/factions.h"

#include <unordered_map>

#include "client/wireCheck.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/compound.h"
#include "shared/objects/mobileEntity.h"
#include "shared/objects/structure.h"
#include "shared/runtimeConfig/logging.h"

namespace Client {

namespace {

using Text = StringTemplate<char>;

struct IdHash {
    std::size_t operator()(const TUniqueID& id) const { return static_cast<std::size_t>(id.Hash()); }
};

struct FactionStore {
    std::unordered_map<TUniqueID, std::shared_ptr<Objects::Faction>, IdHash> table;
    // Weak, so playing a faction does not keep it alive: once its last owner lets go, lock() gives
    // null and the client plays none.
    std::weak_ptr<Objects::Faction> own;
};

FactionStore& Store()
{
    // Built at the first call, so there is no dependence on the order in which static objects of
    // other files are initialised.
    static FactionStore store;
    return store;
}

std::uint8_t GridIDOf(const Objects::Faction& f)
{
    // The cast is valid only behind the IsKelmiteFaction test; a plain faction has no gridID and
    // reports 255.
    return f.IsKelmiteFaction() ? static_cast<const Kelmites::Faction&>(f).gridID : plainFaction;
}

} // namespace

std::shared_ptr<Objects::Faction> FindFaction(const TUniqueID& id)
{
    // The Nexus faction is not entered in the table here, so it is compared first, and only when
    // it exists.
    if (Objects::Faction::nexus && Objects::Faction::nexus->id == id)
        return Objects::Faction::nexus;
    const auto it = Store().table.find(id);
    return it == Store().table.end() ? nullptr : it->second;
}

std::shared_ptr<Objects::Faction> GetOrCreateFaction(const TUniqueID& id, std::uint8_t gridID)
{
    if (std::shared_ptr<Objects::Faction> found = FindFaction(id)) {
        // A caller that passes plainFaction accepts a known faction whatever its slot. For a
        // faction known in slot 3, a request with 3 or 255 returns it, and one with 4 returns
        // null.
        if (gridID != plainFaction &&
            !WireCheck(GridIDOf(*found) == gridID, "Faction " + id.ToString() + " is known with grid id " +
                                                       Text(std::uint64_t{GridIDOf(*found)}) + ", not " +
                                                       Text(std::uint64_t{gridID})))
            return nullptr;
        return found;
    }
    std::shared_ptr<Objects::Faction> made;
    if (gridID == plainFaction) {
        made = std::make_shared<Objects::Faction>(id, Text());
    } else {
        // Tested before anything is made, so a refusal leaves the slots, both lists and the table
        // untouched.
        if (!WireCheck(!Kelmites::factionSlots[gridID], "Kelmite grid id " + Text(std::uint64_t{gridID}) +
                                                            " is already taken"))
            return nullptr;
        auto kelmite = std::make_shared<Kelmites::Faction>(Text());
        // Id and slot number are set before the faction is published in the slot table and the
        // lists, where other code finds it by them.
        kelmite->AssignID(id);
        kelmite->gridID = gridID;
        Kelmites::factionSlots[gridID] = kelmite;
        Kelmites::factions.push_back(kelmite);
        made = kelmite;
    }
    // The id cannot be in the table yet, because FindFaction has just failed for it, so emplace
    // does insert.
    Store().table.emplace(id, made);
    Objects::factions.push_back(made);
    return made;
}

void SetOwnFaction(const std::shared_ptr<Objects::Faction>& faction) { Store().own = faction; }

std::shared_ptr<Objects::Faction> OwnFaction() { return Store().own.lock(); }

bool IsOwnFaction(const Objects::Faction* faction)
{
    // The null test matters: with no own faction the locked pointer is null too, and a null
    // argument would compare equal.
    return faction && faction == Store().own.lock().get();
}

void ChangeOwner(const std::shared_ptr<Objects::WorldEntity>& entity, const std::shared_ptr<Objects::Faction>& newOwner,
                 bool ownedByMe)
{
    float time = 0.0f;
    // Taken once, so that sight is removed and registered again at the same cell.
    const GridSetup<5>::CellIdI at = entity->IsMobile() ? entity->preAnimationLocation : entity->location;
    // Must run while the entity still has its old owner and old isOwnedByMe; both are overwritten
    // below.
    if (entity->isOwnedByMe)
        entity->UnregisterSensory(at, time, true);
    Logging::LogEntity({Logging::Severity::Important, 0}, entity.get(),
                       "Changed ownership to " + Objects::FactionName(newOwner.get()));
    auto* structure = entity->IsStructure() ? static_cast<Objects::Structure*>(entity.get()) : nullptr;
    // A structure leaves its old links before the owner changes, and the compounds are rebuilt
    // after it, so they are formed with the new owner.
    if (structure)
        structure->DisconnectFromNeighborhood(time);
    entity->owner = newOwner;
    entity->isOwnedByMe = ownedByMe;
    if (entity->isOwnedByMe)
        entity->RegisterSensory(at, time, true, nullptr);
    if (structure) {
        float rebuilt = 0.0f;
        Objects::RebuildCompounds(rebuilt);
    }
}

void ClearFactions()
{
    // This drops the table's shares only; a faction that something else still holds lives on.
    Store().table.clear();
    Store().own.reset();
}

} // namespace Client
