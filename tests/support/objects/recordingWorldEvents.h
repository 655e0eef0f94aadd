// recordingWorldEvents.h - a world-event sink that records every call, in order, with its
// arguments, entity ids and times, for the tests of the object model.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/objects/worldEvents.h"

namespace ObjectsTest {

/// One recorded hook call.
struct WorldEventRecord {
    std::string hook;                            ///< the hook's name, "SignalRemoval" ...
    std::weak_ptr<Objects::WorldEntity> entity;  ///< the entity argument (attacks: the attacker); not kept alive
    TUniqueID entityID{};                        ///< its id; all zero when there is none
    std::weak_ptr<Objects::Faction> faction;     ///< the faction argument; not kept alive
    TUniqueID factionID{};                       ///< its id; all zero when there is none
    Objects::RemovalType removalType = Objects::RemovalType::Vanished; ///< SignalRemoval
    GridSetup<5>::CellIdI from{0, 0};            ///< SignalMotion
    GridSetup<5>::CellIdI to{0, 0};              ///< SignalMotion
    Math::TVec3<float> vector{0, 0, 0};          ///< turret direction, or explosion centre
    Objects::AttackDescription attack;           ///< SignalAttack, SignalExplosion; its attacker reset (held weakly in entity)
    std::vector<float> numbers;                  ///< the float arguments in call order (times, durations, radius)
    std::vector<bool> flags;                     ///< the bool arguments in call order
    std::string text;                            ///< the whole call on one line
};

/// Records every hook call.
class RecordingWorldEvents : public Objects::WorldEvents {
public:
    void SignalNewStructureToOwner(const Objects::EntityRef& structure, float time) override;
    void SignalNewMobileEntityToOwner(const Objects::EntityRef& unit, bool wasRegistered, float time) override;
    void SignalAppearanceToHostileFaction(const Objects::FactionRef& faction, const Objects::EntityRef& entity,
                                          float time) override;
    void SignalDisappearanceToHostileFaction(const Objects::FactionRef& faction, const Objects::EntityRef& entity,
                                             float time) override;
    void SignalRemoval(const Objects::EntityRef& entity, Objects::RemovalType type, float time) override;
    void SignalMotion(const Objects::EntityRef& unit, const GridSetup<5>::CellIdI& from,
                      const GridSetup<5>::CellIdI& to, float start, float duration) override;
    void SignalTurretRotation(const Objects::EntityRef& entity, const Math::TVec3<float>& direction,
                              float duration) override;
    void SignalAttack(const Objects::AttackDescription& attack) override;
    void SignalExplosion(const Objects::AttackDescription& attack, const Math::TVec3<float>& centre, float radius,
                         bool emp, bool doomsday, float time) override;
    void CheckNexusPortGoal(const Objects::FactionRef& faction) override;
    void SignalInsertion(const Objects::EntityRef& entity) override;

    /// The text of every record, in order.
    std::vector<std::string> Texts() const;
    /// The hook names, in order.
    std::vector<std::string> Hooks() const;

    std::vector<WorldEventRecord> records; ///< every call, in order
};

/// Installs a fresh recorder for its lifetime.
class ScopedRecordingWorldEvents : public RecordingWorldEvents {
public:
    ScopedRecordingWorldEvents() : scope(*this) {}

private:
    Objects::ScopedWorldEvents scope; ///< the installation
};

} // namespace ObjectsTest
