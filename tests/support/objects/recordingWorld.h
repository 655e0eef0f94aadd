// recordingWorld.h - a world that records every insertion and removal the shared code asks of
// it, in order, with its arguments, for the tests of shared callers (ownership changes, a
// faction's end, hangars, production, jobs).
//
// It does none of the world's steps but one: a removal takes the entity out of its owner's
// books, as the real one does, so a caller that walks the books sees the change, and moves the
// time on by 0.001. Insertions leave the time as it is.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"

namespace ObjectsTest {

/// One call into the world.
struct WorldCall {
    std::string what; ///< "Remove", "InsertMobile", "InsertStructure", "InsertEntity", "RegisterOffGrid"
    std::shared_ptr<Objects::WorldEntity> entity;              ///< the entity
    Objects::RemovalType type = Objects::RemovalType::Vanished; ///< removals
    float time = 0.0f;                                          ///< the time on entry
    bool rebuildCompoundsNow = false;                           ///< insertions
    bool resetHealth = false;                                   ///< insertions
    bool notInGrid = false;                                     ///< removals
    bool ignoreIndestructible = false;                          ///< removals
    std::shared_ptr<Objects::Faction> owner;                    ///< the entity's owner at the call
};

/// Records the calls (see above).
class RecordingWorld : public Objects::World {
public:
    void InsertConstructedStructure(const std::shared_ptr<Objects::WorldEntity>& structure, float& time,
                                    bool rebuildCompoundsNow, bool resetHealth) override;
    void InsertConstructedMobile(const std::shared_ptr<Objects::WorldEntity>& unit, float& time,
                                 bool rebuildCompoundsNow, bool resetHealth) override;
    void InsertConstructedEntity(const std::shared_ptr<Objects::WorldEntity>& entity, float& time,
                                 bool resetHealth) override;
    void RegisterNewOffGrid(const std::shared_ptr<Objects::WorldEntity>& unit, float& time) override;
    void Remove(const std::shared_ptr<Objects::WorldEntity>& entity, Objects::RemovalType type, float& time,
                bool notInGrid, bool ignoreIndestructible) override;

    /// The call names, in order.
    std::vector<std::string> Whats() const;

    std::vector<WorldCall> calls; ///< in order
};

/// Installs a fresh recorder for its lifetime.
class ScopedRecordingWorld : public RecordingWorld {
public:
    ScopedRecordingWorld() : scope(*this) {}

private:
    Objects::ScopedWorld scope; ///< the installation
};

} // namespace ObjectsTest
