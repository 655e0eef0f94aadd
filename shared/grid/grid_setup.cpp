// grid_setup.cpp - creation of both grids and the rules that give each cell its record.
#include "shared/grid/grid_setup.h"

#include <cmath>
#include <cstdio>

#include "include/except/assert.h"
#include "include/string/str_class.h"
#include "shared/grid/sphere_math.h"

namespace {

using Text = StringTemplate<char>;

Text Decimal(std::uint64_t v)
{
    return Text(static_cast<unsigned long long>(v));
}

void WriteLine(const Text& line)
{
    // The byte count comes from Length, so the write does not stop at a zero byte inside the text.
    std::fwrite(line.c_str(), 1, line.Length(), stdout);
    std::fputc('\n', stdout);
    // Flushing per line makes a progress line visible before the long step it announces, even when
    // standard output is a pipe or file.
    std::fflush(stdout);
}

// The corner neighbour lists as every world file and peer knows them (invariant 6). The order
// of corner 11 rests on the sign of a tiny coordinate, so a machine whose trigonometry rounds
// differently would otherwise number neighbours differently without notice.
constexpr std::uint64_t fixedCorners5[12][5] = {
    {108, 140, 12, 44, 76},   {43, 203, 332, 364, 204}, {75, 235, 396, 428, 236},
    {268, 107, 267, 460, 492}, {556, 300, 139, 299, 524}, {588, 620, 172, 171, 331},
    {427, 395, 683, 812, 684}, {491, 459, 715, 844, 716}, {555, 523, 747, 876, 748},
    {779, 908, 780, 619, 587}, {940, 652, 363, 651, 811}, {907, 875, 843, 971, 939},
};
// Each entry is the end cell of an edge at that corner. With 65 cells per edge, 207 = 12 + 65 * 3
// is the first cell of edge 3, which starts at corner 0, and 76 = 12 + 64 is the last cell of edge
// 0, which ends at corner 1.
constexpr std::uint64_t fixedCorners6[12][5] = {
    {207, 272, 12, 77, 142},     {76, 401, 662, 727, 402},    {141, 466, 792, 857, 467},
    {532, 206, 531, 922, 987},   {1117, 597, 271, 596, 1052}, {1182, 1247, 337, 336, 661},
    {856, 791, 1376, 1637, 1377}, {986, 921, 1441, 1702, 1442}, {1116, 1051, 1506, 1767, 1507},
    {1571, 1832, 1572, 1246, 1181}, {1897, 1312, 726, 1311, 1636}, {1831, 1766, 1701, 1961, 1896},
};

// Returning a reference to the whole array keeps both dimensions in the type, so the caller can
// index it like its own table.
template <unsigned N> const std::uint64_t (&FixedCorners())[12][5]
{
    if constexpr (N == 5)
        return fixedCorners5;
    else
        return fixedCorners6;
}

// The untaken branch is discarded at compile time, so Init5 is never compiled against the storage
// type of the fine grid, nor Init6 against the coarse one.
template <unsigned N> void InitMap(typename GridSetup<N>::MapStorage& storage, Fractal::VertexMap& map)
{
    if constexpr (N == 5)
        Fractal::VertexMap::Init5(storage, map);
    else
        Fractal::VertexMap::Init6(storage, map);
}

} // namespace

template <unsigned N> const typename GridSetup<N>::TCell& GridSetup<N>::ReportInvalidCell(std::uint64_t index) const
{
    QV_DETAIL_CHECK(false, ::Except::Detail::Report(QV_HERE, "Invalid cell index " + Decimal(index)));
    return invalidCell;
}

