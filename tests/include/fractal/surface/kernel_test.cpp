// The fractal kernel on the test body: generation, normals, edge merging, the final smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "include/fractal/surface/kernel.h"
#include "include/fractal/surface/segment.h"
#include "support/fractal/planet_body.h"

namespace {

using namespace Fractal;
using FractalTest::PlanetBody;

/// Sets the kernel's form for one scope.
class ScopedMode {
public:
    // The mode belongs to the kernel as a whole, not to a segment, so without the restore in the
    // destructor later tests would run in whatever form was set last.
    explicit ScopedMode(Kernel::Mode m) : previous(Kernel::SetMode(m)) {}
    ~ScopedMode() { Kernel::SetMode(previous); }

private:
    Kernel::Mode previous;
};

/// Generates a child as build does (field, normals, HasData).
void Build(SurfaceSegment& s, const PlanetBody& t)
{
    Kernel::generate(s, t.body.params, t.full.map);
    Kernel::computeNormals(s, t.full.map);
    s.flags |= TBaseSurfaceSegment::HasData;
}

bool SameBits(const TVertex& a, const TVertex& b)
{
    // Stricter than comparing floats: 0 and -0 count as different here.
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(FractalKernel, AmplitudeShrinksWithTheLevelInFloat)
{
    // The checked values fit 1 - q * q with q = 1 - level / 4: 0 at level 0, 0.4375 at level 1,
    // 0.9375 at level 3. Integer division would turn 1 / 4 into 0, making q 1 and the factor 0.
    EXPECT_FLOAT_EQ(1.0f - Kernel::LevelFactor(1, 4), 0.75f * 0.75f); // q = 0.75, not 1
    EXPECT_EQ(Kernel::LevelFactor(0, 4), 0.0f);
    EXPECT_FLOAT_EQ(Kernel::LevelFactor(3, 4), 1.0f - 0.25f * 0.25f);
    EXPECT_GT(Kernel::LevelFactor(2, 4), Kernel::LevelFactor(1, 4));
}

TEST(FractalKernel, GenerationInheritsTheParentsVerticesAndRepeats)
{
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[3];
    // Added before createChildren, because that is when children receive the craters that reach
    // them.
    s.craters.Append(TCrater{{0, 1, 0}, {0, 1000, 0}, 300.0f, 0.05f});
    PlanetBody::MarkMerged(s);
    s.createChildren();
    SurfaceSegment& c = *s.c2;
    Build(c, t);
    // Inherited vertices: the parent's, moved into the child's frame.
    const VertexMap& map = t.full.map;
    for (std::uint32_t i = 0; i < map.parentInfoCount; ++i) {
        const TParentVertexInfo& e = map.parent_vertex_info[i];
        // Column 2 of the parent table belongs to c2, so reading another child's column would
        // compare against the wrong quarter of the parent.
        const TVertex& from = s.vertex_field[e.source[2]];
        const TVertex& to = c.vertex_field[e.index];
        EXPECT_EQ(to.height, from.height);
        // The comparison is exact, so the kernel has to shift by the same float: the origins are
        // subtracted first and the difference is converted afterwards.
        EXPECT_EQ(to.position[0], from.position[0] + float(s.origin[0] - c.origin[0]));
    }
    // New vertices: shape values in range, and the same again for the same keys.
    for (std::uint32_t i = 0; i < map.generatedCount; ++i) {
        const TVertex& v = c.vertex_field[map.generated[i]];
        for (float a : v.shape) {
            EXPECT_GE(a, 0.0f);
            EXPECT_LE(a, 1.0f);
        }
        EXPECT_GE(v.moisture, 0.0f);
        EXPECT_LE(v.moisture, t.body.params.water_limit);
    }
    Array<TVertex> first(c.vertex_field.pointer(), c.vertex_field.Count());
    // Overwrites the field it filled before, so any value drawn from running state instead of the
    // seeds would show up as a difference.
    Build(c, t);
    for (std::uint64_t i = 0; i < first.Count(); ++i)
        ASSERT_TRUE(SameBits(first[i], c.vertex_field[i])) << i;
}

TEST(FractalKernel, FourWideAndScalarFormsAgreeOnGenerateNormalsAndMerge)
{
    auto run = [](Kernel::Mode mode, Array<TVertex>& a, Array<TVertex>& b) {
        ScopedMode scoped(mode);
        // The body is made anew for each mode, so both runs start from the same roots. It is gone
        // when the lambda returns, so the results have to leave through a and b.
        PlanetBody t(4);
        t.body.params.has_ocean = 1;
        t.body.params.river_channels = 1;
        SurfaceSegment& r = *t.roots[0];
        SurfaceSegment& n = *static_cast<SurfaceSegment*>(r.neighbour[0].segment);
        const std::uint8_t kn = r.neighbour[0].edge;
        for (SurfaceSegment* s : {&r, &n}) {
            s->craters.Append(TCrater{{0, 1, 0}, {0, 990, 0}, 400.0f, 0.03f});
            s->craters.Append(TCrater{{1, 0, 0}, {600, 800, 0}, 250.0f, 0.02f});
            PlanetBody::MarkMerged(*s);
            s->createChildren();
            // Set inside the loop, so the first root is already marked as refined when the second
            // one creates its children.
            s->flags |= TSurfaceSegment::HasChildren;
        }
        SurfaceSegment& x = *r.Child(0);
        // Neighbours walk a shared edge in opposite directions. Child 0 holds the first half of
        // edge 0, which is the second half of the neighbour's edge kn and so belongs to its child
        // kn + 1, modulo 3.
        SurfaceSegment& y = *n.Child((kn + 1) % 3);
        Build(x, t);
        Build(y, t);
        // Both children must have data by now, since merging one side writes the border of the
        // other as well.
        Kernel::mergeEdges(x, t.body.params, t.full.map);
        a = Array<TVertex>(x.vertex_field.pointer(), x.vertex_field.Count());
        b = Array<TVertex>(y.vertex_field.pointer(), y.vertex_field.Count());
    };
    Array<TVertex> sa, sb, wa, wb;
    run(Kernel::Mode::Scalar, sa, sb);
    run(Kernel::Mode::Sse, wa, wb);
    auto near = [](float s, float w, float scale) {
        // The tolerance is 2^-12 of the scalar value but never less than 2^-12 of the scale, so
        // values near zero aren't held to an impossible limit. A height below 0.01 may differ by
        // about 2.4e-6, a position below 1000 by about 0.24.
        return std::fabs(s - w) <= std::ldexp(1.0f, -12) * std::max(std::fabs(s), scale);
    };
    int heights = 0;
    for (const auto* pair : {&sa, &sb}) {
        const Array<TVertex>& s = *pair;
        const Array<TVertex>& w = pair == &sa ? wa : wb;
        ASSERT_EQ(s.Count(), w.Count());
        for (std::uint64_t i = 0; i < s.Count(); ++i) {
            EXPECT_TRUE(near(s[i].height, w[i].height, 1e-2f)) << i << ": " << s[i].height << " vs " << w[i].height;
            for (int k = 0; k < 3; ++k)
                EXPECT_TRUE(near(s[i].position[k], w[i].position[k], 1000.0f)) << i;
            for (int k = 0; k < 5; ++k)
                EXPECT_TRUE(near(s[i].shape[k], w[i].shape[k], 1.0f)) << i;
            ++heights;
        }
    }
    // Guards against loops that pass because the fields are empty: range 33 has 33 * 34 / 2 = 561
    // vertices in each of the two segments.
    EXPECT_EQ(heights, 2 * 561);
}

/// Two neighbouring roots refined, and the children that meet across root 0's edge 0 built.
struct SharedEdge {
    // Owns the tree that a and b point into, so both pointers are valid only as long as this
    // object.
    PlanetBody t{4};
    SurfaceSegment* a;
    SurfaceSegment* b;
    std::uint8_t ka = 0, kb = 0;

    explicit SharedEdge(bool aFirst)
    {
        SurfaceSegment& r = *t.roots[0];
        SurfaceSegment& n = *static_cast<SurfaceSegment*>(r.neighbour[0].segment);
        // Changes only the order of refinement. Afterwards a and b name the same two places
        // whichever root went first, which lets tests compare two objects directly.
        SurfaceSegment* order[2] = {aFirst ? &r : &n, aFirst ? &n : &r};
        for (SurfaceSegment* s : order) {
            PlanetBody::MarkMerged(*s);
            s->createChildren();
            s->flags |= TSurfaceSegment::HasChildren;
        }
        kb = r.neighbour[0].edge;
        a = r.Child(0);
        b = n.Child((kb + 1) % 3);
        Build(*a, t);
        Build(*b, t);
    }
};

void ExpectEdgeBitIdentical(const SharedEdge& e)
{
    const VertexMap& map = e.t.full.map;
    const std::uint32_t R = map.range;
    for (std::uint32_t i = 0; i < R; ++i) {
        const TVertex& va = e.a->vertex_field[map.borderList[e.ka][i]];
        // The border lists run against each other, so at range 33 place 0 on one side meets place
        // 32 on the other.
        const TVertex& vb = e.b->vertex_field[map.borderList[e.kb][R - 1 - i]];
        EXPECT_EQ(std::memcmp(va.shape, vb.shape, sizeof va.shape), 0) << i;
        EXPECT_EQ(va.height, vb.height) << i;
        EXPECT_EQ(va.moisture, vb.moisture) << i;
        EXPECT_EQ(std::memcmp(va.normal, vb.normal, sizeof va.normal), 0) << i;
        for (int k = 0; k < 3; ++k) // the same point, each in its own frame
            EXPECT_NEAR(va.position[k] + float(e.a->origin[k]), vb.position[k] + float(e.b->origin[k]), 1e-3f) << i;
    }
}

TEST(FractalMerge, BorderVerticesMatchOnBothSidesWhicheverSideWasRefinedFirst)
{
    SharedEdge first(true), second(false);
    // The seeds have to agree before any merge, since the border values generated from them would
    // otherwise depend on which root was refined first.
    EXPECT_EQ(first.a->edge_seed[0].key, second.a->edge_seed[0].key);
    EXPECT_EQ(first.b->edge_seed[first.kb].key, second.b->edge_seed[second.kb].key);
    for (SharedEdge* e : {&first, &second}) {
        Kernel::mergeEdges(*e->a, e->t.body.params, e->t.full.map);
        EXPECT_NE(e->a->flags & TSurfaceSegment::EdgeMerged0, 0u);
        // Shifting the bit for edge 0 by an edge number selects that edge. The merge was called on
        // a, yet b's side has to be marked too.
        EXPECT_NE(e->b->flags & (TSurfaceSegment::EdgeMerged0 << e->kb), 0u);
        ExpectEdgeBitIdentical(*e);
    }
    for (std::uint64_t i = 0; i < first.a->vertex_field.Count(); ++i)
        ASSERT_TRUE(SameBits(first.a->vertex_field[i], second.a->vertex_field[i])) << i;
}

TEST(FractalMerge, MergingFromEitherSideGivesTheSameVertices)
{
    // Both are refined in the same order, so the side that starts the merge is the only difference
    // between them.
    SharedEdge fromA(true), fromB(true);
    Kernel::mergeEdges(*fromA.a, fromA.t.body.params, fromA.t.full.map);
    Kernel::mergeEdges(*fromB.b, fromB.t.body.params, fromB.t.full.map);
    for (std::uint64_t i = 0; i < fromA.a->vertex_field.Count(); ++i) {
        ASSERT_TRUE(SameBits(fromA.a->vertex_field[i], fromB.a->vertex_field[i])) << "a " << i;
        ASSERT_TRUE(SameBits(fromA.b->vertex_field[i], fromB.b->vertex_field[i])) << "b " << i;
    }
    ExpectEdgeBitIdentical(fromB);
    // Merged once, the edge is left alone; a side that merged already hands its edge over.
    const std::uint32_t again = Kernel::mergeEdges(*fromA.b, fromA.t.body.params, fromA.t.full.map);
    EXPECT_EQ(again, 0u);
}

TEST(FractalMerge, MergeEdgesCountsTheSegmentsItCompletes)
{
    PlanetBody t(4);
    std::uint32_t completed = 0;
    for (auto& root : t.roots)
        completed += Kernel::mergeEdges(*root, t.body.params, t.full.map);
    // Only the sum is checked. One call marks a shared edge on both sides, but each of the 20
    // roots must be counted exactly once.
    EXPECT_EQ(completed, 20u);
    for (auto& root : t.roots) {
        EXPECT_NE(root->flags & TSurfaceSegment::Degenerated, 0u);
        EXPECT_EQ(root->flags & 0xEu, 0xEu);
        EXPECT_FALSE(Kernel::degenerate(*root, t.body.params, t.full.map)); // once only
    }
    // At level 1 the final pass does nothing and is not counted.
    PlanetBody low(2);
    std::uint32_t lowCompleted = 0;
    for (auto& root : low.roots)
        lowCompleted += Kernel::mergeEdges(*root, low.body.params, low.full.map);
    EXPECT_EQ(lowCompleted, 0u);
    EXPECT_EQ(low.roots[0]->flags & TSurfaceSegment::Degenerated, 0u);
}

TEST(FractalKernel, NormalsOfAPlanarFieldPointOneWay)
{
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[0];
    for (std::uint32_t y = 0; y < t.full.range; ++y)
        for (std::uint32_t x = 0; x <= y; ++x) {
            // Lays the grid flat on unit steps, so each small triangle has a cross product of
            // length 1 along z and the expected sums can be counted by hand.
            TVertex& v = s.vertex_field[t.full.map.getIndex(x, y)];
            v.position[0] = float(x);
            v.position[1] = float(y);
            v.position[2] = 0;
        }
    Kernel::computeNormals(s, t.full.map);
    const TVertex& inner = s.vertex_field[t.full.map.getIndex(5, 10)];
    EXPECT_EQ(inner.normal[0], 0.0f);
    EXPECT_EQ(inner.normal[1], 0.0f);
    // The sum is left unnormalised, so its length tells how many triangles contributed. The
    // absolute value keeps the test independent of the winding direction.
    EXPECT_EQ(std::fabs(inner.normal[2]), 6.0f); // six unit-area-doubled triangles of area 1/2
    const TVertex& apex = s.vertex_field[0];
    EXPECT_EQ(apex.normal[0], 0.0f);
    EXPECT_EQ(std::fabs(apex.normal[2]), 1.0f); // one triangle inside the map
}

using FractalKernelDeathTest = ::testing::Test;

TEST(FractalKernelDeathTest, OpenEdgeAtTheFinalPassAndMergingWithoutData)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    PlanetBody t(4);
    SurfaceSegment& s = *t.roots[4];
    // Set in the parent process, so it is still set for the second check. That one must therefore
    // fail on the missing data before it gets to the open edge.
    s.flags |= TSurfaceSegment::EdgeOpen1;
    EXPECT_DEATH(Kernel::degenerate(s, t.body.params, t.full.map), "Feature not implemented");
    s.flags &= ~TBaseSurfaceSegment::HasData;
    EXPECT_DEATH(Kernel::mergeEdges(s, t.body.params, t.full.map),
                 "\\(segment.flags&\\(TBaseSurfaceSegment::HasData\\)\\) != 0");
}

} // namespace
