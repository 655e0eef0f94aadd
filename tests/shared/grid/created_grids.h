// created_grids.h - both grids created once per test program and shared read-only by the tests.
#pragma once

#include <memory>

#include "shared/grid/grid_setup.h"

namespace TestGrids {

/// The grid of exponent N, created on the first call.
template <unsigned N> const GridSetup<N>& Created()
{
    static const std::unique_ptr<GridSetup<N>> grid = [] {
        auto g = std::make_unique<GridSetup<N>>(); // value-initialised: zero like a static
        g->Create();
        return g;
    }();
    return *grid;
}

} // namespace TestGrids
