// cell_address.cpp - the fatal form of the coarse location check.
#include "shared/sphereGrid/cell_address.h"

#include "include/except/assert.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Grid {

void AssertIsValid(const LCellIdI& location)
{
    QV_ASSERT_LT(location.stackID, LowSetup::GridType::CellCount);
    QV_ASSERT_LT(location.height, CellStack::HalfRange);
    QV_ASSERT_GE(location.height, -CellStack::HalfRange);
}

} // namespace Grid
