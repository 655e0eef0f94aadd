// segment.cpp - segment construction, placement in the parent, children, edge rows and bounds.
#include "include/fractal/surface/segment.h"

#include <atomic>
#include <cmath>

#include "include/except/assert.h"
#include "include/general/system.h"
#include "include/math/vector.h"
#include "include/string/conversion.h"
#include "include/string/str_class.h"
#include "include/fractal/surface/background.h"
#include "include/fractal/surface/kernel.h"
#include "include/fractal/surface/texture.h"
#include "include/timer/timer.h"

namespace Fractal {

namespace {

// Grows a level-of-detail tree of terrain triangles. Splitting a segment derives seed keys and
// links for four children, then places each one with data its parent must already hold: corners
// and craters for all four, and edge rows for the three corner children. A later build has the
// kernel fill the child's own vertex field, from which corners, bounds and roughness are derived.
// Positions flow down the tree and are shifted into each child's frame, while hull spheres flow up
// to the root. Links across edges are kept two-way, so preparing, building or deleting one segment
// also writes to its neighbours.
std::atomic<std::int64_t> liveSegments{0};

constexpr int floatsPerVertex = 9; // position, height, direction, s, t

float Distance(const float a[3], const float b[3])
{
    const float d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

/// "(x, y, z)" of a corner.
StringA PointText(const float p[3])
{
    return "(" + StringA(p[0]) + ", " + StringA(p[1]) + ", " + StringA(p[2]) + ")";
}

/// (from origin - to origin) * scale: what moves a position from one frame into the other.
void FrameOffset(const TBaseSurfaceSegment& from, const TBaseSurfaceSegment& to, float scale, float out[3])
{
    // Subtracts as integers before converting, so two large origins that lie close together lose
    // no precision. Origins 1000005 and 1000000 at scale 2 give exactly 10.
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(from.origin[i] - to.origin[i]) * scale;
}

// The cast is unchecked: it relies on every linked segment being a SurfaceSegment.
SurfaceSegment* AsSegment(TSurfaceSegment* s)
{
    return static_cast<SurfaceSegment*>(s);
}

} // namespace

// When neither sphere holds the other, the result spans from a's far side to b's far side along
// the line through both centres. With a at 0 of radius 1 and b at 4 of radius 2, low is -1 and
// high is 6, giving centre 2.5 and radius 3.5.
void MergeSphere(TSphere& a, const TSphere& b)
{
    if (a.radius < 0.0f) {
        a = b;
        return;
    }
    const float d = Distance(a.centre, b.centre);
    if (d + b.radius <= a.radius)
        return; // b inside a
    if (d + a.radius <= b.radius) {
        a = b; // a inside b
        return;
    }
    // The two containment tests above catch coinciding centres, so the vector normalised here is
    // not zero.
    Math::TVec3<float> u{b.centre[0] - a.centre[0], b.centre[1] - a.centre[1], b.centre[2] - a.centre[2]};
    Math::Normalize(u);
    const float uv[3] = {u.x, u.y, u.z};
    float low[3], high[3];
    for (int i = 0; i < 3; ++i) {
        low[i] = a.centre[i] - uv[i] * a.radius;
        high[i] = b.centre[i] + uv[i] * b.radius;
    }
    for (int i = 0; i < 3; ++i)
        a.centre[i] = (low[i] + high[i]) / 2.0f;
    a.radius = Distance(low, high) / 2.0f;
}

// Levels count down from the root, so a child stands one below its parent. The clock seeds last
// only until someone sets others; createChildren replaces all four of a child's. HasData stays
// unset until build has generated the field.
SurfaceSegment::SurfaceSegment(std::uint32_t exponent_, std::uint32_t tag_, Body* super_, SurfaceSegment* parent_,
                               std::uint8_t childIndex)
    : exponent(exponent_), exponentRange((1u << exponent_) + 1u), tag(tag_), super(super_), parent(parent_)
{
    seed = SeedFromClock();
    for (TSeed& s : edge_seed)
        s = SeedFromClock();
    if (parent) {
        for (int i = 0; i < 3; ++i)
            origin[i] = parent->origin[i];
        level = parent->level - 1;
    }
    child_index = childIndex;
    flags = VBODirty;
    liveSegments.fetch_add(1);
}

SurfaceSegment::~SurfaceSegment()
{
    // Comes first, while the attachment, links and children still exist.
    BackgroundSubDiv::Forget(this);
    delete attachment;
    // During shutdown no neighbour is dereferenced, so segments can then be destroyed in any
    // order. At other times each non-null link must point to a live segment.
    if (!System::shuttingDown.load(std::memory_order_relaxed)) {
        for (TEdgeLink& link : neighbour) {
            if (link.segment) {
                TEdgeLink& back = link.segment->neighbour[link.edge];
                // The far side may already be linked to another segment, and such a link must
                // survive.
                if (back.segment == this)
                    back = TEdgeLink{};
            }
            link = TEdgeLink{};
        }
    }
    // Each child repeats this destructor, which takes down the whole subtree and unhooks siblings
    // from each other. The parent's own pointer to this segment is not touched.
    delete c0;
    delete c1;
    delete c2;
    delete c3;
    liveSegments.fetch_sub(1);
}

std::int64_t SurfaceSegment::LiveCount()
{
    return liveSegments.load();
}

// Compares the edge's end corner with its start corner by x, then y, then z, and the first
// difference decides. From (0, 1, 0) to (0, 3, -1) x ties and 3 > 1 gives true; a neighbour
// running the same edge backwards gets false.
bool SurfaceSegment::orderOfEdge(std::uint8_t e) const
{
    const float* later = corner[(e + 1) % 3];
    const float* earlier = corner[e];
    for (int i = 0; i < 3; ++i) {
        if (later[i] > earlier[i])
            return true;
        if (later[i] < earlier[i])
            return false;
    }
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, "Requesting order of collapsed edge (edge=" +
                                                                 StringA(static_cast<unsigned>(e)) + ", c0=" +
                                                                 PointText(later) + ", c1=" + PointText(earlier) + ")"));
    return false;
}

