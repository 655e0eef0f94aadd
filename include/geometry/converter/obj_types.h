// obj_types.h - the records of the OBJ converter: pooled vertices with their tolerant equality and
// hash, face and index records, face groups, material sections, materials and textures.
//
// Invariants:
//   1. Two pooled vertices are equal when, part by part (position, normal, texture coordinate),
//      the sum of the squared component differences is below 2^-46; every part must pass.
//   2. VertexHash quantises each float f to trunc(fmod((double)(f * 2^23), 2^63)) (NaN and
//      infinities to 2^63) and sums the parts by Horner's rule with 17 in wrapping 64-bit
//      arithmetic. Vertices equal by invariant 1 may hash apart; a pool then keeps both.
//   3. A vertex table maps each distinct vertex to the index 0 .. count - 1 it got when it was
//      entered; ToArray places every vertex at its index.
//   4. Face indices are 1-based as in the file, negative ones already resolved; 0 means none.
//   5. A VertexPool merges a vertex with the first entered one of equal VertexHash that equals
//      it, whatever the table's capacity (VertexPool).
//   6. An ObjFaceList keeps its records in append order and never moves a record past the first
//      headFaces; its memory is at most twice its records' bytes plus one block (ObjFaceList).
// The converter's lists own their elements (OwnedList); tables of pointers do not.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "include/container/array.h"
#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/container/vector.h"
#include "include/geometry/converter/zarn.h"
#include "include/string/str_class.h"
#include "platform/memory.h"

namespace Converter {

/// The squared-distance bound of invariant 1: 2^-46.
inline constexpr float vertexTolerance = 1.4210855e-14f;

/// A face corner's position and normal.
struct ObjVertexN {
    float x, y, z;    ///< position
    float nx, ny, nz; ///< normal

    bool operator==(const ObjVertexN& o) const; ///< invariant 1
};

/// A face corner's position, normal and texture coordinate.
struct ObjVertexNT {
    float x, y, z;    ///< position
    float nx, ny, nz; ///< normal
    float u, v;       ///< texture coordinate

    bool operator==(const ObjVertexNT& o) const; ///< invariant 1
};

/// A position of the reader's hull pool.
struct PoolVertex {
    float x = 0, y = 0, z = 0; ///< position

