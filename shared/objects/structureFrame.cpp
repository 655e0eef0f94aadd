// structureFrame.cpp - the structure rule for frames (see structureFrame.h).
#include "shared/objects/structureFrame.h"

#include "include/except/assert.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Objects {

// Works out the two scales and leaves the placing and scaling to BuildCellSystem.
void ComputeStructureSystem(const GridSetup<5>::CellIdI& location, Math::Matrix4& out)
{
    QV_ASSERT_LT(location.stackID, Grid::low.cells.Count());
    float r = Grid::low.cells[location.stackID].radius;
    const float first = Grid::low.cells[0].radius;
    // Factors make 34.56: radii 0.030 here and 0.028 in cell 0 give h = 0.028 x 34.56 = 0.968.
    if (r > first)
        r = first;
    const float h = r * 40.0f * 0.96f * 0.9f;
    const float L = static_cast<float>(location.height);
    // Layer 3 gives top 42.8 and floor 42.1; rounding these two lets the last bits of v differ
    // between layers.
    const float top = (L + 1.0f) * 0.7f + 40.0f;
    const float floor = L * 0.7f + 40.0f;
    const float v = top - floor; // close to 0.7, deliberately not rounded to it
    BuildCellSystem(location, h, v, out);
}

void BuildCellSystem(const GridSetup<5>::CellIdI& location, float h, float v, Math::Matrix4& out)
{
    QV_ASSERT_LT(location.stackID, Grid::low.cells.Count());
    const Math::TVec3<float> d = Grid::low.cells[location.stackID].centroid;
    const float L = static_cast<float>(location.height);
    // For a unit d, layer 3 puts the origin at radius 42.2.
    const Math::TVec3<float> origin = d * ((L * 0.7f + 40.0f) + 0.1f);
    Math::MakeOrthonormalBasis(origin, d, 2, out);
    // The unit axes must exist before they are stretched; row 3 stays unscaled.
    for (int c = 0; c < 4; ++c) {
        out.m[0][c] *= h;
        out.m[1][c] *= h;
        out.m[2][c] *= v;
    }
}

} // namespace Objects