// The kernel-facing base holds plain copies of the hashes, so this must run again after any change
// to a seed.
void SurfaceSegment::CopyHashes()
{
    seed_hash = seed.hash;
    for (int k = 0; k < 3; ++k)
        edge_seed_hash[k] = edge_seed[k].hash;
}

// Makes links mutual: the neighbour's entry is overwritten to point here with the opposite order.
// Needs valid corners, since orderOfEdge fails on a collapsed edge. With the flag set, an edge
// without a neighbour keeps the order it had.
void SurfaceSegment::WriteBackLinks(bool ownOrderOnlyWithNeighbour)
{
    for (std::uint8_t k = 0; k < 3; ++k) {
        TEdgeLink& link = neighbour[k];
        if (link.segment) {
            const bool order = orderOfEdge(k);
            link.segment->neighbour[link.edge] = TEdgeLink{this, k, static_cast<std::uint8_t>(!order)};
            link.order = order ? 1 : 0;
        } else if (!ownOrderOnlyWithNeighbour) {
            link.order = orderOfEdge(k) ? 1 : 0;
        }
    }
}

// Run once per child: craters are appended without clearing and the seed is perturbed on each
// call. The parent's field must be filled, and so must its edge rows for a corner child.
void SurfaceSegment::prepare()
{
    if (!parent) {
        for (EdgeRows& rows : vbo_edge)
            rows.ReleaseStorage();
        origin[0] = origin[1] = origin[2] = 0;
        level = super ? static_cast<std::int32_t>(super->params.levels) - 1 : 0;
    } else {
        level = parent->level - 1;
        for (int i = 0; i < 3; ++i)
            origin[i] = parent->origin[i];
        const VertexMap& map = *super->map;
        for (int k = 0; k < 3; ++k) {
            // childSource names the parent vertex that coincides with this corner. The corners
            // stay in the parent's frame until finishBuild reads them again from the segment's own
            // field.
            const std::uint32_t source = map.vertices[map.borderList[k][0]].childSource[child_index][0];
            const TVertex& v = parent->vertex_field[source];
            for (int i = 0; i < 3; ++i)
                corner[k][i] = v.position[i];
        }
        float m[3];
        for (int i = 0; i < 3; ++i)
            m[i] = (corner[0][i] + corner[1][i] + corner[2][i]) / 3.0f;
        const float scale = super->params.surface_scale;
        std::int32_t shift[3];
        for (int i = 0; i < 3; ++i) {
            // The origin moves by whole units to near the triangle's centroid, which keeps local
            // coordinates small. At scale 0.5 a centroid x of 3.3 is 6.6 units and rounds to 7, so
            // positions drop by 3.5 and the centroid lands at -0.2.
            shift[i] = static_cast<std::int32_t>(std::round(m[i] / scale));
            origin[i] += shift[i];
        }
        if (parent->craters.IsNotEmpty()) {
            const float r = Distance(m, corner[0]);
            for (const TCrater& c : parent->craters) {
                // Keeps a crater whose rim comes within 1.2 r of the centroid. With r = 10 and
                // crater radius 3, a distance of 14 gives 11 and stays, while 16 gives 13 and is
                // dropped. Both points are still in the parent's frame, so the test precedes the
                // move.
                if (Distance(c.centre, m) - c.radius > 1.2f * r)
                    continue;
                TCrater moved = c;
                for (int i = 0; i < 3; ++i)
                    moved.centre[i] -= static_cast<float>(shift[i]) * scale;
                craters.Append(moved);
            }
        }
        WriteBackLinks(false);
        // The middle child touches none of the parent's edges and has no rows to inherit. Corner
        // child i lies on the first half of edge i and the second half of edge i + 2, modulo 3;
        // its remaining edge is interior. Child 1 thus copies from edges 1 and 0 and releases edge
        // 2.
        if (child_index == 3) {
            for (EdgeRows& rows : vbo_edge)
                rows.ReleaseStorage();
        } else {
            copyVBOedge(child_index, true);
            copyVBOedge(static_cast<std::uint8_t>((child_index + 2) % 3), false);
            vbo_edge[(child_index + 1) % 3].ReleaseStorage();
        }
    }
    // Only the segment's own seed is perturbed. Perturbing the edge seeds by child index would
    // break their match with the neighbour's.
    PerturbSeed(seed, static_cast<std::uint8_t>(level), child_index);
    CopyHashes();
}