// The steps depend on each other. InitMap fills the node table that every face cell is decoded
// with, and MakeIcosahedron supplies the vertices, edges and faces. BuildCornerLists and
// BuildEdgeFaces then derive the tables that _DescribeCell reads, so the loop over the records has
// to come last.
template <unsigned N> void GridSetup<N>::Create()
{
    WriteLine("Creating grid map for exponent " + Decimal(exponent) + " ...");
    InitMap<N>(mapStorage, map);
    WriteLine("Creating " + Decimal(map.vertex_count) + "/" + Decimal(CellCount) + " cells ...");
    baseGeometry.MakeIcosahedron();

    // Isolated corners: keep a vertex only when no vertex kept before shares an edge with it.
    for (int i = 0; i < 12; ++i)
        BaseGrid::isolatedCorner[i] = 1;
    // Going upwards, a vertex still marked when its turn comes is kept and clears its five
    // neighbours; a cleared one clears nobody. A kept vertex has no kept lower neighbour, since
    // that one would have cleared it. With the edges behind the fixed tables, 0 clears 1 to 5, 6
    // clears 7, 10 and 11, and 8 clears 9, which leaves 0, 6 and 8. The flags live outside the
    // object, so each grid's Create resets and rebuilds them.
    for (unsigned i = 0; i < 12; ++i) {
        if (!BaseGrid::isolatedCorner[i])
            continue;
        for (unsigned e = 0; e < 30; ++e) {
            const unsigned a = baseGeometry.edges[2 * e];
            const unsigned b = baseGeometry.edges[2 * e + 1];
            if (a == i)
                BaseGrid::isolatedCorner[b] = 0;
            else if (b == i)
                BaseGrid::isolatedCorner[a] = 0;
        }
    }
    std::uint32_t at = 0;
    for (int i = 0; i < 12; ++i) {
        if (BaseGrid::isolatedCorner[i]) {
            ++at;
            QV_ASSERT_LE(at, BaseGrid::IsolatedCornerCount);
        }
    }
    QV_ASSERT_EQ(at, BaseGrid::IsolatedCornerCount);

    BuildCornerLists();
    BuildEdgeFaces();

    for (std::uint64_t c = 0; c < CellCount; ++c) {
        TCell& cell = cells[c];
        cell.position = _LocateCell(c);
        _DescribeCell(c, cell.neighbors);
        cell.cornerFlags = _CornerFlags(c);
        // The cast loses nothing: a grid of frequency F has 10 F^2 + 2 cells, so even the one of
        // frequency 132 has only 174242.
        cell.higherEquivalent = static_cast<std::uint32_t>(_GetGigherEquivalent(c));
        cell.family = FamilyOf(c);
    }
    invalidCell.position = Math::TVec3<float>{1.0f, 0.0f, 0.0f};
    // A count of zero makes a loop over the neighbours of invalidCell do nothing.
    invalidCell.neighbors.count = 0;
    WriteLine("Grid constructed");
}

// Each edge hands its first cell to its first vertex and its last cell to its second, which gives
// every corner five cells in edge-table order. These are then sorted by angle around the corner.
// _LocateCell can already be used here because edge cells need only baseGeometry, not the cell
// records.
template <unsigned N> void GridSetup<N>::BuildCornerLists()
{
    int at[12] = {};
    for (unsigned e = 0; e < 30; ++e) {
        const int edge[2] = {static_cast<int>(baseGeometry.edges[2 * e]), static_cast<int>(baseGeometry.edges[2 * e + 1])};
        QV_ASSERT_LT(edge[0], 12);
        QV_ASSERT_LT(edge[1], 12);
        // Checked before the writes below, so a sixth edge at a vertex cannot run past the row of
        // five.
        QV_ASSERT_LT(at[edge[0]], 5);
        QV_ASSERT_LT(at[edge[1]], 5);
        cornerNeighbors[edge[0]][at[edge[0]]++] = EdgeCell(e, 0);
        cornerNeighbors[edge[1]][at[edge[1]]++] = EdgeCell(e, edgeCells - 1);
    }
    for (unsigned i = 0; i < 12; ++i) {
        QV_ASSERT_EQ(at[i], 5);
        Math::TVec3<float> frame[3];
        Math::OrthonormalFrame(baseGeometry.vertices[i], frame);
        float value[5];
        for (int k = 0; k < 5; ++k) {
            const Math::TVec3<float> q = _LocateCell(cornerNeighbors[i][k]);
            const float x = Math::Dot(frame[0], q);
            const float y = Math::Dot(frame[1], q);
            // The negated angle sorts the neighbours by falling atan2, and the cut at plus or
            // minus pi decides which one gets slot 0. For a neighbour with negative x and y close
            // to zero, a tiny positive y gives about -pi and puts it first, while a tiny negative
            // y gives about +pi and puts it last. That is why a rounding difference can rotate a
            // list.
            value[k] = -std::atan2(y, x);
        }
        // Insertion sort by ascending value; equal values keep their edge-table order.
        for (int k = 1; k < 5; ++k) {
            const float v = value[k];
            const std::uint64_t cell = cornerNeighbors[i][k];
            int j = k;
            for (; j > 0 && value[j - 1] > v; --j) {
                value[j] = value[j - 1];
                cornerNeighbors[i][j] = cornerNeighbors[i][j - 1];
            }
            value[j] = v;
            cornerNeighbors[i][j] = cell;
        }
    }
    VerifyCornerNeighbors(cornerNeighbors);
}

