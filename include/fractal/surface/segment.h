// segment.h - the fractal planet surface's segments: a level-of-detail tree of triangles.
//
// A segment is one spherical triangle with a field of terrain vertices (numbered by the body's
// full vertex map), the craters that can reach it, its seeds, links to the neighbours across
// its three edges, the vertex rows along its edges, a vertex buffer and a texture. Refining a
// segment replaces it by four children: c0, c1, c2 at corners 0, 1, 2 and the inverted middle c3.
// Edge k runs from corner k to corner (k + 1) % 3.
//
// States [function]:
//   constructed -> prepared [prepare] -> generated, HasData [build] -> edges merged [kernel]
//   -> children created [createChildren] -> HasChildren once the children went the same way.
// Promises:
//   1. Positions are stored relative to the integer origin (units of surface_scale): the
//      body-space position of a vertex is its position plus origin * surface_scale.
//   2. Two segments sharing an edge see it in opposite directions (orderOfEdge), so the edge
//      seeds their children derive for the same half of it agree.
//   3. A segment owns its children and its attachment; deleting it deletes its subtree and
//      empties the neighbours' links to it.
// Nothing here locks: the owner touches a segment only while no other thread works on it.
#pragma once

#include <atomic>
#include <cstdint>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/container/strategy.h"
#include "include/engine/renderer/buffer.h"
#include "include/engine/renderer/texture.h"
#include "include/fractal/segment_map.h"
#include "include/fractal/surface/terrain.h"

namespace Fractal {

/// Parameters of a body (a planet) that its segments read.
struct TBodyParameters {
    float surface_scale = 1.0f;   ///< world length of one unit of a segment's origin
    float height_scale = 1.0f;    ///< world length of one unit of vertex height
    std::uint32_t levels = 1;     ///< refinement levels; roots stand at levels - 1
    std::uint32_t field_range = 0; ///< vertices along an edge of the full map
    float roughness_scale = 1.0f;
    float noise_gain = 1.0f;
    float attribute4_gain = 1.0f;
    float water_limit = 1.0f;
    float latitude_factor = 0.0f;
    float cover_gain = 0.0f;
    std::uint8_t has_ocean = 0;
    std::uint8_t river_channels = 0;
};

/// The record that owns a planet's segments; only what the segments read is fixed.
struct Body {
    TBodyParameters params;
    const VertexMap* map = nullptr;         ///< the full vertex map of a segment's field
    const VertexMap* reduced_map = nullptr; ///< the coarser map of vertex buffers and edge rows
    Array<std::uint32_t> vbo_vertex_indices; ///< per reduced-map vertex, its index in the full field

    /// One step of the background refinement (background.h); true when it did a step and more
    /// may follow, false when there was nothing to do. Runs on the background thread.
    static bool processStep();
};

struct TSurfaceSegment;

/// A link across one edge.
struct TEdgeLink {
    TSurfaceSegment* segment = nullptr; ///< the neighbour, or none
    std::uint8_t edge = 0;              ///< the neighbour's edge that touches this one
    std::uint8_t order = 1;             ///< orderOfEdge of this segment for this edge
};

/// The part of a segment the kernel's generation reads first.
struct TBaseSurfaceSegment {
    static constexpr std::uint32_t HasData = 0x10; ///< vertex_field has been generated

    std::int32_t origin[3] = {0, 0, 0};
    std::int32_t level = 0;
    std::uint8_t child_index = 0;
    std::uint32_t seed_hash = 0;
    std::uint32_t edge_seed_hash[3] = {0, 0, 0};
    std::uint32_t flags = 0;
    Array<TVertex> vertex_field;
};

/// The part of a segment the kernel works on.
struct TSurfaceSegment : TBaseSurfaceSegment {
    static constexpr std::uint32_t HasChildren = 0x1;
    static constexpr std::uint32_t EdgeMerged0 = 0x2;
    static constexpr std::uint32_t EdgeMerged1 = 0x4;
    static constexpr std::uint32_t EdgeMerged2 = 0x8;
    static constexpr std::uint32_t VBODirty = 0x20;
    static constexpr std::uint32_t TextureDirty = 0x40;
    static constexpr std::uint32_t EdgeOpen0 = 0x400;
    static constexpr std::uint32_t EdgeOpen1 = 0x800;
    static constexpr std::uint32_t EdgeOpen2 = 0x1000;
    static constexpr std::uint32_t Degenerated = 0x4000;

