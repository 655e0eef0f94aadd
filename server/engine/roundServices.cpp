// roundServices.cpp - the server's round services.
#include "server/engine/roundServices.h"

#include <algorithm>

#include "server/settingsTree/factionFolders.h"
#include "server/sessionState/networkState.h"
#include "server/engine/evolver.h"
#include "server/rules/stateBroadcast.h"
#include "shared/objects/faction.h"
#include "shared/objects/worldValues.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Game {

// Passes the object model's requests on to the code that carries them out: resource and terrain
// messages to the state broadcast, blasts to the evolver, folder updates to the settings tree. The
// methods keep no state of their own; they read the current phase, look up the faction's client or
// raise a count in the shared world values.
void ServerRoundServices::SendResourceUpdate(const std::shared_ptr<Objects::Faction>& faction,
                                             const GridSetup<5>::CellIdI& location, float radius, float time)
{
    const RuntimeConfig::Phase phase = RuntimeConfig::phase.load();
    Protocol::Timestamp timestamp;
    // True in the two command phases and false in the others; the time is passed on either way.
    timestamp.flag = phase == RuntimeConfig::Phase::CommandPhase || phase == RuntimeConfig::Phase::KelmiteCommandPhase;
    timestamp.time = time;
    Game::SendResourceUpdate(faction, location, radius, timestamp);
}

void ServerRoundServices::SendDirtyFamilies(const std::shared_ptr<Objects::Faction>& faction)
{
    Game::SendDirtyFamilies(faction, Network::FindClient(faction));
}

void ServerRoundServices::BroadcastDirtyFamilies()
{
    Game::BroadcastDirtyFamilies();
}

void ServerRoundServices::SendKnownFamilies(const std::shared_ptr<Objects::Faction>& faction,
                                            const std::uint8_t (&families)[BaseGrid::NumFamilies])
{
    Game::SendKnownFamilies(faction, Network::FindClient(faction), families);
}

void ServerRoundServices::UpdateFactionFolders()
{
    Reflection::UpdateFactionFolders();
}

// The argument is not used: the list is recounted without its expired entries, and the maximum can
// only rise. With 4 seen, 3 live factions leave it at 4 and 5 raise it to 5.
void ServerRoundServices::NoteNewFaction(const std::shared_ptr<Objects::Faction>&)
{
    std::uint32_t live = 0;
    for (const auto& f : Objects::factions)
        live += f.expired() ? 0 : 1;
    std::uint32_t& seen = Objects::GetWorldValues().maxFactionCount;
    seen = std::max(seen, live);
}

void ServerRoundServices::QueueExplosion(const GridSetup<5>::CellIdI& cell, float radius, std::int32_t damage,
                                         float time)
{
    Evolver::QueueOnActive(cell, radius, damage, time);
}

} // namespace Game