template <unsigned N> void GridSetup<N>::VerifyCornerNeighbors(const std::uint64_t (&table)[12][5])
{
    const auto& fixed = FixedCorners<N>();
    for (unsigned i = 0; i < 12; ++i) {
        // Position counts as well as content: the same five cells starting from another one are a
        // mismatch, because slot numbers are part of the records.
        bool same = true;
        for (int k = 0; k < 5; ++k)
            same = same && table[i][k] == fixed[i][k];
        if (same)
            continue;
        Text computed, expected;
        for (int k = 0; k < 5; ++k) {
            computed = computed + (k ? ", " : "") + Decimal(table[i][k]);
            expected = expected + (k ? ", " : "") + Decimal(fixed[i][k]);
        }
        QV_DETAIL_CHECK(false, ::Except::Detail::Report(
                                   QV_HERE, "Corner " + Decimal(i) + " of the grid of exponent " +
                                                Decimal(exponent) + " sorts its neighbours as " + computed +
                                                " instead of " + expected +
                                                ": this machine's trigonometry would renumber the grid"));
    }
}

// Finds the faces beside each edge by comparing it with all 60 directed face sides, then stores
// the inverse, from face and side to edge. _DescribeCell goes from an edge to its faces through
// the first table and from a face to its edges through the second.
template <unsigned N> void GridSetup<N>::BuildEdgeFaces()
{
    constexpr std::uint64_t InvalidIndex = ~0ull;
    for (unsigned i = 0; i < 30; ++i) {
        const unsigned a = baseGeometry.edges[2 * i];
        const unsigned b = baseGeometry.edges[2 * i + 1];
        int at2[30] = {};
        std::uint64_t found = InvalidIndex;
        for (unsigned f = 0; f < 20; ++f) {
            for (unsigned s = 0; s < 3; ++s) {
                const unsigned from = baseGeometry.faces[3 * f + s];
                const unsigned to = baseGeometry.faces[3 * f + (s + 1) % 3];
                std::uint8_t same;
                if (from == a && to == b)
                    same = 1;
                else if (from == b && to == a)
                    same = 0;
                else
                    continue;
                QV_ASSERT_LT(at2[i], 2);
                // Faces wound the same way run along a shared edge in opposite directions, so an
                // edge gets one record with 1 and one with 0. _DescribeCell relies on this: each
                // value selects its own pair of slots, and two equal ones would fill one pair
                // twice and leave the other unset.
                edgeFaces[i][at2[i]++] = TEdgeFace{f, static_cast<std::uint8_t>(s), same};
                found = f;
            }
        }
        QV_ASSERT(found != InvalidIndex);
        for (int k = 0; k < at2[i]; ++k)
            faceEdges[edgeFaces[i][k].face][edgeFaces[i][k].side] = TFaceEdge{i, edgeFaces[i][k].sameDirection};
    }
}

