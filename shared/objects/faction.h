// faction.h - the owner of world entities, as far as the entity model needs it: its id and name
// (which the game log shows) and the two sphere operations through which an entity's sight is
// added to and taken from its owner's visibility.
//
// Promises:
//   1. id and name are the faction's own; the game log reads them through Logging::IFaction.
//   2. The sphere operations are virtual: the sight code fills them in, tests replace them with
//      recording doubles. Here they change nothing.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/string/str_class.h"
#include "shared/runtimeConfig/log_subjects.h"
#include "shared/uniqueID/uniqueID.h"

namespace Objects {

class WorldEntity;

/// A sphere of visibility: centre in world coordinates (planet centre at the origin), radius.
struct Sphere {
    float x = 0.0f; ///< centre
    float y = 0.0f; ///< centre
    float z = 0.0f; ///< centre
    float r = 0.0f; ///< radius
};

/// Foreign entities that became visible.
using SeenList = std::vector<std::shared_ptr<WorldEntity>>;

/// A faction: a player, the Nexus, or a Kelmite faction.
class Faction : public Logging::IFaction, public std::enable_shared_from_this<Faction> {
public:
    Faction(const TUniqueID& factionID, const StringTemplate<char>& factionName) : id(factionID), name(factionName) {}
    virtual ~Faction() = default;
    Faction(const Faction&) = delete;
    Faction& operator=(const Faction&) = delete;

    TUniqueID GetID() const override { return id; }               ///< the faction's id
    StringTemplate<char> GetName() const override { return name; } ///< the faction's name

    /// Adds a sphere of sight; process: the changed visibility is processed and stamped with the
    /// time at once; seen (optional) receives the foreign entities that became visible.
    virtual void AddVisibilitySphere(const Sphere& sphere, float& time, bool process, SeenList* seen);
    /// Takes a sphere of sight away; layer is the seeing entity's layer.
    virtual void RemoveVisibilitySphere(const Sphere& sphere, std::int32_t layer, float& time, bool process);

    TUniqueID id;              ///< identity
    StringTemplate<char> name; ///< shown in texts
};

} // namespace Objects
