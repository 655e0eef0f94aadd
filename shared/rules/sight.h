// sight.h - the server's sight rules: how a faction's sight spheres become visibility of voxels,
// when the faction gains and loses sight of a foreign entity, how those events are stamped in
// time so every client can replay them in order, and which hooks report them.
//
// The server installs ServerSight at start-up (Objects::InstallSightRules); a faction's sight
// operations then run here on its sight block (Objects::FactionSight). A faction without a sight
// block sees nothing of others.
//
// States per faction and foreign entity e: never seen (no entry) -> seen (seeingReferences and
// gainedVisualAt entries) [SignalAppearance] -> lost (lostVisualAt entry only)
// [SignalDisappearance] -> seen again, the lostVisualAt entry consumed [SignalAppearance] ...;
// a lost entity that has left the world loses its entry [PruneLostVisuals].
//
// Promises:
//   1. Every appearance or disappearance advances the event time, and the entity's time, by at
//      least 0.001 past both; a loss is recorded 0.001 below the time it leaves with, and a
//      regain starts at least 0.001 after the recorded loss.
//   2. Gaining or losing sight of a structure adds or takes back exactly one structure count
//      over its footprint in the faction's known world.
//   3. The sight tables are walked in the order their entity ids give, never by address, so a
//      replay stamps the same times.
//   4. A sphere's removal loses exactly the entries, in the same order, that a walk of the whole
//      seen table would. Below the top it tests only the unchecked entries (seeingTable.h) and
//      those listed at the coarse cells of the columns where a layer it took a count from has
//      none left, while no count went down since the last removal below the top but through
//      such a removal (FactionSight::checkedLowerings); otherwise, and for a seeing entity above
//      the top, it walks the whole table.
//
// Invariants:
//   1. An entity is in seeingReferences exactly when it is in gainedVisualAt, and then not in
//      lostVisualAt; gaining twice without a loss, or losing twice without a gain, is a fatal
//      assertion.
//   2. A sight level in seeingReferences is at least 1.
//   3. While visibility.lowerings equals checkedLowerings, every entry below the top has a
//      count above 0 in its layers, or is unchecked.
// Main thread only; the sphere walks' kept lists make these operations non-reentrant.
#pragma once

#include "shared/objects/sightRules.h"

namespace Rules {

/// The sight rules of the server.
class ServerSight : public Objects::SightRules {
public:
    static constexpr float timeEpsilon = 0.001f; ///< promise 1

    /// Adds one to the counters of the sphere's voxels; with process the changed families are
    /// checked and stamped at once; then every foreign entity at the coarse cells of the sphere
    /// grown by 1.0 that is now visible appears (and goes into seen when it was gained).
    void AddVisibilitySphere(Objects::Faction& faction, const Objects::Sphere& sphere, float& time, bool process,
                             Objects::SeenList* seen) override;
    /// Takes one from the counters, then every seen entity on the same side of layer 15 as the
    /// seeing entity that is no longer visible disappears (an entity above 15 when it lies inside
    /// the sphere).
    void RemoveVisibilitySphere(Objects::Faction& faction, const Objects::Sphere& sphere, std::int32_t layer,
                                float& time, bool process) override;
    /// Any counter above 0 in the entity's layers of the fine column at its coarse cell's centre.
    bool IsGridVisible(const Objects::Faction& faction, const Objects::WorldEntity& entity) override;
    void CheckGridVisibility(Objects::Faction& faction, const std::shared_ptr<Objects::WorldEntity>& entity,
                             float& time) override;
    bool SignalAppearance(Objects::Faction& faction, const std::shared_ptr<Objects::WorldEntity>& entity, float& time,
                          bool accumulate, std::uint64_t count) override;
    void SignalDisappearance(Objects::Faction& faction, const std::shared_ptr<Objects::WorldEntity>& entity,
                             float& time, bool forced, bool signal) override;
    bool IsVisibleAt(const Objects::Faction& faction, const std::shared_ptr<Objects::WorldEntity>& entity,
                     float time) override;
    /// Drops the lostVisualAt entries of entities the registry no longer holds: they left the
    /// world for good (a unit in a hangar stays registered and keeps its entry).
    void PruneLostVisuals(Objects::Faction& faction) override;
    /// A faction of the server sees: its sight state is created.
    void EquipFaction(Objects::Faction& faction) override;
};

} // namespace Rules
