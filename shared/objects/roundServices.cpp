// roundServices.cpp - the empty default services and the installed provider (see roundServices.h).
#include "shared/objects/roundServices.h"

namespace Objects {

// Gives each service an empty body, so the object model can call them with no engine installed,
// and keeps the one slot through which callers reach the current provider.
void RoundServices::QueueExplosion(const GridSetup<5>::CellIdI&, float, std::int32_t, float) {}
void RoundServices::SendResourceUpdate(const std::shared_ptr<Faction>&, const GridSetup<5>::CellIdI&, float, float) {}
void RoundServices::SendDirtyFamilies(const std::shared_ptr<Faction>&) {}
void RoundServices::BroadcastDirtyFamilies() {}
void RoundServices::SendKnownFamilies(const std::shared_ptr<Faction>&, const std::uint8_t (&)[BaseGrid::NumFamilies]) {}
void RoundServices::UpdateFactionFolders() {}
void RoundServices::NoteNewFaction(const std::shared_ptr<Faction>&) {}

namespace {
// constinit rules out run-time construction, so the slot is usable even while other static objects
// are still being initialised.
constinit System::InstallSlot<RoundServices> roundSlot;
} // namespace

RoundServices& InstalledRoundServices() { return roundSlot.Current(); }

RoundServices* InstallRoundServices(RoundServices* services) { return roundSlot.Install(services); }

} // namespace Objects
