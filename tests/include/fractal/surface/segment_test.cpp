// Segments of the fractal surface: roots, children, seeds, links, edge rows, craters, bounds.
#include <gtest/gtest.h>

#include <cmath>

#include "include/fractal/surface/segment.h"
#include "support/fractal/planet_body.h"

namespace {

using Fractal::SurfaceSegment;
using Fractal::TSurfaceSegment;
using FractalTest::PlanetBody;

std::uint64_t Key(const Fractal::TSeed& s)
{
    return s.key;
}

TEST(FractalSegment, RootsStandAtTheTopLevelWithoutEdgeRows)
{
    PlanetBody t(4);
    for (const auto& root : t.roots) {
        EXPECT_EQ(root->level, 3);
        EXPECT_EQ(root->origin[0], 0);
        EXPECT_EQ(root->origin[1], 0);
        EXPECT_EQ(root->origin[2], 0);
        for (const auto& rows : root->vbo_edge)
            EXPECT_EQ(rows.Count(), 0u);
        EXPECT_NE(root->flags & TSurfaceSegment::VBODirty, 0u);
        EXPECT_EQ(root->texture_countdown, 50);
        for (const auto& link : root->neighbour)
            ASSERT_NE(link.segment, nullptr);
    }
    // Neighbours see a shared edge in opposite directions.
    for (const auto& root : t.roots)
        for (std::uint8_t k = 0; k < 3; ++k) {
            const auto* n = static_cast<const SurfaceSegment*>(root->neighbour[k].segment);
            EXPECT_NE(root->orderOfEdge(k), n->orderOfEdge(root->neighbour[k].edge));
            EXPECT_EQ(n->neighbour[root->neighbour[k].edge].segment, root.get());
        }
}

TEST(FractalSegment, ConstructionDrawsDistinctSeedsAndCountsTheSegment)
{
    const std::int64_t before = SurfaceSegment::LiveCount();
    {
        SurfaceSegment a(5, 7, nullptr, nullptr, 0), b(5, 7, nullptr, nullptr, 0);
        EXPECT_EQ(SurfaceSegment::LiveCount(), before + 2);
        EXPECT_NE(a.seed.key, b.seed.key);
        EXPECT_NE(a.edge_seed[0].key, a.edge_seed[1].key);
        EXPECT_EQ(a.seed.hash, Fractal::HashSeed(a.seed.key));
        EXPECT_EQ(a.exponentRange, 33u);
        EXPECT_EQ(a.flags, TSurfaceSegment::VBODirty);
        EXPECT_EQ(a.bounds.radius, 1.0f);
        a.prepare(); // a root without a body
        EXPECT_EQ(a.level, 0);
    }
    EXPECT_EQ(SurfaceSegment::LiveCount(), before);
}

TEST(FractalSegment, ChildrenTakeTheSeedTableLevelsCornersAndOpenBits)
{
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[0];
    PlanetBody::MarkMerged(s);
    s.flags |= TSurfaceSegment::EdgeOpen0 | TSurfaceSegment::EdgeOpen2;
    const std::uint64_t seed = s.seed.key, e0 = s.edge_seed[0].key, e1 = s.edge_seed[1].key, e2 = s.edge_seed[2].key;
    const std::uint64_t o0 = s.orderOfEdge(0), o1 = s.orderOfEdge(1), o2 = s.orderOfEdge(2);
    s.createChildren();
    ASSERT_NE(s.c3, nullptr);
    SurfaceSegment* c[4] = {s.c0, s.c1, s.c2, s.c3};
    struct Row {
        std::uint64_t edge[3];
    };
    const Row rows[3] = {
        {{e0 << 2 | o0, seed << 2, e2 << 2 | (1 - o2)}},
        {{e0 << 2 | (1 - o0), e1 << 2 | o1, seed << 2 | 1}},
        {{seed << 2 | 2, e1 << 2 | (1 - o1), e2 << 2 | o2}},
    };
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(Key(c[i]->edge_seed[k]), rows[i].edge[k]) << "c" << i << " edge " << k;
            EXPECT_EQ(c[i]->edge_seed_hash[k], Fractal::HashSeed(rows[i].edge[k]));
        }
    EXPECT_EQ(Key(c[3]->edge_seed[0]), rows[2].edge[0]);
    EXPECT_EQ(Key(c[3]->edge_seed[1]), rows[0].edge[1]);
    EXPECT_EQ(Key(c[3]->edge_seed[2]), rows[1].edge[2]);
    // The own seed: the table's key, perturbed by level and child index.
    const std::uint64_t own[4] = {e1 << 2, e2 << 2 | 1, e0 << 2 | 2, seed << 2 | 3};
    for (int i = 0; i < 4; ++i) {
        Fractal::TSeed expected{own[i], 0};
        Fractal::PerturbSeed(expected, 2, static_cast<std::uint8_t>(i));
        EXPECT_EQ(c[i]->seed.key, expected.key) << i;
        EXPECT_EQ(c[i]->seed_hash, expected.hash) << i;
        EXPECT_EQ(c[i]->level, s.level - 1);
        EXPECT_EQ(c[i]->child_index, i);
        EXPECT_EQ(c[i]->parent, &s);
    }
    // Open bits of the parent edges each child lies on.
    EXPECT_EQ(c[0]->flags & 0x1C00u, 0x1400u);
    EXPECT_EQ(c[1]->flags & 0x1C00u, 0x0400u);
    EXPECT_EQ(c[2]->flags & 0x1C00u, 0x1000u);
    EXPECT_EQ(c[3]->flags & 0x1C00u, 0u);
    // Corner child k's corner k is the parent's corner k.
    for (int k = 0; k < 3; ++k) {
        const float* parentCorner = s.corner[k];
        const Fractal::TVertex& v = s.vertex_field[t.full.map.borderList[k][0]];
        EXPECT_EQ(parentCorner[0], v.position[0]);
        float moved[3];
        for (int i = 0; i < 3; ++i)
            moved[i] = c[k]->corner[k][i] - float(c[k]->origin[i] - s.origin[i]) * 0.0f;
        EXPECT_EQ(moved[0], parentCorner[0]) << k; // corners stay in the parent's frame until built
    }
    // The children's frames sit at their centroids (rounded to whole units).
    for (int i = 0; i < 4; ++i)
        for (int a = 0; a < 3; ++a) {
            const float m = (c[i]->corner[0][a] + c[i]->corner[1][a] + c[i]->corner[2][a]) / 3.0f;
            EXPECT_EQ(c[i]->origin[a], static_cast<int>(std::round(m))) << i << " " << a;
        }
    // Doing it again changes nothing once the children are complete.
    s.flags |= TSurfaceSegment::HasChildren;
    s.createChildren();
    EXPECT_EQ(s.c0, c[0]);
}

