// oneStepMove.h - the move order of the end-to-end tests: a start Terraformer of the joined
// faction and a neighbour cell it reaches in one step, chosen from what the join told the client.
// The world is new each run, so a neighbour may hold a unit, be a cliff or a drop, have ground
// the chassis cannot stand on, or lie across the border of a closed EMP zone: an order there is
// refused or routed round over other cells, and the test would watch something else.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "shared/objects/components.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "support/session/scriptedClient.h"

namespace E2ETest {

/// The terrain the client was told of: every world delta it received applied, in order, to a
/// store that knows nothing; a delta that does not apply is a test failure.
inline std::unique_ptr<Grid::WorldData> ToldTerrain(const SessionTest::ScriptedClient& c)
{
    auto store = std::make_unique<Grid::WorldData>();
    store->ResetContent();
    for (const auto& delta : c.Received<Protocol::Send::WorldDelta>())
        EXPECT_TRUE(store->TryApplyFamilyDelta(delta->family.value & 0x7F, delta->types, false));
    return store;
}

/// Where an order to the neighbour column stack settles a vehicle of chassis base standing at
/// from (the lowest clear layer above the ground met from from's height), when that is one step
/// the chassis can take on the known terrain and the column lies in a zone free of EMP fields
/// (closed: the zone mask the faction was sent); Invalid otherwise.
inline Grid::LCellIdI OneStepAway(const Grid::WorldData& known, std::uint16_t closed,
                                  const Objects::Component::VehicleBase& base, const Grid::LCellIdI& from,
                                  std::uint32_t stack)
{
    using Cell = Grid::LCellIdI;
    if ((Grid::Setup<5>::grid.GetCell(stack).cornerFlags & ~closed & 0xFFFu) == 0)
        return Cell::Invalid;
    constexpr std::int32_t lowest = -Grid::layerHalfRange;
    constexpr std::int32_t highest = Grid::layerHalfRange - 1;
    std::int32_t h = from.height;
    while (h <= highest && !known.IsClear(Cell{stack, h}))
        ++h;
    while (h > lowest && known.IsClear(Cell{stack, h - 1}))
        --h;
    if (h > highest || h <= lowest)
        return Cell::Invalid;
    const std::int32_t climb = h - from.height;
    if (climb > base.maxClimb || climb < base.maxDrop)
        return Cell::Invalid;
    for (std::int32_t up = from.height + 1; up <= h; ++up)
        if (!known.IsClear(Cell{from.stackID, up}))
            return Cell::Invalid; // it cannot rise through its own stack
    if (!base.CanStandOn(known, Cell{stack, h - 1}, false, false))
        return Cell::Invalid;
    return Cell{stack, h};
}

/// A start Terraformer and where it goes.
struct StepOrder {
    TUniqueID mover{};
    Grid::LCellIdI from = Grid::LCellIdI::Invalid;
    Grid::LCellIdI to = Grid::LCellIdI::Invalid; ///< Invalid: no Terraformer has such a neighbour
};

/// The first Terraformer of faction, in the order the join streamed the units, with a neighbour
/// cell that no unit the client heard of stands on and that it reaches in one step; the
/// grid (Grid::Create0) and the component catalogue must be set up.
inline StepOrder ChooseOneStepMove(const SessionTest::ScriptedClient& c, const TUniqueID& faction)
{
    namespace S = Protocol::Send;
    StepOrder order;
    const auto zones = c.Received<S::EmpZones>();
    EXPECT_FALSE(zones.empty()) << "no EMP-zone mask in the join";
    const std::uint16_t closed = zones.empty() ? 0xFFFu : zones.back()->value;
    const std::uint8_t terraformer = Objects::Component::FindTurret("Terraformer")->id;
    const Objects::Component::VehicleBase& chassis = Objects::Component::GetCatalogue().hoverbase;
    const std::unique_ptr<Grid::WorldData> told = ToldTerrain(c);
    const auto units = c.Received<S::NewMobileEntity>();
    std::vector<std::uint32_t> occupied;
    for (const auto& v : units)
        occupied.push_back(v->state.state.location.cell.stackID);
    for (const auto& v : units) {
        if (v->owner.value != faction || static_cast<std::uint8_t>(v->tool.value) != terraformer)
            continue;
        EXPECT_EQ(static_cast<std::uint8_t>(v->type.value), chassis.id) << "start vehicles are hoverbases";
        const Grid::LCellIdI at = v->state.state.location.cell;
        const auto& neighbours = Grid::Setup<5>::grid.cells[at.stackID].neighbors;
        for (std::uint8_t k = 0; k < neighbours.count; ++k) {
            if (std::find(occupied.begin(), occupied.end(), neighbours.cell[k]) != occupied.end())
                continue;
            const Grid::LCellIdI to = OneStepAway(*told, closed, chassis, at, neighbours.cell[k]);
            if (to != Grid::LCellIdI::Invalid)
                return StepOrder{v->state.state.id.value, at, to};
        }
    }
    return order;
}

} // namespace E2ETest
