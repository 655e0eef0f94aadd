// structure.cpp - the structure base and its footprint in the voxel world (see structure.h).
#include "shared/objects/structure.h"

#include "shared/objects/structureFrame.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;

constexpr Logging::MessageType commonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType debugRecord{Logging::Severity::Debug, 0};

constexpr std::int32_t lowestLayer = -Grid::CellStack::HalfRange;
constexpr std::int32_t highestLayer = Grid::CellStack::HalfRange - 1;

bool InColumn(std::int64_t layer)
{
    return layer >= lowestLayer && layer <= highestLayer;
}

/// The voxel content a placement test reads at a layer: the world's bottom below the column,
/// Clear above it.
std::uint8_t ContentAt(std::uint32_t column, std::int64_t layer)
{
    if (layer < lowestLayer)
        return Grid::voxelBelow.content;
    if (layer > highestLayer)
        return Grid::voxelAbove.content;
    return Grid::world[column][static_cast<int>(layer) + Grid::CellStack::HalfRange].content;
}

/// Layers L + from .. L + to - 1 of one column are Clear.
bool ColumnClear(std::uint32_t column, std::int64_t L, std::int32_t from, std::int32_t to)
{
    for (std::int32_t k = from; k < to; ++k)
        if (ContentAt(column, L + k) != Grid::Content::Clear)
            return false;
    return true;
}

/// Adds delta to the count of one voxel, skipping layers outside the column (promise 2).
void AddCount(Grid::WorldData& view, std::uint32_t column, std::int64_t layer, std::int32_t delta)
{
    if (!InColumn(layer))
        return;
    std::uint8_t& count = view[column][static_cast<int>(layer) + Grid::CellStack::HalfRange].structureCount;
    count = static_cast<std::uint8_t>(count + delta);
}

} // namespace

const char* PlacementResultText(std::int32_t result)
{
    switch (result) {
    case CanPlace:
        return "CanPlace";
    case BadLocation:
        return "Bad location";
    case GroundLevelObstruction:
        return "GroundLevelObstruction";
    case UpperLevelObstruction:
        return "UpperLevelObstruction";
    default:
        return "Unknown";
    }
}

Structure::Structure(const std::shared_ptr<Faction>& structureOwner, const GridSetup<5>::CellIdI& at)
    : WorldEntity(structureOwner, at)
{
    Structure::UpdateSystem();
}

Structure::Structure(PrototypeTag) : WorldEntity(nullptr, GridSetup<5>::CellIdI{0, 0}) {}

Structure::~Structure() = default;

void Structure::UpdateSystem()
{
    ComputeStructureSystem(location, system);
    if (!Math::InvertMatrix(system, systemInverse))
        systemInverse = Math::Matrix4::Identity(); // defensive, never taken: every cell's frame inverts
}

bool Structure::DirectTo(std::int32_t, ArrayRef<GridSetup<5>::CellIdI>, bool, bool)
{
    return false;
}

bool Structure::IsStructure() const
{
    return true;
}

void Structure::ClearTerrainForPlacement(bool signal, float& time)
{
    const bool changed = ClearFootprint(*this, location, GetBroadHeight(), GetHeight());
    if (changed && signal)
        MarkFamiliesChanged(location, time);
}

bool Structure::NeedsFoundation() const
{
    return true;
}

void Structure::OnConnectionLost(const std::shared_ptr<Structure>&, float&) {}

void Structure::OnConnected(const std::shared_ptr<Structure>&, std::uint32_t, float&) {}

void Structure::OnDisconnected(const std::shared_ptr<Structure>&, std::uint32_t, float&) {}

void Structure::SignalEnvironmentChange(const NearbyStructures&, float&) {}

bool Structure::ConnectionPossibleTo(const std::shared_ptr<Structure>&, std::uint32_t) const
{
    return false;
}

bool Structure::GetProductionProgress(std::int32_t&, std::int32_t&) const
{
    return false;
}