TEST(FractalSegment, MiddleChildHasNoEdgeRowsCornerChildrenOnTheirOuterEdges)
{
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[5];
    PlanetBody::MarkMerged(s);
    s.createChildren();
    for (const auto& rows : s.c3->vbo_edge)
        EXPECT_EQ(rows.Count(), 0u);
    SurfaceSegment* corner[3] = {s.c0, s.c1, s.c2};
    for (int i = 0; i < 3; ++i)
        for (int e = 0; e < 3; ++e) {
            const bool outer = e == i || e == (i + 2) % 3;
            ASSERT_EQ(corner[i]->vbo_edge[e].Count(), outer ? 1u : 0u) << "c" << i << " edge " << e;
            if (outer) { // row 0: half the reduced border at every second vertex, nine floats each
                EXPECT_EQ(corner[i]->vbo_edge[e][0].Count(), 5u * 9u);
            }
        }
    // Row 0's vertices are the parent's, moved into the child's frame.
    const Fractal::SurfaceSegment& c0 = *s.c0;
    const float* v = &c0.vbo_edge[0][0][0];
    const Fractal::TVertex& apex = s.vertex_field[t.full.map.borderList[0][0]];
    EXPECT_NEAR(v[0] + float(c0.origin[0]), apex.position[0], 1e-3f);
    EXPECT_NEAR(v[3], apex.height, 0.0f);
    // A grandchild's corner rows add the parent's row at half resolution (c0's field filled by
    // hand from its parent's, moved into its frame).
    s.c0->vertex_field.SetSize(s.vertex_field.Count());
    for (std::uint64_t i = 0; i < s.vertex_field.Count(); ++i) {
        s.c0->vertex_field[i] = s.vertex_field[i];
        for (int a = 0; a < 3; ++a)
            s.c0->vertex_field[i].position[a] -= float(s.c0->origin[a]);
    }
    s.c0->flags |= Fractal::TBaseSurfaceSegment::HasData;
    PlanetBody::MarkMerged(*s.c0);
    s.c0->createChildren();
    EXPECT_EQ(s.c0->c0->vbo_edge[0].Count(), 2u);
    EXPECT_EQ(s.c0->c0->vbo_edge[0][1].Count(), 3u * 9u);
}

