// kernel.cpp - generation, normals, edge merging and the final smoothing of segments.
#include "include/fractal/surface/kernel.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "include/container/array.h"
#include "include/except/assert.h"
#include "include/fractal/surface/terrain.h"
#include "include/fractal/surface/terrain_sse.h"
#include "include/general/parallel_for.h"
#include "include/string/str_class.h"

namespace Fractal::Kernel {

namespace {

// CurrentMode reads this afresh on each call, so it must not change between LoadCraters and the
// last Heights of the same pass. A switch to Sse in between would leave Heights reading whatever
// craters were expanded last.
std::atomic<Mode> mode{Mode::Sse};

/// The process's four-wide craters; only the thread running the kernel touches them.
AlignedArray<TSSECrater, 16>& WideCraters()
{
    static AlignedArray<TSSECrater, 16> craters;
    return craters;
}

// Fills the one shared wide buffer from this segment's craters, replacing those of the segment
// loaded before. Every pass that calls Heights has to call this first, outside its parallel loop,
// because the blocks only read the buffer. In the scalar mode nothing is copied, since Heights
// then reads s.craters directly.
void LoadCraters(const TSurfaceSegment& s)
{
    if (CurrentMode() == Mode::Sse)
        Sse::ExpandCraters(s.craters.pointer(), s.craters.Count(), WideCraters());
}

/// Body-space offset of a segment's frame.
void OriginOffset(const TBaseSurfaceSegment& s, float scale, float out[3])
{
    for (int i = 0; i < 3; ++i)
        out[i] = static_cast<float>(s.origin[i]) * scale;
}

/// Runs op(i) for i in [0, count) in blocks of four on the parallel loop.
template <class F> void InBlocksOfFour(std::uint32_t count, F&& op)
{
    // Rounds up so that a short last block is kept: a count of 10 gives 3 blocks, [0, 4), [4, 8)
    // and [8, 10), and a count of 0 gives none. op receives the half-open range, not a single
    // index, and must not depend on the order in which blocks run.
    const std::uint64_t blocks = count / 4 + (count % 4 ? 1 : 0);
    System::ParallelFor(0, blocks, [&](std::uint64_t b) {
        const std::uint32_t first = static_cast<std::uint32_t>(b * 4);
        const std::uint32_t end = std::min(count, first + 4);
        op(first, end);
    });
}

/// Height, craters and coast of up to four vertices (shape values and positions given).
void Heights(const TSurfaceSegment& s, const TBodyParameters& params, const float shape[4][5],
             const float at[4][3], int n, float out[4])
{
    if (CurrentMode() == Mode::Sse) {
        // The inputs arrive one vertex per row and are turned into one value per row with a vertex
        // in each lane. Lanes from n upwards stay zero and their results are dropped. The
        // alignment is needed by _mm_load_ps and _mm_store_ps, which fault on addresses that are
        // not multiples of 16.
        alignas(16) float a[5][4] = {}, p[3][4] = {};
        for (int v = 0; v < n; ++v) {
            for (int k = 0; k < 5; ++k)
                a[k][v] = shape[v][k];
            for (int k = 0; k < 3; ++k)
                p[k][v] = at[v][k];
        }
        __m128 wa[5], wp[3];
        for (int k = 0; k < 5; ++k)
            wa[k] = _mm_load_ps(a[k]);
        for (int k = 0; k < 3; ++k)
            wp[k] = _mm_load_ps(p[k]);
        __m128 h = Sse::TerrainHeight(wa, params.river_channels != 0);
        // An empty crater list passes null, so element 0 of the wide buffer is not touched when
        // there may be none. Craters are added before the coast is shaped, in the same order as in
        // the scalar branch below.
        h = _mm_add_ps(h, Sse::CraterTerm(s.craters.IsEmpty() ? nullptr : &WideCraters()[0], s.craters.Count(), wp));
        if (params.has_ocean)
            h = Sse::CoastShape(h);
        alignas(16) float lanes[4];
        _mm_store_ps(lanes, h);
        for (int v = 0; v < n; ++v)
            out[v] = lanes[v];
        return;
    }
    for (int v = 0; v < n; ++v) {
        float h = TerrainHeight(shape[v], params.river_channels != 0);
        h += CraterTerm(s.craters.pointer(), s.craters.Count(), at[v]);
        out[v] = params.has_ocean ? CoastShape(h) : h;
    }
}

/// The generation of one new vertex from up to four parents (weights given; a null P3 is absent).
struct NewVertex {
    // p[0] and p[1] are the ends of the halved edge and must not be null, because Prepare and
    // Finish take the midpoint and mean height from them. The loops over the parents test each
    // pointer, so an absent one adds nothing and the given weights must sum to 1 without it.
    const TVertex* p[4];
    float w[4];
    std::uint32_t seed;
};

/// Shape values, moisture inputs and midpoint of a new vertex; the height comes from Heights.
void Prepare(const NewVertex& in, float amplitudeFactor, const TBodyParameters& params, float shape[5],
             float& moistureNoise, float mid[3])
{
    const TVertex& p0 = *in.p[0];
    const TVertex& p1 = *in.p[1];
    float d2 = 0;
    for (int i = 0; i < 3; ++i) {
        const float d = p0.position[i] - p1.position[i];
        d2 += d * d;
        mid[i] = (p0.position[i] + p1.position[i]) / 2.0f;
    }
    // The noise amplitude is proportional to the distance between the two ends, so an edge half as
    // long gets half the displacement. Only a difference of positions enters, so both ends must be
    // in the same frame, whichever that is.
    const float A = std::sqrt(d2) * amplitudeFactor * (37.5f / params.roughness_scale) * params.noise_gain;
    std::uint32_t x = in.seed;
    float noise[6];
    for (float& n : noise) {
        // All six draws depend on the seed alone and are taken in a fixed order. Adding, dropping
        // or reordering one changes every value after it, and with it the terrain that a given
        // seed produces.
        x = NextDraw(x);
        n = NoiseValue(x);
    }
    const float gain[5] = {1.125f * A, A, A, 1.5f * A, params.attribute4_gain * A};
    const int draw[5] = {0, 1, 4, 2, 3}; // a0 x1, a1 x2, a2 x5, a3 x3, a4 x4
    for (int k = 0; k < 5; ++k) {
        float mean = 0;
        for (int j = 0; j < 4; ++j)
            if (in.p[j])
                mean += in.w[j] * in.p[j]->shape[k];
        shape[k] = std::clamp(mean + noise[draw[k]] * gain[k], 0.0f, 1.0f);
    }
    // The sixth draw is held back for Finish: the parents' share of the moisture depends on the
    // new height, which Heights works out only after this call.
    moistureNoise = noise[5] * 0.05f * A;
}

/// Moisture and position of a new vertex once its height h is known.
void Finish(const NewVertex& in, const TBodyParameters& params, const float shape[5], float moistureNoise,
            const float mid[3], float h, const float originOffset[3], TVertex& out)
{
    // A parent higher than the new vertex passes on its moisture with factor 1.1, a lower or
    // equally high one with 0.9. With h = 1, a parent at height 2 and moisture 0.5 therefore
    // counts as 0.55 before its weight is applied, and one at height 1 as 0.45.
    float moisture = 0;
    for (int j = 0; j < 4; ++j)
        if (in.p[j])
            moisture += in.w[j] * in.p[j]->moisture * (in.p[j]->height > h ? 1.1f : 0.9f);
    if (params.has_ocean && h < -0.005f)
        moisture += 0.1f;
    moisture += moistureNoise;
    for (int k = 0; k < 5; ++k)
        out.shape[k] = shape[k];
    out.moisture = std::clamp(moisture, 0.0f, params.water_limit);
    out.height = h;
    for (int i = 0; i < 3; ++i)
        out.position[i] = mid[i];
    // The midpoint is taken to lie at the mean height of the two edge ends, which is why that mean
    // is the starting height of the move to h. Finish does not write the normal; after a
    // generation computeNormals has to supply it.
    MoveRadially(out.position, originOffset, (in.p[0]->height + in.p[1]->height) / 2.0f, h, params.height_scale);
}

/// Border position of an odd border node for its edge's seed.
std::uint32_t BorderPosition(const TVertexInfo& n, const TBodyParameters& params, const TVertex& p0, const TVertex& p1)
{
    // The three cases repeat the borderPosition rule of the vertex map, with params.field_range
    // standing for the number of rows, so it has to equal the map's range.
    std::uint32_t p = n.border == 0 ? n.y : n.border == 1 ? n.x : params.field_range - n.x - 1;
    // Two segments number their common edge in opposite directions, so the position is mirrored
    // according to how the ends lie along the first axis. Frames differ only by a shift, which
    // leaves this comparison alone. With field_range 65, position 3 stays 3 or becomes 61.
    if (p0.position[0] > p1.position[0])
        p = params.field_range - p - 1;
    return p;
}

/// The smoothing of one vertex with its ring (up to six vertices, in any frame offsets given).
void Smooth(const TSurfaceSegment& s, const TBodyParameters& params, TVertex& v, const TVertex* const ring[6],
            int count, const float originOffset[3])
{
    // Only the shape values are averaged; the height is then worked out anew from them, craters
    // and coast included, rather than averaged itself. Moisture and normal stay as they were. Ring
    // members and v must share one frame only as far as positions matter, and here just v's own
    // position is used.
    float shape[4][5];
    for (int k = 0; k < 5; ++k) {
        float sum = 0;
        for (int j = 0; j < count; ++j)
            sum += ring[j]->shape[k];
        // With six ring members the weights sum to 1: 0.625 + 6 * 0.0625. A shorter ring would
        // pull the values towards zero, so callers have to supply all six.
        shape[0][k] = 0.625f * v.shape[k] + 0.0625f * sum;
    }
    float at[4][3] = {{v.position[0], v.position[1], v.position[2]}};
    float h[4];
    Heights(s, params, shape, at, 1, h);
    for (int k = 0; k < 5; ++k)
        v.shape[k] = shape[0][k];
    MoveRadially(v.position, originOffset, v.height, h[0], params.height_scale);
    v.height = h[0];
}

// True once each of the three edges is either merged or open. The shifts rely on the merged and
// open bits of edges 0 to 2 being consecutive.
bool AllDone(std::uint32_t flags)
{
    for (int k = 0; k < 3; ++k)
        if (!(flags & ((TSurfaceSegment::EdgeMerged0 << k) | (TSurfaceSegment::EdgeOpen0 << k))))
            return false;
    return true;
}

} // namespace

Mode CurrentMode()
{
    return mode.load();
}

// Returns the mode that was set before, so a caller can put it back afterwards.
Mode SetMode(Mode m)
{
    return mode.exchange(m);
}

float LevelFactor(std::uint32_t level, std::uint32_t levels)
{
    // In float: as an integer division level / levels is 0 below the top, so every amplitude
    // would vanish.
    const float q = 1.0f - static_cast<float>(level) / static_cast<float>(levels);
    // Rises from 0 at level 0 to 1 at the top level, fastest at the start: level 1 of 4 gives 1 -
    // 0.75 * 0.75 = 0.4375 and level 2 gives 0.75. levels must not be 0.
    return 1.0f - q * q;
}

// Works in two passes whose order matters. The first copies the even nodes from the parent
// segment, the second creates the odd nodes from those even ones. The parent must exist with its
// vertex field filled, and child_index, origin, craters and seed hashes must be set beforehand.
void generate(SurfaceSegment& s, const TBodyParameters& params, const VertexMap& map)
{
    const SurfaceSegment& parent = *s.parent;
    s.vertex_field.SetSize(map.vertex_count);
    LoadCraters(s);
    float offset[3];
    // Origins are subtracted before the conversion to float, so the small difference between two
    // frames is not lost in the rounding of two large numbers.
    for (int i = 0; i < 3; ++i)
        offset[i] = static_cast<float>(parent.origin[i] - s.origin[i]) * params.surface_scale;
    InBlocksOfFour(map.parentInfoCount, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t i = first; i < end; ++i) {
            const TParentVertexInfo& e = map.parent_vertex_info[i];
            TVertex& v = s.vertex_field[e.index];
            v = parent.vertex_field[e.source[s.child_index]];
            for (int k = 0; k < 3; ++k)
                v.position[k] += offset[k];
        }
    });
    float originOffset[3];
    OriginOffset(s, params.surface_scale, originOffset);
    const float factor = LevelFactor(static_cast<std::uint32_t>(s.level), params.levels);
    InBlocksOfFour(map.generatedCount, [&](std::uint32_t first, std::uint32_t end) {
        // One block fills at most four lanes, which matches the width of Heights. The four
        // vertices can be prepared together because their parents are even nodes, finished by the
        // pass above, and not odd nodes of this pass.
        NewVertex in[4];
        float shape[4][5], mid[4][3], moistureNoise[4], h[4];
        const int n = static_cast<int>(end - first);
        for (int v = 0; v < n; ++v) {
            const TVertexInfo& node = map.vertices[map.generated[first + v]];
            const TVertex& p0 = s.vertex_field[node.parent0];
            const TVertex& p1 = s.vertex_field[node.parent1];
            NewVertex& nv = in[v];
            nv.p[0] = &p0;
            nv.p[1] = &p1;
            nv.p[2] = &s.vertex_field[node.parent2];
            // An inner node has a triangle on both sides of its edge and so four parents, whose
            // weights sum to (2 + 2 * 0.577) / 3.154 = 1. Its seed comes from the segment and the
            // node index.
            if (node.border == 255) {
                nv.p[3] = &s.vertex_field[node.parent3];
                nv.w[0] = nv.w[1] = 1.0f / 3.154f;
                nv.w[2] = nv.w[3] = 0.577f / 3.154f;
                nv.seed = VertexSeed(s.seed_hash, node.index);
            } else {
                // The triangle beyond a border belongs to the neighbour, so only three parents are
                // used here and the divisor is 2 + 0.577. The seed comes from the edge instead of
                // the segment. The result is provisional, since MergeShared creates the vertex
                // again with the neighbour's far corner as fourth parent.
                nv.p[3] = nullptr;
                nv.w[0] = nv.w[1] = 1.0f / 2.577f;
                nv.w[2] = 0.577f / 2.577f;
                nv.w[3] = 0.0f;
                nv.seed = VertexSeed(s.edge_seed_hash[node.border], BorderPosition(node, params, p0, p1));
            }
            Prepare(nv, factor, params, shape[v], moistureNoise[v], mid[v]);
        }
        Heights(s, params, shape, mid, n, h);
        for (int v = 0; v < n; ++v)
            Finish(in[v], params, shape[v], moistureNoise[v], mid[v], h[v], originOffset,
                   s.vertex_field[map.generated[first + v]]);
    });
}