// HasChildren is not set here, so a second call before the flag is set fails the null check on c0
// instead of returning quietly.
void SurfaceSegment::createChildren()
{
    if (!(flags & HasData))
        QV_FATAL("children requested but data not yet generated");
    if (flags & HasChildren)
        return;
    // Each edge needs its merged or its open bit; for k = 1 the mask is 0x804. Merging can change
    // border vertices, and the children copy their corners and edge rows from those.
    for (int k = 0; k < 3; ++k)
        if (!(flags & ((EdgeMerged0 << k) | (EdgeOpen0 << k))))
            QV_DETAIL_CHECK(false, ::Except::Detail::Report(
                                       QV_HERE, "edges not all merged but creating children (flags are " +
                                                    IntToHex(static_cast<int>(flags), 8) + ")"));
    QV_ASSERT_NULL(c0);

    // The order bit gives each half of an edge the same key from both sides. With edge key 5 and
    // order true, the first half gets 21 and the second 20. The neighbour sees order false, so its
    // first half, which is our second, also gets 20.
    bool o[3];
    for (std::uint8_t k = 0; k < 3; ++k)
        o[k] = orderOfEdge(k);
    const std::uint64_t s = seed.key;
    const std::uint64_t e0 = edge_seed[0].key, e1 = edge_seed[1].key, e2 = edge_seed[2].key;
    auto bit = [](bool b) { return static_cast<std::uint64_t>(b ? 1 : 0); };
    // Keys per child: edge 0, edge 1, edge 2, own.
    const std::uint64_t keys[3][4] = {
        {e0 << 2 | bit(o[0]), s << 2, e2 << 2 | bit(!o[2]), e1 << 2},
        {e0 << 2 | bit(!o[0]), e1 << 2 | bit(o[1]), s << 2 | 1, e2 << 2 | 1},
        {s << 2 | 2, e1 << 2 | bit(!o[1]), e2 << 2 | bit(o[2]), e0 << 2 | 2},
    };
    // Per corner child: (its edge, the parent edge it lies on, first half?).
    struct OuterEdge {
        std::uint8_t edge;
        bool firstHalf;
    };
    const OuterEdge outer[3][2] = {{{0, true}, {2, false}}, {{0, false}, {1, true}}, {{1, false}, {2, true}}};
    // Masks of the EdgeOpen bits for the two parent edges each corner child lies on: child 0 takes
    // edges 0 and 2, 0x400 | 0x1000. An open edge thus stays open in the children, and interior
    // edges never start open.
    const std::uint32_t inherited[4] = {0x1400, 0xC00, 0x1800, 0};

    SurfaceSegment* children[4] = {};
    for (std::uint8_t i = 0; i < 4; ++i) {
        SurfaceSegment* child = new SurfaceSegment(exponent, tag, super, this, i);
        children[i] = child;
        (i == 0 ? c0 : i == 1 ? c1 : i == 2 ? c2 : c3) = child;
        auto setKey = [](TSeed& seed, std::uint64_t key) {
            seed.key = key;
            seed.hash = HashSeed(key);
        };
        if (i < 3) {
            for (const OuterEdge& oe : outer[i]) {
                const TEdgeLink& mine = neighbour[oe.edge];
                SurfaceSegment* n = AsSegment(mine.segment);
                TEdgeLink link;
                // The neighbour runs the edge backwards, so our first half is its second, held by
                // its child (e + 1) % 3. For its edge 2, our first half meets its child 0 and our
                // second half its child 2. If it has no finished children the link stays empty,
                // until its own later split finds ours and writes the link back.
                if (n && (n->flags & HasChildren)) {
                    const int e = mine.edge;
                    link.segment = n->Child(oe.firstHalf ? (e + 1) % 3 : e);
                    link.edge = mine.edge;
                    link.order = 1;
                }
                child->neighbour[oe.edge] = link;
            }
            for (int k = 0; k < 3; ++k)
                setKey(child->edge_seed[k], keys[i][k]);
            setKey(child->seed, keys[i][3]);
        } else {
            // Needs the three corner children, so the middle one comes last. Each shared inner
            // edge has the same number on both sides, and the seed is copied so both agree. The
            // siblings' links back are written by this child's prepare.
            child->neighbour[0] = TEdgeLink{children[2], 0, 1};
            child->neighbour[1] = TEdgeLink{children[0], 1, 1};
            child->neighbour[2] = TEdgeLink{children[1], 2, 1};
            child->edge_seed[0] = children[2]->edge_seed[0];
            child->edge_seed[1] = children[0]->edge_seed[1];
            child->edge_seed[2] = children[1]->edge_seed[2];
            setKey(child->seed, s << 2 | 3);
        }
        // Must follow the links and seeds, because prepare writes the back links, sets their real
        // order and copies the hashes.
        child->prepare();
        child->flags |= flags & inherited[i];
    }
}

