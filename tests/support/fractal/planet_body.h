// planet_body.h - a small planet body for the fractal surface's tests.
//
// Full vertex map of exponent 5 (33 vertices along an edge; other exponents for benchmarks), reduced map of exponent 3 (9; others for benchmarks), the
// reduced map's vertices in the full field (every fourth row and column), parameters chosen here,
// and 20 root segments over the icosahedron's faces with hand-filled vertex fields (points of the
// face projected onto a sphere of radius 1000, smooth shape values), HasData and their links.
// Root keys are fixed after construction (the two sides of a shared edge get the same edge key),
// so every result repeats.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "include/fractal/base_geometry.h"
#include "include/fractal/segment_map.h"
#include "include/fractal/surface/segment.h"

namespace FractalTest {

/// A vertex map with its own storage for every list.
template <unsigned Exponent> struct OwnedMap {
    static constexpr std::uint32_t range = (1u << Exponent) + 1u;
    std::unique_ptr<Fractal::BaseTemplateMap<Exponent, 0>> holder = std::make_unique<Fractal::BaseTemplateMap<Exponent, 0>>();
    std::vector<std::uint32_t> generated, borderOdd[3];
    std::vector<Fractal::TParentVertexInfo> parentInfo, innerParentInfo;
    Fractal::VertexMap map;

    OwnedMap()
    {
        using H = Fractal::BaseTemplateMap<Exponent, 0>;
        map.vertices = holder->vertices;
        map.exponent = Exponent;
        map.range = H::range;
        map.lastRow = H::range - 1;
        map.vertex_count = H::vertexCount;
        map.innerCount = H::innerCount;
        std::uint32_t even = 0, innerEven = 0;
        for (std::uint32_t y = 0; y < range; ++y)
            for (std::uint32_t x = 0; x <= y; ++x)
                if (((x | y) & 1u) == 0) {
                    ++even;
                    innerEven += (x > 0 && y + 1 < range && x < y) ? 1 : 0;
                }
        map.generatedCount = H::vertexCount - even;
        map.parentInfoCount = even;
        map.innerParentCount = innerEven;
        map.borderOddCount = (range - 1) / 2;
        generated.resize(map.generatedCount);
        parentInfo.resize(even);
        innerParentInfo.resize(innerEven);
        for (int p = 0; p < 3; ++p) {
            map.borderList[p] = holder->border[p];
            map.parallel[p] = holder->parallel[p];
            borderOdd[p].resize(map.borderOddCount);
            map.borderOdd[p] = borderOdd[p].data();
        }
        map.inner = holder->inner;
        map.generated = generated.data();
        map.parent_vertex_info = parentInfo.data();
        map.innerParentInfo = innerParentInfo.data();
        map.build();
    }
};

/// The body and its 20 roots, over a full map of exponent FullExponent (5 in the tests) and a
/// reduced map of exponent ReducedExponent (3 in the tests).
template <unsigned FullExponent, unsigned ReducedExponent = 3> struct BasicPlanetBody {
    static constexpr float radius = 1000.0f;
    static constexpr std::uint32_t step = 1u << (FullExponent - ReducedExponent); ///< full-map rows per reduced row

    OwnedMap<FullExponent> full;
    OwnedMap<ReducedExponent> reduced;
    Fractal::Body body;
    Fractal::TBaseGeometry icosahedron;
    std::vector<std::unique_ptr<Fractal::SurfaceSegment>> roots;

    explicit BasicPlanetBody(std::uint32_t levels = 4)
    {
        body.params.surface_scale = 1.0f;
        body.params.height_scale = 10.0f;
        body.params.levels = levels;
        body.params.field_range = full.range;
        body.params.roughness_scale = 1.0f;
        body.params.noise_gain = 1.0f;
        body.params.attribute4_gain = 1.0f;
        body.params.water_limit = 1.0f;
        body.map = &full.map;
        body.reduced_map = &reduced.map;
        body.vbo_vertex_indices.SetSize(reduced.map.vertex_count);
        for (std::uint32_t i = 0; i < reduced.map.vertex_count; ++i) {
            const Fractal::TVertexInfo& n = reduced.map.vertices[i];
            body.vbo_vertex_indices[i] = full.map.getIndex(step * n.x, step * n.y);
        }
        icosahedron.MakeIcosahedron();
        for (std::uint32_t f = 0; f < 20; ++f) {
            auto root = std::make_unique<Fractal::SurfaceSegment>(FullExponent, 0, &body, nullptr, 0);
            root->prepare();
            Fill(*root, f);
            roots.push_back(std::move(root));
        }
        Link();
    }

    /// The unit direction of face f's vertex k.
    Math::TVec3<float> Corner(std::uint32_t f, int k) const { return icosahedron.vertices[icosahedron.faces[3 * f + k]]; }

    void Fill(Fractal::SurfaceSegment& s, std::uint32_t f)
    {
        const std::uint32_t R = full.range;
        s.vertex_field.SetSize(full.map.vertex_count);
        const Math::TVec3<float> a = Corner(f, 0), b = Corner(f, 1), c = Corner(f, 2);
        for (std::uint32_t y = 0; y < R; ++y)
            for (std::uint32_t x = 0; x <= y; ++x) {
                const float u = float(y) / float(R - 1), v = float(x) / float(R - 1);
                Math::TVec3<float> p = a + (b - a) * u + (c - b) * v;
                const float len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
                Fractal::TVertex& t = s.vertex_field[full.map.getIndex(x, y)];
                t = Fractal::TVertex{};
                for (int k = 0; k < 5; ++k)
                    t.shape[k] = 0.5f + 0.3f * std::sin(0.37f * float(k + 1) * (p.x * 3 + p.y * 5 + p.z * 7) / len);
                t.moisture = 0.2f;
                t.height = 0.05f * std::sin(11.0f * p.x / len) * std::cos(7.0f * p.z / len);
                const float r = radius + t.height * body.params.height_scale;
                t.position[0] = p.x / len * r;
                t.position[1] = p.y / len * r;
                t.position[2] = p.z / len * r;
            }
        for (int k = 0; k < 3; ++k) {
            const Fractal::TVertex& v = s.vertex_field[full.map.borderList[k][0]];
            for (int i = 0; i < 3; ++i)
                s.corner[k][i] = v.position[i];
        }
        s.flags |= Fractal::TBaseSurfaceSegment::HasData;
        // Fixed keys: a face's own, and one per icosahedron edge shared by both sides.
        s.seed.key = 0x1000 + f;
        for (int k = 0; k < 3; ++k) {
            const unsigned lo = std::min(icosahedron.faces[3 * f + k], icosahedron.faces[3 * f + (k + 1) % 3]);
            const unsigned hi = std::max(icosahedron.faces[3 * f + k], icosahedron.faces[3 * f + (k + 1) % 3]);
            s.edge_seed[k].key = 0x5000 + lo * 16 + hi;
        }
        Rehash(s);
        s.updateBounds();
    }

    static void Rehash(Fractal::SurfaceSegment& s)
    {
        s.seed.hash = Fractal::HashSeed(s.seed.key);
        s.seed_hash = s.seed.hash;
        for (int k = 0; k < 3; ++k) {
            s.edge_seed[k].hash = Fractal::HashSeed(s.edge_seed[k].key);
            s.edge_seed_hash[k] = s.edge_seed[k].hash;
        }
    }

    /// Each root's edge k linked to the face that has the same side reversed.
    void Link()
    {
        for (std::uint32_t f = 0; f < 20; ++f)
            for (std::uint8_t k = 0; k < 3; ++k) {
                const unsigned from = icosahedron.faces[3 * f + k], to = icosahedron.faces[3 * f + (k + 1) % 3];
                for (std::uint32_t g = 0; g < 20; ++g)
                    for (std::uint8_t t = 0; t < 3; ++t)
                        if (icosahedron.faces[3 * g + t] == to && icosahedron.faces[3 * g + (t + 1) % 3] == from)
                            roots[f]->neighbour[k] = Fractal::TEdgeLink{roots[g].get(), t,
                                                                        static_cast<std::uint8_t>(roots[f]->orderOfEdge(k))};
            }
    }

    /// Marks every edge of s merged (what the kernel's merge leaves behind).
    static void MarkMerged(Fractal::SurfaceSegment& s)
    {
        s.flags |= Fractal::TSurfaceSegment::EdgeMerged0 | Fractal::TSurfaceSegment::EdgeMerged1 |
                   Fractal::TSurfaceSegment::EdgeMerged2;
    }
};

using PlanetBody = BasicPlanetBody<5>;

} // namespace FractalTest