void computeNormals(TSurfaceSegment& s, const VertexMap& map)
{
    InBlocksOfFour(map.vertex_count, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t i = first; i < end; ++i) {
            const TVertexInfo& node = map.vertices[i];
            const std::int64_t x = node.x, y = node.y;
            // The six points are listed in circular order, so each one and its successor form a
            // triangle with the vertex. Signed coordinates let x - 1 and y - 1 become -1 at the
            // borders, which the range test then rejects instead of wrapping round.
            const std::int64_t around[6][2] = {{x - 1, y - 1}, {x - 1, y}, {x, y + 1}, {x + 1, y + 1}, {x + 1, y}, {x, y - 1}};
            TVertex& v = s.vertex_field[i];
            const float* p[6];
            for (int k = 0; k < 6; ++k) {
                const std::int64_t ax = around[k][0], ay = around[k][1];
                const bool inside = ay >= 0 && ay < static_cast<std::int64_t>(map.range) && ax >= 0 && ax <= ay;
                // A point outside the triangle is replaced by the vertex itself. Its difference
                // vector is then zero, and so are both cross products that use it. At the apex
                // only (0, 1) and (1, 1) are inside, which leaves a single triangle.
                p[k] = inside ? s.vertex_field[map.getIndex(static_cast<std::uint32_t>(ax), static_cast<std::uint32_t>(ay))].position
                              : v.position;
            }
            float n[3] = {0, 0, 0};
            for (int k = 0; k < 6; ++k) {
                const float* a = p[k];
                const float* b = p[(k + 1) % 6];
                const float u[3] = {a[0] - v.position[0], a[1] - v.position[1], a[2] - v.position[2]};
                const float w[3] = {b[0] - v.position[0], b[1] - v.position[1], b[2] - v.position[2]};
                n[0] += u[1] * w[2] - u[2] * w[1];
                n[1] += u[2] * w[0] - u[0] * w[2];
                n[2] += u[0] * w[1] - u[1] * w[0];
            }
            // The sum is stored without normalising. Each triangle counts in proportion to its
            // area, and a border vertex holds just its own side's part, which MergeShared
            // completes by adding the neighbour's sum. Normalising here would change that
            // weighting.
            for (int k = 0; k < 3; ++k)
                v.normal[k] = n[k];
        }
    });
}

