// insertRemove.h - the two roads into and out of the world, as the faction code calls them.
//
// The insertion and removal of entities (registry, world lists, placement grid, owner's books,
// sight, hooks) install their implementation here; a change of owner and a faction's end only
// call through it, so they can be run against a recording double.
//
// Promises:
//   1. There is always an implementation: without an installed one, the empty defaults run
//      (nothing is inserted or removed).
//   2. ScopedInsertRemove puts back the implementation it found when it ends; scopes nest.
// Main thread only; the implementation is switched by start-up or by a test.
#pragma once

#include <memory>

#include "include/general/install_slot.h"

#include "shared/objects/removalType.h"

namespace Objects {

class WorldEntity;

/// Insertion into and removal from the world.
class InsertRemove {
public:
    virtual ~InsertRemove() = default;

    /// Takes entity out of the world for the reason type at time (advanced by the removal);
    /// notInGrid: it holds no grid slot; ignoreIndestructible: remove it even when indestructible.
    virtual void Remove(const std::shared_ptr<WorldEntity>& entity, RemovalType type, float& time, bool notInGrid,
                        bool ignoreIndestructible);
    /// Enters a constructed mobile entity at time; keepHealth: its health stays as it is.
    virtual void InsertConstructedMobile(const std::shared_ptr<WorldEntity>& unit, float& time, bool keepHealth);
    /// Enters a constructed structure at time; rebuildCompoundNow: the owner's compound is rebuilt
    /// at once (else the rebuild is requested); keepHealth: its health stays as it is.
    virtual void InsertConstructedStructure(const std::shared_ptr<WorldEntity>& structure, float& time,
                                            bool rebuildCompoundNow, bool keepHealth);
};

/// The installed implementation, or the empty defaults; never null.
InsertRemove& InstalledInsertRemove();

/// Installs operations (null: the empty defaults again) and answers the one installed before
/// (null for the defaults).
InsertRemove* InstallInsertRemove(InsertRemove* operations);

/// Installs an implementation for its lifetime.
using ScopedInsertRemove = System::ScopedInstall<InsertRemove, &InstallInsertRemove>;

} // namespace Objects
