// vertex_buffer.cpp - the layout of a segment's vertex array and its (optional) upload.
#include "include/fractal/surface/vertex_buffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "include/engine/renderer/entry_points.h"
#include "include/engine/renderer/statics.h"
#include "include/except/assert.h"
#include "include/fractal/surface/texture.h"
#include "include/general/parallel_for.h"
#include "include/math/vector.h"
#include "include/string/str_class.h"

namespace Fractal::Kernel {

namespace {

// The stride shared by the size formula, the grid loop and the ring copies. Edge rows are copied
// in raw, so they must use this same nine-float layout.
constexpr std::uint64_t floatsPerVertex = 9;
constexpr unsigned arrayBufferTarget = 0x8892; // GL_ARRAY_BUFFER
// Copying a grid vertex costs less than a pool wake-up for any reduced map the bodies use
// (bench_fractal_surface: 561 vertices take a third of the time on the caller).
constexpr std::uint64_t serialGridVertices = 4096;

/// The process's float buffer (promise 1); only the thread updating segments touches it.
std::vector<float>& Floats()
{
    static std::vector<float> floats;
    return floats;
}

/// "(x, y, z)" of a point.
StringA PointText(const float p[3])
{
    return "(" + StringA(p[0]) + ", " + StringA(p[1]) + ", " + StringA(p[2]) + ")";
}

// Compares only the first three floats, the position; height, direction and texture coordinates
// may differ between the two rows. The level i serves the message alone.
void CheckCornersMeet(const float* predecessor_corner, const float* successor_corner, std::uint32_t i)
{
    float d2 = 0.0f;
    for (int c = 0; c < 3; ++c) {
        const float d = predecessor_corner[c] - successor_corner[c];
        d2 += d * d;
    }
    // The limit is on the squared distance, so the corners may lie about 1.19e-7 apart. A NaN
    // coordinate fails the comparison too and is reported.
    QV_DETAIL_CHECK(d2 < 1.4210855e-14f,
                    ::Except::Detail::Report(
                        QV_HERE, "Vec::similar(Vec::ref3(predecessor_corner),Vec::ref3(successor_corner)) (with "
                                 "Vec::toString(Vec::ref3(predecessor_corner))='" +
                                     PointText(predecessor_corner) +
                                     "', Vec::toString(Vec::ref3(successor_corner))='" + PointText(successor_corner) +
                                     "', and i='" + StringA(i) + "') evaluates to false"));
}

} // namespace

// The ring term is the closed sum of 3 * 2^(e - i - 1) over the levels. With e = 3, d = 2 and n =
// 10, the levels hold 12 and 6 vertices, 3 * (8 - 2) = 18, and the result is (18 + 10) * 9 = 252.
// It needs d <= e, since e - d is unsigned; d = 0 leaves just the grid vertices.
std::uint64_t VBOFloatCount(std::uint32_t e, std::uint32_t d, std::uint64_t n)
{
    const std::uint64_t ring = 3 * ((std::uint64_t{1} << e) - (std::uint64_t{1} << (e - d)));
    return (ring + n) * floatsPerVertex;
}

std::uint64_t updateVBO(TSurfaceSegment& segment, const TBodyParameters& params, const VertexMap& full,
                        const VertexMap& reduced, const Array<std::uint32_t>& vbo_vertex_indices)
{
    const std::uint32_t e = reduced.exponent;
    // The deepest edge sets the number of rings; a shallower edge still takes up its block in each
    // of them.
    std::uint32_t edge_depth = 0;
    for (const TSurfaceSegment::EdgeRows& rows : segment.vbo_edge)
        edge_depth = std::max(edge_depth, static_cast<std::uint32_t>(rows.Count()));
    // Must come before VBOFloatCount and the ring loop, whose shifts by e - d and e - i - 1 would
    // wrap if the depth exceeded e.
    QV_DETAIL_CHECK(edge_depth <= e,
                    ::Except::Detail::Report(QV_HERE, "edge_depth <= vbo_map.exponent (with edge_depth='" +
                                                          StringA(edge_depth) + "' and vbo_map.exponent='" +
                                                          StringA(e) + "') evaluates to false"));
    const std::uint64_t N = vbo_vertex_indices.Count();
    const std::uint64_t new_size = VBOFloatCount(e, edge_depth, N);
    std::vector<float>& buffer = Floats();
    if (buffer.size() < new_size)
        buffer.resize(new_size, 0.0f);
    // Taken after the resize, which may move the storage.
    float* const base = buffer.data();

    // 1. The grid vertices.
    const float scale = params.surface_scale;
    // Each call writes just the nine floats of its own slot a, so the calls can run in any order
    // and on several threads without locking.
    System::ParallelFor(0, N, [&](std::uint64_t a) {
        const std::uint32_t index = vbo_vertex_indices[a];
        // The same index addresses the segment's vertex field and the full map, so both must cover
        // every entry of vbo_vertex_indices.
        const TVertex& v = segment.vertex_field[index];
        const TVertexInfo& node = full.vertices[index];
        float* out = base + a * floatsPerVertex;
        // Adding the scaled origin moves the point from the segment frame into the body's frame,
        // where its direction is the up vector. The position stored below stays in the segment
        // frame.
        Math::TVec3<float> up{v.position[0] + static_cast<float>(segment.origin[0]) * scale,
                              v.position[1] + static_cast<float>(segment.origin[1]) * scale,
                              v.position[2] + static_cast<float>(segment.origin[2]) * scale};
        Math::Normalize(up);
        out[0] = v.position[0];
        out[1] = v.position[1];
        out[2] = v.position[2];
        out[3] = v.height;
        out[4] = up.x;
        out[5] = up.y;
        out[6] = up.z;
        TextureCoordinates(node.x, node.y, full.range, params.field_range, out[7], out[8]);
    }, serialGridVertices);

    // 2. The rings of edge vertices, one per level of the edge rows.
    float* offset = base + N * floatsPerVertex;
    for (std::uint32_t i = 0; i < edge_depth; ++i) {
        // For e = 3 the blocks hold 4 vertices at level 0 and 2 at level 1. The exponent cannot go
        // below zero because i < edge_depth <= e.
        const std::uint64_t L = std::uint64_t{1} << (e - i - 1);
        for (int k = 0; k < 3; ++k) {
            const TSurfaceSegment::EdgeRows& rows = segment.vbo_edge[k];
            // The edge that ends where edge k begins: 2 for k = 0, 0 for k = 1, 1 for k = 2.
            const TSurfaceSegment::EdgeRows& before = segment.vbo_edge[(k + 2) % 3];
            const bool predecessor = before.Count() > i;
            if (rows.Count() > i) {
                const Array<float>& row = rows[i];
                const std::uint64_t edge_length = (L + 1) * floatsPerVertex;
                // A row carries both of its corners, hence L + 1 vertices. The check guards the
                // copy below from reading past a short row.
                QV_DETAIL_CHECK(edge_length == row.Count(),
                                ::Except::Detail::Report(
                                    QV_HERE, ::Except::Detail::ComparisonText(
                                                 "edge_length", "==", "segment.vbo_edge[k][i].length()",
                                                 StringA(edge_length), StringA(row.Count()))));
                std::memcpy(offset, row.pointer(), L * floatsPerVertex * sizeof(float));
                if (predecessor) {
                    const Array<float>& prior = before[i];
                    // The prior row's last vertex and this row's first are the same corner. Only
                    // this row's copy is stored, so a mismatch would otherwise open a gap
                    // unnoticed.
                    CheckCornersMeet(prior.pointer() + prior.Count() - floatsPerVertex, row.pointer(), i);
                }
            } else if (predecessor) {
                const Array<float>& prior = before[i];
                // Fills the first slot alone; the other L - 1 keep older floats. If the
                // predecessor has no row i either, the whole block is left untouched.
                std::memcpy(offset, prior.pointer() + prior.Count() - floatsPerVertex, floatsPerVertex * sizeof(float));
            }
            // Advances by a full block even when little or nothing was written, so a block's place
            // depends only on N, e, i and k.
            offset += L * floatsPerVertex;
        }
    }
    const float* const end = base + buffer.size();
    QV_DETAIL_CHECK(offset <= end, ::Except::Detail::ReportText(
                                       QV_HERE, "[offset <= write_buffer.pointer()+write_buffer.length()] evaluates to false"));
    const std::uint64_t written = static_cast<std::uint64_t>(offset - base);
    // Exact where the check before it is loose: the buffer may be longer than new_size after a
    // larger segment.
    QV_DETAIL_CHECK(written == new_size,
                    ::Except::Detail::Report(QV_HERE, ::Except::Detail::ComparisonText(
                                                          "offset-write_buffer.pointer()", "==", "new_size",
                                                          StringA(written), StringA(new_size))));

    // 3. The upload, where the driver and the render state allow it (promise 3).
    if (Engine::GL::Optional().glGenBuffers && Engine::Statics().renderState.UsesVertexBuffers())
        segment.vbo.loadData(base, (new_size * sizeof(float)) / 4 * 4, arrayBufferTarget);
    return new_size;
}

// The pointer goes stale when a later updateVBO has to grow the buffer, so fetch it again after
// each call.
const float* VertexData()
{
    return Floats().empty() ? nullptr : Floats().data();
}

// This is the largest size needed so far; the count for the latest segment is what updateVBO
// returned.
std::uint64_t VertexDataLength()
{
    return Floats().size();
}

} // namespace Fractal::Kernel