namespace {

/// Copies the whole edge of `from` into `to` (positions moved into to's frame).
void CopyEdge(const SurfaceSegment& from, std::uint8_t fromEdge, SurfaceSegment& to, std::uint8_t toEdge,
              const TBodyParameters& params, const VertexMap& map)
{
    float offset[3];
    for (int i = 0; i < 3; ++i)
        offset[i] = static_cast<float>(from.origin[i] - to.origin[i]) * params.surface_scale;
    const std::uint32_t R = map.range;
    // The two sides run along the edge in opposite directions: with R = 5, position 1 is filled
    // from position 3. The whole vertex is replaced, normal included, and both corners are part of
    // the copy.
    for (std::uint32_t i = 0; i < R; ++i) {
        TVertex& v = to.vertex_field[map.borderList[toEdge][i]];
        v = from.vertex_field[map.borderList[fromEdge][R - 1 - i]];
        for (int k = 0; k < 3; ++k)
            v.position[k] += offset[k];
    }
}

bool Similar(float a, float b)
{
    // The tolerance is absolute, whatever the size of the heights, and a NaN on either side gives
    // false.
    return std::fabs(a - b) <= 1.1920929e-6f;
}

/// The merge of one shared edge: a sees it in its own order.
void MergeShared(SurfaceSegment& a, std::uint8_t ka, SurfaceSegment& b, std::uint8_t kb,
                 const TBodyParameters& params, const VertexMap& map)
{
    // Works in two passes. The first recreates the odd vertices from both sides and joins the
    // normals; the second smooths the even ones. Everything is computed in a's frame with a's
    // craters, seeds and level, then copied to b, so both edges end with the same heights and
    // shape values.
    const std::uint32_t R = map.range;
    float ab[3], ba[3], aOrigin[3], bOrigin[3];
    for (int i = 0; i < 3; ++i) {
        ab[i] = static_cast<float>(a.origin[i] - b.origin[i]) * params.surface_scale;
        ba[i] = -ab[i];
    }
    OriginOffset(a, params.surface_scale, aOrigin);
    OriginOffset(b, params.surface_scale, bOrigin);
    LoadCraters(a);
    const float factor = LevelFactor(static_cast<std::uint32_t>(a.level), params.levels);
    // B's vertex at the same point as a node of A's edge at position j.
    auto inB = [&](std::uint32_t j) -> TVertex& { return b.vertex_field[map.borderList[kb][R - 1 - j]]; };
    auto positionOnEdge = [&](std::uint32_t node) {
        const TVertexInfo& n = map.vertices[node];
        // A corner lies on two borders but carries the code of just one, so its borderPosition may
        // refer to the other list. On border 2 the first node has code 1 and the last has code 0;
        // comparing with the head of the list gives 0 and R - 1 for them.
        return n.border == ka ? n.borderPosition : (node == map.borderList[ka][0] ? 0u : R - 1);
    };
    InBlocksOfFour(R, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t i = first; i < end; ++i) {
            const std::uint32_t node = map.borderList[ka][i];
            const TVertexInfo& info = map.vertices[node];
            TVertex& va = a.vertex_field[node];
            TVertex& vb = inB(i);
            if (!info.even) {
                const TVertex& p0 = a.vertex_field[info.parent0];
                const TVertex& p1 = a.vertex_field[info.parent1];
                const TVertex& p0b = inB(positionOnEdge(info.parent0));
                const TVertex& p1b = inB(positionOnEdge(info.parent1));
                // The ends are even vertices, which generate copied from each segment's own
                // parent. If they differ here, the two sides did not start from the same edge, and
                // a vertex built between them would not fit b.
                QV_DETAIL_CHECK(Similar(p0.height, p0b.height),
                                ::Except::Detail::Report(QV_HERE, "similar(p0.height,p0b.height) (with linear='" + StringA(i) +
                                                                      "', p0.height='" + StringA(p0.height) +
                                                                      "', and p0b.height='" + StringA(p0b.height) +
                                                                      "') evaluates to false"));
                QV_DETAIL_CHECK(Similar(p1.height, p1b.height),
                                ::Except::Detail::Report(QV_HERE, "similar(p1.height,p1b.height) (with linear='" + StringA(i) +
                                                                      "', p1.height='" + StringA(p1.height) +
                                                                      "', and p1b.height='" + StringA(p1b.height) +
                                                                      "') evaluates to false"));
                // B's own P2 of the same node, moved into A's frame.
                const TVertexInfo& bNode = map.vertices[map.borderList[kb][R - 1 - i]];
                TVertex p3 = b.vertex_field[bNode.parent2];
                for (int k = 0; k < 3; ++k)
                    p3.position[k] += ba[k];
                // With b's far corner as fourth parent, a border vertex gets the same four weights
                // as an inner one. The seed uses a's own position i without mirroring, so the
                // outcome depends on which segment is passed as a.
                NewVertex nv{{&p0, &p1, &a.vertex_field[info.parent2], &p3},
                             {1.0f / 3.154f, 1.0f / 3.154f, 0.577f / 3.154f, 0.577f / 3.154f},
                             VertexSeed(a.edge_seed_hash[info.border], i)};
                float shape[4][5], mid[4][3], moistureNoise, h[4];
                Prepare(nv, factor, params, shape[0], moistureNoise, mid[0]);
                Heights(a, params, shape, mid, 1, h);
                // Only shape, moisture, height and position are renewed. Each side keeps the
                // normal it summed over its own triangles, because the addition at the end of this
                // loop needs both parts separately.
                const float keptNormal[3] = {va.normal[0], va.normal[1], va.normal[2]};
                Finish(nv, params, shape[0], moistureNoise, mid[0], h[0], aOrigin, va);
                for (int k = 0; k < 3; ++k)
                    va.normal[k] = keptNormal[k];
                const float bNormal[3] = {vb.normal[0], vb.normal[1], vb.normal[2]};
                vb = va;
                for (int k = 0; k < 3; ++k) {
                    vb.position[k] += ab[k];
                    vb.normal[k] = bNormal[k];
                }
            }
            // Runs for even and odd nodes alike. Adding the two partial sums covers the triangles
            // on both sides of the edge, and writing the result back to both vertices avoids a
            // shading seam.
            for (int k = 0; k < 3; ++k) {
                va.normal[k] += vb.normal[k];
                vb.normal[k] = va.normal[k];
            }
        }
    });
    // Segments of levels 0 and 1 are not smoothed; degenerate turns the same levels away.
    if (a.level <= 1)
        return;
    InBlocksOfFour(R, [&](std::uint32_t first, std::uint32_t end) {
        // The two corners are left out because other segments meet there as well, so a ring made
        // from a and b alone would not be complete. With R = 65 the even positions 2 to 62 are
        // smoothed.
        for (std::uint32_t i = std::max(first, 1u); i < end && i + 1 < R; ++i) {
            const std::uint32_t node = map.borderList[ka][i];
            const TVertexInfo& info = map.vertices[node];
            if (!info.even)
                continue;
            const TVertex* ring[6];
            int n = 0;
            for (int k = 0; k < 4; ++k)
                if (info.neighbor[k] != UNSIGNED_UNDEF)
                    ring[n++] = &a.vertex_field[info.neighbor[k]];
            // The two of B's ring that lie inside B, moved into A's frame.
            const TVertexInfo& bInfo = map.vertices[map.borderList[kb][R - 1 - i]];
            // Declared outside the loop below because ring keeps the addresses of these copies
            // until Smooth has run. Four neighbours from a and at most two from here fit the six
            // places of the ring.
            TVertex inside[2];
            int m = 0;
            for (int k = 0; k < 4 && m < 2; ++k) {
                const std::uint32_t q = bInfo.neighbor[k];
                // Neighbours on the shared edge are skipped, as a's own neighbours already include
                // the same points and they would count twice.
                if (q == UNSIGNED_UNDEF || map.vertices[q].border == kb)
                    continue;
                inside[m] = b.vertex_field[q];
                for (int c = 0; c < 3; ++c)
                    inside[m].position[c] += ba[c];
                ring[n++] = &inside[m++];
            }
            TVertex& va = a.vertex_field[node];
            Smooth(a, params, va, ring, n, aOrigin);
            TVertex& vb = inB(i);
            const float bNormal[3] = {vb.normal[0], vb.normal[1], vb.normal[2]};
            vb = va;
            for (int k = 0; k < 3; ++k) {
                vb.position[k] += ab[k];
                vb.normal[k] = bNormal[k];
            }
        }
    });
    (void)bOrigin;
    a.flags |= TSurfaceSegment::VBODirty;
    b.flags |= TSurfaceSegment::VBODirty;
}

} // namespace