    bool operator==(const PoolVertex& o) const; ///< invariant 1
};

/// One float quantised by invariant 2.
std::uint64_t QuantiseForHash(float f);
std::uint64_t VertexHash(const ObjVertexN& v);  ///< invariant 2 over the six floats
std::uint64_t VertexHash(const ObjVertexNT& v); ///< invariant 2 over the eight floats
std::uint64_t VertexHash(const PoolVertex& v);  ///< invariant 2 over the three floats

/// A bijection of 64-bit values that spreads every input bit over the low bits.
std::uint64_t SpreadHash(std::uint64_t h);

/// The hash functor of vertex tables: VertexHash spread by SpreadHash, and the tolerant equality.
/// VertexHash of coordinates with few fraction bits is a multiple of a large power of two, and
/// the tables take the slot from the low bits: unspread, every such vertex would probe from the
/// same slot. The spreading is a bijection, so exactly the vertices with equal VertexHash share a
/// stored hash and the pools merge the same vertices; indices and ToArray do not depend on slots.
struct VertexHashFunctor {
    template <class V> static std::uint64_t hash(const V& v) { return SpreadHash(VertexHash(v)); } ///< spread VertexHash
    template <class V> static bool equal(const V& a, const V& b) { return a == b; }     ///< invariant 1
};

/// A pool: vertex -> its index (invariant 3).
template <class V>
using VertexHashTable = GenericHashTable<V, unsigned int, VertexHashFunctor, Strategy::Primitive, Strategy::Primitive>;

/// The reader's pool: distinct vertices in the order they were entered, so that a vertex's index
/// is its place in Vertices() (invariant 3).
/// Invariant 5 (the merge rule): a vertex entered gets the index of the first entered vertex that
/// has its VertexHash and equals it (invariant 1), or a new one. The rule does not depend on the
/// table's capacity or growth: the slots of equal hashes always lie in the order of their
/// indices, because slots are only ever filled in index order (entering appends; growing re-places
/// by index). (A GenericHashTable re-places in storage order, which puts a run that wrapped around
/// the end before its start, so there the choice between two candidates could change with growth.)
/// The slot table keeps the load between 1/4 and 1/2: memory stays in proportion to the count.
template <class V> class VertexPool {
public:
    VertexPool() = default;
    VertexPool(const VertexPool&) = delete;
    VertexPool& operator=(const VertexPool&) = delete;
    ~VertexPool() { std::free(slots); }

    /// The index of v by invariant 5; created (if given) says whether v was appended.
    std::uint32_t Enter(const V& v, bool* created = nullptr)
    {
        const std::uint64_t h = SpreadHash(VertexHash(v));
        if (2 * (vertices.Count() + 1) > capacity)
            Grow();
        const std::uint64_t tag = h & ~lowMask;
        std::uint64_t i = h & (capacity - 1);
        for (;;) {
            const std::uint64_t s = slots[i];
            if (s == 0)
                break;
            if ((s & ~lowMask) == tag) {
                const std::uint64_t at = (s & lowMask) - 1;
                if (hashes[at] == h && vertices[at] == v) {
                    if (created)
                        *created = false;
                    return static_cast<std::uint32_t>(at);
                }
            }
            i = (i + 1) & (capacity - 1);
        }
        const std::uint64_t at = vertices.Count();
        if (at >= lowMask) // indices are 32-bit; no file of at most 4 GB reaches this
            throw std::bad_alloc();
        vertices.Append(v);
        hashes.Append(h);
        slots[i] = tag | (at + 1);
        if (created)
            *created = true;
        return static_cast<std::uint32_t>(at);
    }

    std::uint64_t Count() const { return vertices.Count(); }       ///< distinct vertices
    const V* Vertices() const { return vertices.pointer(); }        ///< in index order
    std::uint64_t Capacity() const { return capacity; }             ///< slots of the table

    /// Makes the table hold n slots (a power of two above twice the count, else nothing happens);
    /// the indices and the merge rule stay as they are (invariant 5).
    void Rehash(std::uint64_t n)
    {
        if (n < 16 || (n & (n - 1)) != 0 || n < 2 * (vertices.Count() + 1))
            return;
        auto* fresh = static_cast<std::uint64_t*>(std::calloc(n, sizeof(std::uint64_t)));
        if (!fresh)
            throw std::bad_alloc();
        std::free(slots);
        slots = fresh;
        capacity = n;
        for (std::uint64_t at = 0; at < vertices.Count(); ++at) {
            const std::uint64_t h = hashes[at];
            std::uint64_t i = h & (capacity - 1);
            while (slots[i] != 0)
                i = (i + 1) & (capacity - 1);
            slots[i] = (h & ~lowMask) | (at + 1);
        }
    }

    /// Empties the pool; the table keeps its capacity. Only the slots in use are cleared, so the
    /// cost is that of the entries, not of the capacity.
    void Clear()
    {
        for (std::uint64_t at = 0; slots && at < vertices.Count(); ++at) {
            std::uint64_t i = hashes[at] & (capacity - 1);
            while ((slots[i] & lowMask) != at + 1)
                i = (i + 1) & (capacity - 1);
            slots[i] = 0;
        }
        vertices.Clear();
        hashes.Clear();
    }

private:
    static constexpr std::uint64_t lowMask = 0xFFFFFFFFull; ///< a slot's index + 1; the hash's high half above it

    void Grow() { Rehash(capacity ? 2 * capacity : 16); }

    Container::Buffer<V, 0, Strategy::Primitive> vertices;               ///< in index order
    Container::Buffer<std::uint64_t, 0, Strategy::Primitive> hashes;     ///< SpreadHash(VertexHash) of each vertex
    std::uint64_t* slots = nullptr; ///< 0 free, else the hash's high half and index + 1
    std::uint64_t capacity = 0;     ///< slots, a power of two (0 before the first Enter)
};

/// Writes every vertex of table at its index into out (invariant 3); out is resized without
/// keeping its content. The placement runs on the shared worker pool for large tables.
void ToArray(const VertexHashTable<PoolVertex>& table, Array<PoolVertex, Strategy::Primitive>& out);
void ToArray(const VertexHashTable<ObjVertexN>& table, Array<ObjVertexN, Strategy::Primitive>& out);   ///< as above
void ToArray(const VertexHashTable<ObjVertexNT>& table, Array<ObjVertexNT, Strategy::Primitive>& out); ///< as above

/// Sets array to the given pointers, in order (its size set without keeping the old content).
template <class T, class S, class... P> void SetPointers(Array<T*, S>& array, P*... pointers)
{
    T* const values[] = {pointers...};
    array.SetSize(sizeof...(P));
    for (std::uint64_t i = 0; i < sizeof...(P); ++i)
        array[i] = values[i];
}

/// An element of the writer's vertex tree: a position with its output index.
struct IndexedPoolVertex {
    float x = 0, y = 0, z = 0;  ///< the coordinates
    std::uint64_t index = ~0ull; ///< output index, all bits set until assigned

