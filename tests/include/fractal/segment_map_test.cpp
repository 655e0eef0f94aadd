// Tests of the vertex map: the lists and node records of a small map with every list present,
// the counts of the two grid maps, and the index check.
#include "include/fractal/segment_map.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using Fractal::UNSIGNED_UNDEF;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
// Marks a slot that has no node behind it. Zero can't serve for that, because 0 is the index of
// the apex.
constexpr std::uint32_t U = UNSIGNED_UNDEF;

/// Heap storage for a map of range R with every list present (the grids leave several out).
struct FullMap {
    // Nodes are numbered row by row with x <= y, so (x, y) sits at y * (y + 1) / 2 + x and R rows
    // need R * (R + 1) / 2 records; range 5 gives 15.
    explicit FullMap(std::uint32_t R)
        : nodes(R * (R + 1) / 2), borders(3, std::vector<std::uint32_t>(R)),
          odd(3, std::vector<std::uint32_t>(R / 2)), parallels(3, std::vector<std::uint32_t>(R - 1))
    {
        const std::uint32_t h = R / 2;
        map.vertices = nodes.data();
        map.exponent = 0;
        map.range = R;
        map.lastRow = R - 1;
        map.vertex_count = R * (R + 1) / 2;
        map.borderOddCount = R / 2;
        std::uint32_t even = 0;
        // Counts the nodes whose x and y are both even. These come from the parent segment, and
        // the remaining nodes are generated. For range 5, rows 0, 2 and 4 hold 1 + 2 + 3 = 6 of
        // them, which leaves 15 - 6 = 9.
        for (std::uint32_t y = 0; y < R; y += 2)
            even += y / 2 + 1;
        map.generatedCount = map.vertex_count - even;
        // Inner nodes satisfy 0 < x < y < R - 1. The guard matters because the arithmetic is
        // unsigned: at R = 1 both factors would wrap and give 1 instead of 0.
        map.innerCount = R >= 3 ? (R - 2) * (R - 3) / 2 : 0;
        map.parentInfoCount = (h + 1) * (h + 2) / 2;
        generated.resize(map.generatedCount);
        inner.resize(map.innerCount);
        parents.resize(map.parentInfoCount);
        std::uint32_t innerEven = 0;
        for (std::uint32_t k = 0; k <= h; ++k)
            for (std::uint32_t l = 0; l <= k; ++l)
                innerEven += (l > 0 && 2 * l < 2 * k && 2 * k < R - 1) ? 1 : 0;
        // Even nodes that are also inner. Range 5 has none, since its even nodes all lie on a
        // border, so the extra element below keeps the pointer handed to the map on real storage.
        map.innerParentCount = innerEven;
        innerParents.resize(innerEven + 1);
        for (int p = 0; p < 3; ++p) {
            map.borderList[p] = borders[p].data();
            map.borderOdd[p] = odd[p].data();
            map.parallel[p] = parallels[p].data();
        }
        map.generated = generated.data();
        map.inner = inner.data();
        map.parent_vertex_info = parents.data();
        map.innerParentInfo = innerParents.data();
        // The counts and list pointers must be in place before this call, which fills the lists
        // and checks what it wrote against the counts.
        map.build();
    }
    // Holds raw pointers into the vectors below, so those must not be resized after construction,
    // and a copied FullMap would still point into the original's storage.
    Fractal::VertexMap map;
    std::vector<Fractal::TVertexInfo> nodes; // value-initialised: zero, as the holders are
    std::vector<std::vector<std::uint32_t>> borders, odd, parallels;
    std::vector<std::uint32_t> generated, inner;
    std::vector<Fractal::TParentVertexInfo> parents, innerParents;
};

std::vector<std::uint32_t> List(const std::uint32_t* p, std::size_t n)
{
    return std::vector<std::uint32_t>(p, p + n);
}