void SurfaceSegment::copyVBOedge(std::uint8_t edge, bool first_half)
{
    const VertexMap& reduced = *super->reduced_map;
    const EdgeRows& parentRows = parent->vbo_edge[edge];
    EdgeRows& rows = vbo_edge[edge];
    // Row 0 is new and each parent row yields one more. The cap keeps the shift for G from going
    // negative: with reduced exponent 4 the rows hold 9, 5, 3 and 2 vertices, and there is no
    // fifth.
    const std::uint64_t n = std::min<std::uint64_t>(parentRows.Count() + 1, reduced.exponent);
    while (rows.Count() < n)
        rows.Append(Array<float>());
    QV_ASSERT(vbo_edge[edge].Count() > 0);

    float offset[3];
    FrameOffset(*parent, *this, super->params.surface_scale, offset);

    // Row 0 from the parent's field.
    const std::uint32_t C = (1u << (reduced.exponent - 1)) + 1u;
    Array<float>& row0 = rows[0];
    row0.SetSize(static_cast<std::uint64_t>(C) * floatsPerVertex);
    for (std::uint32_t j = 0; j < C; ++j) {
        QV_ASSERT_LT(j * 2, reduced.range);
        // Only every second border vertex is taken, since those coincide with vertices the parent
        // already has. The half of the edge needs no test here, as childSource already depends on
        // the child.
        const std::uint32_t geometrical_index = reduced.borderList[edge][2 * j];
        QV_ASSERT_LT(geometrical_index, reduced.vertex_count);
        const TVertexInfo& info = reduced.vertices[geometrical_index];
        QV_ASSERT(info.even);
        QV_ASSERT(child_index < 4);
        // Two lookups: childSource gives the parent's vertex in the reduced map, and
        // vbo_vertex_indices turns that into an index into its full field.
        const std::uint32_t match = info.childSource[child_index][0];
        QV_ASSERT_LT(match, super->vbo_vertex_indices.Count());
        QV_ASSERT_NOT_NULL(parent);
        const std::uint32_t index = super->vbo_vertex_indices[match];
        QV_ASSERT_LT(index, parent->vertex_field.Count());
        const TVertex& v = parent->vertex_field[index];
        float* out = &row0[static_cast<std::uint64_t>(j) * floatsPerVertex];
        // The direction is taken in body space, so the parent's origin is added back first. It
        // does not depend on the frame, which lets the further rows copy it unchanged.
        Math::TVec3<float> up{v.position[0] + static_cast<float>(parent->origin[0]) * super->params.surface_scale,
                              v.position[1] + static_cast<float>(parent->origin[1]) * super->params.surface_scale,
                              v.position[2] + static_cast<float>(parent->origin[2]) * super->params.surface_scale};
        Math::Normalize(up);
        for (int i = 0; i < 3; ++i)
            out[i] = v.position[i] + offset[i];
        out[3] = v.height;
        out[4] = up.x;
        out[5] = up.y;
        out[6] = up.z;
        Kernel::TextureCoordinates(info.x, info.y, reduced.range, super->params.field_range, out[7], out[8]);
    }
    // Each further row at half the resolution, from the parent's row before it.
    for (std::uint64_t i = 0; i + 1 < n; ++i) {
        const std::uint32_t G = 1u << (reduced.exponent - i - 2);
        const Array<float>& from = parentRows[i];
        const std::uint64_t num_floats = static_cast<std::uint64_t>(G + 1) * floatsPerVertex;
        QV_ASSERT_EQ(from.Count(), 2 * num_floats - floatsPerVertex);
        Array<float>& row = rows[i + 1];
        row.SetSize(num_floats);
        const Array<float>& own = rows[i];
        for (std::uint32_t k = 0; k <= G; ++k) {
            // The parent's row has 2G + 1 vertices and both halves include the middle one. With G
            // = 4 the first half is 0 to 4 and the second 4 to 8.
            const float* src = &from[static_cast<std::uint64_t>(first_half ? k : G + k) * floatsPerVertex];
            float* out = &row[static_cast<std::uint64_t>(k) * floatsPerVertex];
            for (int c = 0; c < 7; ++c)
                out[c] = src[c] + (c < 3 ? offset[c] : 0.0f);
            // Texture coordinates belong to this segment's own texture, so they come from every
            // second vertex of its previous row. That row must therefore be filled first.
            out[7] = own[static_cast<std::uint64_t>(2 * k) * floatsPerVertex + 7];
            out[8] = own[static_cast<std::uint64_t>(2 * k) * floatsPerVertex + 8];
        }
    }
}