TEST(FractalSegment, NeighboursRefinedInEitherOrderAgreeOnEdgeSeedsAndLink)
{
    for (bool firstA : {true, false}) {
        PlanetBody t(4);
        SurfaceSegment& a = *t.roots[0];
        const std::uint8_t k = 0;
        SurfaceSegment& b = *static_cast<SurfaceSegment*>(a.neighbour[k].segment);
        const std::uint8_t kb = a.neighbour[k].edge;
        PlanetBody::MarkMerged(a);
        PlanetBody::MarkMerged(b);
        SurfaceSegment* order[2] = {firstA ? &a : &b, firstA ? &b : &a};
        for (SurfaceSegment* s : order) {
            s->createChildren();
            s->flags |= TSurfaceSegment::HasChildren;
        }
        // a's first half of edge k is b's second half of edge kb, and the other way round.
        SurfaceSegment* aFirst = a.Child(k);
        SurfaceSegment* aSecond = a.Child((k + 1) % 3);
        SurfaceSegment* bFirst = b.Child(kb);
        SurfaceSegment* bSecond = b.Child((kb + 1) % 3);
        EXPECT_EQ(aFirst->edge_seed[k].key, bSecond->edge_seed[kb].key) << firstA;
        EXPECT_EQ(aSecond->edge_seed[k].key, bFirst->edge_seed[kb].key) << firstA;
        // The children found each other across the edge, whichever came second.
        EXPECT_EQ(aFirst->neighbour[k].segment, bSecond) << firstA;
        EXPECT_EQ(bSecond->neighbour[kb].segment, aFirst) << firstA;
        EXPECT_EQ(aSecond->neighbour[k].segment, bFirst) << firstA;
        EXPECT_NE(aFirst->neighbour[k].order, bSecond->neighbour[kb].order);
    }
}

TEST(FractalSegment, ChildrenKeepTheCratersWithinOneAndAFifthOfTheirSize)
{
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[2];
    PlanetBody::MarkMerged(s);
    // Place craters relative to c0's centroid m and r = |m - corner 0| (computed as prepare does).
    const Fractal::TVertex& p0 = s.vertex_field[t.full.map.borderList[0][0]];
    const Fractal::TVertex& p1 = s.vertex_field[t.full.map.getIndex(0, 16)];
    const Fractal::TVertex& p2 = s.vertex_field[t.full.map.getIndex(16, 16)];
    float m[3], r2 = 0;
    for (int i = 0; i < 3; ++i) {
        m[i] = (p0.position[i] + p1.position[i] + p2.position[i]) / 3.0f;
        r2 += (m[i] - p0.position[i]) * (m[i] - p0.position[i]);
    }
    const float r = std::sqrt(r2);
    Math::TVec3<float> out{m[0], m[1], m[2]};
    Math::Normalize(out);
    auto craterAt = [&](float distance, float radius) {
        return Fractal::TCrater{{0, 0, 1}, {m[0] + out.x * distance, m[1] + out.y * distance, m[2] + out.z * distance},
                                radius, 0.1f};
    };
    s.craters.Append(craterAt(1.2f * r + 5.0f - 0.01f * r, 5.0f));  // just reaches
    s.craters.Append(craterAt(1.2f * r + 5.0f + 0.01f * r, 5.0f));  // just misses
    s.craters.Append(craterAt(0.0f, 1.0f));                          // at the centre
    s.createChildren();
    ASSERT_EQ(s.c0->craters.Count(), 2u);
    // Centres move into the child's frame.
    EXPECT_NEAR(s.c0->craters[1].centre[0] + float(s.c0->origin[0]), m[0], 1e-3f);
}

