// choices.h - the server's rules of choices: which cells an entity offers for a mode (where a
// plant deploys its finished unit, where a store releases a stored unit, which neighbour cell a
// unit digs into, clears above or repairs) and the carrying out of a client's pick among them.
//
// The server installs ServerChoices at start-up (Objects::InstallChoiceRules); the journal's
// choice event and the production's automatic deployment then end here.
//
// Promises:
//   1. GetChoices empties the list first and appends in a fixed order: a finished product's deploy
//      cells (and nothing else), else a store's checkout cells, then a unit's cells for its mode.
//   2. ProcessChoiceIntersection carries out nothing that GetChoices does not offer at that
//      moment (the same cell index and layer; the flag is not compared), and an empty entity is
//      refused: a journal event may name an entity that has died since.
//   3. A deploy or checkout whose placement fails is refused with a NonFatalError line and loses
//      nothing: the product stays queued, the unit stays stored. Nothing asserts on a pick.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/objects/choice.h"

namespace Rules {

/// The choice rules of the server.
class ServerChoices : public Objects::ChoiceRules {
public:
    void GetChoices(const std::shared_ptr<Objects::WorldEntity>& entity,
                    const std::shared_ptr<Objects::WorldEntity>& deployWhat, std::uint16_t mode,
                    Objects::ChoiceList& choices) override;
    bool ProcessChoiceIntersection(const std::shared_ptr<Objects::WorldEntity>& entity,
                                   const GridSetup<5>::CellIdI& cell, std::uint16_t mode,
                                   const std::shared_ptr<Objects::WorldEntity>& deployWhat) override;

private:
    Objects::ChoiceList offered; ///< the list a pick is checked against; kept for its room
};

/// The direct modes that offer unit choices.
namespace ChoiceMode {
constexpr std::uint16_t DigHorizontal = 1;
constexpr std::uint16_t ClearAbove = 2;
constexpr std::uint16_t Repair = 7;
} // namespace ChoiceMode

} // namespace Rules