TTimeBudget& TimeBudget()
{
    static TTimeBudget budget;
    return budget;
}

void SurfaceSegment::build()
{
    QV_ASSERT_NOT_NULL(parent);
    QV_ASSERT_NOT_NULL(super);
    const std::uint64_t start = ::Timer::GetTicks();
    // The field is sized before the kernel writes into it, and the normals need the finished
    // positions.
    vertex_field.SetSize(super->map->vertex_count);
    Kernel::generate(*this, super->params, *super->map);
    Kernel::computeNormals(*this, *super->map);
    flags |= HasData;
    finishBuild();
    TimeBudget().ticks.fetch_add(::Timer::GetTicks() - start);
    TimeBudget().operations.fetch_add(1);
}

// The order matters: bounds and links use the corners read first, and roughness divides by the new
// bounds radius.
void SurfaceSegment::finishBuild()
{
    const VertexMap& map = *super->map;
    const float scale = super->params.surface_scale;
    for (int k = 0; k < 3; ++k) {
        const TVertex& v = vertex_field[map.borderList[k][0]];
        for (int i = 0; i < 3; ++i)
            corner[k][i] = v.position[i];
    }
    const std::uint32_t range = map.range;
    // Picks the grid vertex nearest the triangle's middle, as x runs from 0 to y in row y. A range
    // of 65 gives (21, 43).
    const TVertex& r = vertex_field[map.getIndex(range / 3, 2 * range / 3)];
    Math::TVec3<float> up{r.position[0] + static_cast<float>(origin[0]) * scale,
                          r.position[1] + static_cast<float>(origin[1]) * scale,
                          r.position[2] + static_cast<float>(origin[2]) * scale};
    Math::Normalize(up);
    // Takes the vertex's height back out along its direction: height 3 at height_scale 2 moves the
    // point 6 towards the body's centre.
    const float down = -r.height * super->params.height_scale;
    reference_point[0] = r.position[0] + up.x * down;
    reference_point[1] = r.position[1] + up.y * down;
    reference_point[2] = r.position[2] + up.z * down;
    updateBounds();

    // The step is taken from the first segment ever built and kept for all later ones.
    static const std::uint32_t step = range / 8;
    const std::uint32_t s = step;
    auto h = [&](std::uint32_t x, std::uint32_t y) { return vertex_field[map.getIndex(x, y)].height; };
    double sum = 0;
    std::uint64_t count = 0;
    // The limits keep all six sampled neighbours inside the triangle. With range 33 and step 4 the
    // first sample is (4, 8). A step of 0 skips the loop and leaves the roughness at 0.
    if (s > 0)
        for (std::uint32_t y = s; y + s < range; y += s)
            for (std::uint32_t x = s; x + s <= y; x += s) {
                const float mean = (h(x - s, y) + h(x + s, y) + h(x - s, y - s) + h(x + s, y + s) + h(x, y - s) +
                                    h(x, y + s)) / 6.0f;
                // The deviation from the neighbours' mean measures bending, so an even slope
                // counts as smooth.
                const float d = h(x, y) - mean;
                sum += static_cast<double>(d) * d;
                ++count;
            }
    const float meanSquare = count ? static_cast<float>(sum / static_cast<double>(count)) : 0.0f;
    // The mean square is squared again, so doubling every deviation makes the roughness 16 times
    // as large.
    roughness = meanSquare * meanSquare * super->params.height_scale / bounds.radius * 10000000.0f;
    WriteBackLinks(true);
    flags |= VBODirty;
}

