// Tests of the grid meshing: vertex counts and order, corner vertices against the neighbour
// lists, and the cell centres and radii, on both grids.
#include "shared/grid/meshing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "tests/shared/grid/created_grids.h"

namespace {

/// A grid's mesh, built once per grid.
template <unsigned N> struct Mesh {
    BaseGrid::NetCells cells;
    BaseGrid::CellVertices vertices;

    static const Mesh& Get()
    {
        // The static is made by the first call for each N, and C++ runs that initialisation once
        // even with several threads. The tests therefore share one const mesh, which none of them
        // can change for another.
        static const std::unique_ptr<Mesh> mesh = [] {
            auto m = std::make_unique<Mesh>();
            BaseGrid::MeshGrid(TestGrids::Created<N>(), m->cells, m->vertices);
            return m;
        }();
        return *mesh;
    }
};

TEST(Meshing, VertexCountsAndTheFirstTriangleOfCellZero)
{
    // A closed net of triangles over V cells has 2V - 4 triangles, and the mesh holds one vertex
    // per cell and one per triangle: 10892 + 21780 = 32672 on the smaller grid, 43562 + 87120 =
    // 130682 on the larger.
    EXPECT_EQ(Mesh<5>::Get().vertices.Count(), 32672u);
    EXPECT_EQ(Mesh<6>::Get().vertices.Count(), 130682u);
    EXPECT_EQ(Mesh<5>::Get().cells.Count(), 10892u);
    EXPECT_EQ(Mesh<6>::Get().cells.Count(), 43562u);

    const auto& m = Mesh<5>::Get();
    const auto& g = TestGrids::Created<5>();
    const BaseGrid::TNetCell& c0 = m.cells[0];
    EXPECT_EQ(c0.cornerCount, 5);
    EXPECT_EQ(c0.cornerVertices[0], 10892u); // the first vertex created
    const BaseGrid::TCellVertex& v = m.vertices[10892];
    EXPECT_EQ(v.cellCount, 3);
    EXPECT_EQ(v.cells[0], 0u); // the cells in the order they met it
    EXPECT_EQ(v.cells[1], 108u);
    EXPECT_EQ(v.cells[2], 140u);
    const Math::TVec3<float> p0 = g.GetCell(0).position, p1 = g.GetCell(108).position, p2 = g.GetCell(140).position;
    // Compared exactly, so the sum must run in the order of v.cells: float addition is not
    // associative, and adding cell 140 before 108 could change the last bit.
    EXPECT_EQ(v.position, (Math::TVec3<float>{((p0.x + p1.x) + p2.x) / 3.0f, ((p0.y + p1.y) + p2.y) / 3.0f,
                                             ((p0.z + p1.z) + p2.z) / 3.0f}));
    EXPECT_EQ(c0.corners[0].xyz(), v.position);
    EXPECT_EQ(c0.corners[0].w, 1.0f);
    EXPECT_EQ(c0.direction.w, 0.0f);
}

template <class G> class MeshOfEveryCell : public ::testing::Test {};
using BothGrids = ::testing::Types<GridSetup<5>, GridSetup<6>>;
TYPED_TEST_SUITE(MeshOfEveryCell, BothGrids);

TYPED_TEST(MeshOfEveryCell, CornersNameTheCellAndItsNeighboursAndCentresFitInside)
{
    constexpr unsigned N = TypeParam::exponent;
    const auto& m = Mesh<N>::Get();
    const auto& g = TestGrids::Created<N>();
    // Vertex i is the centre of cell i and belongs to that cell alone, so a cell id also serves as
    // an index into the vertices. The corner vertices start at CellCount.
    for (std::uint32_t i = 0; i < TypeParam::CellCount; ++i) {
        ASSERT_EQ(m.vertices[i].cellCount, 1) << i;
        ASSERT_EQ(m.vertices[i].cells[0], i);
        ASSERT_EQ(m.vertices[i].position, g.GetCell(i).position);
    }
    for (std::uint64_t v = TypeParam::CellCount; v < m.vertices.Count(); ++v)
        ASSERT_EQ(m.vertices[v].cellCount, 3) << v;

    for (std::uint32_t c = 0; c < TypeParam::CellCount; ++c) {
        const BaseGrid::TNetCell& net = m.cells[c];
        const auto& rec = g.GetCell(c);
        ASSERT_EQ(net.cell, c);
        ASSERT_EQ(net.cornerCount, rec.neighbors.count);
        ASSERT_EQ(net.cornerFlags, rec.cornerFlags);
        ASSERT_EQ(net.direction.xyz(), rec.position);
        for (std::uint8_t l = 0; l < net.cornerCount; ++l) {
            const BaseGrid::TCellVertex& v = m.vertices[net.cornerVertices[l]];
            const std::uint32_t* end = v.cells + v.cellCount;
            ASSERT_NE(std::find(v.cells, end, c), end) << c << " corner " << int(l);
            ASSERT_NE(std::find(v.cells, end, rec.neighbors.cell[l]), end) << c << " corner " << int(l);
            // Corner l lies between neighbours l and l + 1, and the modulo closes the ring: with
            // five corners, corner 4 touches neighbours 4 and 0.
            ASSERT_NE(std::find(v.cells, end, rec.neighbors.cell[(l + 1) % net.cornerCount]), end) << c;
            ASSERT_EQ(net.corners[l].xyz(), v.position);
        }
        ASSERT_GT(net.radius, 0.0f) << c;
        ASSERT_NEAR(Math::Length(net.centroid), 1.0f, 1e-6f);
        // No corner may be nearer to the centroid than the radius, so the nearest one sets the
        // upper limit.
        for (std::uint8_t l = 0; l < net.cornerCount; ++l)
            ASSERT_LE(net.radius, Math::Length(net.corners[l].xyz() - net.centroid)) << c;
    }
}

TEST(Meshing, CellCentresOfAHandMadeRecord)
{
    BaseGrid::NetCells cells(1);
    cells[0].cornerCount = 4; // a square around (0, 0, 2)
    cells[0].corners[0] = {1, 0, 2, 1};
    cells[0].corners[1] = {0, 1, 2, 1};
    cells[0].corners[2] = {-1, 0, 2, 1};
    cells[0].corners[3] = {0, -2, 2, 1};
    cells[0].corners[4] = {0, 0, -100, 1}; // beyond cornerCount: ignored
    BaseGrid::ComputeCellCentres(cells);
    const Math::TVec3<float> c = cells[0].centroid;
    EXPECT_NEAR(Math::Length(c), 1.0f, 1e-6f);
    // The mean of the four corners is (0, -0.25, 2), and scaled to length one its z is about
    // 0.992. Had corner 4 counted, the mean z would be -18.4 and the centroid would point the
    // other way.
    EXPECT_GT(c.z, 0.99f);
    EXPECT_NEAR(cells[0].radius, Math::Length(Math::TVec3<float>{1, 0, 2} - c), 1e-6f); // the nearest corner
}

} // namespace
