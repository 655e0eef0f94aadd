// roundServices.h - the server's answers to what the object model asks of the sessions: the
// resources a faction discovers, its changed terrain, and the creation of a faction.
//
// Promises:
//   1. SendResourceUpdate and SendDirtyFamilies reach the faction's client through the session's
//      faction-to-client table (Game::SendResourceUpdate, Game::SendDirtyFamilies); a faction
//      without a client still has its known-terrain mirror brought up to date. So does
//      BroadcastDirtyFamilies for every faction (Game::BroadcastDirtyFamilies). SendKnownFamilies
//      reaches a connected client only (Game::SendKnownFamilies).
//   2. QueueExplosion hands the blast to the running evolver (a bomb's removal).
//   3. NoteNewFaction keeps the session's maximum faction count at least the number of live
//      factions.
// Main thread only.
#pragma once

#include "shared/objects/roundServices.h"

namespace Game {

class ServerRoundServices : public Objects::RoundServices {
public:
    void SendResourceUpdate(const std::shared_ptr<Objects::Faction>& faction, const GridSetup<5>::CellIdI& location,
                            float radius, float time) override;
    void SendDirtyFamilies(const std::shared_ptr<Objects::Faction>& faction) override;
    void BroadcastDirtyFamilies() override;
    void SendKnownFamilies(const std::shared_ptr<Objects::Faction>& faction,
                           const std::uint8_t (&families)[BaseGrid::NumFamilies]) override;
    void NoteNewFaction(const std::shared_ptr<Objects::Faction>& faction) override;
    /// The settings tree's faction folders follow the factions.
    void UpdateFactionFolders() override;
    void QueueExplosion(const GridSetup<5>::CellIdI& cell, float radius, std::int32_t damage, float time) override;
};

} // namespace Game