// Settles each edge whose neighbour has data; the others get no mark, so a later call can still
// take them. The result counts the segments, s or its neighbours, that degenerate smoothed during
// this call, at most four. It can be 0 even though edges were merged.
std::uint32_t mergeEdges(SurfaceSegment& s, const TBodyParameters& params, const VertexMap& map)
{
    const SurfaceSegment& segment = s;
    QV_ASSERT((segment.flags&(TBaseSurfaceSegment::HasData)) != 0);
    std::uint32_t completed = 0;
    for (std::uint8_t k = 0; k < 3; ++k) {
        const TEdgeLink link = s.neighbour[k];
        auto* n = static_cast<SurfaceSegment*>(link.segment);
        if (!n || !(n->flags & TBaseSurfaceSegment::HasData))
            continue;
        const std::uint8_t kn = link.edge;
        const std::uint32_t mine = TSurfaceSegment::EdgeMerged0 << k;
        const std::uint32_t theirs = TSurfaceSegment::EdgeMerged0 << kn;
        const bool sMerged = (s.flags & mine) != 0;
        const bool nMerged = (n->flags & theirs) != 0;
        if (sMerged && nMerged)
            continue;
        // When just one side is marked, its edge is the settled one and is copied over the other.
        // Merging afresh would alter vertices that the marked segment has already settled.
        if (nMerged) {
            CopyEdge(*n, kn, s, k, params, map);
            s.flags |= TSurfaceSegment::TextureDirty;
        } else if (sMerged) {
            CopyEdge(s, k, *n, kn, params, map);
            n->flags |= TSurfaceSegment::TextureDirty;
        } else {
            // link.order, not the caller, decides which segment plays a, whose seeds and craters
            // shape the edge.
            if (link.order)
                MergeShared(s, k, *n, kn, params, map);
            else
                MergeShared(*n, kn, s, k, params, map);
            s.flags |= TSurfaceSegment::TextureDirty;
            n->flags |= TSurfaceSegment::TextureDirty;
        }
        s.flags |= mine;
        n->flags |= theirs;
        // The neighbour may have been waiting for this very edge, so it is tested here, after its
        // mark is set. s itself is tested once, when all three edges have been gone through.
        if (AllDone(n->flags) && degenerate(*n, params, map))
            ++completed;
    }
    if (AllDone(s.flags) && degenerate(s, params, map))
        ++completed;
    return completed;
}

