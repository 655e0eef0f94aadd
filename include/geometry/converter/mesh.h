// mesh.h - the half-linked meshes of the geometry: a sub-geometry's hull mesh and the output of
// polygon triangulation, with the link check, the removal of collapsed faces, the hull measure
// and the ear-clipping triangulation.
//
// A mesh keeps its records in arrays; vertex and face links are plain pointers into those arrays.
// Promises:
//   1. A link is valid when it points at an element of the array it belongs to (an element's
//      address, not merely inside the block); the checks never read through a link they have not
//      found valid.
//   2. valid() changes nothing; it reports the first fault in the error text and returns false.
//      The error text is one per thread, shared by every mesh on that thread.
//   3. RemoveDegenerates never fails and leaves every face link either null or valid.
//   4. TriangulatePolygon takes any points (NaN included) and emits at most count - 2 triangles,
//      all of whose links point at the mesh's own count vertices.
// A mesh is used by one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/math/vector.h"
#include "include/string/str_class.h"

namespace ObjectMath {

/// The record family of hull meshes: vertices carry a normal beside their position.
template <class F> struct TVsDef {
    /// Common base of hull meshes.
    class Mesh {
    public:
        virtual ~Mesh() = default;
    };
};

/// The record family of plain meshes (the triangulation's output).
template <class F> struct TDef {
    /// Common base of plain meshes.
    class Mesh {
    public:
        virtual ~Mesh() = default;
    };
};

template <class D> struct MeshVertex;
template <class D> struct MeshEdge;
template <class D> struct MeshTriangle;
template <class D> struct MeshQuad;

/// A hull vertex: index, scratch mark, a normal and the position.
template <> struct MeshVertex<TVsDef<float>> {
    std::uint64_t index = 0;             ///< the vertex's number
    unsigned char marked = 0;            ///< scratch of the clean-up
    Math::TVec3<float> normal{0, 0, 0};  ///< not used by the converter
    Math::TVec3<float> position{0, 0, 0}; ///< where the vertex lies
};

/// A face an edge borders: a triangle or a quad, or none.
template <class D> struct MeshFaceLink {
    void* face = nullptr; ///< a MeshTriangle<D> or MeshQuad<D>, or null
    bool quad = false;    ///< face is a quad

    MeshTriangle<D>* Triangle() const { return quad ? nullptr : static_cast<MeshTriangle<D>*>(face); } ///< as a triangle
    MeshQuad<D>* Quad() const { return quad ? static_cast<MeshQuad<D>*>(face) : nullptr; }             ///< as a quad
};

/// A hull edge: two vertex links and up to two faces.
template <> struct MeshEdge<TVsDef<float>> {
    std::uint64_t index = 0;                    ///< the edge's number
    unsigned char marked = 0;                   ///< scratch of the clean-up
    std::uint64_t reserved[3] = {0, 0, 0};      ///< not used by the converter
    MeshVertex<TVsDef<float>>* v[2] = {nullptr, nullptr}; ///< end points
    MeshFaceLink<TVsDef<float>> face[2];        ///< the bordering faces; the second may be null
};

/// A hull triangle: three vertex links.
template <> struct MeshTriangle<TVsDef<float>> {
    std::uint64_t index = 0;               ///< the triangle's number
    unsigned char marked = 0;              ///< scratch of the clean-up
    std::uint64_t reserved[2] = {0, 0};    ///< not used by the converter
    MeshVertex<TVsDef<float>>* v[3] = {nullptr, nullptr, nullptr}; ///< corners
};

/// A hull quad: four vertex links.
template <> struct MeshQuad<TVsDef<float>> {
    std::uint64_t index = 0;               ///< the quad's number
    unsigned char marked = 0;              ///< scratch of the clean-up
    std::uint64_t reserved[2] = {0, 0};    ///< not used by the converter
    MeshVertex<TVsDef<float>>* v[4] = {nullptr, nullptr, nullptr, nullptr}; ///< corners
};

/// A plain vertex: index, scratch mark and the position.
template <> struct MeshVertex<TDef<float>> {
    std::uint64_t index = 0;              ///< the vertex's number
    unsigned char marked = 0;             ///< scratch
    Math::TVec3<float> position{0, 0, 0}; ///< where the vertex lies
};

/// A plain edge (the triangulation leaves the edge array empty).
template <> struct MeshEdge<TDef<float>> {
    std::uint64_t index = 0;                          ///< the edge's number
    unsigned char marked = 0;                         ///< scratch
    MeshVertex<TDef<float>>* v[2] = {nullptr, nullptr}; ///< end points
};

/// A plain triangle: three vertex links.
template <> struct MeshTriangle<TDef<float>> {
    std::uint64_t index = 0;                                  ///< the triangle's number
    unsigned char marked = 0;                                 ///< scratch
    MeshVertex<TDef<float>>* v[3] = {nullptr, nullptr, nullptr}; ///< corners
};

/// A plain quad (the triangulation leaves the quad array empty).
template <> struct MeshQuad<TDef<float>> {
    std::uint64_t index = 0;                                           ///< the quad's number
    unsigned char marked = 0;                                          ///< scratch
    MeshVertex<TDef<float>>* v[4] = {nullptr, nullptr, nullptr, nullptr}; ///< corners
};

template <class D> class Mesh;

/// The hull mesh of a sub-geometry.
template <> class Mesh<TVsDef<float>> : public TVsDef<float>::Mesh {
public:
    using Vertex = MeshVertex<TVsDef<float>>;     ///< vertex record
    using Edge = MeshEdge<TVsDef<float>>;         ///< edge record
    using Triangle = MeshTriangle<TVsDef<float>>; ///< triangle record
    using Quad = MeshQuad<TVsDef<float>>;         ///< quad record
    using FaceLink = MeshFaceLink<TVsDef<float>>; ///< an edge's face

    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    /// Takes over other's arrays (its links stay valid: the blocks do not move).
    Mesh(Mesh&& other) noexcept = default;
    /// Takes over other's arrays.
    Mesh& operator=(Mesh&& other) noexcept = default;
    ~Mesh() override = default;

    /// Checks every link (promise 2): the first fault's text goes to the error text and the result
    /// is false; without a fault the error text is emptied and the result is true.
    bool valid() const;
    /// A copy of this thread's error text of the last check.
    static StringA errorStr();
    /// Removes broken and collapsed faces and edges and repairs the links of what remains.
    void RemoveDegenerates();
    /// The sum of ScaledTripleProduct over the corners of every triangle and of the two triangles
    /// (1, 2, 3), (1, 3, 4) of every quad. Not a volume: each term is divided by six times the
    /// squared length of the cross product of its first two corners.
    float HullMeasure() const;

    Array<Vertex, Strategy::Adopt> vertex_field; ///< the vertices
    Array<Edge, Strategy::Adopt> edges;          ///< the edges
    Array<Triangle, Strategy::Adopt> triangles;  ///< the triangles
    Array<Quad, Strategy::Adopt> quads;          ///< the quads
};

/// Something a plain mesh owns beside its records; deleted when the mesh is emptied.
class MeshAuxiliary {
public:
    virtual ~MeshAuxiliary() = default;
};

/// A plain mesh, the triangulation's output.
template <> class Mesh<TDef<float>> : public TDef<float>::Mesh {
public:
    using Vertex = MeshVertex<TDef<float>>;     ///< vertex record
    using Edge = MeshEdge<TDef<float>>;         ///< edge record
    using Triangle = MeshTriangle<TDef<float>>; ///< triangle record
    using Quad = MeshQuad<TDef<float>>;         ///< quad record

    Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    ~Mesh() override = default;

    /// Frees the four arrays and deletes the auxiliary object.
    void Clear();

    std::unique_ptr<MeshAuxiliary> auxiliary; ///< owned, deleted by Clear
    Array<Vertex, Strategy::Adopt> vertex_field; ///< the vertices
    Array<Edge, Strategy::Adopt> edges;          ///< the edges
    Array<Triangle, Strategy::Adopt> triangles;  ///< the triangles
    Array<Quad, Strategy::Adopt> quads;          ///< the quads
};

/// (P × Q) · R / (6 |P × Q|²); 0 when |P × Q|² is at most 1.1920929e-6.
float ScaledTripleProduct(const Math::TVec3<float>& p, const Math::TVec3<float>& q, const Math::TVec3<float>& r);

/// Ear clipping of the polygon of count 2-D points (x, y pairs) into mesh, whose vertices become
/// the points (z = 0, in order) and whose triangles are the ears in the order they were cut.
/// False for fewer than 3 points or when no ear is found within count attempts in a row; the
/// triangles cut before such a failure are stored as well.
bool TriangulatePolygon(const float* points, std::uint64_t count, Mesh<TDef<float>>& mesh);

/// The working state of the ear clipping, kept by a caller that cuts many polygons so that each
/// needs no allocation of its own.
struct Triangulation {
    Container::Buffer<std::array<std::uint64_t, 3>, 128, Strategy::Primitive> ears; ///< the point triples, in cut order
    Container::Buffer<std::uint64_t, 128, Strategy::Primitive> list;               ///< the points not yet cut off
};

/// TriangulatePolygon without the mesh: the triangles, as indices of the points, into work.ears.
bool TriangulatePolygon(const float* points, std::uint64_t count, Triangulation& work);

} // namespace ObjectMath
