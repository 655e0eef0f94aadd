// startup.cpp - grid start-up; see startup.h.
#include "shared/sphereGrid/startup.h"

#include <cmath>
#include <vector>

#include "include/except/assert.h"
#include "shared/sphereGrid/cell_links.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/world_data.h"

namespace Grid {

namespace {

constexpr std::uint32_t none = 0xFFFFFFFFu;
constexpr std::uint32_t coarseCells = GridSetup<5>::CellCount;
constexpr std::uint32_t fineCells = GridSetup<6>::CellCount;

/// Records coarse cell c in a map record: first when free, else second.
void Record(THighToLowCell& r, std::uint32_t c)
{
    if (r.first == none)
        r.first = c;
    else
        r.second = c;
}

void BuildHighToLow()
{
    // Every record starts empty, also when the map already has its size: recording into a kept
    // map would turn each first owner into a second one on a repeated start-up.
    if (highToLow.Count() != fineCells)
        highToLow.SetSize(fineCells);
    for (std::uint32_t i = 0; i < fineCells; ++i)
        highToLow[i] = THighToLowCell{};
    for (std::uint32_t c = 0; c < coarseCells; ++c) {
        const std::uint32_t h = CentreOf(c);
        Record(highToLow[h], c);
        const BaseGrid::TNeighbors& around = NeighboursOf(h);
        for (std::uint8_t k = 0; k < around.count; ++k)
            Record(highToLow[around.cell[k]], c);
    }
}

float Plane(const Math::TVec3<float>& m, const Math::TVec4<float>& v)
{
    return 100.0f * (m.x * v.x + m.y * v.y + m.z * v.z);
}

void BuildPlaneValues()
{
    for (std::uint64_t i = 0; i < high.cells.Count(); ++i) {
        BaseGrid::TNetCell& r = high.cells[i];
        r.direction.w = -1.0f;
        for (std::uint8_t j = 0; j < r.cornerCount; ++j)
            r.corners[j].w = -1.0f;
    }
    std::vector<bool> visited(fineCells, false);
    for (std::uint32_t c = 0; c < coarseCells; ++c) {
        const std::uint32_t h = CentreOf(c);
        const BaseGrid::TNeighbors& around = NeighboursOf(h);
        for (std::uint8_t i = 0; i < around.count; ++i) {
            const std::uint32_t n = around.cell[i];
            if (visited[n])
                continue;
            visited[n] = true;
            const BaseGrid::TNeighbors& of = NeighboursOf(n);
            int found = -1;
            for (std::uint8_t k = 0; k < of.count; ++k)
                if (of.cell[k] == h)
                    found = k;
            QV_ASSERT(found != -1);
            if (found == -1)
                continue; // the report was skipped: another thread is ending the process
            BaseGrid::TNetCell& r = high.cells[n];
            const int e = r.cornerCount;
            const auto& cp = r.corners[(found + 1) % e];
            const auto& cq = r.corners[(found + e - 2) % e];
            const Math::TVec3<float> p{cp.x, cp.y, cp.z};
            const Math::TVec3<float> q{cq.x, cq.y, cq.z};
            const Math::TVec3<float> pq = Math::Cross(p, q);
            const Math::TVec3<float> m = pq / Math::Length(pq);
            r.direction.w = Plane(m, r.direction);
            for (int j = 0; j < e; ++j)
                r.corners[j].w = Plane(m, r.corners[j]);
        }
    }
}

/// Registers a map resource unless one of that name is registered already.
void RegisterOnce(const char* name, char code, float red, float green, float blue, std::uint64_t type)
{
    if (Resource::Find(name) == nullptr)
        RegisterResource(name, code, red, green, blue, type);
}

} // namespace

void Create0()
{
    Setup<6>::Create();
    Setup<5>::Create();
    BuildHighToLow();
    BuildPlaneValues();
    PrepareStores();
    RegisterOnce("Fuel", ';', 0.1f, 1.0f, 0.1f, 0);
    RegisterOnce("Minerals", '<', 0.9f, 0.9f, 0.9f, 1);
    RegisterOnce("Uranium", '=', 1.0f, 1.0f, 0.1f, 3);
}

} // namespace Grid
