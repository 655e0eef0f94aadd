// faction.cpp - the faction's sphere operations before the sight code fills them in (see faction.h).
#include "shared/objects/faction.h"

namespace Objects {

void Faction::AddVisibilitySphere(const Sphere&, float&, bool, SeenList*) {}

void Faction::RemoveVisibilitySphere(const Sphere&, std::int32_t, float&, bool) {}

} // namespace Objects
