// structure.cpp - the structure base and its footprint in the voxel world (see structure.h).
#include "shared/objects/structure.h"

#include <cstdlib>

#include "include/except/assert.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structureFrame.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"

namespace Objects {

namespace {

using Text = StringTemplate<char>;

constexpr Logging::MessageType structureCommonRecord{Logging::Severity::Common, 0};
constexpr Logging::MessageType structureDebugRecord{Logging::Severity::Debug, 0};
constexpr Logging::MessageType lostEntryRecord{Logging::Severity::NonFatalError, 0};

// Layers are signed around zero: adding HalfRange turns the lowest into array index 0 and the
// highest into 2 * HalfRange - 1.
constexpr std::int32_t structureLowestLayer = -Grid::CellStack::HalfRange;
constexpr std::int32_t structureHighestLayer = Grid::CellStack::HalfRange - 1;

// Takes 64 bits because callers add an offset to a 32-bit height; the sum cannot overflow before
// it is tested.
bool InColumn(std::int64_t layer)
{
    return layer >= structureLowestLayer && layer <= structureHighestLayer;
}

/// The voxel content a placement test reads at a layer: the world's bottom below the column,
/// Clear above it.
std::uint8_t ContentAt(std::uint32_t column, std::int64_t layer)
{
    if (layer < structureLowestLayer)
        return Grid::voxelBelow.content;
    if (layer > structureHighestLayer)
        return Grid::voxelAbove.content;
    return Grid::world[column][static_cast<int>(layer) + Grid::CellStack::HalfRange].content;
}

/// Layers L + from .. L + to - 1 of one column are Clear.
bool ColumnClear(std::uint32_t column, std::int64_t L, std::int32_t from, std::int32_t to)
{
    // An empty range counts as clear: from 1 to 1 reads nothing, so a structure one layer high has
    // no upper level to obstruct.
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
    // The sum is cut back to 8 bits, so subtracting from 0 would wrap to 255. Each subtraction
    // must match an earlier addition with the same footprint.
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

// Has no owner and does not compute the frame, unlike the constructor above; code that handles a
// prototype must not rely on either.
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

// Families are marked only when a voxel really changed and the caller asked for it.
// SignalEnvironmentChange passes false, so its clearing marks none.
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

// ---- footprint and links over the structure's life ----

namespace {

/// Adds or subtracts the footprint in the true world, then in the owner's known world.
void CountFootprint(const Structure& s, std::int32_t direction, float time)
{
    // The dimensions are read afresh at each call. They, the location and the owner must be the
    // same at removal as at construction, or the two counts do not cancel out.
    const std::int32_t b = s.GetBroadHeight();
    const std::int32_t h = s.GetHeight();
    const bool foundation = s.NeedsFoundation();
    ChangeStructCount(Grid::world, s.location, b, h, foundation, direction, time);
    // A faction may have no sight state, as under the default sight rules; then only the true
    // world is counted.
    if (s.owner && s.owner->sight)
        ChangeStructCount(s.owner->sight->knownWorld, s.location, b, h, foundation, direction, time);
}

Text Names(const Structure& a, const Structure& b)
{
    return a.GetName() + " and " + b.GetName();
}

} // namespace

// Describes a link by the fine column that borders the central fine columns of both structures.
// One value serves both ends, so callers compute it once and pass it to either side. The two
// locations must be close enough to share such a column.
std::uint32_t LinkDirection(const Structure& a, const Structure& b)
{
    const std::uint32_t ca = Grid::LowColumns(a.location).cell[0];
    const std::uint32_t cb = Grid::LowColumns(b.location).cell[0];
    return BaseGrid::RequireIntersection(Grid::FineNeighbors(ca), Grid::FineNeighbors(cb));
}

// Enters the finished structure into the world: it counts the footprint, then links to nearby
// structures where both sides agree. The structure must already be held by a shared_ptr, because
// shared_from_this is used. The returned time is t plus 0.001 and whatever the reactions add.
float Structure::OnConstructionFinished(float t)
{
    t += 0.001f;
    CountFootprint(*this, +1, t);
    NearbyStructures nearby;
    // A structure that connects to any faction widens the search beyond its own owner's structures
    // through the second argument.
    CollectNearbyStructures(owner.get(), ConnectsToAnyFaction(), location, nearby);
    const std::shared_ptr<Structure> self = std::static_pointer_cast<Structure>(shared_from_this());
    for (std::uint32_t i = 0; i < nearby.count; ++i) {
        const std::shared_ptr<Structure>* n = &nearby.entries[i];
        QV_ASSERT(abs(location.height - (*n)->location.height)<=1); // the collection keeps to one layer
        const std::shared_ptr<Structure>& c = *n;
        const std::uint32_t direction = LinkDirection(*this, *c);
        if (!ConnectionPossibleTo(c, direction) || !c->ConnectionPossibleTo(self, direction))
            continue;
        // Both lists get their entry before either reaction runs, so a handler finds the link
        // complete from both ends. The neighbour reacts first; this structure reacts only once the
        // link is known to have survived.
        neighbors.push_back(c);
        c->neighbors.push_back(self);
        c->OnConnected(self, direction, t);
        if (!c->IsConnectedTo(this)) {
            // The neighbour's reaction (a Nexus Port changing hands) broke the fresh link: make it again.
            neighbors.push_back(c);
            c->neighbors.push_back(self);
            c->OnConnected(self, direction, t);
            const Structure* _this = this;
            QV_ASSERT(c->IsConnectedTo(_this));
        }
        OnConnected(c, direction, t);
        Logging::LogEntity(structureCommonRecord, this, "Connection established between " + Names(*this, *c));
    }
    return t;
}

// The footprint is subtracted before the links are broken, so the neighbours' reactions already
// find the world counts without this structure.
void Structure::OnRemoval(RemovalType, float& t)
{
    Logging::LogEntity(structureDebugRecord, this, "Unregistering...");
    CountFootprint(*this, -1, t);
    Logging::LogEntity(structureDebugRecord, this, "Disconnecting...");
    DisconnectFromNeighborhood(t);
}

void Structure::DisconnectFromNeighborhood(float& t)
{
    // The list is taken out first: a neighbour's reaction may reach back into this structure,
    // which then finds no link to break (its own OnDisconnected is not called).
    std::vector<std::weak_ptr<Structure>> links;
    links.swap(neighbors);
    const std::shared_ptr<Structure> self = std::static_pointer_cast<Structure>(shared_from_this());
    for (std::size_t i = 0; i < links.size(); ++i) {
        // The time is passed by reference and each live neighbour advances it by at least 0.001,
        // so the losses follow one another: three neighbours move it by 0.003 or more. An expired
        // entry is only logged.
        if (const std::shared_ptr<Structure> n = links[i].lock())
            n->OnConnectionLost(self, t);
        else
            Logging::LogEntity(lostEntryRecord, this,
                               "DisconnectFromNeighborhood(): Lost neighbor connection #" + Text(std::uint64_t{i}));
    }
}

void Structure::OnConnectionLost(const std::shared_ptr<Structure>& neighbour, float& t)
{
    t += 0.001f;
    // Without an entry for the neighbour there is nothing to report, so a repeated call raises no
    // second reaction. The time has moved on all the same.
    if (!RemoveNeighbour(neighbour.get()))
        return;
    Logging::LogEntity(structureCommonRecord, this, "Connection lost between " + Names(*this, *neighbour));
    OnDisconnected(neighbour, LinkDirection(*this, *neighbour), t);
}

bool Structure::IsConnectedTo(const WorldEntity* entity) const
{
    // An expired entry never matches, and neither does a null entity, because the locked pointer
    // must be non-null before the addresses are compared.
    for (const std::weak_ptr<Structure>& entry : neighbors)
        if (const std::shared_ptr<Structure> n = entry.lock(); n && n.get() == entity)
            return true;
    return false;
}

bool Structure::RemoveNeighbour(const WorldEntity* entity)
{
    for (auto it = neighbors.begin(); it != neighbors.end(); ++it) {
        if (const std::shared_ptr<Structure> n = it->lock(); n && n.get() == entity) {
            // The erase invalidates the iterator, so the search ends here; one call removes at
            // most one entry.
            neighbors.erase(it);
            return true;
        }
    }
    return false;
}

void Structure::OnConnected(const std::shared_ptr<Structure>&, std::uint32_t, float&) {}

void Structure::OnDisconnected(const std::shared_ptr<Structure>&, std::uint32_t, float&) {}

// Brings the links up to date after a change nearby, in two passes: first it adds the links that
// have become possible, then it tests those held before and drops the ones that no longer are.
void Structure::SignalEnvironmentChange(const NearbyStructures& nearby, float& t)
{
    ClearTerrainForPlacement(false, t);
    // Counted before new links are appended, so the second pass stops short of them. With {A, B}
    // held and C added, the count is 2: A passes and i becomes 1, B fails and is erased, C slides
    // to index 1 and the count is used up.
    std::size_t remembered = neighbors.size();
    const std::shared_ptr<Structure> self = std::static_pointer_cast<Structure>(shared_from_this());
    for (std::uint32_t i = 0; i < nearby.count; ++i) {
        const std::shared_ptr<Structure>& n = nearby.entries[i];
        // Skipping structures already linked keeps a neighbour from being listed twice.
        if (!n || n == self || IsConnectedTo(n.get()))
            continue;
        const std::uint32_t direction = LinkDirection(*this, *n);
        if (!ConnectionPossibleTo(n, direction) || !n->ConnectionPossibleTo(self, direction))
            continue;
        neighbors.push_back(n);
        OnConnected(n, direction, t);
        n->neighbors.push_back(self);
        n->OnConnected(self, direction, t);
        Logging::LogEntity(structureCommonRecord, this, "Connection established between " + Names(*this, *n));
    }
    // Each link held before the check is examined once; a removal moves the later entries down,
    // so the next one examined sits at the same index.
    std::size_t i = 0;
    while (remembered > 0 && i < neighbors.size()) {
        --remembered;
        const std::shared_ptr<Structure> n = neighbors[i].lock();
        if (!n) {
            Logging::LogEntity(lostEntryRecord, this,
                               "SignalEnvironmentChange(): Removing lost neighbor connection #" +
                                   Text(std::uint64_t{i}));
            neighbors.erase(neighbors.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const std::uint32_t direction = LinkDirection(*this, *n);
        if (ConnectionPossibleTo(n, direction) && n->ConnectionPossibleTo(self, direction)) {
            ++i;
            continue;
        }
        // Both ends lose their entry before either reaction runs, so a handler that asks
        // IsConnectedTo gets false from both sides.
        n->RemoveNeighbour(this);
        neighbors.erase(neighbors.begin() + static_cast<std::ptrdiff_t>(i));
        OnDisconnected(n, direction, t);
        n->OnDisconnected(self, direction, t);
        Logging::LogEntity(structureCommonRecord, this, "Connection lost between " + Names(*this, *n));
    }
}

// A link needs the consent of both ends, so a structure that keeps this default is never linked by
// the code here.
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

// By default the surrounding columns are as tall as the central one; an override gives a structure
// a lower base around a taller centre.
std::int32_t Structure::GetBroadHeight() const
{
    return GetHeight();
}

// Tests the surrounding columns up to b and the central one up to h. With b = 1 and h = 3 at layer
// L, the ring needs only L clear, the centre L to L + 2. The first obstruction found decides the
// answer: an upper one in column 1 is reported even if column 2 is blocked at ground level.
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

// Adds direction over the footprint. With L = 10, b = 1, h = 3, a foundation and direction +1, the
// surrounding columns gain 1 at layers 9 and 10, while the central column gains 2 at layers 9 and
// 10 and 1 at layers 11 and 12. Direction -1 with the same arguments undoes this exactly.
void ChangeStructCount(Grid::WorldData& view, const GridSetup<5>::CellIdI& at, std::int32_t b, std::int32_t h,
                       bool foundation, std::int32_t direction, float time)
{
    Logging::Log(structureDebugRecord, "ChangeStructCount(" + at.ToString() + ", broadHeight=" + Text(b) +
                                  ", height=" + Text(h) + ", foundation=" + Text(foundation ? "true" : "false") +
                                  ", dir=" + Text(direction) + ")");
    // A foundation extends the count one layer below the structure's own layer.
    const std::int32_t k0 = foundation ? -1 : 0;
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    const std::int64_t L = at.height;
    for (std::uint32_t c = 1; c < columns.count; ++c)
        for (std::int32_t k = k0; k < b; ++k)
            AddCount(view, columns.cell[c], L + k, direction);
    for (std::int32_t k = k0; k < b; ++k)
        AddCount(view, columns.cell[0], L + k, 2 * direction);
    // Above the broad part only the central column is occupied; when b equals h this loop does
    // nothing.
    for (std::int32_t k = b; k < h; ++k)
        AddCount(view, columns.cell[0], L + k, direction);
    // A faction's known world is only a view, so changing it leaves the families' change times
    // alone.
    if (&view == &Grid::world)
        MarkFamiliesChanged(at, time);
}

void MarkFamiliesChanged(const GridSetup<5>::CellIdI& at, float time)
{
    // Several neighbouring cells can share a family; collecting flags first marks each affected
    // family once.
    bool marked[BaseGrid::NumFamilies] = {};
    marked[GridSetup<5>::FamilyOf(at.stackID)] = true;
    const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(at.stackID);
    for (unsigned k = 0; k < around.count; ++k)
        marked[GridSetup<5>::FamilyOf(around.cell[k])] = true;
    for (unsigned f = 0; f < BaseGrid::NumFamilies; ++f)
        if (marked[f])
            Grid::MarkFamilyChanged(static_cast<std::uint8_t>(f), time);
}

// Clears the true world only and answers whether a voxel changed. It starts at the structure's own
// layer, so the ground under it, which a foundation counts, keeps its content.
bool ClearFootprint(const WorldEntity& entity, const GridSetup<5>::CellIdI& at, std::int32_t b, std::int32_t h)
{
    const Grid::TLowColumns columns = Grid::LowColumns(at);
    bool changed = false;
    const auto clearColumn = [&](std::uint32_t column, std::int32_t layers) {
        for (std::int32_t j = 0; j < layers; ++j) {
            const std::int64_t layer = static_cast<std::int64_t>(at.height) + j;
            // Layers beyond the column have no voxel; skipping them lets a structure reach past
            // the top or bottom without indexing outside the array.
            if (!InColumn(layer))
                continue;
            Grid::CellStack::CompactCell& voxel =
                Grid::world[column][static_cast<int>(layer) + Grid::CellStack::HalfRange];
            // Voxels that are already clear are neither logged nor counted as a change, so a
            // second call on the same footprint answers false.
            if (voxel.content == Grid::Content::Clear)
                continue;
            Logging::LogEntity(structureCommonRecord, &entity,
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
