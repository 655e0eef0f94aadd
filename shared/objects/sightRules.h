// sightRules.h - the sight of factions as the shared game code calls it: which foreign entities a
// faction sees, since when, and what its sight spheres cover.
//
// The rules themselves are the server's (qv_rules installs them at start-up); a program without
// them keeps the defaults here, under which a faction sees only its own entities. Faction's sight
// operations forward to the installed rules, so the shared code (placement, paths, jobs) asks
// the faction and never knows which program it runs in.
//
// Promises:
//   1. There is always an implementation: without an installed one the defaults run. They change
//      nothing; IsVisibleAt answers true exactly for an entity the faction owns, IsGridVisible
//      and SignalAppearance answer false, EquipFaction gives no sight state.
//   2. ScopedSightRules puts back the rules it found when it ends; scopes nest.
// Main thread only; the rules are switched by start-up or by a test.
#pragma once

#include <cstdint>
#include <memory>

#include "include/general/install_slot.h"

#include "shared/objects/faction.h"

namespace Objects {

/// The sight operations of a faction; each takes the faction it works for.
class SightRules {
public:
    virtual ~SightRules() = default;

    virtual void AddVisibilitySphere(Faction& faction, const Sphere& sphere, float& time, bool process, SeenList* seen);
    virtual void RemoveVisibilitySphere(Faction& faction, const Sphere& sphere, std::int32_t layer, float& time,
                                        bool process);
    virtual bool IsGridVisible(const Faction& faction, const WorldEntity& entity);
    virtual void CheckGridVisibility(Faction& faction, const std::shared_ptr<WorldEntity>& entity, float& time);
    virtual bool SignalAppearance(Faction& faction, const std::shared_ptr<WorldEntity>& entity, float& time,
                                  bool accumulate, std::uint64_t count);
    virtual void SignalDisappearance(Faction& faction, const std::shared_ptr<WorldEntity>& entity, float& time,
                                     bool forced, bool signal);
    virtual bool IsVisibleAt(const Faction& faction, const std::shared_ptr<WorldEntity>& entity, float time);
    virtual void PruneLostVisuals(Faction& faction);
    /// Equips a new faction for these rules (the defaults keep it blind: no sight state).
    virtual void EquipFaction(Faction& faction);
};

/// The installed rules, or the defaults; never null.
SightRules& InstalledSightRules();

/// Installs rules (null: the defaults again) and answers the ones installed before (null for
/// the defaults).
SightRules* InstallSightRules(SightRules* rules);

/// Installs rules for its lifetime.
using ScopedSightRules = System::ScopedInstall<SightRules, &InstallSightRules>;

} // namespace Objects