bool Structure::IsSpecialStructure() const
{
    return false;
}

bool Structure::IsNexusPort() const
{
    return false;
}

bool Structure::ConnectsToAnyFaction() const
{
    return false;
}

std::int32_t Structure::GetBroadHeight() const
{
    return GetHeight();
}

PlacementResult Structure::CheckPlacement(const GridSetup<5>::CellIdI& at, std::int32_t b, std::int32_t h)
{
    if (at.height == GridSetup<5>::CellIdI::Invalid.height)
        return BadLocation;
    if (at.stackID >= GridSetup<5>::CellCount)
        return BadLocation; // a cell from a client or a file; the grid would end the process
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    const std::int64_t L = at.height;
    for (std::uint32_t k = 1; k < columns.count; ++k) {
        if (!ColumnClear(columns.cell[k], L, 0, 1))
            return GroundLevelObstruction;
        if (!ColumnClear(columns.cell[k], L, 1, b))
            return UpperLevelObstruction;
    }
    if (!ColumnClear(columns.cell[0], L, 0, 1))
        return GroundLevelObstruction;
    if (!ColumnClear(columns.cell[0], L, 1, h))
        return UpperLevelObstruction;
    return CanPlace;
}

void ChangeStructCount(Grid::WorldData& view, const GridSetup<5>::CellIdI& at, std::int32_t b, std::int32_t h,
                       bool foundation, std::int32_t direction, float time)
{
    Logging::Log(debugRecord, "ChangeStructCount(" + at.ToString() + ", broadHeight=" + Text(b) +
                                  ", height=" + Text(h) + ", foundation=" + Text(foundation ? "true" : "false") +
                                  ", dir=" + Text(direction) + ")");
    const std::int32_t k0 = foundation ? -1 : 0;
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    const std::int64_t L = at.height;
    for (std::uint32_t c = 1; c < columns.count; ++c)
        for (std::int32_t k = k0; k < b; ++k)
            AddCount(view, columns.cell[c], L + k, direction);
    for (std::int32_t k = k0; k < b; ++k)
        AddCount(view, columns.cell[0], L + k, 2 * direction);
    for (std::int32_t k = b; k < h; ++k)
        AddCount(view, columns.cell[0], L + k, direction);
    if (&view == &Grid::world)
        MarkFamiliesChanged(at, time);
}

void MarkFamiliesChanged(const GridSetup<5>::CellIdI& at, float time)
{
    bool marked[BaseGrid::NumFamilies] = {};
    marked[GridSetup<5>::FamilyOf(at.stackID)] = true;
    const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(at.stackID);
    for (unsigned k = 0; k < around.count; ++k)
        marked[GridSetup<5>::FamilyOf(around.cell[k])] = true;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (marked[f])
            Grid::MarkFamilyChanged(static_cast<std::uint8_t>(f), time);
}

bool ClearFootprint(const WorldEntity& entity, const GridSetup<5>::CellIdI& at, std::int32_t b, std::int32_t h)
{
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    bool changed = false;
    const auto clearColumn = [&](std::uint32_t column, std::int32_t layers) {
        for (std::int32_t j = 0; j < layers; ++j) {
            const std::int64_t layer = static_cast<std::int64_t>(at.height) + j;
            if (!InColumn(layer))
                continue;
            Grid::CellStack::CompactCell& voxel =
                Grid::world[column][static_cast<int>(layer) + Grid::CellStack::HalfRange];
            if (voxel.content == Grid::Content::Clear)
                continue;
            Logging::LogEntity(commonRecord, &entity,
                               "Clearing cell " +
                                   GridSetup<6>::CellIdI{column, static_cast<std::int32_t>(layer)}.ToString());
            voxel.content = Grid::Content::Clear;
            changed = true;
        }
    };
    for (std::uint32_t c = 1; c < columns.count; ++c)
        clearColumn(columns.cell[c], b);
    clearColumn(columns.cell[0], h);
    return changed;
}

} // namespace Objects
