// grid_setup.h - the two geodesic grids over the base polyhedron and their fixed cell numbering.
//
// GridSetup<5> is the coarse grid (frequency 33, 10892 cells: the game locations) and
// GridSetup<6> the fine grid (frequency 66, 43562 cells: terrain voxels and visibility). A grid of
// frequency F cuts every polyhedron edge into F arcs and every face into F^2 small triangles; its
// cells are the corner points of that subdivision. Cell indices go into messages, world files and
// the journal, so the numbering, neighbour order, families and higher equivalents are fixed:
//
//   1. Cells 0 to 11 are the polyhedron vertices. Cell 12 + E e + p (E = F - 1) is the point
//      (p + 1)/F of the way along edge e from its first vertex to its second. Cell
//      12 + 30 E + T f + n (T = R(R + 1)/2, R = F - 2) is node n = x + y(y + 1)/2 of face f's
//      vertex map: F - y - 2 steps towards the face's vertex 0, y - x + 1 towards vertex 1 and
//      x + 1 towards vertex 2.
//   2. Neighbour lists run counter-clockwise seen from outside; the relation is symmetric, each
//      entry is a neighbour of the next (and the last of the first); only the corners have 5.
//      Slot 0 of an edge cell points along its edge towards the second vertex; slot 0 of an inner
//      face cell is (x - 1, y).
//   3. Family 0 holds the corners and the edge cells; family 2f + 1 holds nodes 0 to T/2 - 1 of
//      face f (the rows nearer its vertex 0) and family 2f + 2 the rest of the face.
//   4. cornerFlags bit k is set when the cell's subdivision coordinate towards vertex k exceeds F/4.
//   5. higherEquivalent is the index of the same point in the grid of frequency 2F (for the
//      coarse grid a GridSetup<6> index).
//   6. The corner neighbour lists equal the fixed tables; Create checks this and ends the process
//      when the trigonometry of the machine sorts one differently.
//
// Lifecycle: constructed zero (the object lives in static storage or is value-initialised) ->
// Create (once, on the thread that starts the program) -> read-only; afterwards any thread may
// call GetCell without locks. Create writes its progress lines to standard output.
#pragma once

#include <cstdint>

#include "include/fractal/base_geometry.h"
#include "include/fractal/segment_map.h"
#include "include/math/vector.h"
#include "shared/grid/base_grid.h"
#include "shared/grid/cell_id.h"

namespace GridDetail {
template <unsigned N> struct Traits;
/// The coarse grid's frequency and face map.
template <> struct Traits<5> {
    static constexpr std::uint32_t frequency = 33;
    using Map = Fractal::BaseTemplateMap<5, 2>;
};
/// The fine grid's frequency and face map.
template <> struct Traits<6> {
    static constexpr std::uint32_t frequency = 66;
    using Map = Fractal::BaseTemplateMap<6, 1>;
};
} // namespace GridDetail