template <unsigned N> Math::TVec3<float> GridSetup<N>::_LocateCell(std::uint64_t index) const
{
    if (index >= CellCount) {
        QV_FATAL("bad call");
        return Math::TVec3<float>{0.0f, 0.0f, 0.0f};
    }
    const auto& v = baseGeometry.vertices;
    if (index < 12)
        return v[index];
    if (index < firstFaceCell) {
        const std::uint64_t e = (index - 12) / edgeCells;
        const std::uint64_t p = (index - 12) % edgeCells;
        // p counts from 0 but the first cell already lies one step from the vertex, hence p + 1.
        // At frequency 33, p runs from 0 to 31 and t from 1/33 to 32/33, so the end points stay
        // with the corner cells.
        const float t = static_cast<float>(p + 1) / static_cast<float>(frequency);
        return BaseGrid::InterpolateOnSphere(v[baseGeometry.edges[2 * e]], v[baseGeometry.edges[2 * e + 1]], t);
    }
    const std::uint64_t f = (index - firstFaceCell) / faceCells;
    const Fractal::TVertexInfo& node = mapStorage.vertices[(index - firstFaceCell) % faceCells];
    // s is the share of the face's vertex 2 and t that of its vertex 0; vertex 1 gets the rest,
    // which is why the vertices are passed in the order 1, 2, 0. At frequency 33, node (0, 0) has
    // s = 1/33 and t = 31/33, leaving 1/33 for vertex 1.
    const float s = static_cast<float>(node.x + 1) / static_cast<float>(frequency);
    const float t = 1.0f - static_cast<float>(node.y + 2) / static_cast<float>(frequency);
    return BaseGrid::InterpolateTriangleOnSphere(v[baseGeometry.faces[3 * f + 1]], v[baseGeometry.faces[3 * f + 2]],
                                                 v[baseGeometry.faces[3 * f]], s, t);
}

