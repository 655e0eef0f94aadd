// Tests of the coarse location checks: the non-fatal one for outside input and the fatal one.
#include "shared/sphereGrid/cell_address.h"

#include <gtest/gtest.h>

namespace {

using Grid::LCellIdI;

TEST(CellAddress, IsValidRefusesWithoutEndingTheProcess)
{
    // Each refused row breaks only one bound, with the other value in range, so a missing check
    // shows up by itself. Stack ids run from 0 to 10891 and heights from -16 to 15. The smallest
    // int is written as a subtraction because 2147483648 does not fit in an int.
    const struct {
        LCellIdI id;
        bool valid;
    } cases[] = {
        {{10891, -16}, true}, {{0, 15}, true},     {{5000, 0}, true},
        {{10892, 0}, false},  {{0, 16}, false},    {{0, -17}, false},
        {LCellIdI::Invalid, false}, {{0xFFFFFFFFu, 0}, false}, {{0, -2147483647 - 1}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Grid::IsValid(c.id), c.valid) << c.id.ToString().c_str();
}

TEST(CellAddress, AssertIsValidAcceptsTheEdgesOfTheRange)
{
    Grid::AssertIsValid(LCellIdI{10891, -16});
    Grid::AssertIsValid(LCellIdI{0, 15});
}

TEST(CellAddressDeathTest, AssertIsValidNamesTheFailedBound)
{
    // The pattern is a regular expression matched against the child process's error output, so the
    // parentheses of the message are escaped. Height 0 is valid here, which leaves the stack bound
    // as the one that fails.
    EXPECT_DEATH(Grid::AssertIsValid(LCellIdI{10892, 0}),
                 "\\(location.stackID\\)<\\(LowSetup::GridType::CellCount\\) \\(with location.stackID='10892' and "
                 "LowSetup::GridType::CellCount='10892'\\) evaluates to false");
    EXPECT_DEATH(Grid::AssertIsValid(LCellIdI{0, 16}),
                 "\\(location.height\\)<\\(CellStack::HalfRange\\) \\(with location.height='16' and "
                 "CellStack::HalfRange='16'\\)");
    // The lower bound is inclusive: -16 passes above, and -17 is the first height refused.
    EXPECT_DEATH(Grid::AssertIsValid(LCellIdI{0, -17}),
                 "\\(location.height\\)>=\\(-CellStack::HalfRange\\) \\(with location.height='-17' and "
                 "-CellStack::HalfRange='-16'\\)");
}

} // namespace
