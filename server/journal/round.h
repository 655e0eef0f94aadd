// round.h - the round journal: the one round of recorded events, held in memory, organised the
// way the events are addressed.
//
// Events that concern no faction form the global list; events of a faction form its faction
// strand; events of one entity form the entity's strand inside the strand of the entity's
// current owner. An entity strand is kept as the net list of the entity's orders in this round
// (recorders.h): a clear or a drop cancels orders recorded earlier in the same round.
//
// States: empty (start-up, after every commit) -> recording [the recorders] -> empty [Clear,
// and the commit's release of the global events].
//
// Invariants:
//   1. A strand lookup creates the strand when it is missing; only Clear removes strands.
//   2. Storage keeps recording order; RemoveAllOfType and FindLastOfType compare the exact
//      dynamic type (run-time type identity, never "derived from").
//   3. The strand tables start with capacity 4, and Clear gives it back.
//   4. fileDataVersion is 1045; roundNumber and evolver are those stamped last (round 0 and the
//      active evolver at start-up).
//   5. A strand reference stays valid only until the next strand is created (the tables move
//      their values when they grow): recorders look strands up again after anything that may
//      record.
// Main thread only; no locks.
#pragma once

#include <cstdint>
#include <memory>
#include <typeinfo>
#include <vector>

#include "include/container/hashtable.h"
#include "include/except/code_location.h"
#include "server/journal/events.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/uniqueID/uniqueID.h"

namespace Evolver {
class Abstract; // the round engine's evolver: the journal keeps only which one is active
}
namespace Network {
class Client;
}

namespace Journal {

namespace Round {

/// An ordered list of shared events of base type T (invariant 2).
template <class T> class EventStorage {
public:
    void Append(const std::shared_ptr<T>& event) { events.push_back(event); }
    /// Removes every event whose dynamic type is exactly type, keeping the others' order; answers
    /// how many went.
    std::uint64_t RemoveAllOfType(const std::type_info& type)
    {
        std::uint64_t kept = 0;
        const std::uint64_t count = events.size();
        for (std::uint64_t i = 0; i < count; ++i) {
            if (typeid(*events[i]) == type)
                continue;
            if (kept != i)
                events[kept].swap(events[i]);
            ++kept;
        }
        events.resize(kept);
        return count - kept;
    }
    /// The index of the last event of exactly that type, or -1.
    std::int64_t FindLastOfType(const std::type_info& type) const
    {
        for (std::uint64_t i = events.size(); i > 0; --i)
            if (typeid(*events[i - 1]) == type)
                return static_cast<std::int64_t>(i - 1);
        return -1;
    }
    /// Removes the event at index; the later ones move down by one.
    void EraseAt(std::uint64_t index) { events.erase(events.begin() + static_cast<std::ptrdiff_t>(index)); }
    /// Releases every event.
    void Clear() { events.clear(); }

    std::uint64_t Count() const { return events.size(); }
    const std::shared_ptr<T>& operator[](std::uint64_t i) const { return events[i]; }

    /// Exchanges the lists (the strand tables carry strands by swapping).
    void swap(EventStorage& other) noexcept { events.swap(other.events); }

private:
    std::vector<std::shared_ptr<T>> events; ///< exchanged in constant time when a table grows
};

/// The events of one entity this round.
class EntityStrand : public EventStorage<EntityEvent> {};

using EntityStrands = GenericHashTable<TUniqueID, EntityStrand, StdHash, Strategy::Primitive, Strategy::Swap>;

/// The events of one faction and of its entities this round.
struct FactionStrand {
    EventStorage<FactionEvent> events;
    EntityStrands entities; ///< entity id -> its strand

    void swap(FactionStrand& other) noexcept
    {
        events.swap(other.events);
        entities.swap(other.entities);
    }
};

using FactionStrands = GenericHashTable<TUniqueID, FactionStrand, StdHash, Strategy::Primitive, Strategy::Swap>;

/// The journal of the round (invariants 3 and 4).
struct State {
    FactionStrands factionStrands;        ///< faction id -> its strand
    EventStorage<GlobalEvent> globalEvents; ///< in recording order
    RoundNumber roundNumber{};
    std::uint32_t fileDataVersion = currentFileDataVersion;
    Evolver::Abstract* evolver = nullptr; ///< the active evolver, whose name a commit carries
};

/// The process's journal, built on first use.
State& current();

/// Kelmite factions with a client (raised and lowered by LogFactionOnlineChange; the Kelmite
/// evolver reads it, the session's close sets it to 0).
extern std::uint64_t kelmiteFactionsOnline;

/// The strand of the faction, created when missing (invariant 1).
FactionStrand& GetFactionStrand(const Objects::Faction& faction);
/// The strand of the entity inside its owner's strand, created when missing (invariant 1).
EntityStrand& GetEntityStrand(const Objects::WorldEntity& entity);

/// Empties the faction strands, the table back at capacity 4 (the global list is the caller's).
void Clear();

/// The start-up's set-up: the active evolver and round 0.
void Begin(Evolver::Abstract* activeEvolver);
/// The commit's stamp: the round and the evolver.
void Stamp(const RoundNumber& round, Evolver::Abstract* activeEvolver);
/// The commit's end: the strands cleared, then the global events released.
void ClearRound();

} // namespace Round

/// The connected client that controls the faction, or empty; used only to address log lines.
std::shared_ptr<Network::Client> GetFactionClient(const std::shared_ptr<Objects::Faction>& faction);

/// Throws RoundException "Required element is null" for an empty pointer.
template <class P> P& Require(P& pointer)
{
    if (!pointer)
        throw Round::RoundException(QV_HERE, "Required element is null");
    return pointer;
}

} // namespace Journal
