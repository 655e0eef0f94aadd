// sightRules.cpp - the defaults and the installed sight rules (see sightRules.h).
#include "shared/objects/sightRules.h"

#include "shared/objects/worldEntity.h"

namespace Objects {

// Neither time nor seen is written, so a caller that passes a list finds it as it was.
void SightRules::AddVisibilitySphere(Faction&, const Sphere&, float&, bool, SeenList*) {}

void SightRules::RemoveVisibilitySphere(Faction&, const Sphere&, std::int32_t, float&, bool) {}

bool SightRules::IsGridVisible(const Faction&, const WorldEntity&)
{
    return false;
}

void SightRules::CheckGridVisibility(Faction&, const std::shared_ptr<WorldEntity>&, float&) {}

bool SightRules::SignalAppearance(Faction&, const std::shared_ptr<WorldEntity>&, float&, bool, std::uint64_t)
{
    return false;
}

void SightRules::SignalDisappearance(Faction&, const std::shared_ptr<WorldEntity>&, float&, bool, bool) {}

// Ownership is compared by address and the time is ignored. A null entity answers false, and so
// does one without an owner.
bool SightRules::IsVisibleAt(const Faction& faction, const std::shared_ptr<WorldEntity>& entity, float)
{
    return entity && entity->owner.get() == &faction;
}

void SightRules::PruneLostVisuals(Faction&) {}
void SightRules::EquipFaction(Faction&) {}

namespace {
// Constant initialisation makes the slot usable before dynamic initialisers run, so no static
// object can meet it half built.
constinit System::InstallSlot<SightRules> slot;
} // namespace

SightRules& InstalledSightRules() { return slot.Current(); }

SightRules* InstallSightRules(SightRules* rules) { return slot.Install(rules); }

} // namespace Objects
