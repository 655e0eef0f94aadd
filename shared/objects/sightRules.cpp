// sightRules.cpp - the defaults and the installed sight rules (see sightRules.h).
#include "shared/objects/sightRules.h"

#include "shared/objects/worldEntity.h"

namespace Objects {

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

bool SightRules::IsVisibleAt(const Faction& faction, const std::shared_ptr<WorldEntity>& entity, float)
{
    return entity && entity->owner.get() == &faction;
}

void SightRules::PruneLostVisuals(Faction&) {}

namespace {
SightRules*& Installed()
{
    static SightRules* installed = nullptr; // the defaults while null
    return installed;
}
} // namespace

SightRules& InstalledSightRules()
{
    static SightRules defaults; // built on first use
    SightRules* installed = Installed();
    return installed ? *installed : defaults;
}

SightRules* InstallSightRules(SightRules* rules)
{
    SightRules* before = Installed();
    Installed() = rules;
    return before;
}

} // namespace Objects
