// choice.h - a cell the server offers a player to pick (where a unit is deployed or checked out
// of a store, dug into, cleared above or repaired), the lists of them, and the rules that offer
// and carry out the picks as the shared game code calls them.
//
// Which cells are offered and what a pick does are the server's rules (qv_rules installs them at
// start-up); production deploys a finished unit through the installed rules' list.
//
// Promises:
//   1. There is always an implementation: without an installed one the defaults run. They offer
//      nothing (the list is emptied) and refuse every pick (false), as on a client.
//   2. ScopedChoiceRules puts back the rules it found when it ends; scopes nest.
//   3. Each free function makes exactly one call of the same name on the installed rules, with
//      its arguments unchanged.
// Main thread only; the rules are switched by start-up or by a test.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "include/general/install_slot.h"
#include "shared/grid/grid_setup.h"

namespace Objects {

class WorldEntity;

/// One offered cell.
struct Choice {
    GridSetup<5>::CellIdI cell{0, 0}; ///< the offered cell
    std::uint32_t flag = 0;            ///< 1 for the dig and repair choices, else 0
};

static_assert(sizeof(Choice) == 12 && std::is_trivially_copyable_v<Choice>, "a choice is a plain record");

/// The offered cells in the order the rules append them; duplicates are harmless.
using ChoiceList = std::vector<Choice>;

/// The rules of choices; the defaults offer nothing and refuse every pick (promise 1).
class ChoiceRules {
public:
    virtual ~ChoiceRules() = default;

    /// Empties choices, then lists the cells offered around entity for mode; deployWhat (may be
    /// empty) is the unit to be checked out of a store.
    virtual void GetChoices(const std::shared_ptr<WorldEntity>& entity, const std::shared_ptr<WorldEntity>& deployWhat,
                            std::uint16_t mode, ChoiceList& choices);
    /// Carries out the pick of cell for entity in mode (deployWhat as above); true when it was
    /// carried out.
    virtual bool ProcessChoiceIntersection(const std::shared_ptr<WorldEntity>& entity,
                                           const GridSetup<5>::CellIdI& cell, std::uint16_t mode,
                                           const std::shared_ptr<WorldEntity>& deployWhat);
};

/// The installed rules, or the defaults; never null.
ChoiceRules& InstalledChoiceRules();

/// Installs rules (null: the defaults again) and answers the ones installed before (null for
/// the defaults).
ChoiceRules* InstallChoiceRules(ChoiceRules* rules);

/// Installs rules for its lifetime.
using ScopedChoiceRules = System::ScopedInstall<ChoiceRules, &InstallChoiceRules>;

// ---- the operations as the shared code calls them (promise 3) ----

void GetChoices(const std::shared_ptr<WorldEntity>& entity, const std::shared_ptr<WorldEntity>& deployWhat,
                std::uint16_t mode, ChoiceList& choices);
bool ProcessChoiceIntersection(const std::shared_ptr<WorldEntity>& entity, const GridSetup<5>::CellIdI& cell,
                               std::uint16_t mode, const std::shared_ptr<WorldEntity>& deployWhat);

} // namespace Objects
