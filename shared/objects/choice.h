// choice.h - a cell the server offers a player to pick (where a unit is deployed, dug into,
// cleared above or repaired), as the choice lists carry it.
#pragma once

#include <cstdint>
#include <type_traits>

#include "shared/grid/grid_setup.h"

namespace Objects {

/// One offered cell.
struct Choice {
    GridSetup<5>::CellIdI cell{0, 0}; ///< the offered cell
    std::uint32_t flag = 0;            ///< 1 for the dig and repair choices, else 0
};

static_assert(sizeof(Choice) == 12 && std::is_trivially_copyable_v<Choice>, "a choice is a plain record");

} // namespace Objects