// bounds covers the corners only. hull starts from it and keeps its centre while growing over the
// children's hulls, each first moved into this frame.
void SurfaceSegment::updateBounds()
{
    for (int i = 0; i < 3; ++i)
        bounds.centre[i] = (corner[0][i] + corner[1][i] + corner[2][i]) / 3.0f;
    bounds.radius = 0.0f;
    for (const float* c : corner)
        bounds.radius = std::max(bounds.radius, Distance(bounds.centre, c));
    hull = bounds;
    const float scale = super ? super->params.surface_scale : 1.0f;
    if (flags & HasChildren) {
        for (int n = 0; n < 4; ++n) {
            const SurfaceSegment* child = Child(n);
            if (!child)
                continue;
            float offset[3];
            FrameOffset(*child, *this, scale, offset);
            float centre[3];
            for (int i = 0; i < 3; ++i)
                centre[i] = child->hull.centre[i] + offset[i];
            const float d = Distance(centre, hull.centre);
            const float dr = hull.radius - child->hull.radius;
            // The first test is needed because squaring dr loses its sign. With radius 1, child
            // radius 5 and d = 2, dr² = 16 exceeds 4 and would pass as contained; instead the
            // radius becomes 7.
            if (hull.radius < child->hull.radius || dr * dr < d * d)
                hull.radius = d + child->hull.radius;
        }
    }
    const SurfaceSegment* sender = this;
    TSphere merged = hull;
    // Each ancestor takes in the grown hull of the one below, shifted between their two frames.
    // Ancestors' hulls only grow here, and they are written up to the root, so two segments of one
    // tree must not do this at the same time.
    for (SurfaceSegment* receiver = parent; receiver; receiver = receiver->parent) {
        float offset[3];
        FrameOffset(*sender, *receiver, scale, offset);
        for (int i = 0; i < 3; ++i)
            merged.centre[i] += offset[i];
        MergeSphere(receiver->hull, merged);
        merged = receiver->hull;
        sender = receiver;
    }
}

} // namespace Fractal