// Corners copy their sorted list, edge cells combine the two faces beside them, and face cells use
// the node table, crossing to the surrounding edges where the face ends. The corner, edge-face and
// face-edge tables must be complete before the call.
template <unsigned N> void GridSetup<N>::_DescribeCell(std::uint64_t index, BaseGrid::TNeighbors& out) const
{
    if (index >= CellCount) {
        QV_FATAL("bad call");
        return;
    }
    constexpr std::uint64_t E = edgeCells;
    constexpr std::uint64_t R = faceRows;
    auto put = [&](int slot, std::uint64_t cell) { out.cell[slot] = static_cast<std::uint32_t>(cell); };
    auto firstVertexOf = [&](std::uint64_t edge) { return baseGeometry.edges[2 * edge]; };

    if (index < 12) {
        out.count = 5;
        for (int k = 0; k < 5; ++k)
            put(k, cornerNeighbors[index][k]);
        return;
    }
    out.count = 6;
    if (index < firstFaceCell) {
        const std::uint64_t c = index;
        const std::uint64_t e = (index - 12) / E;
        const std::uint64_t p = (index - 12) % E;
        const unsigned a = baseGeometry.edges[2 * e];
        const unsigned b = baseGeometry.edges[2 * e + 1];
        // At either end of the edge the next point along it is a polyhedron vertex, whose cell
        // index equals its vertex number.
        put(0, p < E - 1 ? c + 1 : b);
        put(3, p > 0 ? c - 1 : a);
        for (int k = 0; k < 2; ++k) {
            const TEdgeFace& rec = edgeFaces[e][k];
            const std::uint64_t g = rec.face;
            const unsigned s = rec.side;
            const unsigned d = rec.sameDirection;
            // L lists the row of nodes next to side s, in the direction of that side. The row has
            // one node fewer than the edge has cells, so cell p touches nodes p - 1 and p. When
            // the side runs against the edge, node k becomes R - 1 - k: at frequency 33 (R = 31),
            // cell p = 5 touches L[4] and L[5] with d = 1, but L[26] and L[25] with d = 0.
            const std::uint32_t* L = map.borderList[s];
            const std::uint64_t base = firstFaceCell + faceCells * g;
            // The record running with the edge fills slots 2 and 1, the other 4 and 5.
            const int towardsFirst = d ? 2 : 4;
            const int towardsSecond = d ? 1 : 5;
            if (p > 0) {
                put(towardsFirst, base + (d ? L[p - 1] : L[R - p]));
            } else {
                // The first cell has no node on this side towards vertex a; its neighbour is the
                // end cell at a of the face's other side there. With d = 1, a is the face's vertex
                // s and that side is s + 2; with d = 0, a is vertex s + 1 and that side is s + 1.
                const TFaceEdge& r = faceEdges[g][(s + 1 + d) % 3];
                put(towardsFirst, firstVertexOf(r.edge) == a ? EdgeCell(r.edge, 0) : EdgeCell(r.edge, E - 1));
            }
            if (p < E - 1) {
                put(towardsSecond, base + (d ? L[p] : L[R - 1 - p]));
            } else {
                // The mirror case at vertex b: the other side is s + 1 when d = 1 and s + 2 when d
                // = 0. Which end of that edge touches b depends on whether b is its first vertex.
                const TFaceEdge& r = faceEdges[g][(s + 2 - d) % 3];
                put(towardsSecond, firstVertexOf(r.edge) == b ? EdgeCell(r.edge, 0) : EdgeCell(r.edge, E - 1));
            }
        }
        return;
    }
    const std::uint64_t g = (index - firstFaceCell) / faceCells;
    const std::uint64_t base = firstFaceCell + faceCells * g;
    const Fractal::TVertexInfo& node = mapStorage.vertices[(index - firstFaceCell) % faceCells];
    const std::uint32_t x = node.x;
    const std::uint32_t y = node.y;
    // A border of 255 marks a node away from all three sides, so all six neighbours are nodes of
    // the same face and x - 1 and y - 1 cannot wrap. Node (1, 2) has number 4 and gets 3, 7, 8, 5,
    // 2 and 1.
    if (node.border == 255) {
        put(0, base + MapStorage::getIndex(x - 1, y));
        put(1, base + MapStorage::getIndex(x, y + 1));
        put(2, base + MapStorage::getIndex(x + 1, y + 1));
        put(3, base + MapStorage::getIndex(x + 1, y));
        put(4, base + MapStorage::getIndex(x, y - 1));
        put(5, base + MapStorage::getIndex(x - 1, y - 1));
        return;
    }
    // b is the side the node lies next to and q its place along that side. A node in a corner of
    // the face touches two sides; the one recorded here does not change its six neighbours but
    // decides which of them is slot 0.
    const unsigned b = node.border;
    const std::uint64_t q = node.borderPosition;
    const std::uint32_t* L = map.borderList[b];
    // P is the next row inwards, one node shorter than L, so P[q] exists only while q + 1 < R.
    // Beyond either end of the rows, the neighbour is on the adjoining side instead.
    const std::uint32_t* P = map.parallel[b];
    const TFaceEdge& rb = faceEdges[g][b];
    const TFaceEdge& rp = faceEdges[g][(b + 2) % 3];
    const TFaceEdge& rn = faceEdges[g][(b + 1) % 3];
    // The previous side ends at vertex b of the face and the next one starts at vertex b + 1. So
    // at q = 0 slots 0 and 5 take the last and second-last cell of the previous side, and at q = R
    // - 1 slots 3 and 4 take the first and second cell of the next. Sides running against their
    // edge count from its other end.
    put(0, q > 0 ? base + L[q - 1] : EdgeCell(rp.edge, rp.sameDirection ? E - 1 : 0));
    put(1, EdgeCell(rb.edge, rb.sameDirection ? q : E - 1 - q));
    put(2, EdgeCell(rb.edge, rb.sameDirection ? q + 1 : E - 2 - q));
    put(3, q + 1 < R ? base + L[q + 1] : EdgeCell(rn.edge, rn.sameDirection ? 0 : E - 1));
    put(4, q + 1 < R ? base + P[q] : EdgeCell(rn.edge, rn.sameDirection ? 1 : E - 2));
    put(5, q > 0 ? base + P[q - 1] : EdgeCell(rp.edge, rp.sameDirection ? E - 2 : 1));
}