    /// Coordinate by coordinate, x first: a difference below -2^-23 decides "smaller", above
    /// 2^-23 "greater", otherwise the next coordinate decides. Not transitive.
    int Compare(const IndexedPoolVertex& b) const
    {
        constexpr float tolerance = 1.1920929e-07f; // 2^-23, absolute
        const float d[3] = {x - b.x, y - b.y, z - b.z};
        for (float di : d) {
            if (di < -tolerance)
                return -1;
            if (di > tolerance)
                return 1;
        }
        return 0;
    }
    bool operator<(const IndexedPoolVertex& b) const { return Compare(b) < 0; } ///< Compare < 0
    bool operator>(const IndexedPoolVertex& b) const { return Compare(b) > 0; } ///< Compare > 0
};

/// A face of the writer: per corner the position, normal and texture-coordinate elements of the
/// writer's trees. A triangle leaves slot 3 empty in all three groups; a corner without a normal
/// or texture coordinate has none there.
struct TFace {
    IndexedPoolVertex* v[4] = {nullptr, nullptr, nullptr, nullptr}; ///< positions
    IndexedPoolVertex* n[4] = {nullptr, nullptr, nullptr, nullptr}; ///< normals
    IndexedPoolVertex* t[4] = {nullptr, nullptr, nullptr, nullptr}; ///< texture coordinates
};
static_assert(sizeof(TFace) == 12 * sizeof(IndexedPoolVertex*), "a face is twelve element references");

/// The faces of one material on one sub-geometry, in index order.
using FaceArray = Array<TFace, Strategy::Primitive>;
/// One material's faces: target sub-geometry (by address) -> its owned face array.
using FaceTable = PointerContainer<FaceArray>;

class ObjMaterial;

/// A face as read: up to four corners of position, normal and texture-coordinate indices.
struct TObjFace {
    std::uint32_t v[4] = {0, 0, 0, 0}; ///< position indices (invariant 4)
    std::uint32_t n[4] = {0, 0, 0, 0}; ///< normal indices
    std::uint32_t t[4] = {0, 0, 0, 0}; ///< texture-coordinate indices
    std::uint32_t smoothing = 0;       ///< dense smoothing index
    ObjMaterial* material = nullptr;   ///< the material in use when it was read
};

/// The face records of one group in append order (invariant 6). The first headFaces lie in a
/// heap buffer that doubles; the later ones in blocks of blockFaces records mapped as huge pages.
/// A read writes about 64 bytes of fresh memory per face, and where a first touch of a page is
/// dear (tens of microseconds in a virtual machine) a fault per 4 KB page was most of the time
/// the records cost; a block costs one per 2 MB, and it is never copied as the list grows. A small group
/// stays in the heap, so many small groups do not take a block each: a list past the head holds
/// at least a quarter of a block's records.
class ObjFaceList {
public:
    static constexpr std::uint64_t blockFaces = Platform::hugePageSize / sizeof(TObjFace); ///< records per block
    static constexpr std::uint64_t headFaces = blockFaces / 4;                             ///< records in the heap buffer
    // A 32-bit record (56 bytes) leaves a few bytes of a block unused.
    static_assert(blockFaces >= 4, "a block holds records");

    /// A forward cursor over the records, for range loops; F is TObjFace or const TObjFace.
    template <class F, class L> class Cursor {
    public:
        Cursor(L* list, std::uint64_t i) : list(list), i(i) { Seat(); }
        F& operator*() const { return *at; }
        F* operator->() const { return at; }
        Cursor& operator++()
        {
            ++i;
            if (++at == segmentEnd)
                Seat();
            return *this;
        }
        bool operator==(const Cursor& o) const { return i == o.i; }
        bool operator!=(const Cursor& o) const { return i != o.i; }

    private:
        void Seat()
        {
            at = segmentEnd = nullptr;
            if (i < list->Count())
                at = list->Locate(i, segmentEnd);
        }

        L* list;
        std::uint64_t i;       ///< the record's place
        F* at;                 ///< the record, null past the end
        F* segmentEnd;         ///< past the last slot of the head or block that holds it
    };
    using iterator = Cursor<TObjFace, ObjFaceList>;
    using const_iterator = Cursor<const TObjFace, const ObjFaceList>;