    /// The rows of one edge: row 0 at the segment's own vertex-buffer resolution, each further
    /// row at half the resolution before it; nine floats per vertex (position, height, unit
    /// body-space direction, texture s and t).
    using EdgeRows = ::Container::Buffer0<Array<float>, Strategy::Adopt>;

    ::Container::Buffer0<TCrater, Strategy::Primitive> craters; ///< positions in this frame
    Engine::GL::GeometryBuffer<float> vbo;
    Engine::GL::Texture texture;
    TEdgeLink neighbour[3];
    EdgeRows vbo_edge[3];
};

/// A sphere: centre and radius.
struct TSphere {
    float centre[3] = {0, 0, 0};
    float radius = 1.0f;
};

/// Sphere b merged into a: a grows to hold b (a with a negative radius becomes b).
void MergeSphere(TSphere& a, const TSphere& b);

/// Time spent in the expensive segment steps (build, merge, texture and buffer updates).
struct TTimeBudget {
    std::atomic<std::uint64_t> operations{0}; ///< timed operations
    std::atomic<std::uint64_t> ticks{0};      ///< high-resolution timer ticks spent in them
};
/// The process's time budget.
TTimeBudget& TimeBudget();

/// An object a segment may carry; deleted with it.
class SegmentAttachment {
public:
    virtual ~SegmentAttachment() = default;
};

/// A node of the tree.
class SurfaceSegment : public TSurfaceSegment {
public:
    SurfaceSegment(std::uint32_t exponent, std::uint32_t tag, Body* super, SurfaceSegment* parent,
                   std::uint8_t child_index);
    virtual ~SurfaceSegment();
    SurfaceSegment(const SurfaceSegment&) = delete;
    SurfaceSegment& operator=(const SurfaceSegment&) = delete;

    /// Places a new child in its parent, or resets a root; perturbs the seed either way.
    void prepare();
    /// Creates c0 to c3 of this segment (which must have data and every edge merged or open).
    void createChildren();
    /// The orientation of edge e; fatal for an edge whose corners coincide.
    bool orderOfEdge(std::uint8_t e) const;
    /// Fills edge e's rows from the parent's field and rows (first or second half of its edge).
    void copyVBOedge(std::uint8_t e, bool first_half);
    /// Recomputes bounds and hull, and widens every ancestor's hull.
    void updateBounds();
    /// Generates the field through the kernel and finishes the geometry (needs parent and body).
    void build();
    /// Corners, reference point, bounds, roughness and links from the generated field.
    void finishBuild();

    /// Live segments in the process.
    static std::int64_t LiveCount();

    TSeed seed;
    TSeed edge_seed[3];
    std::uint32_t exponent;
    std::uint32_t exponentRange; ///< (1 << exponent) + 1
    std::uint32_t tag;
    TSphere bounds;
    TSphere hull;
    float corner[3][3] = {};
    float reference_point[3] = {0, 0, 0};
    Body* super;
    SurfaceSegment* parent;
    float roughness = 0.0f;
    std::int32_t texture_countdown = 50;
    SurfaceSegment* c0 = nullptr;
    SurfaceSegment* c1 = nullptr;
    SurfaceSegment* c2 = nullptr;
    SurfaceSegment* c3 = nullptr;
    SegmentAttachment* attachment = nullptr;

    SurfaceSegment* Child(int i) const { return i == 0 ? c0 : i == 1 ? c1 : i == 2 ? c2 : c3; }

private:
    void CopyHashes();
    void WriteBackLinks(bool ownOrderOnlyWithNeighbour);
};

} // namespace Fractal
