// combatRules.cpp - the defaults and the installed rules of explosions and sentry targets (see
// combatRules.h).
#include "shared/objects/combatRules.h"

namespace Objects {

// Leaves target as it was; a caller may use it only after a true answer.
bool CombatRules::GetSentryTarget(const WorldEntity&, std::int32_t, const TrajectoryEndpoint&, const TurretBase&,
                                  GridSetup<5>::CellIdI&)
{
    return false;
}

// The time is passed by reference and stays untouched, so the caller carries on at the moment it
// came with.
void CombatRules::Explode(const AttackDescription&, const GridSetup<6>::CellIdI&, const Math::TVec3<float>&,
                          std::int32_t, std::int32_t, bool, float&)
{
}

void CombatRules::ApplyExplosionDamage(const AttackDescription&, const Math::TVec3<float>&, std::int32_t,
                                       std::int32_t, float&)
{
}

namespace {
// Constant initialisation leaves no dependence on the order in which other source files set up
// their statics.
constinit System::InstallSlot<CombatRules> combatSlot;
} // namespace

CombatRules& InstalledCombatRules() { return combatSlot.Current(); }

// Handing back the former rules is what lets nested scopes unwind in reverse order.
CombatRules* InstallCombatRules(CombatRules* rules) { return combatSlot.Install(rules); }

// The call must go through the installed object: the bare name would find this function again and
// recurse without end.
bool GetSentryTarget(const WorldEntity& entity, std::int32_t ammunition, const TrajectoryEndpoint& origin,
                     const TurretBase& turret, GridSetup<5>::CellIdI& target)
{
    return InstalledCombatRules().GetSentryTarget(entity, ammunition, origin, turret, target);
}

// Because time is a reference all the way down, a change the rules make to it reaches the caller.
void Explode(const AttackDescription& attack, const GridSetup<6>::CellIdI& cell, const Math::TVec3<float>& centre,
             std::int32_t radius, std::int32_t damage, bool doomsday, float& time)
{
    InstalledCombatRules().Explode(attack, cell, centre, radius, damage, doomsday, time);
}

// Radius and level are neighbours of the same integer type, as are radius and damage in Explode,
// so swapped arguments would compile without complaint.
void ApplyExplosionDamage(const AttackDescription& attack, const Math::TVec3<float>& centre, std::int32_t radius,
                          std::int32_t level, float& time)
{
    InstalledCombatRules().ApplyExplosionDamage(attack, centre, radius, level, time);
}

} // namespace Objects
