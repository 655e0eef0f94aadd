// worldEvents.cpp - the empty default hooks, the installed sink and the free hook functions
// (see worldEvents.h).
#include "shared/objects/worldEvents.h"

namespace Objects {

// Passes game events from the code that causes them to one installed sink. Each free function
// looks the sink up at the moment of the call and hands its arguments on unchanged to the member
// of the same name, so a newly installed sink receives the next event. The members defined here
// are empty, so an event whose default is not overridden ends without effect. The slot is the only
// state, and nothing is queued or logged on the way.
void WorldEvents::SignalNewStructureToOwner(const EntityRef&, float) {}
void WorldEvents::SignalNewMobileEntityToOwner(const EntityRef&, bool, float) {}
void WorldEvents::SignalAppearanceToHostileFaction(const FactionRef&, const EntityRef&, float) {}
void WorldEvents::SignalDisappearanceToHostileFaction(const FactionRef&, const EntityRef&, float) {}
void WorldEvents::SignalRemoval(const EntityRef&, RemovalType, float) {}
void WorldEvents::SignalMotion(const EntityRef&, const GridSetup<5>::CellIdI&, const GridSetup<5>::CellIdI&, float,
                               float)
{
}
void WorldEvents::SignalTurretRotation(const EntityRef&, const Math::TVec3<float>&, float) {}
void WorldEvents::SignalAttack(const AttackDescription&) {}
void WorldEvents::SignalExplosion(const AttackDescription&, const Math::TVec3<float>&, float, bool, bool, float) {}
void WorldEvents::CheckNexusPortGoal(const FactionRef&) {}
void WorldEvents::SignalInsertion(const EntityRef&) {}

namespace {
// Constant initialisation makes the slot ready before any dynamic initialiser runs, so a static
// object in another source file can already install a sink or raise an event.
constinit System::InstallSlot<WorldEvents> slot;
} // namespace

// Fetch it anew for each event; a kept reference would not follow a later InstallWorldEvents.
WorldEvents& InstalledWorldEvents() { return slot.Current(); }

WorldEvents* InstallWorldEvents(WorldEvents* events) { return slot.Install(events); }

// The call reaches the sink's member, not this function again, although both share the name.
void SignalNewStructureToOwner(const EntityRef& structure, float time)
{
    InstalledWorldEvents().SignalNewStructureToOwner(structure, time);
}
void SignalNewMobileEntityToOwner(const EntityRef& unit, bool wasRegistered, float time)
{
    InstalledWorldEvents().SignalNewMobileEntityToOwner(unit, wasRegistered, time);
}
void SignalAppearanceToHostileFaction(const FactionRef& faction, const EntityRef& entity, float time)
{
    InstalledWorldEvents().SignalAppearanceToHostileFaction(faction, entity, time);
}
void SignalDisappearanceToHostileFaction(const FactionRef& faction, const EntityRef& entity, float time)
{
    InstalledWorldEvents().SignalDisappearanceToHostileFaction(faction, entity, time);
}
void SignalRemoval(const EntityRef& entity, RemovalType type, float time)
{
    InstalledWorldEvents().SignalRemoval(entity, type, time);
}
// Both cells have one type and both times are floats, so swapped arguments compile unnoticed; the
// order is from, to, start, duration.
void SignalMotion(const EntityRef& unit, const GridSetup<5>::CellIdI& from, const GridSetup<5>::CellIdI& to,
                  float start, float duration)
{
    InstalledWorldEvents().SignalMotion(unit, from, to, start, duration);
}
// The last float is a duration here, not a time as in the removal and appearance hooks.
void SignalTurretRotation(const EntityRef& entity, const Math::TVec3<float>& direction, float duration)
{
    InstalledWorldEvents().SignalTurretRotation(entity, direction, duration);
}
void SignalAttack(const AttackDescription& attack)
{
    InstalledWorldEvents().SignalAttack(attack);
}
// emp comes before doomsday; as both are bool, the compiler does not catch an exchange.
void SignalExplosion(const AttackDescription& attack, const Math::TVec3<float>& centre, float radius, bool emp,
                     bool doomsday, float time)
{
    InstalledWorldEvents().SignalExplosion(attack, centre, radius, emp, doomsday, time);
}
// Returns nothing, so whatever follows from the check has to be done inside the sink.
void CheckNexusPortGoal(const FactionRef& faction)
{
    InstalledWorldEvents().CheckNexusPortGoal(faction);
}
void SignalInsertion(const EntityRef& entity)
{
    InstalledWorldEvents().SignalInsertion(entity);
}

} // namespace Objects
