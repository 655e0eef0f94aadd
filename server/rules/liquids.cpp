// liquids.cpp - the liquids pass (see liquids.h).
#include "server/rules/liquids.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "include/general/parallel_for.h"
#include "include/timer/timer.h"
#include "server/settings/settings.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/worldEntity.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace World {

namespace {

using Grid::Content;
using FineSetup = Grid::Setup<6>;

// The pass computes every cell's next contents into a separate buffer while the world store is
// only read, and then writes the changed families back. After that it frees the voxels occupied by
// entities and notes those that Lava has reached. Removal comes last, once the walk over the
// entities and the time measurement are finished. The buffers are static and shared by these
// steps, so two passes must not overlap.
constexpr std::uint32_t familyCount = BaseGrid::NumFamilies;
constexpr int range = Grid::CellStack::Range;

/// One cell's contents after the pass.
struct TStack {
    std::uint8_t content[range];
};
// One byte for each of the 32 layers, with no padding.
static_assert(sizeof(TStack) == 32);

bool IsLiquid(std::uint8_t content)
{
    return content == Content::Water || content == Content::Lava;
}

/// The next contents of cell c from the store before the pass; true when any voxel changed.
bool SpreadCell(std::uint32_t c, TStack& next)
{
    const Grid::CellStack& column = Grid::world[c];
    const auto& neighbours = FineSetup::grid.GetCell(c).neighbors;
    bool changed = false;
    for (int i = 0; i < range; ++i) {
        next.content[i] = column[i].content;
        // Only Clear voxels can change. A source keeps its liquid, so spreading adds liquid and
        // never moves it away.
        if (column[i].content != Content::Clear)
            continue;
        // The voxel above wins over the sides. The top layer has none above it, so the bound check
        // sends it straight to the neighbours.
        if (i + 1 < range && IsLiquid(column[i + 1].content)) {
            next.content[i] = column[i + 1].content;
            changed = true;
            continue;
        }
        // The first liquid found decides: neighbours holding Clear, Lava, Water in that order give
        // Lava.
        for (std::uint8_t k = 0; k < neighbours.count; ++k) {
            const std::uint8_t n = Grid::world[neighbours.cell[k]][i].content;
            if (IsLiquid(n)) {
                next.content[i] = n;
                changed = true;
                break;
            }
        }
    }
    return changed;
}

/// True when the coarse cell's family changed in this pass.
bool InChangedFamily(const Objects::WorldEntity& entity, const std::uint8_t (&changed)[familyCount])
{
    return changed[GridSetup<5>::FamilyOf(entity.location.stackID)] != 0;
}

} // namespace

void SimulateLiquidsIfEnabled()
{
    if (Settings::GetValues().simulateLiquids)
        SimulateLiquids(LiquidsWorkers::All);
}

void SimulateLiquids(LiquidsWorkers workers)
{
    // Kept from round to round: the pass allocates only once.
    static std::vector<TStack> stacks;
    static std::uint8_t changed[familyCount];
    static std::vector<std::shared_ptr<Objects::WorldEntity>> removals;

    const std::uint64_t start = System::Timer::GetTicks();
    removals.clear();
    std::memset(changed, 0, sizeof changed);
    // Old contents need no clearing, because SpreadCell writes every layer of every cell.
    stacks.resize(Grid::fineCellCount);

    // Captures nothing, as the buffers are static. Each call writes only its own cell's stack, so
    // workers share nothing but the family marks.
    const auto spread = [](std::uint64_t c) {
        const auto cell = static_cast<std::uint32_t>(c);
        if (SpreadCell(cell, stacks[c]))
            Grid::MarkCellFamilies(changed, cell); // atomic byte stores
    };
    if (workers == LiquidsWorkers::All)
        System::ParallelFor(0, Grid::fineCellCount, spread);
    else
        for (std::uint64_t c = 0; c < Grid::fineCellCount; ++c)
            spread(c);

    for (std::uint32_t f = 0; f < familyCount; ++f) {
        if (!changed[f])
            continue;
        const std::uint32_t first = FineSetup::FamilyFirstCell(f);
        const std::uint32_t end = first + FineSetup::FamilyCellCount(f);
        // Copying the whole family is correct because unchanged cells hold their old contents in
        // the buffer too.
        for (std::uint32_t c = first; c < end; ++c)
            for (int i = 0; i < range; ++i)
                Grid::world[c][i].content = stacks[c].content[i];
        Grid::MarkFamilyChanged(static_cast<std::uint8_t>(f), 0.0f);
    }

    // Runs after the write-back, so it meets the liquid that has just arrived in the entities'
    // voxels.
    Objects::ForEachPlacedEntity([](const std::shared_ptr<Objects::WorldEntity>& entity) {
        if (!InChangedFamily(*entity, changed))
            return;
        const std::int32_t height = entity->GetHeight();
        // Covers the entity from its base upwards: base layer 3 and height 2 give layers 3 and 4.
        for (std::int32_t k = 0; k < height; ++k) {
            const GridSetup<5>::CellIdI voxel{entity->location.stackID, entity->location.height + k};
            if (entity->IsIndestructible()) {
                Grid::ClearLowCell(voxel, 0.0f);
            } else if (!Grid::ClearLowCellUnlessLava(voxel, 0.0f)) {
                // Only noted here, so that the walk is not disturbed by removals; the break keeps
                // an entity from being listed twice.
                removals.push_back(entity);
                break;
            }
        }
    });

    const float seconds = System::Timer::SecondsSince(start);
    Logging::Log({Logging::Severity::PerformanceMeasurement, 0},
                 StringTemplate<char>("Time needed to process water: ") + StringTemplate<char>(seconds));

    for (const std::shared_ptr<Objects::WorldEntity>& entity : removals) {
        float time = 0.0f;
        Objects::Remove(entity, Objects::RemovalType::UncontrolledExplosion, time, false, false);
    }
    // The vector is static, so without this it would hold the removed entities until the next
    // pass.
    removals.clear();
}

} // namespace World