    ObjFaceList() = default;
    ObjFaceList(const ObjFaceList&) = delete;
    ObjFaceList& operator=(const ObjFaceList&) = delete;
    ~ObjFaceList() { ReleaseStorage(); }

    /// Appends face; throws std::bad_alloc when no memory is left.
    void Append(const TObjFace& face)
    {
        if (count < headFaces) {
            head.Append(face);
        } else {
            const std::uint64_t j = count - headFaces;
            if (j % blockFaces == 0)
                AddBlock();
            ::new (static_cast<void*>(blocks[j / blockFaces] + j % blockFaces)) TObjFace(face);
        }
        ++count;
    }

    /// Frees every record and block; the list is empty after.
    void ReleaseStorage()
    {
        head.ReleaseStorage();
        for (TObjFace* block : blocks)
            Platform::UnmapLargeBlock(block, Platform::hugePageSize);
        blocks.clear();
        blocks.shrink_to_fit();
        count = 0;
    }

    std::uint64_t Count() const { return count; }     ///< records
    bool IsEmpty() const { return count == 0; }       ///< no record
    bool IsNotEmpty() const { return count != 0; }    ///< at least one record
    TObjFace& operator[](std::uint64_t i) { TObjFace* end; return *Locate(i, end); }             ///< record i, unchecked
    const TObjFace& operator[](std::uint64_t i) const { TObjFace* end; return *Locate(i, end); } ///< record i, unchecked
    iterator begin() { return {this, 0}; }                   ///< the first record
    iterator end() { return {this, count}; }                 ///< past the last record
    const_iterator begin() const { return {this, 0}; }       ///< the first record
    const_iterator end() const { return {this, count}; }     ///< past the last record

private:
    /// Record i (below Count), and in end the end of the head or block that holds it.
    TObjFace* Locate(std::uint64_t i, TObjFace*& end) const
    {
        if (i < headFaces) {
            end = const_cast<TObjFace*>(head.pointer()) + head.Count();
            return const_cast<TObjFace*>(head.pointer()) + i;
        }
        const std::uint64_t j = i - headFaces;
        TObjFace* block = blocks[j / blockFaces];
        end = block + blockFaces;
        return block + j % blockFaces;
    }
    const TObjFace* Locate(std::uint64_t i, const TObjFace*& end) const
    {
        TObjFace* e;
        TObjFace* at = Locate(i, e);
        end = e;
        return at;
    }
    void AddBlock()
    {
        blocks.reserve(blocks.size() + 1); // before the mapping, so a failure here leaks nothing
        void* block = Platform::MapLargeBlock(Platform::hugePageSize);
        if (!block)
            throw std::bad_alloc();
        blocks.push_back(static_cast<TObjFace*>(block));
    }

