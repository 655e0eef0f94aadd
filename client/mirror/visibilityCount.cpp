// visibilityCount.cpp - the client's own visibility counts (see visibilityCount.h).
#include "client/mirror/visibilityCount.h"

#include <algorithm>
#include <vector>

#include "include/except/assert.h"
#include "shared/rules/sphereVolume.h"
#include "shared/sphereGrid/cell_stack.h"

namespace Client {

namespace {

constexpr std::uint32_t voxelsPerColumn = Grid::CellStack::Range;

/// Zero-initialised storage: nothing runs at start-up (2.8 MB).
std::int16_t counts[Grid::fineCellCount][voxelsPerColumn];

} // namespace

std::int16_t VisibilityCount(std::uint32_t cell, std::uint32_t voxel)
{
    QV_ASSERT_LT(cell, Grid::fineCellCount);
    QV_ASSERT_LT(voxel, voxelsPerColumn);
    return counts[cell][voxel];
}

void SetAllVisibilityCounts(std::int16_t value)
{
    // Treats the table as one flat run from its first element; the quotient of the sizes is the
    // number of counts over all columns.
    std::fill(&counts[0][0], &counts[0][0] + sizeof counts / sizeof counts[0][0], value);
}

void ChangeVisibilityCounts(const Objects::Sphere& sphere, std::int16_t change)
{
    // Reuses its capacity from call to call, which is why two calls must not overlap.
    static std::vector<Objects::FineVolumeStack> volume; // kept between calls, like the walk's own lists
    Objects::GetSphereVolume(sphere, volume);
    for (const Objects::FineVolumeStack& v : volume) {
        QV_ASSERT_LT(v.stack, Grid::fineCellCount);
        QV_ASSERT(v.fromLayer >= 0 && v.fromLayer <= v.toLayer &&
                  v.toLayer <= static_cast<std::int32_t>(voxelsPerColumn));
        // The upper layer is excluded: 3 to 6 changes voxels 3, 4 and 5, equal bounds change none,
        // and toLayer may equal the column height.
        for (std::int32_t i = v.fromLayer; i < v.toLayer; ++i) {
            std::int16_t& c = counts[v.stack][i];
            // The sum is formed from unsigned values and cut to 16 bits, so -1 is added as 65535:
            // 5 + 65535 = 65540, which leaves 4.
            c = static_cast<std::int16_t>(static_cast<std::uint16_t>(c) + static_cast<std::uint16_t>(change));
        }
    }
}

void MirrorSight::AddVisibilitySphere(Objects::Faction&, const Objects::Sphere& sphere, float&, bool,
                                      Objects::SeenList*)
{
    ChangeVisibilityCounts(sphere, 1);
}

// The layer is ignored; the counts return to their old values only if the sphere equals the one
// that was added.
void MirrorSight::RemoveVisibilitySphere(Objects::Faction&, const Objects::Sphere& sphere, std::int32_t, float&,
                                         bool)
{
    ChangeVisibilityCounts(sphere, -1);
}

} // namespace Client
