// roundServices.cpp - the empty default services and the installed provider (see roundServices.h).
#include "shared/objects/roundServices.h"

#include <atomic>

namespace Objects {

void RoundServices::QueueExplosion(const GridSetup<5>::CellIdI&, float, std::int32_t, float) {}
void RoundServices::SendResourceUpdate(const std::shared_ptr<Faction>&, const GridSetup<5>::CellIdI&, float, float) {}
void RoundServices::SendDirtyFamilies(const std::shared_ptr<Faction>&) {}
void RoundServices::UpdateFactionFolders() {}
void RoundServices::NoteNewFaction(const std::shared_ptr<Faction>&) {}

namespace {
// Constant-initialised; null stands for the empty defaults.
constinit std::atomic<RoundServices*> installed{nullptr};
} // namespace

RoundServices& InstalledRoundServices()
{
    RoundServices* services = installed.load(std::memory_order_acquire);
    if (services)
        return *services;
    static RoundServices defaults; // built on first use
    return defaults;
}

RoundServices* InstallRoundServices(RoundServices* services)
{
    return installed.exchange(services, std::memory_order_acq_rel);
}

} // namespace Objects
