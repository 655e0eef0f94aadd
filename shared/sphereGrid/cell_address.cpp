// cell_address.cpp - the fatal form of the coarse location check.
#include "shared/sphereGrid/cell_address.h"

#include "include/except/assert.h"

namespace Grid {

namespace {
// The names the assertion texts show for the coarse grid and the column's half range.
struct LowSetup {
    using GridType = GridSetup<5>;
};
struct CellStack {
    static constexpr std::int32_t HalfRange = layerHalfRange;
};
} // namespace

void AssertIsValid(const LCellIdI& location)
{
    QV_ASSERT_LT(location.stackID, LowSetup::GridType::CellCount);
    QV_ASSERT_LT(location.height, CellStack::HalfRange);
    QV_ASSERT_GE(location.height, -CellStack::HalfRange);
}

} // namespace Grid