TEST(VertexMap, RangeFiveListsAreTheDocumentedOnes)
{
    FullMap m(5);
    // The three borders form a closed walk: down the left side, along the last row, then up the
    // diagonal. Each list therefore starts with the corner that ends the one before it: 10, 14,
    // then 0.
    EXPECT_THAT(List(m.map.borderList[0], 5), ElementsAre(0, 1, 3, 6, 10));
    EXPECT_THAT(List(m.map.borderList[1], 5), ElementsAre(10, 11, 12, 13, 14));
    EXPECT_THAT(List(m.map.borderList[2], 5), ElementsAre(14, 9, 5, 2, 0));
    // Each of these lines runs one step inside its border and in the same direction, which makes
    // it one node shorter. For the left side it is column 1: (1, 1) to (1, 4), or 2, 4, 7, 11.
    EXPECT_THAT(List(m.map.parallel[0], 4), ElementsAre(2, 4, 7, 11));
    EXPECT_THAT(List(m.map.parallel[1], 4), ElementsAre(6, 7, 8, 9));
    EXPECT_THAT(List(m.map.parallel[2], 4), ElementsAre(13, 8, 4, 1));
    EXPECT_THAT(List(m.map.borderOdd[0], 2), ElementsAre(1, 6));
    EXPECT_THAT(m.inner, ElementsAre(4, 7, 8));
    // The odd places of the three borders come first, in walking order (1, 6, 11, 13, 9, 2),
    // followed by the inner nodes from last to first.
    EXPECT_THAT(m.generated, ElementsAre(1, 6, 11, 13, 9, 2, 8, 7, 4));
    // Each row is an even node of a child, then the parent node it comes from for children 0 to 3.
    // Node (2l, 2k) reads (l, k) in child 0, (l, k + 2) in child 1 and (l + 2, k + 2) in child 2.
    // Child 3 is turned by half a circle and reads (2 - l, 4 - k), so its apex is node 12.
    const std::uint32_t expected[6][5] = {
        {0, 0, 3, 5, 12}, {3, 1, 6, 8, 8}, {5, 2, 7, 9, 7}, {10, 3, 10, 12, 5}, {12, 4, 11, 13, 4}, {14, 5, 12, 14, 3},
    };
    ASSERT_EQ(m.parents.size(), 6u);
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m.parents[i].index, expected[i][0]);
        EXPECT_THAT(List(m.parents[i].source, 4), ElementsAreArray(&expected[i][1], 4));
    }
}

TEST(VertexMap, RangeFiveNodeRecords)
{
    FullMap m(5);
    const Fractal::TVertexInfo& n4 = m.nodes[4]; // (1, 2): inner, halves a row step
    EXPECT_EQ(n4.x, 1u);
    EXPECT_EQ(n4.y, 2u);
    EXPECT_EQ(n4.border, 255);
    EXPECT_EQ(n4.even, 0);
    EXPECT_EQ(n4.orientation, 1);
    // Node 4 is the midpoint of 3 and 5. Nodes 0 and 12 are the far corners of the two triangles
    // that share that edge.
    EXPECT_THAT(std::vector<std::uint32_t>({n4.parent0, n4.parent1, n4.parent2, n4.parent3}), ElementsAre(3, 5, 0, 12));
    // Parents 3 and 5 also touch node 4 but are not repeated here, so an odd inner node fills four
    // slots, not six.
    EXPECT_THAT(List(n4.neighbor, 4), ElementsAre(7, 8, 2, 1));
    EXPECT_THAT(List(n4.neighbor + 4, 2), ElementsAre(0, 0)); // left unwritten

    const Fractal::TVertexInfo& n0 = m.nodes[0]; // the apex
    EXPECT_EQ(n0.border, 0);
    EXPECT_EQ(n0.borderPosition, 0u);
    EXPECT_EQ(n0.even, 1);
    EXPECT_EQ(n0.orientation, 255);
    EXPECT_THAT(List(n0.neighbor, 6), ElementsAre(1, 2, U, U, U, U));

    // A corner lies in two border lists but its record has room for one, so these checks pin down
    // which list it names.
    const Fractal::TVertexInfo& n14 = m.nodes[14]; // (4, 4): the last row wins over the diagonal
    EXPECT_EQ(n14.border, 1);
    EXPECT_EQ(n14.borderPosition, 4u);
    EXPECT_EQ(m.nodes[10].border, 0); // (0, 4): the left side wins over the last row
    EXPECT_EQ(m.nodes[10].borderPosition, 4u);
    EXPECT_EQ(m.nodes[5].border, 2); // (2, 2)
    EXPECT_EQ(m.nodes[5].borderPosition, 2u);

    const Fractal::TVertexInfo& n1 = m.nodes[1]; // (0, 1): halves a column step
    EXPECT_EQ(n1.orientation, 0);
    // The edge from 0 to 3 lies on the left side, so there is a triangle on one side of it only
    // and the fourth parent stays undefined.
    EXPECT_THAT(std::vector<std::uint32_t>({n1.parent0, n1.parent1, n1.parent2, n1.parent3}), ElementsAre(0, 3, 5, U));
}

TEST(VertexMap, ChildSourcesFollowTheParentTable)
{
    FullMap m(5);
    // Even node 12 = (2, 4) is parent entry (12; 4, 11, 13, 4).
    const Fractal::TVertexInfo& n12 = m.nodes[12];
    // Slot 0 is the direct source of an even node, and slots 1 to 4 are for the parents of an odd
    // one. Child 1 copies node 12 from the parent's node 11.
    EXPECT_THAT(List(n12.childSource[1], 5), ElementsAre(11, U, U, U, 0));
    // Odd inner node 4 = (1, 2): parents 3, 5, 0 and parent3 12.
    const Fractal::TVertexInfo& n4 = m.nodes[4];
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const auto src = [&](std::uint32_t node) {
            for (const auto& e : m.parents)
                if (e.index == node)
                    return e.source[c];
            return 0u;
        };
        // For child 0 this expands to U, 1, 2, 0, 4: parents 3, 5, 0 and 12 looked up in column 0
        // of the table.
        EXPECT_THAT(List(n4.childSource[c], 5), ElementsAre(U, src(3), src(5), src(0), src(12)));
    }
    // An odd node on a border takes 0 as its fifth source.
    EXPECT_EQ(m.nodes[1].childSource[0][4], 0u);
}