TEST(FractalSegment, HullsGrowOnlyWhereAChildReachesOut)
{
    Fractal::TSphere a{{0, 0, 0}, 10.0f};
    Fractal::MergeSphere(a, Fractal::TSphere{{3, 0, 0}, 2.0f}); // inside: unchanged
    EXPECT_EQ(a.radius, 10.0f);
    EXPECT_EQ(a.centre[0], 0.0f);
    Fractal::MergeSphere(a, Fractal::TSphere{{1, 0, 0}, 20.0f}); // a inside b
    EXPECT_EQ(a.radius, 20.0f);
    EXPECT_EQ(a.centre[0], 1.0f);
    Fractal::TSphere c{{0, 0, 0}, 1.0f};
    Fractal::MergeSphere(c, Fractal::TSphere{{4, 0, 0}, 1.0f}); // outside: the span of both
    EXPECT_FLOAT_EQ(c.centre[0], 2.0f);
    EXPECT_FLOAT_EQ(c.radius, 3.0f);
    Fractal::TSphere d{{0, 0, 0}, 1.0f};
    Fractal::MergeSphere(d, Fractal::TSphere{{0, 0, 0}, 1.5f}); // coincident centres: b holds a
    EXPECT_EQ(d.radius, 1.5f);
    Fractal::TSphere none{{9, 9, 9}, -1.0f};
    Fractal::MergeSphere(none, Fractal::TSphere{{1, 2, 3}, 4.0f});
    EXPECT_EQ(none.radius, 4.0f);
    EXPECT_EQ(none.centre[2], 3.0f);

    // Children widen their parent's hull to hold them; once it does, it stays as it is.
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[7];
    PlanetBody::MarkMerged(s);
    s.updateBounds();
    s.createChildren();
    for (int i = 0; i < 4; ++i) {
        SurfaceSegment* child = s.Child(i);
        for (int k = 0; k < 3; ++k) // corners in the child's own frame
            for (int a2 = 0; a2 < 3; ++a2)
                child->corner[k][a2] -= float(child->origin[a2] - s.origin[a2]);
        child->updateBounds();
    }
    const Fractal::TSphere grown = s.hull;
    for (int i = 0; i < 4; ++i) {
        const SurfaceSegment* child = s.Child(i);
        float d2 = 0;
        for (int a2 = 0; a2 < 3; ++a2) {
            const float c = child->hull.centre[a2] + float(child->origin[a2] - s.origin[a2]);
            d2 += (c - grown.centre[a2]) * (c - grown.centre[a2]);
        }
        EXPECT_LE(std::sqrt(d2) + child->hull.radius, grown.radius * 1.0001f) << i;
    }
    // (A child that touches the hull from inside may be taken for one reaching out by a rounding;
    // the merge then gives the same sphere up to that rounding.)
    for (int i = 0; i < 4; ++i)
        s.Child(i)->updateBounds();
    EXPECT_NEAR(s.hull.radius, grown.radius, 1e-4f * grown.radius);
    for (int a2 = 0; a2 < 3; ++a2)
        EXPECT_NEAR(s.hull.centre[a2], grown.centre[a2], 1e-4f * grown.radius);
}

using FractalSegmentDeathTest = ::testing::Test;

TEST(FractalSegmentDeathTest, TreePreconditionsAreFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[1];
    s.flags &= ~Fractal::TBaseSurfaceSegment::HasData;
    EXPECT_DEATH(s.createChildren(), "children requested but data not yet generated");
    s.flags = Fractal::TBaseSurfaceSegment::HasData | TSurfaceSegment::EdgeMerged0 | TSurfaceSegment::EdgeOpen1;
    EXPECT_DEATH(s.createChildren(), "edges not all merged but creating children \\(flags are 00000812\\)");
    SurfaceSegment flat(5, 0, nullptr, nullptr, 0);
    EXPECT_DEATH(flat.orderOfEdge(1), "Requesting order of collapsed edge \\(edge=1, c0=\\(0");
}

} // namespace

namespace {

TEST(FractalSegmentBuild, BuildGeneratesFinishesAndTimesTheSegment)
{
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[9];
    PlanetBody::MarkMerged(s);
    s.createChildren();
    SurfaceSegment& c = *s.c1;
    const std::uint64_t operations = Fractal::TimeBudget().operations.load();
    c.flags &= ~TSurfaceSegment::VBODirty;
    c.build();
    EXPECT_EQ(Fractal::TimeBudget().operations.load(), operations + 1);
    EXPECT_NE(c.flags & Fractal::TBaseSurfaceSegment::HasData, 0u);
    EXPECT_NE(c.flags & TSurfaceSegment::VBODirty, 0u);
    // Corners now in the child's own frame: its vertices at the border lists' starts.
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(c.corner[k][0], c.vertex_field[t.full.map.borderList[k][0]].position[0]);
    EXPECT_GT(c.bounds.radius, 0.0f);
    EXPECT_GE(c.roughness, 0.0f);
    // The reference point lies below its vertex by the vertex's height.
    const Fractal::TVertex& r = c.vertex_field[t.full.map.getIndex(11, 22)];
    float d2 = 0;
    for (int i = 0; i < 3; ++i)
        d2 += (r.position[i] - c.reference_point[i]) * (r.position[i] - c.reference_point[i]);
    EXPECT_NEAR(std::sqrt(d2), std::fabs(r.height) * t.body.params.height_scale, 1e-3f);
}

TEST(FractalSegmentBuild, RoughnessOfAFlatFieldIsZero)
{
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[11];
    PlanetBody::MarkMerged(s);
    s.createChildren();
    SurfaceSegment& c = *s.c3;
    c.build();
    for (std::uint64_t i = 0; i < c.vertex_field.Count(); ++i)
        c.vertex_field[i].height = 0.25f;
    c.finishBuild();
    EXPECT_EQ(c.roughness, 0.0f);
}

using FractalSegmentBuildDeathTest = ::testing::Test;

TEST(FractalSegmentBuildDeathTest, BuildNeedsAParentAndABody)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SurfaceSegment root(5, 0, nullptr, nullptr, 0);
    EXPECT_DEATH(root.build(), "\\[parent\\] evaluates to NULL");
}

} // namespace
