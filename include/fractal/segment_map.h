// segment_map.h - numbering of the points of a triangle subdivided into rows (the vertex map).
//
// A map of range R numbers the points (x, y) with 0 <= x <= y < R as x + y(y + 1)/2, so it has
// R(R + 1)/2 nodes. x = 0 is border 0 (the left side, from the apex down), y = R - 1 border 1 (the
// last row, left to right), x = y border 2 (the diagonal, from the last row's right end back up
// to the apex); every other node is inner. The sphere grids number the interior cells of each
// polyhedron face with it and walk across face borders with its border lists and parallel lines;
// the level-of-detail surface also reads the parent and child-source fields.
//
// Promises:
//   1. build writes every node record and every present list of the descriptor and nothing
//      else; building again over the same storage gives the same contents.
//   2. A node's border code is the first rule that applies: x = 0 gives 0 (position y), y = R - 1
//      gives 1 (position x), x = y gives 2 (position R - 1 - x), otherwise 255 (position 0). So
//      the apex and the corner (0, R - 1) are on border 0, the corner (R - 1, R - 1) on border 1.
//   3. A border node's borderPosition is its place in the border list of its own code;
//      consecutive border lists share their end nodes.
//   4. Entries that a rule leaves absent hold UNSIGNED_UNDEF; entries build does not write (the
//      fourth and fifth neighbours of odd nodes, the fifth child source of even nodes) keep the
//      zero the storage started with.
// The descriptor owns none of its arrays. A map is built by one thread and read-only afterwards.
#pragma once

#include <cstdint>

#include "include/except/assert.h"

namespace Fractal {

template <unsigned Exponent, unsigned Shrink> struct BaseTemplateMap;

inline constexpr std::uint32_t UNSIGNED_UNDEF = 0xFFFFFFFFu; ///< an absent node index

/// One node of a vertex map.
struct TVertexInfo {
    std::uint8_t even;                  ///< 1 when x and y are both even
    std::uint32_t childSource[4][5];    ///< per child position: copy source, then mapped parent0..parent3
    std::uint8_t border;                ///< 0, 1, 2, or 255 for inner nodes (promise 2)
    std::uint32_t x;                    ///< column, 0..y
    std::uint32_t y;                    ///< row, 0..R-1
    std::uint32_t parent0;              ///< odd node: one end of the edge it halves
    std::uint32_t parent1;              ///< odd node: the other end
    std::uint32_t parent2;              ///< odd node: far corner of one triangle beside that edge
    std::uint32_t parent3;              ///< odd node: far corner of the other triangle
    std::uint32_t index;                ///< the node's own index
    std::uint32_t borderPosition;       ///< place on its border list, 0 for inner nodes
    std::uint8_t orientation;           ///< halved edge: 0 column, 1 row, 2 diagonal; 255 even
    std::uint32_t neighbor[6];          ///< nodes around this one
};

/// A node of this map and the coinciding node of the parent map for each child position.
struct TParentVertexInfo {
    std::uint32_t index;     ///< node of this map
    std::uint32_t source[4]; ///< parent-map node when this map is child 0, 1, 2 or 3
};

/// The descriptor of one map over storage that belongs to its holder.
struct VertexMap {
    TVertexInfo* vertices = nullptr;        ///< vertex_count records
    std::uint32_t exponent = 0;             ///< subdivision exponent
    std::uint32_t range = 0;                ///< R, the number of rows
    std::uint32_t lastRow = 0;              ///< R - 1
    std::uint32_t vertex_count = 0;         ///< R(R + 1)/2
    std::uint32_t borderOddCount = 0;       ///< length of each borderOdd list
    std::uint32_t generatedCount = 0;       ///< expected length of generated
    std::uint32_t innerCount = 0;           ///< expected length of inner
    std::uint32_t parentInfoCount = 0;      ///< expected length of parent_vertex_info
    std::uint32_t innerParentCount = 0;     ///< expected length of innerParentInfo
    std::uint32_t* borderList[3] = {};      ///< R entries each (lists 0 to 2)
    std::uint32_t* borderOdd[3] = {};       ///< odd positions of the border lists (lists 3 to 5)
    std::uint32_t* parallel[3] = {};        ///< R - 1 entries each: the line next to each border
    std::uint32_t* generated = nullptr;     ///< odd nodes in generation order (may be null)
    std::uint32_t* inner = nullptr;         ///< inner nodes in index order (may be null)
    TParentVertexInfo* parent_vertex_info = nullptr; ///< even nodes and their parent sources (may be null)
    TParentVertexInfo* innerParentInfo = nullptr;    ///< the inner ones of parent_vertex_info

    /// x + y(y + 1)/2; y >= range or x > y is a fatal "Index-Retrival-Error for (x, y) range=R".
    std::uint32_t getIndex(std::uint32_t x, std::uint32_t y) const;

    /// Fills the node records and the present lists (promises 1 to 4); the count checks end the
    /// process on a mismatch.
    void build();

    /// Sets the descriptor over the range-31 holder of the coarse grid and builds it.
    static void Init5(BaseTemplateMap<5, 2>& holder, VertexMap& map);
    /// Sets the descriptor over the range-64 holder of the fine grid and builds it.
    static void Init6(BaseTemplateMap<6, 1>& holder, VertexMap& map);
};

namespace Detail {
/// Reports "Index-Retrival-Error for (x, y) range=R" at the site; the caller holds the report claim.
void ReportIndexError(const TCodeLocation& where, std::uint32_t x, std::uint32_t y, std::uint32_t range);
} // namespace Detail

/// Fixed-size storage of a grid's face map: range (1 << Exponent) + 1 - Shrink, node table, the
/// border lists, the parallel lines and the inner list. Zero-filled when created in static storage
/// or value-initialised.
template <unsigned Exponent, unsigned Shrink> struct BaseTemplateMap {
    static constexpr std::uint32_t range = (1u << Exponent) + 1u - Shrink;        ///< rows
    static constexpr std::uint32_t vertexCount = range * (range + 1) / 2;         ///< nodes
    static constexpr std::uint32_t innerCount = (range - 2) * (range - 3) / 2;    ///< nodes off every border

    TVertexInfo vertices[vertexCount];   ///< node table
    std::uint32_t border[3][range];      ///< border lists 0 to 2
    std::uint32_t parallel[3][range - 1];///< parallel lines 0 to 2
    std::uint32_t inner[innerCount];     ///< inner list

    /// x + y(y + 1)/2 with the range fixed; fatal outside the triangle, as VertexMap::getIndex.
    static std::uint32_t getIndex(std::uint32_t x, std::uint32_t y)
    {
        QV_DETAIL_CHECK(y < range && x <= y, Detail::ReportIndexError(QV_HERE, x, y, range));
        return x + y * (y + 1) / 2;
    }
};

} // namespace Fractal