TEST(VertexMap, CountsOfLargerMaps)
{
    FullMap m31(31);
    EXPECT_EQ(m31.map.vertex_count, 496u);
    EXPECT_EQ(m31.inner.size(), 406u);
    EXPECT_EQ(m31.generated.size(), 360u);
    EXPECT_EQ(m31.parents.size(), 136u);

    auto coarse = std::make_unique<Fractal::BaseTemplateMap<5, 2>>();
    Fractal::VertexMap map5;
    Fractal::VertexMap::Init5(*coarse, map5);
    EXPECT_EQ(map5.range, 31u);
    EXPECT_EQ(map5.lastRow, 30u);
    EXPECT_EQ(map5.vertex_count, 496u);
    EXPECT_EQ(map5.innerCount, 406u);
    EXPECT_EQ(map5.generated, nullptr);
    EXPECT_EQ(map5.parent_vertex_info, nullptr);
    EXPECT_EQ(coarse->inner[0], coarse->getIndex(1, 2));
    EXPECT_EQ(coarse->inner[405], coarse->getIndex(28, 29));
    // The grid map matches the full map wherever both are written.
    for (std::uint32_t i = 0; i < 496; ++i) {
        EXPECT_EQ(coarse->vertices[i].border, m31.nodes[i].border);
        EXPECT_EQ(coarse->vertices[i].borderPosition, m31.nodes[i].borderPosition);
    }

    auto fine = std::make_unique<Fractal::BaseTemplateMap<6, 1>>();
    Fractal::VertexMap map6;
    Fractal::VertexMap::Init6(*fine, map6);
    EXPECT_EQ(map6.range, 64u);
    EXPECT_EQ(map6.vertex_count, 2080u);
    EXPECT_EQ(map6.innerCount, 1891u);
    EXPECT_EQ(fine->inner[1890], fine->getIndex(61, 62));

    // Building again over the same storage gives the same contents.
    const Fractal::TVertexInfo before = fine->vertices[1000];
    Fractal::VertexMap::Init6(*fine, map6);
    EXPECT_EQ(std::memcmp(&before, &fine->vertices[1000], sizeof before), 0);
}

TEST(VertexMap, BorderPositionIsThePlaceInItsList)
{
    FullMap m(31);
    for (std::uint32_t i = 0; i < m.map.vertex_count; ++i) {
        const auto& n = m.nodes[i];
        if (n.border == 255)
            continue;
        // Corners pass too, since the position counts within the one border the record names, not
        // within the other list that holds them.
        EXPECT_EQ(m.map.borderList[n.border][n.borderPosition], i);
    }
}

TEST(VertexMap, GetIndex)
{
    // Row 30 starts at 30 * 31 / 2 = 465, so its last node is 495. The extra parentheses stop the
    // comma between the template arguments from splitting the macro's arguments.
    EXPECT_EQ((Fractal::BaseTemplateMap<5, 2>::getIndex(30, 30)), 495u);
    EXPECT_EQ((Fractal::BaseTemplateMap<6, 1>::getIndex(63, 63)), 2079u);
    FullMap m(5);
    EXPECT_EQ(m.map.getIndex(2, 4), 12u);
}

using VertexMapDeathTest = ::testing::Test;

TEST_F(VertexMapDeathTest, IndexOutsideTheTriangleIsFatal)
{
    // This point has x > y and so lies right of the diagonal; the next one lies one row below the
    // last.
    EXPECT_DEATH((Fractal::BaseTemplateMap<5, 2>::getIndex(3, 2)), "Index-Retrival-Error for \\(3, 2\\) range=31");
    EXPECT_DEATH((Fractal::BaseTemplateMap<5, 2>::getIndex(0, 31)), "Index-Retrival-Error for \\(0, 31\\) range=31");
    FullMap m(5);
    EXPECT_DEATH(m.map.getIndex(0, 5), "Index-Retrival-Error for \\(0, 5\\) range=5");
}

/// Builds a range-5 map that expects four inner nodes where three exist.
void BuildWithWrongInnerCount()
{
    std::vector<Fractal::TVertexInfo> nodes(15);
    std::uint32_t b[3][5], p[3][4], inner[3];
    Fractal::VertexMap map;
    map.vertices = nodes.data();
    map.range = 5;
    map.lastRow = 4;
    map.vertex_count = 15;
    map.innerCount = 4;
    for (int k = 0; k < 3; ++k) {
        map.borderList[k] = b[k];
        map.parallel[k] = p[k];
    }
    map.inner = inner;
    map.build();
}

TEST_F(VertexMapDeathTest, CountMismatchIsFatal)
{
    EXPECT_DEATH(BuildWithWrongInnerCount(), "expected 4 generated vertices but got 3");
}

} // namespace