    Container::Buffer<TObjFace, 128, Strategy::Primitive> head; ///< records 0 .. headFaces - 1
    std::vector<TObjFace*> blocks; ///< then blockFaces records each, mapped by Platform::MapLargeBlock
    std::uint64_t count = 0;       ///< records
};

struct TObjTriangle { std::uint32_t i[3]; };  ///< indices into an ObjVertexN pool
struct TObjTriangleT { std::uint32_t i[3]; }; ///< indices into an ObjVertexNT pool
struct TObjQuad { std::uint32_t i[4]; };      ///< indices into an ObjVertexN pool
struct TObjQuadT { std::uint32_t i[4]; };     ///< indices into an ObjVertexNT pool
struct TPoolTriangle { std::uint32_t i[3]; }; ///< indices into the hull's PoolVertex pool
struct TPoolQuad { std::uint32_t i[4]; };     ///< indices into the hull's PoolVertex pool

/// The statement buffers' type: room for 128 reserved at construction, doubling when full.
template <class T> using Buffer128 = Container::Buffer<T, 128, Strategy::Primitive>;

/// A list that owns its elements: clearing or destroying it deletes them. Emptied lists of
/// capacity 5 or more shrink back to capacity 2.
template <class T> class OwnedList {
public:
    OwnedList() = default;
    OwnedList(const OwnedList&) = delete;
    OwnedList& operator=(const OwnedList&) = delete;
    ~OwnedList() { DeleteAll(); }

    /// Takes element over and appends it; returns it.
    T* Append(T* element) { return items.Append(element); }
    /// Deletes every element and empties the list.
    void Clear()
    {
        DeleteAll();
        items.Clear();
    }
    /// Deletes the elements for which drop(element) is true; the others keep their order.
    template <class P> void RemoveIf(P drop)
    {
        List::ReferenceVector<T> kept;
        for (std::uint64_t i = 0; i < items.Count(); ++i) {
            if (drop(items[i]))
                delete items[i];
            else
                kept.Append(items[i]);
        }
        items.Clear();
        for (std::uint64_t i = 0; i < kept.Count(); ++i)
            items.Append(kept[i]);
    }

    std::uint64_t Count() const { return items.Count(); }          ///< elements
    std::uint64_t Capacity() const { return items.Capacity(); }    ///< slots, the terminating one included
    bool IsEmpty() const { return items.IsEmpty(); }               ///< no elements
    T* operator[](std::uint64_t i) const { return items[i]; }      ///< element i, unchecked
    T* const* begin() const { return items.pointer(); }            ///< first element
    T* const* end() const { return items.pointer() + items.Count(); } ///< past the last element

private:
    void DeleteAll()
    {
        for (std::uint64_t i = 0; i < items.Count(); ++i)
            delete items[i];
    }

    List::ReferenceVector<T> items; ///< the elements, null-terminated
};

/// The faces of one "g" name.
class ObjFaceGroup {
public:
    Zarn::SubGeometryA<Zarn::StdDef>* sub_geometry = nullptr; ///< built from the group; null until mapped
    StringA name;                                             ///< the group's unique name
    ObjFaceList faces;                                        ///< in file order
};

/// The pools and face lists of a section while its group is mapped. Emptied, they serve the
/// sections of the next group: their memory is then written again instead of taken fresh.
class ObjSectionWork {
public:
    VertexPool<ObjVertexNT> pool_nt;      ///< textured pool
    VertexPool<ObjVertexN> pool_n;        ///< untextured pool
    Buffer128<TObjTriangle> triangles;    ///< untextured triangles
    Buffer128<TObjTriangleT> triangles_t; ///< textured triangles
    Buffer128<TObjQuad> quads;            ///< untextured quads
    Buffer128<TObjQuadT> quads_t;         ///< textured quads
    std::uint32_t ordinal = 0;            ///< its place among the works of one read

    /// Empties pools and lists; their blocks are kept.
    void Clear()
    {
        pool_nt.Clear();
        pool_n.Clear();
        triangles.Clear();
        triangles_t.Clear();
        quads.Clear();
        quads_t.Clear();
    }
};

/// The faces of one material that belong to one group, pooled.
class ObjMaterialSection {
public:
    ObjFaceGroup* group = nullptr;        ///< the group the section belongs to
    ObjSectionWork* work = nullptr;       ///< while its group is mapped; not owned
    Array<float, Strategy::Primitive> vertices;      ///< the pool's floats in index order, once mapped
    Array<unsigned int, Strategy::Primitive> indices; ///< the triangles' corners, then the quads'
    std::uint64_t vertex_count = 0;       ///< pooled vertices
    std::uint64_t triangle_count = 0;     ///< triangles
    std::uint64_t quad_count = 0;         ///< quads
};

class ObjTexture;

/// A material of the file ("newmtl"), or the one for faces before any "usemtl".
class ObjMaterial {
public:
    StringA name;                                  ///< set by the material reader
    OwnedList<ObjMaterialSection> sections;        ///< one per group that uses the material
    ObjMaterialSection* current_section = nullptr; ///< receives faces
    ObjTexture* color_texture = nullptr;           ///< from the colour and transparency maps
    ObjTexture* bump_texture = nullptr;            ///< from the bump map
    float map_scale[3] = {1.0f, 1.0f, 1.0f};       ///< the "-s" option of a map statement
    Zarn::MaterialInfo info;                       ///< the properties, no layers at first
};

/// A texture of the read: a texture-list entry and the one made from it in the target geometry.
class ObjTexture : public Zarn::TTexture {
public:
    Zarn::TTexture* record = nullptr; ///< the entry in the geometry's list; null until made
};

} // namespace Converter
