// round.cpp - the journal's state, its strands and the commit's steps.
#include "server/journal/round.h"

#include "server/sessionState/networkState.h"
#include "shared/objects/faction.h"
#include "shared/objects/worldEntity.h"

namespace Journal {

namespace Round {

// Keeps the process's one round state behind current() and finds strands by id, an entity's inside
// its owner's. Begin and Stamp set the round and evolver; ClearRound empties what was recorded and
// leaves both in place.
std::uint64_t kelmiteFactionsOnline = 0;

State& current()
{
    static State state;
    return state;
}

FactionStrand& GetFactionStrand(const Objects::Faction& faction)
{
    return current().factionStrands.Enter(faction.GetID());
}

EntityStrand& GetEntityStrand(const Objects::WorldEntity& entity)
{
    // Entities without an owner share the strand of the default id.
    const TUniqueID owner = entity.owner ? entity.owner->GetID() : TUniqueID{};
    return current().factionStrands.Enter(owner).entities.Enter(entity.id);
}

void Clear()
{
    current().factionStrands.Clear();
}

void Begin(Evolver::Abstract* activeEvolver)
{
    current().evolver = activeEvolver;
    current().roundNumber = RoundNumber{};
}

void Stamp(const RoundNumber& round, Evolver::Abstract* activeEvolver)
{
    current().roundNumber = round;
    current().evolver = activeEvolver;
}

void ClearRound()
{
    // This empties just the strands, so the global list needs its own call.
    Clear();
    current().globalEvents.Clear();
}

} // namespace Round

std::shared_ptr<Network::Client> GetFactionClient(const std::shared_ptr<Objects::Faction>& faction)
{
    return Network::FindClient(faction);
}

} // namespace Journal