// Smooths the inner even vertices once per segment, guarded by the Degenerated flag, and returns
// whether it did so. Callers check AllDone first. VBODirty is set because the heights change, so
// UpdateSegment has to rebuild the vertex array.
bool degenerate(SurfaceSegment& s, const TBodyParameters& params, const VertexMap& map)
{
    if (s.level == 0 || s.level == 1 || (s.flags & TSurfaceSegment::Degenerated))
        return false;
    s.flags |= TSurfaceSegment::Degenerated | TSurfaceSegment::VBODirty;
    // Needed even straight after a merge: the shared buffer may still hold the craters of the
    // neighbour that played a.
    LoadCraters(s);
    float originOffset[3];
    OriginOffset(s, params.surface_scale, originOffset);
    InBlocksOfFour(map.innerParentCount, [&](std::uint32_t first, std::uint32_t end) {
        for (std::uint32_t i = first; i < end; ++i) {
            const std::uint32_t index = map.innerParentInfo[i].index;
            const TVertexInfo& info = map.vertices[index];
            const TVertex* ring[6];
            // Inner nodes have all six neighbours inside the segment, so no index is tested and no
            // frame is shifted. Direct neighbours of an even node have an odd coordinate, so this
            // loop, which writes even nodes, does not change the values it averages.
            for (int k = 0; k < 6; ++k)
                ring[k] = &s.vertex_field[info.neighbor[k]];
            Smooth(s, params, s.vertex_field[index], ring, 6, originOffset);
        }
    });
    for (int k = 0; k < 3; ++k)
        if (s.flags & (TSurfaceSegment::EdgeOpen0 << k))
            QV_FATAL("Feature not implemented");
    return true;
}

} // namespace Fractal::Kernel
