// zarn.h - the system's geometry model: a geometry of sub-geometries with hull meshes and
// transforms, materials with texture layers and render objects, and the geometry's texture list.
//
// Only the members the mesh converter reads and writes are modelled. A conversion fills a
// GeometryA when reading and reads one when writing.
// Invariants:
//   1. A layer's texture points into its geometry's texture list (or is null).
//   2. After UpdateWorldMatrices every node's world_ref points at its own world, and world is the
//      parent's world times local (the geometry's root, the identity, for top-level nodes).
//   3. A render object's sub_geometry points at an element of its geometry's sub_geometries.
// Records own what they hold; a geometry is used by one thread at a time.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/geometry/converter/mesh.h"
#include "include/string/str_class.h"

namespace Zarn {

/// The record family of the standard geometry.
struct StdDef {};

/// The bytes of one encoded texture field (include/image/converter/texture_field.h).
using FieldBytes = Array<unsigned char, Strategy::Primitive>;

/// An entry of a geometry's texture list.
struct TTexture {
    std::uint64_t reserved[2] = {0, 0};    ///< not used by the converter
    std::uint64_t short_name = 0;           ///< 8 characters, blank-padded on the right, not terminated
    Array<FieldBytes, Strategy::Adopt> fields; ///< the texture fields; the converter stores one
    std::uint64_t hash = 0;                 ///< hash of the fields

    /// All words zero, no fields.
    TTexture() = default;
    /// Copies the short name and hash and takes over source's fields (source is left without
    /// any); the leading words are not copied. Moving a texture onto itself keeps its fields.
    void MoveFrom(TTexture& source);
};

/// One texture layer of a material.
struct TLayer {
    std::uint64_t mode = 0;        ///< blend mode; 0x2100 in every layer the material reader makes
    std::uint64_t reserved = 0;    ///< not set by the converter
    TTexture* texture = nullptr;   ///< the layer's entry of the texture list (invariant 1)
};

/// A material's property block.
struct MaterialInfo {
    std::uint16_t flags = 0;                      ///< material flags
    float ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};  ///< RGBA
    float diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};  ///< RGBA
    float specular[4] = {0.0f, 0.0f, 0.0f, 1.0f}; ///< RGBA
    float emission[4] = {0.0f, 0.0f, 0.0f, 1.0f}; ///< RGBA
    float shininess = 0.5f;                       ///< specular exponent factor
    float second_factor = 0.5f;                   ///< the model's second factor
    std::uint64_t reserved[2] = {0, 0};           ///< exchanged, not copied, by MoveFrom
    Array<TLayer, Strategy::Adopt> layers;        ///< colour layer first, then bump

    /// Copies flags, colours and both factors, exchanges the reserved words with source, and
    /// takes over source's layers (source is left without any).
    void MoveFrom(MaterialInfo& source);
};

template <class D> class SubGeometryA;

/// A node of a geometry: its hull, name and transforms, and its children.
template <> class SubGeometryA<StdDef> {
public:
    using HullMesh = ObjectMath::Mesh<ObjectMath::TVsDef<float>>; ///< the hull's mesh type

    SubGeometryA();
    SubGeometryA(const SubGeometryA&) = delete;
    SubGeometryA& operator=(const SubGeometryA&) = delete;
    /// Takes over other's members; world_ref is bound again by UpdateWorldMatrices.
    SubGeometryA(SubGeometryA&& other) noexcept = default;
    SubGeometryA& operator=(SubGeometryA&& other) noexcept = default; ///< as the move constructor
    ~SubGeometryA() = default;

    /// Points world_ref of this node and every descendant (depth first) at its own world.
    void BindWorldRef();
    /// world = parentWorld x local, then the same for each child with this node's world.
    void UpdateWorldMatrix(const double parentWorld[16]);

    std::uint64_t reserved = 0;                            ///< not used by the converter
    Container::Buffer0<SubGeometryA, Strategy::Adopt> children; ///< the child nodes; the converter makes none
    HullMesh mesh;                                         ///< left as constructed by the converter
    Array<HullMesh, Strategy::Adopt> hull;                 ///< the reader gives it one mesh
    StringA name;                                          ///< the face group's name
    double local[16];                                      ///< transform relative to the parent; identity at first
    double center[3] = {0, 0, 0};                          ///< the hull box's centre when not relocated
    std::uint64_t reserved2 = 0;                           ///< not used by the converter
    double hull_measure = 1.0;                             ///< |HullMeasure| of the hull
    double unit_factor = 1.0;                              ///< set to 1.0 by the reader
    double world[16];                                      ///< the parent's world times local
    double* world_ref = nullptr;                           ///< the matrix serving as world transform
};

/// The drawable part of one material on one sub-geometry.
template <class D> class RenderObjectA;
template <> class RenderObjectA<StdDef> {
public:
    StringA name;                                     ///< the sub-geometry's name
    SubGeometryA<StdDef>* sub_geometry = nullptr;     ///< the node it belongs to (invariant 3)
    Array<unsigned int, Strategy::Primitive> indices; ///< three per triangle, then four per quad
    std::uint32_t triangle_count = 0;                 ///< triangles at the front of indices
    std::uint32_t quad_count = 0;                     ///< quads after them
    Array<float, Strategy::Primitive> vertices;       ///< interleaved: position, normal, texture coordinate
    std::uint16_t textured = 0;                       ///< texture-coordinate sets per vertex (0 or 1)
    std::uint32_t vertex_count = 0;                   ///< vertices in vertices
    std::uint32_t vertex_format = 0;                  ///< bit 0 normal (3), bit 1 three more, bit 2 four more floats

    /// Floats per vertex: 3 + 3 per format bit 0 and 1, 4 for bit 2, 2 per texture set.
    std::uint32_t FloatsPerVertex() const;
};

/// A material of a geometry with its render objects.
template <class D> class MaterialA;
template <> class MaterialA<StdDef> {
public:
    MaterialInfo info;                                            ///< the properties
    std::uint64_t reserved[2] = {0, 0};                           ///< not used by the converter
    Array<RenderObjectA<StdDef>, Strategy::Adopt> render_objects; ///< one per material section
    std::uint16_t layer_count = 0;                                ///< layers of the material
    StringA name;                                                 ///< the material's name
};

/// A geometry's texture list as one object (a leading word and the entries).
struct TextureList {
    std::uint64_t reserved = 0;           ///< not used by the converter
    Array<TTexture, Strategy::Adopt> list; ///< the entries
};

/// A whole geometry.
template <class D> class GeometryA;
template <> class GeometryA<StdDef> {
public:
    GeometryA();
    GeometryA(const GeometryA&) = delete;
    GeometryA& operator=(const GeometryA&) = delete;

    /// root becomes the identity; every node is bound (BindWorldRef) and its world computed
    /// from root down (invariant 2).
    void UpdateWorldMatrices();

    Array<SubGeometryA<StdDef>, Strategy::Adopt> sub_geometries; ///< one per face group
    TextureList texture_list;                                    ///< the textures of the geometry
    TextureList* texture_list_ref = nullptr;                     ///< the list in use; the reader points it at texture_list
    Array<MaterialA<StdDef>, Strategy::Adopt> materials;         ///< in material order
    double* root_ref = nullptr;                                  ///< the geometry's own transform; the reader points it at root
    double root[16];                                             ///< set to the identity by UpdateWorldMatrices
    /// Sub-geometry name -> the indices of the sub-geometries with that name.
    StringTable<Array<unsigned long long, Strategy::Primitive>> name_index;
};

} // namespace Zarn
