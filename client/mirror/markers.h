// markers.h - the map markers of the faction this client plays, with the ghosts of the units
// they stand for, and the two marker rules the client runs when entities leave and enter.
//
// A marker's index is its place in the list; idMap and referenceIDMap map marker ids and
// referenced entity ids to it. A ghost is a copy of the marked entity: in no grid, no faction
// book and no registry; it exists only through its marker and the two ghost lists.
//
// Promises:
//   1. Create refuses, through WireCheck with nothing changed, what the server may not send: an
//      id already used, a kind or reference state outside the four, a location that is no coarse
//      cell, an age of 100000 or more, and an entity marker whose vehicle chassis or tool is unknown. A structure code without
//      prototype keeps the marker without a ghost ("Unable to create ghost for type #<code>").
//   2. Destroy of an unknown id is refused the same way.
//   3. A ghost's health is minus its marker's age; a marker of a round r, sub-round s is
//      (R - r) + (S - s) rounds old in round R, sub-round S. A marker of a later round keeps its
//      round and is 0 rounds old until that round has come (KeptAge).
//   4. OnRemoval and OnInsertion are the rules of SignalRemoval and SignalInsertion: an own
//      entity lost by an uncontrolled explosion gets an EntityDeath marker, a foreign one that
//      vanished a HostileContact marker (one per entity); its return, or an own structure on an
//      EntityDeath marker's cell, deletes the marker. Made and deleted markers are reported to
//      the server on channels 41 and 43 (when a networking is installed).
//
// Invariants:
//   1. idMap holds every marker's id with its index; referenceIDMap every entity marker's
//      referenced id with its index.
//   2. A ghost is in the ghost structures list when it is a structure, in the ghost mobile
//      entities list when it is mobile, never in both.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "shared/objects/marker.h"
#include "shared/protocol/commands.h"

namespace Client {

/// A marker's age bound: Create refuses an age from this on (promise 1).
inline constexpr std::int64_t maxAge = 100000;

/// The age in rounds, in round current, of a marker of round made (promise 3); negative when made
/// lies after current.
std::int64_t AgeAt(const RoundNumber& made, const RoundNumber& current);
/// The age a stored marker has: AgeAt, but 0 for a marker of a later round (promise 3).
std::int64_t KeptAge(const RoundNumber& made, const RoundNumber& current);

/// One marker of the client's store.
struct MirrorMarker {
    Objects::Marker record;                    ///< id, kind, location, round, reference
    std::int32_t age = 0;                      ///< rounds since record.round (promise 3)
    std::shared_ptr<Objects::WorldEntity> ghost; ///< the marked entity's copy, or none

    /// Kind name and id: "EntityDeath '<id>'".
    StringTemplate<char> Name() const;
};

/// The client marker store.
class MarkerStore {
public:
    struct IdHash {
        std::size_t operator()(const TUniqueID& id) const { return static_cast<std::size_t>(id.Hash()); }
    };
    using Index = std::unordered_map<TUniqueID, std::uint64_t, IdHash>;

    /// Creates a marker from its fields (promise 1); false when refused.
    bool Create(const TUniqueID& id, std::int32_t kind, const GridSetup<5>::CellIdI& location, const RoundNumber& round,
                const TUniqueID& referenceEntity, const TUniqueID& owner, std::uint8_t typeCode, std::uint8_t toolCode,
                const RoundNumber& current);
    /// Creates the marker a message carries, aged at the current round.
    bool Create(const Protocol::Marker& marker, const RoundNumber& current);
    /// Deletes the marker (promise 2).
    bool Destroy(const TUniqueID& id);
    /// Recomputes the age of the marker at index and its ghost's health at the current round.
    void UpdateAge(MirrorMarker& marker, const RoundNumber& current);
    /// Fills outdated with the markers to delete at the current round: EntityDeath markers older
    /// than maxAge, HostileContact markers older than one round whose ghost's column holds a
    /// structure.
    void ExpireOutdated(std::int32_t maxAge, const RoundNumber& current);
    /// Empties the store (the scene's flush).
    void Clear();

    /// The marker with that id, or null.
    MirrorMarker* Find(const TUniqueID& id);
    /// The entity marker that references entity, or null.
    MirrorMarker* FindByReference(const TUniqueID& entity);

    /// The SignalRemoval rule (promise 4).
    void OnRemoval(const std::shared_ptr<Objects::WorldEntity>& entity, Objects::RemovalType type);
    /// The SignalInsertion rule (promise 4).
    void OnInsertion(const std::shared_ptr<Objects::WorldEntity>& entity);

    std::vector<MirrorMarker> markers;                         ///< in creation order
    Index idMap;                                               ///< invariant 1
    Index referenceIDMap;                                      ///< invariant 1
    std::vector<std::shared_ptr<Objects::WorldEntity>> ghostMobiles;    ///< invariant 2
    std::vector<std::shared_ptr<Objects::WorldEntity>> ghostStructures; ///< invariant 2
    std::vector<MirrorMarker> outdated;                        ///< filled by ExpireOutdated

private:
    /// Builds, reports and creates a marker for the entity (the rules' common part).
    void MakeMarker(const std::shared_ptr<Objects::WorldEntity>& entity, std::int32_t kind);
    /// Reports the deletion on channel 43 and destroys the marker.
    void DeleteReported(const TUniqueID& id);
};

/// The process's marker store.
MarkerStore& Markers();

/// The current round as the client knows it.
RoundNumber CurrentRound();

} // namespace Client
