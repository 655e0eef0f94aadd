// A segment's vertex array without GL: its size, the grid vertices, the rings of edge rows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "include/fractal/surface/kernel.h"
#include "include/fractal/surface/texture.h"
#include "include/fractal/surface/vertex_buffer.h"
#include "support/fractal/planet_body.h"

namespace {

using namespace Fractal;
using FractalTest::PlanetBody;

constexpr std::uint64_t F = 9; // floats per vertex

TEST(FractalVertexArray, SizeOfGridVerticesAndRings)
{
    struct Row {
        std::uint32_t e, d;
        std::uint64_t n, floats;
    };
    const Row rows[] = {
        {3, 0, 45, 45 * F},                 // no edge rows: the grid alone
        {3, 1, 45, (3 * 4 + 45) * F},       // one ring of 3 x 4
        {3, 2, 45, (3 * (4 + 2) + 45) * F}, // and one of 3 x 2
        {3, 3, 45, (3 * 7 + 45) * F},       // every level down to single vertices
        {5, 1, 561, (3 * 16 + 561) * F},
        {5, 0, 0, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(Kernel::VBOFloatCount(r.e, r.d, r.n), r.floats) << r.e << ", " << r.d << ", " << r.n;
}

/// The test body with root 0 refined once (c0 built) and c0 refined once more.
struct Tree {
    PlanetBody t{4};
    SurfaceSegment& root = *t.roots[0];

    Tree()
    {
        PlanetBody::MarkMerged(root);
        root.createChildren();
        root.c0->build();
        PlanetBody::MarkMerged(*root.c0);
        root.c0->createChildren();
        root.c0->c0->build();
    }

    std::uint64_t Lay(SurfaceSegment& s)
    {
        return Kernel::updateVBO(s, t.body.params, t.full.map, t.reduced.map, t.body.vbo_vertex_indices);
    }

    std::vector<float> Data(std::uint64_t floats) const
    {
        return std::vector<float>(Kernel::VertexData(), Kernel::VertexData() + floats);
    }
};

void ExpectGridVertices(const Tree& tree, const SurfaceSegment& s, const std::vector<float>& data)
{
    const Body& body = tree.t.body;
    for (std::uint64_t a = 0; a < body.vbo_vertex_indices.Count(); ++a) {
        const std::uint32_t index = body.vbo_vertex_indices[a];
        const TVertex& v = s.vertex_field[index];
        const float* out = &data[a * F];
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(out[k], v.position[k]) << a;
        ASSERT_EQ(out[3], v.height) << a;
        const float body_space[3] = {v.position[0] + float(s.origin[0]), v.position[1] + float(s.origin[1]),
                                     v.position[2] + float(s.origin[2])};
        const float len = std::sqrt(body_space[0] * body_space[0] + body_space[1] * body_space[1] +
                                    body_space[2] * body_space[2]);
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(out[4 + k], body_space[k] / len, 1e-6f) << a;
        float sc, tc;
        const TVertexInfo& node = tree.t.full.map.vertices[index];
        Kernel::TextureCoordinates(node.x, node.y, 33, 33, sc, tc);
        ASSERT_EQ(out[7], sc) << a;
        ASSERT_EQ(out[8], tc) << a;
    }
}

TEST(FractalVertexArray, ARootAndAMiddleChildGiveOnlyTheGridVertices)
{
    Tree tree;
    for (SurfaceSegment* s : {&tree.root, tree.root.c3}) {
        if (s == tree.root.c3)
            s->build();
        const std::uint64_t floats = tree.Lay(*s);
        EXPECT_EQ(floats, 45 * F);
        ExpectGridVertices(tree, *s, tree.Data(floats));
    }
}

TEST(FractalVertexArray, ACornerChildsRingsCopyItsOuterRowsAndOnlyTheCornerOfItsInnerEdge)
{
    Tree tree;
    // Lay the deeper one out first, so the buffer is large and its contents known.
    tree.Lay(*tree.root.c0->c0);
    SurfaceSegment& c0 = *tree.root.c0;
    ASSERT_EQ(c0.vbo_edge[0].Count(), 1u);
    ASSERT_EQ(c0.vbo_edge[1].Count(), 0u); // the inner edge
    ASSERT_EQ(c0.vbo_edge[2].Count(), 1u);
    const std::uint64_t size = Kernel::VBOFloatCount(3, 1, 45);
    const std::vector<float> before = tree.Data(size);
    ASSERT_EQ(tree.Lay(c0), size);
    const std::vector<float> data = tree.Data(size);
    ExpectGridVertices(tree, c0, data);
    const std::uint64_t ring = 45 * F, L = 4;
    const Array<float>& edge0 = c0.vbo_edge[0][0];
    const Array<float>& edge2 = c0.vbo_edge[2][0];
    for (std::uint64_t i = 0; i < L * F; ++i) {
        EXPECT_EQ(data[ring + i], edge0[i]) << i;              // edge 0's block
        EXPECT_EQ(data[ring + 2 * L * F + i], edge2[i]) << i;  // edge 2's block
    }
    // Edge 1's block: corner 1 (the end of edge 0's row) in its first slot, the rest untouched.
    for (std::uint64_t i = 0; i < F; ++i)
        EXPECT_EQ(data[ring + L * F + i], edge0[L * F + i]) << i;
    for (std::uint64_t i = F; i < L * F; ++i)
        EXPECT_EQ(data[ring + L * F + i], before[ring + L * F + i]) << i;
}

TEST(FractalVertexArray, AGrandchildHasTwoRings)
{
    Tree tree;
    SurfaceSegment& g = *tree.root.c0->c0;
    ASSERT_EQ(g.vbo_edge[0].Count(), 2u);
    const std::uint64_t floats = tree.Lay(g);
    EXPECT_EQ(floats, Kernel::VBOFloatCount(3, 2, 45));
    const std::vector<float> data = tree.Data(floats);
    // The second ring's edge-0 block: the first two vertices of row 1.
    const std::uint64_t second = (45 + 3 * 4) * F;
    for (std::uint64_t i = 0; i < 2 * F; ++i)
        EXPECT_EQ(data[second + i], g.vbo_edge[0][1][i]) << i;
    EXPECT_GE(Kernel::VertexDataLength(), floats);
}

using FractalVertexArrayDeathTest = ::testing::Test;

TEST(FractalVertexArrayDeathTest, RowsWhoseCornersDisagreeEndTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Tree tree;
    SurfaceSegment& c0 = *tree.root.c0;
    Array<float>& edge2 = c0.vbo_edge[2][0];
    edge2[edge2.Count() - F] += 1.0f; // corner 0 at the end of edge 2 moves away from edge 0's start
    EXPECT_DEATH(tree.Lay(c0), "Vec::similar\\(Vec::ref3\\(predecessor_corner\\),Vec::ref3\\(successor_corner\\)\\) "
                               "\\(with Vec::toString\\(Vec::ref3\\(predecessor_corner\\)\\)='\\(.*\\)', "
                               "Vec::toString\\(Vec::ref3\\(successor_corner\\)\\)='\\(.*\\)', and i='0'\\) "
                               "evaluates to false");
}

} // namespace