template <unsigned N> std::uint16_t GridSetup<N>::_CornerFlags(std::uint64_t index) const
{
    if (index >= CellCount) {
        QV_FATAL("bad call");
        return 0;
    }
    if (index < 12)
        return static_cast<std::uint16_t>(1u << index);
    const float F = static_cast<float>(frequency);
    std::uint16_t flags = 0;
    if (index < firstFaceCell) {
        const std::uint64_t e = (index - 12) / edgeCells;
        const std::uint64_t p = (index - 12) % edgeCells;
        // t is the share of the second vertex, so the first vertex's share exceeds a quarter when
        // t < 0.75. At frequency 33, p = 7 (8/33) sets only the first bit, p = 8 to 23 set both
        // and p = 24 (25/33) only the second. Neither 33 nor 66 is divisible by 4, so no cell lies
        // exactly on a limit.
        const float t = static_cast<float>(p + 1) / F;
        if (t < 0.75f)
            flags |= static_cast<std::uint16_t>(1u << baseGeometry.edges[2 * e]);
        if (t > 0.25f)
            flags |= static_cast<std::uint16_t>(1u << baseGeometry.edges[2 * e + 1]);
        return flags;
    }
    const std::uint64_t f = (index - firstFaceCell) / faceCells;
    const Fractal::TVertexInfo& node = mapStorage.vertices[(index - firstFaceCell) % faceCells];
    const float s = static_cast<float>(node.x + 1) / F;
    const float c = 1.0f - static_cast<float>(node.y + 2) / F;
    // c + s below 0.75 means that vertex 1's share, 1 - c - s, is above a quarter. Node (10, 20)
    // at frequency 33 has a third for each vertex and gets all three bits.
    if (c + s < 0.75f)
        flags |= static_cast<std::uint16_t>(1u << baseGeometry.faces[3 * f + 1]);
    if (s > 0.25f)
        flags |= static_cast<std::uint16_t>(1u << baseGeometry.faces[3 * f + 2]);
    if (c > 0.25f)
        flags |= static_cast<std::uint16_t>(1u << baseGeometry.faces[3 * f]);
    return flags;
}

template <unsigned N> std::uint64_t GridSetup<N>::_GetGigherEquivalent(std::uint64_t index) const
{
    if (index >= CellCount) {
        QV_FATAL("bad call");
        return 0;
    }
    constexpr std::uint64_t F2 = 2ull * frequency;
    constexpr std::uint64_t E2 = F2 - 1;
    constexpr std::uint64_t T2 = (F2 - 1) * (F2 - 2) / 2;
    if (index < 12)
        return index;
    if (index < firstFaceCell) {
        const std::uint64_t e = (index - 12) / edgeCells;
        const std::uint64_t p = (index - 12) % edgeCells;
        // The point (p + 1)/F equals (2p + 2)/2F, which is position 2p + 1 on the finer edge; cell
        // 12 becomes 13.
        return 12 + E2 * e + 2 * p + 1;
    }
    const std::uint64_t f = (index - firstFaceCell) / faceCells;
    const Fractal::TVertexInfo& node = mapStorage.vertices[(index - firstFaceCell) % faceCells];
    const std::uint64_t x = node.x;
    const std::uint64_t y = node.y;
    // Doubling the steps x + 1 and y + 2 gives node (2x + 1, 2y + 2) of the finer face map,
    // numbered by the same triangular rule. Node (0, 0) becomes (1, 2), number 1 + 3 = 4. The
    // division is exact because one of two consecutive factors is even.
    return 12 + 30 * E2 + T2 * f + (2 * x + 1) + (2 * y + 2) * (2 * y + 3) / 2;
}

// The header declares both instantiations extern, so the member bodies defined here are emitted by
// these two lines.
template class GridSetup<5>;
template class GridSetup<6>;