template <unsigned N> class GridSetup {
public:
    using CellIdI = TCellIdI<N>; ///< address with a signed layer
    using CellIdU = TCellIdU;    ///< fine-grid address with an unsigned layer
    using MapStorage = typename GridDetail::Traits<N>::Map; ///< the face map's fixed storage

    static constexpr std::uint32_t exponent = N;                                ///< 5 or 6
    static constexpr std::uint32_t frequency = GridDetail::Traits<N>::frequency; ///< F: 33 or 66
    static constexpr std::uint32_t edgeCells = frequency - 1;                   ///< E: cells per edge
    static constexpr std::uint32_t faceRows = frequency - 2;                    ///< R: rows of the face map
    static constexpr std::uint32_t faceCells = faceRows * (faceRows + 1) / 2;   ///< T: cells per face
    static constexpr std::uint32_t firstEdgeCell = 12;                          ///< index of edge 0's first cell
    static constexpr std::uint32_t firstFaceCell = 12 + 30 * edgeCells;         ///< index of face 0's first cell
    static constexpr std::uint32_t halfFace = faceCells / 2;                    ///< the family split within a face
    static constexpr std::uint32_t CellCount = 12 + 30 * edgeCells + 20 * faceCells; ///< 10892 or 43562
    static_assert(MapStorage::range == faceRows, "the face map has one row per face row");

    /// A face beside an edge.
    struct TEdgeFace {
        std::uint64_t face;        ///< face index
        std::uint8_t side;         ///< the face's side 0 to 2 (vertex s to vertex s + 1)
        std::uint8_t sameDirection; ///< 1 when that side runs from the edge's first vertex to its second
    };
    /// The edge on one side of a face.
    struct TFaceEdge {
        std::uint64_t edge;         ///< edge index
        std::uint8_t sameDirection; ///< as in TEdgeFace
    };
    /// The record of one cell.
    struct TCell {
        std::uint32_t higherEquivalent; ///< same point in the grid of frequency 2F (invariant 5)
        Math::TVec3<float> position;    ///< unit vector from the planet's centre
        BaseGrid::TNeighbors neighbors; ///< invariant 2
        std::uint8_t family;            ///< 0 to 40 (invariant 3)
        std::uint16_t cornerFlags;      ///< invariant 4
    };

    GridSetup() = default; // value-initialisation zeroes every record (see Lifecycle)
    GridSetup(const GridSetup&) = delete;
    GridSetup& operator=(const GridSetup&) = delete;

    /// Builds the face map, the polyhedron, the corner, edge-face and face-edge tables and every
    /// cell record; prints its progress lines. Ends the process when invariant 6 does not hold.
    void Create();

    /// The record of a cell; an index from CellCount on is a fatal "Invalid cell index <index>"
    /// (while another report runs, invalidCell is returned).
    const TCell& GetCell(std::uint64_t index) const
    {
        if (index < CellCount) [[likely]]
            return cells[index];
        return ReportInvalidCell(index);
    }

    /// The family of a cell index below CellCount (invariant 3).
    static std::uint8_t FamilyOf(std::uint64_t index)
    {
        if (index < firstFaceCell)
            return 0;
        const std::uint64_t k = index - firstFaceCell;
        return static_cast<std::uint8_t>(1 + 2 * (k / faceCells) + ((k % faceCells) >= halfFace ? 1 : 0));
    }

    /// Invariant 6: ends the process with a report naming the corner when a list of table
    /// differs from the fixed corner table of this grid.
    static void VerifyCornerNeighbors(const std::uint64_t (&table)[12][5]);

    // One field of a cell record each, from the tables; Create stores their results.
    Math::TVec3<float> _LocateCell(std::uint64_t index) const;                   ///< position
    void _DescribeCell(std::uint64_t index, BaseGrid::TNeighbors& out) const;    ///< neighbour list
    std::uint16_t _CornerFlags(std::uint64_t index) const;                       ///< corner-region bits
    std::uint64_t _GetGigherEquivalent(std::uint64_t index) const;               ///< index in the 2F grid

    // Members in order; all public so that the meshing and the tests read them directly.
    MapStorage mapStorage;               ///< node table and lists of the face map
    Fractal::VertexMap map;              ///< descriptor over mapStorage
    std::uint64_t cornerNeighbors[12][5]; ///< the five edge cells around each corner, in neighbour order
    TEdgeFace edgeFaces[30][2];          ///< the two faces at each edge, in the order found
    TFaceEdge faceEdges[20][3];          ///< the edge on each side of each face
    TCell invalidCell;                   ///< returned by GetCell when a report is skipped
    Fractal::TBaseGeometry baseGeometry; ///< the polyhedron
    TCell cells[CellCount];              ///< the records, by index

private:
    const TCell& ReportInvalidCell(std::uint64_t index) const;
    /// Cell k of edge g (k from the first vertex).
    static std::uint64_t EdgeCell(std::uint64_t edge, std::uint64_t k) { return 12 + edgeCells * edge + k; }
    void BuildCornerLists();
    void BuildEdgeFaces();
};

extern template class GridSetup<5>;
extern template class GridSetup<6>;
