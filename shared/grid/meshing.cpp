// meshing.cpp - cell polygons from shared triangle centres, found through a hash table.
#include "shared/grid/meshing.h"

#include <cmath>
#include <limits>

#include "include/container/buffer.h"
#include "include/container/hashtable.h"
#include "include/except/assert.h"

namespace BaseGrid {

template <unsigned N> void MeshGrid(const GridSetup<N>& grid, NetCells& netCells, CellVertices& vertices)
{
    constexpr std::uint32_t cellCount = GridSetup<N>::CellCount;
    if (netCells.Count() != cellCount)
        netCells.SetSize(cellCount);

    Container::Buffer<TCellVertex, 128, Strategy::Primitive> buffer;
    GenericHashTable<TriangleKey, unsigned int, StdHash, Strategy::Primitive, Strategy::Primitive> triangles;

    // The cell centres go in first, so vertex c is the centre of cell c and the triangle vertices
    // start at CellCount. The loop below relies on this when it reads buffer[c].
    for (std::uint32_t c = 0; c < cellCount; ++c)
        buffer.Append(TCellVertex{grid.GetCell(c).position, 1, {c, 0, 0}});

    for (std::uint32_t c = 0; c < cellCount; ++c) {
        const auto& n = grid.GetCell(c);
        const std::uint8_t k = n.neighbors.count;
        TNetCell& net = netCells[c];
        net.cornerFlags = n.cornerFlags;
        net.cell = c;
        const Math::TVec3<float> centre = buffer[c].position;
        net.direction = Math::TVec4<float>{centre.x, centre.y, centre.z, 0.0f};
        net.cornerCount = k;
        for (std::uint8_t l = 0; l < k; ++l) {
            // Consecutive neighbours are adjacent to each other, so they form a small triangle
            // with c. Each of its three cells meets that triangle in its own order; sorting makes
            // the keys equal. For example (7, 5, 3) becomes (5, 7, 3), then (5, 3, 7), then (3, 5,
            // 7).
            std::uint32_t a = c;
            std::uint32_t b = n.neighbors.cell[l];
            std::uint32_t d = n.neighbors.cell[(l + 1) % k];
            // Sort the three ascending.
            if (a > b)
                std::swap(a, b);
            if (b > d)
                std::swap(b, d);
            if (a > b)
                std::swap(a, b);
            const TriangleKey key{{a, b, d}};
            bool created = false;
            // For a new key the slot holds no vertex number yet; the else branch stores it before
            // the next Enter.
            unsigned int& slot = triangles.Enter(key, &created);
            std::uint32_t v;
            if (!created) {
                v = slot;
                TCellVertex& vertex = buffer[v];
                QV_ASSERT(vertex.cellCount < 3); // a small triangle has three cells
                vertex.cells[vertex.cellCount++] = c;
            } else {
                // The number is taken before the Append, so it is the index the new vertex will
                // get.
                v = static_cast<std::uint32_t>(buffer.Count());
                const Math::TVec3<float>& p0 = grid.GetCell(a).position;
                const Math::TVec3<float>& p1 = grid.GetCell(b).position;
                const Math::TVec3<float>& p2 = grid.GetCell(d).position;
                // The mean is not normalised, so the vertex lies slightly inside the unit sphere.
                // It is computed once per triangle, which gives the three cells sharing it
                // identical corner coordinates.
                const Math::TVec3<float> mean{((p0.x + p1.x) + p2.x) / 3.0f, ((p0.y + p1.y) + p2.y) / 3.0f,
                                              ((p0.z + p1.z) + p2.z) / 3.0f};
                slot = v;
                buffer.Append(TCellVertex{mean, 1, {c, 0, 0}});
            }
            // Corner l lies between neighbours l and l + 1, so the corners run around the cell in
            // the same direction as its neighbour list.
            net.cornerVertices[l] = v;
            const Math::TVec3<float>& p = buffer[v].position;
            net.corners[l] = Math::TVec4<float>{p.x, p.y, p.z, 1.0f};
        }
    }

    vertices.SetSize(buffer.Count());
    for (std::uint64_t i = 0; i < buffer.Count(); ++i)
        vertices[i] = buffer[i];
    ComputeCellCentres(netCells);
}

void ComputeCellCentres(NetCells& netCells)
{
    for (TNetCell& net : netCells) {
        Math::TVec3<float> sum{0.0f, 0.0f, 0.0f};
        for (std::uint8_t l = 0; l < net.cornerCount; ++l)
            sum += net.corners[l].xyz();
        // Normalising removes the scale of the sum, so there is no need to divide by the corner
        // count first.
        Math::Normalize(sum);
        net.centroid = sum;
        // The radius is the distance from the centroid to the nearest corner, not the farthest.
        // Squares are compared so that one root per cell suffices.
        float nearest = std::numeric_limits<float>::max();
        for (std::uint8_t l = 0; l < net.cornerCount; ++l) {
            const float q = Math::LengthSquared(net.corners[l].xyz() - sum);
            if (q < nearest)
                nearest = q;
        }
        net.radius = std::sqrt(nearest);
    }
}

// The template body is visible only here and the header declares both versions extern, so these
// lines provide the code that callers link to.
template void MeshGrid<5>(const GridSetup<5>&, NetCells&, CellVertices&);
template void MeshGrid<6>(const GridSetup<6>&, NetCells&, CellVertices&);

} // namespace BaseGrid
