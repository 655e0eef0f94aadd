// roundServices.h - what the object model asks of the round engine and the client sessions.
//
// The server installs its round engine and session senders here; the client and the tests run
// without them (the empty defaults) or install a fake.
//
// Promises:
//   1. There is always a provider: without an installed one, the empty defaults run.
//   2. ScopedRoundServices puts back the provider it found when it ends; scopes nest.
// Called on the main thread; the provider is switched by start-up or by a test.
#pragma once

#include <cstdint>
#include <memory>

#include "include/general/install_slot.h"

#include "shared/grid/grid_setup.h"

namespace Objects {

class Faction;

/// The round engine's and the sessions' services; every one does nothing by default.
class RoundServices {
public:
    virtual ~RoundServices() = default;

    /// Queues an explosion for the round's explosion pass (radius in layer units).
    virtual void QueueExplosion(const GridSetup<5>::CellIdI& cell, float radius, std::int32_t damage, float time);
    /// Reveals the resource deposits within radius of location to the faction and tells its client.
    virtual void SendResourceUpdate(const std::shared_ptr<Faction>& faction, const GridSetup<5>::CellIdI& location,
                                    float radius, float time);
    /// Sends the faction's client a world delta for every dirty family of the faction's view.
    virtual void SendDirtyFamilies(const std::shared_ptr<Faction>& faction);
    /// Sends every client a world delta for every dirty family of the world, each in its
    /// faction's view, which brings every faction's known world up to date there.
    virtual void BroadcastDirtyFamilies();
    /// Sends the faction's client the flagged families (1 in families) of the faction's known
    /// world whole, after a check mended that record directly: a delta would find nothing left
    /// to tell, yet the client's copy still holds what was mended.
    virtual void SendKnownFamilies(const std::shared_ptr<Faction>& faction,
                                   const std::uint8_t (&families)[BaseGrid::NumFamilies]);
    /// Drops the settings folders of gone factions and makes folders for new ones.
    virtual void UpdateFactionFolders();
    /// A faction was created.
    virtual void NoteNewFaction(const std::shared_ptr<Faction>& faction);
};

/// The installed provider, or the empty defaults; never null.
RoundServices& InstalledRoundServices();

/// Installs services (null: the empty defaults again) and answers the provider installed before
/// (null for the defaults).
RoundServices* InstallRoundServices(RoundServices* services);

/// Installs a provider for its lifetime.
using ScopedRoundServices = System::ScopedInstall<RoundServices, &InstallRoundServices>;

} // namespace Objects
