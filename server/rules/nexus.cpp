// nexus.cpp - planet randomisation, Nexus ports and bases, start locations and start bases.
#include "server/rules/nexus.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "server/rules/randomTransform.h"
#include "server/journal/recorders.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/grid/base_grid.h"
#include "shared/objects/assembly.h"
#include "shared/objects/compound.h"
#include "shared/objects/components.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/turretBase.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/planet.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"

namespace Game {

namespace {

using Logging::Severity;
using Content = Grid::CellStack::CompactCell::Content;
using Cell = GridSetup<5>::CellIdI;

// Prepares the world for play: it randomises and generates the planet, places Nexus ports and
// bases at the poles, and finds and furnishes start locations for factions. SpawnNexus runs the
// planet steps before the ports, and the bases come after all ports because each base looks up its
// port in the structure grid. Most building goes through Place, which clears the terrain before
// inserting. The random draws share Server::randomState, so adding, dropping or reordering a draw
// changes all later results.
constexpr std::uint32_t coarseCells = 10892;
// The poles are cells 0 to 11, so loops over them count from 0 and the start-location search
// begins at 12.
constexpr std::uint32_t nexusPoleCount = 12;
// The largest value, so that any real distance compares smaller in DistanceField.
constexpr std::uint32_t unreached = 0xFFFFFFFFu;
// Distances 0 to 5 form the base itself; the ring at 6 only gets its terrain cleared.
constexpr std::uint32_t baseRadius = 6;
constexpr std::uint8_t radarTower = 52;
constexpr std::uint8_t missileTower = 48;

const GridSetup<5>& Coarse()
{
    return Grid::Setup<5>::grid;
}

// Both transforms and the direction draw from the same state in this order, so one starting state
// leads to one planet.
void RandomisePlanet()
{
    FillRandomTransform(Grid::planet.core, Server::randomState);
    FillRandomTransform(Grid::planet.mountains, Server::randomState);
    float d[3];
    // Maps a draw from 0 to 32767 onto -1 to 1: 0 gives -1 and 32767 gives 1.
    for (float& c : d)
        c = static_cast<float>(ServerRandom()) * 2.0f / 32767.0f - 1.0f;
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    float* appearance = Grid::planet.shared.appearance;
    // Three draws giving a zero vector cannot be normalised, so the direction then falls back to
    // (0, 0, 1). Element 3 is not written by either loop.
    for (int i = 0; i < 3; ++i)
        appearance[i] = length > 0.0f ? d[i] / length : (i == 2 ? 1.0f : 0.0f);
    for (int i = 4; i < 8; ++i)
        appearance[i] = 1.0f; // the scale
}

std::int32_t SurfaceHeight(std::uint32_t cell)
{
    return Objects::FindSurfaceHeight(Cell{cell, 0}, false);
}

/// Fuel, Minerals and Uranium of the cell become 0 (the codes ';', '<' and '=').
void ClearPoleDeposits(std::uint32_t cell)
{
    for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i) {
        Grid::Resource& r = Grid::resources[i];
        if (r.code == ';' || r.code == '<' || r.code == '=')
            r.coverage[cell] = 0;
    }
}

// Switches the structure on through SetEnabled with a network refresh, unlike the direct flag
// write that SpawnStartBase uses before its own compound rebuild.
void Enable(Objects::WorkingStructure& structure)
{
    float t = 0.0f;
    structure.SetEnabled(true, t, {Objects::RefreshNetwork::Yes, Objects::Force::No, Objects::SignalStructure::Yes});
}

/// A structure from prototype for owner at location: the terrain cleared for it and inserted at
/// time 0; empty when there is no prototype.
std::shared_ptr<Objects::Structure> Place(const std::shared_ptr<Objects::Structure>& prototype,
                                          const std::shared_ptr<Objects::Faction>& owner, const Cell& at,
                                          bool fill = false)
{
    if (!prototype)
        return {};
    auto structure = std::dynamic_pointer_cast<Objects::Structure>(prototype->Instantiate(owner, at, 0.0f));
    if (!structure)
        return {};
    // Storage is set to the structure's own capacity before insertion, so it enters the world
    // already full. Structures that are not working structures ignore the request.
    if (fill)
        if (auto* working = dynamic_cast<Objects::WorkingStructure*>(structure.get())) {
            Objects::ResourceVector flow, storage, capacity;
            working->GetResourceFlow(flow, storage, capacity);
            working->SetStorage(capacity);
        }
    float t = 0.0f;
    structure->ClearTerrainForPlacement(true, t);
    // Reset so that the insertion starts at time 0 whatever the clearing did to the variable.
    t = 0.0f;
    Objects::InsertConstructed(structure, t, false, true);
    return structure;
}

void SpawnPort(std::uint32_t pole)
{
    Logging::Log({Severity::Common, 0}, StringTemplate<char>("Spawning Nexus Port at pole ") +
                                            StringTemplate<char>(static_cast<unsigned>(pole)));
    std::int32_t layer = SurfaceHeight(pole);
    // A column without an open layer puts the port at layer 0. Otherwise the height is limited: a
    // surface at 12 gives 9, one at -14 gives -10.
    layer = layer == Grid::CellStack::noOpenLayer ? 0 : std::clamp(layer, -10, 9);
    const auto port = Place(Objects::NexusPort::Prototype(), Objects::Faction::nexus, Cell{pole, layer});
    if (auto* working = dynamic_cast<Objects::WorkingStructure*>(port.get()))
        Enable(*working);
    if (Objects::compoundsOutdated) {
        // Lowered before the rebuild, so an outdated mark set during it is not lost.
        Objects::compoundsOutdated = false;
        float t = 0.0f;
        Objects::RebuildCompounds(t);
    }
    ClearPoleDeposits(pole);
}

bool InFamily0(std::uint32_t cell)
{
    return Coarse().GetCell(cell).family == 0;
}

/// Distances of at most baseRadius steps from the pole; unreached elsewhere.
std::vector<std::uint32_t> DistanceField(std::uint32_t pole)
{
    // Breadth-first search from the pole. Cells are reached in order of distance, so the first
    // value written to a cell is already its shortest.
    std::vector<std::uint32_t> distance(coarseCells, unreached);
    std::vector<std::uint32_t> queue{pole};
    distance[pole] = 0;
    // Walks by index and copies the cell out, because push_back may reallocate the queue during
    // the loop.
    for (std::size_t q = 0; q < queue.size(); ++q) {
        const std::uint32_t c = queue[q];
        const BaseGrid::TNeighbors& n = Coarse().GetCell(c).neighbors;
        for (std::uint8_t k = 0; k < n.count; ++k) {
            const std::uint32_t d = distance[c] + 1;
            // The radius stops the spread at 6, and the strict comparison keeps a cell from being
            // queued again.
            if (d <= baseRadius && d < distance[n.cell[k]]) {
                distance[n.cell[k]] = d;
                queue.push_back(n.cell[k]);
            }
        }
    }
    return distance;
}

void CheckDistance(std::uint32_t d)
{
    // Callers pass cells of the field, whose distances are 0 to 5; a larger value means the field
    // was built wrongly, and the process stops.
    if (d > 5)
        QV_FATAL((StringTemplate<char>("(field.distance[i])<=(R) (with field.distance[i]='") +
                  StringTemplate<char>(static_cast<unsigned>(d)) + "' and R='" + "5" + "') evaluates to false")
                     .c_str());
}

void ClearLayers(std::uint32_t cell, std::int32_t from, std::int32_t to)
{
    // A range wholly outside the store comes back with first above last, so the loop does not run.
    const LayerRange r = BaseLayers(from, to);
    for (std::int32_t k = r.first; k <= r.last; ++k)
        Grid::ClearLowCell(Cell{cell, k}, 0.0f);
}

void SetContent(std::uint32_t cell, std::int32_t layer, Content content)
{
    // A layer outside -16 to 15 gives an empty range and is skipped silently, so callers may
    // compute layers past either end.
    const LayerRange r = BaseLayers(layer, layer);
    if (r.first <= r.last)
        Grid::SetLowCellContent(Cell{cell, layer}, content, 0.0f);
}

bool InFreeZone(std::uint32_t cell)
{
    return (Coarse().GetCell(cell).cornerFlags & Game::empZoneMask) != 0;
}

bool HoverbaseStands(std::uint32_t cell, std::int32_t h)
{
    // The hoverbase is tested on the layer just below the given height, so h must be above -16 for
    // that layer to exist.
    return Objects::Component::GetCatalogue().hoverbase.CanStandOn(Grid::world, Cell{cell, h - 1}, false, false);
}

} // namespace

std::uint32_t ServerRandom()
{
    // Unsigned arithmetic wraps modulo 2^32 as intended. The result is bits 16 to 30 of the new
    // state, thus 0 to 32767: from state 1 the state becomes 1103527590 and the result is 16838.
    Server::randomState = Server::randomState * 1103515245u + 12345u;
    return (Server::randomState >> 16) & 0x7FFFu;
}

LayerRange BaseLayers(std::int32_t from, std::int32_t to)
{
    // Clips to the store's layers and may return an empty range: 12 to 20 becomes 12 to 15, while
    // 17 to 17 becomes first 17, last 15.
    return {std::max(from, -16), std::min(to, 15)};
}

void SpawnNexus()
{
    RandomisePlanet();
    Grid::GeneratePlanet(Grid::planet, static_cast<Grid::WorldDiscovery>(Settings::GetValues().worldDiscovery));
    // Skipped when there is no Nexus faction or it has no sight.
    if (Objects::Faction::nexus && Objects::Faction::nexus->sight)
        Objects::Faction::nexus->sight->knownWorld.CopyFrom(Grid::world); // the Nexus sees everything
    SpawnNexusPorts();
}

void SpawnNexusPorts()
{
    const Settings::Values& settings = Settings::GetValues();
    if (settings.gameGoal != Settings::GameGoal::ConquerNexus)
        return;
    Logging::Log({Severity::Common, 0}, StringTemplate<char>("Spawning Nexus Ports (EMP fields=") +
                                            (settings.empZones ? "true" : "false") + ")...");
    // With EMP zones on, all twelve poles get a port; with them off, only the isolated corners do.
    for (std::uint32_t pole = 0; pole < nexusPoleCount; ++pole)
        if (settings.empZones || BaseGrid::isolatedCorner[pole])
            SpawnPort(pole);
    Logging::Log({Severity::Debug, 0}, "Spawning Nexus bases...");
    // A second loop, so every port stands before the first base is built. Bases go to isolated
    // corners only, which receive a port under either setting.
    if (settings.haveBases)
        for (std::uint32_t pole = 0; pole < nexusPoleCount; ++pole)
            if (BaseGrid::isolatedCorner[pole])
                SpawnNexusBaseAtPoleWithPort(static_cast<int>(pole));
}

// Works outwards from the existing port: it measures distances, clears the site, lays rock and
// road, places structures by distance and finally enables some. The port's layer L is the ground
// level for everything.
void SpawnNexusBaseAtPoleWithPort(int poleIndex)
{
    Logging::Log({Severity::Common, 0},
                 StringTemplate<char>("Spawning Nexus base at pole ") + StringTemplate<char>(poleIndex));
    if (!Settings::GetValues().haveBases)
        QV_FATAL("[Config::Nexus::haveBases] evaluates to false");
    const auto pole = static_cast<std::uint32_t>(poleIndex);
    std::shared_ptr<Objects::Structure> port;
    // Searches the pole's column from the bottom layer up. The grid is stored layer by layer:
    // layer -10 at pole 3 is index 6 * 10892 + 3 = 65355.
    for (std::int32_t k = -16; k <= 15 && !port; ++k) {
        const auto& s = Objects::structureGrid[static_cast<std::uint64_t>(k + 16) * coarseCells + pole];
        if (s && s->IsNexusPort())
            port = s;
    }
    if (!port)
        QV_FATAL((StringTemplate<char>("Unable to find port at supposed nexus pole ") + StringTemplate<char>(poleIndex))
                     .c_str());
    const std::int32_t L = port->location.height;
    const std::shared_ptr<Objects::Faction>& nexus = Objects::Faction::nexus;

    const std::vector<std::uint32_t> distance = DistanceField(pole);
    std::vector<std::uint32_t> field; // cells of distance 0..5, in index order
    // Collected in index order, which later decides which cells get the limited generators and
    // vehicle plants.
    for (std::uint32_t c = 0; c < coarseCells; ++c) {
        if (distance[c] == baseRadius)
            ClearLayers(c, L, L + 1);
        else if (distance[c] < baseRadius)
            field.push_back(c);
    }
    const auto inner = [](std::uint32_t c) { return !InFamily0(c); };
    // A deep cell is outside family 0 and has no family-0 neighbour either, so it touches no
    // building cell and can be filled solid.
    const auto deep = [&](std::uint32_t c) {
        if (!inner(c))
            return false;
        const BaseGrid::TNeighbors& n = Coarse().GetCell(c).neighbors;
        for (std::uint8_t k = 0; k < n.count; ++k)
            if (InFamily0(n.cell[k]))
                return false;
        return true;
    };
    for (std::uint32_t c : field) {
        CheckDistance(distance[c]);
        // The cleared space slopes down outwards: the pole is cleared from L to L + 8, a cell at
        // distance 5 from L to L + 3.
        ClearLayers(c, L, L + 8 - static_cast<std::int32_t>(distance[c]));
    }
    for (std::uint32_t c : field) {
        const auto d = static_cast<std::int32_t>(distance[c]);
        CheckDistance(distance[c]);
        const bool isInner = inner(c);
        const bool isDeep = deep(c);
        // Exclusive upper bound that drops one layer per step from the pole: L + 6 at the centre,
        // L + 1 at distance 5.
        const std::int32_t top = L + 6 - d;
        for (std::int32_t k = L - 2; k < top; ++k) {
            // Two layers of rock under every field cell give the base a level floor, whatever the
            // terrain was.
            if (k < L) {
                SetContent(c, k, Content::Rock);
                continue;
            }
            // Rock roof from distance 3 outwards. At distance 3 top is L + 3, so the roof lies at
            // L + 2 and a cell that is neither deep nor in family 0 keeps L and L + 1 open below
            // it.
            if (k == top - 1 && (d >= 3 || isDeep)) {
                SetContent(c, k, Content::Rock);
                continue;
            }
            // Deep cells become solid rock from floor to top. A family-0 cell stops here, leaving
            // its space to the structure placed later.
            if (isDeep)
                SetContent(c, k, Content::Rock);
            else if (!isInner)
                break; // a family-0 cell: nothing more for this cell
        }
    }
    // Must follow the filling, because the road replaces the upper of the two rock floor layers.
    for (std::uint32_t c : field)
        if (inner(c) || distance[c] == 1)
            SetContent(c, L - 1, Content::Road);

    std::vector<std::shared_ptr<Objects::Structure>> remembered;
    int generators = 0;
    int plants = 0;
    for (std::uint32_t c : field) {
        // Structures stand on family-0 cells only; the others carry road and rock.
        if (!InFamily0(c))
            continue;
        const Cell at{c, L};
        switch (distance[c]) {
        case 1: Place(Objects::Connector::Prototype(), nexus, at); break;
        case 2:
            // The first four cells at distance 2 get generators and the rest get filled munition
            // storages. The counter rises even when nothing could be placed.
            if (generators < 4) {
                auto g = Place(Objects::Generator::Prototype(), nexus, at);
                // Only the first three generators are remembered and thus enabled below; the
                // fourth is placed but not switched on here.
                if (generators < 3 && g)
                    remembered.push_back(g);
                ++generators;
            } else if (auto m = Place(Objects::MunitionStorage::Prototype(), nexus, at, true)) {
                remembered.push_back(m);
            }
            break;
        case 3:
            // The first four cells at distance 3 get vehicle plants, which are not remembered and
            // so not enabled below; further cells get munition factories.
            if (plants < 4) {
                Place(Objects::VehiclePlant::Prototype(), nexus, at);
                ++plants;
            } else if (auto f = Place(Objects::MunitionFactory::Prototype(), nexus, at)) {
                remembered.push_back(f);
            }
            break;
        case 4: Place(Objects::FindStructurePrototype(radarTower), nexus, at); break;
        case 5: Place(Objects::FindStructurePrototype(missileTower), nexus, at); break;
        default: break;
        }
    }
    for (std::uint32_t c : field) {
        CheckDistance(distance[c]);
        // Opens the ground layer between the structures. This matters at distance 5, where the
        // roof lies on L itself and would otherwise close the cell.
        if (!deep(c))
            ClearLayers(c, L, L);
    }
    // Enabling waits until all structures and terrain are in place.
    for (const auto& s : remembered)
        if (auto* working = dynamic_cast<Objects::WorkingStructure*>(s.get()))
            Enable(*working);
    if (!remembered.empty())
        if (auto* working = dynamic_cast<Objects::WorkingStructure*>(port.get()))
            Enable(*working);
    ClearPoleDeposits(pole);
}

namespace {

/// What the start-location score needs of one structure, fixed for the whole search.
struct TScoredStructure {
    Math::TVec3<float> position; ///< its coarse cell's position
    float range;                 ///< its turret's attack range (turret set)
    bool port;                   ///< a Nexus port: counts for the port distance only
    bool turret;                 ///< the distance is taken from the turret's reach
    bool outsideFreeZone;        ///< the distance counts four times
    bool foreign;                ///< not the Nexus faction's: the distance counts a quarter
};

/// SquaredDistance with the second cell's position given: the same float operations.
float SquaredDistanceTo(const Math::TVec3<float>& a, const Math::TVec3<float>& b)
{
    const auto d = a - b;
    return d.x * d.x + d.y * d.y + d.z * d.z;
}

} // namespace

// Returns the best-scoring cell, or -1 when none qualifies. A cell must be a free, standable site
// with all its neighbours; the score then prefers distance from structures and vehicles, or chance
// alone when no faction is alive.
long long FindStartLocation()
{
    const bool empZones = Settings::GetValues().empZones;
    // Expired entries do not count, so an empty list and a list of dead factions give the same
    // answer.
    bool noFactions = true;
    for (const auto& f : Objects::factions)
        noFactions = noFactions && f.expired();
    // Every entity's part of the score is fixed for the search: taken once, into flat arrays,
    // so the cell loop below (cells x entities, as the rule asks) only reads them. The float
    // operations and their order are those of the score itself.
    static std::vector<TScoredStructure> scored;
    static std::vector<Math::TVec3<float>> vehiclePositions;
    scored.clear();
    vehiclePositions.clear();
    for (const auto& s : Objects::structures) {
        // Value-initialised, so a port keeps false and zero in the fields that are not filled in
        // for it.
        TScoredStructure entry{};
        const std::uint32_t at = s->location.stackID;
        entry.position = Coarse().GetCell(at).position;
        entry.port = s->IsNexusPort();
        if (!entry.port) {
            if (const auto turret = Objects::WorldEntity::GetTurret(s)) {
                entry.turret = true;
                entry.range = turret->GetAttackRange();
            }
            entry.outsideFreeZone = !InFreeZone(at);
            entry.foreign = s->owner != Objects::Faction::nexus;
        }
        scored.push_back(entry);
    }
    for (const auto& e : Objects::vehicles)
        vehiclePositions.push_back(Coarse().GetCell(e->location.stackID).position);
    for (int pass = 0; pass < 10; ++pass) {
        long long best = -1;
        float bestScore = 0.0f;
        for (std::uint32_t c = nexusPoleCount; c < coarseCells; ++c) {
            const BaseGrid::TNeighbors& n = Coarse().GetCell(c).neighbors;
            if (empZones) {
                bool free = InFreeZone(c);
                // The neighbours must lie in the free zone too, so a base on the ring around the
                // cell stays out of the EMP.
                for (std::uint8_t k = 0; k < n.count && free; ++k)
                    free = InFreeZone(n.cell[k]);
                if (!free)
                    continue;
            }
            const std::int32_t h = SurfaceHeight(c);
            // Layer -16 is refused because the standing test would look one layer below the bottom
            // of the store.
            if (h == Grid::CellStack::noOpenLayer || h == -16 || !HoverbaseStands(c, h))
                continue;
            bool stands = true;
            for (std::uint8_t k = 0; k < n.count && stands; ++k) {
                const std::int32_t hk = SurfaceHeight(n.cell[k]);
                stands = hk != Grid::CellStack::noOpenLayer && HoverbaseStands(n.cell[k], hk);
            }
            if (!stands)
                continue;

            const Math::TVec3<float> here = Coarse().GetCell(c).position;
            // Start values for the minimum search. In a world without ports p stays at this
            // maximum and passes the port test below.
            float t = FLT_MAX;
            float p = FLT_MAX;
            for (const TScoredStructure& s : scored) {
                float v = SquaredDistanceTo(here, s.position);
                if (s.port) {
                    p = std::min(p, v);
                    continue;
                }
                if (s.turret) {
                    // The range is taken off the real distance, not the squared one: a distance of
                    // 0.5 and a range of 0.2 give 0.3, squared 0.09.
                    const float reach = std::sqrt(v) - s.range;
                    v = reach * reach;
                }
                // The values are squared distances, so times 4 means twice as far and times 0.25
                // half as far. A foreign structure outside the free zone gets both, which cancel
                // out.
                if (s.outsideFreeZone)
                    v *= 4.0f;
                if (s.foreign)
                    v *= 0.25f;
                t = std::min(t, v);
            }
            for (const Math::TVec3<float>& at : vehiclePositions)
                t = std::min(t, SquaredDistanceTo(here, at));

            // Drawn only for cells that passed the site tests, so the number of draws depends on
            // the terrain.
            const float draw = static_cast<float>(ServerRandom());
            float score;
            if (!noFactions) {
                // Distance decides, varied by a factor from 0.9 for a draw of 0 to about 1.11 for
                // 32767.
                score = t * (draw * 0.21111119f / 32767.0f + 0.9f);
            } else {
                const float r = draw / 32767.0f + 1.0f;
                // With no live faction, distance is only a threshold: beyond 0.35 the score is a
                // random 1 to 4, so far cells have no advantage over near ones.
                score = t > 0.35f ? r * r : 0.0f;
            }
            // The strict comparison keeps the earlier cell on a tie and rejects a score of 0. The
            // port limit is a squared distance, so the cell must be more than 0.5 away from the
            // nearest port.
            if (score > bestScore && p > 0.25f) {
                bestScore = score;
                best = c;
            }
        }
        if (best >= 0)
            return best;
    }
    return -1;
}

// Builds either six vehicles or, with start bases on, three structures and three vehicles around
// the cell. It uses five neighbours, so the cell must have at least that many.
void SpawnStartBase(const std::shared_ptr<Objects::Faction>& faction, std::uint32_t cell)
{
    const BaseGrid::TNeighbors& n = Coarse().GetCell(cell).neighbors;
    const auto neighbour = [&](int k) { return n.cell[k - 1]; }; // 1st to 5th
    const Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
    float t = 0.0f;
    if (!Settings::GetValues().startBases) {
        const auto deploy = [&](std::uint32_t at, const Objects::Component::Turret& tool) {
            float time = 0.0f;
            Objects::DeployNewVehicle(faction, Cell{at, 0}, &tool, time);
        };
        deploy(cell, parts.terraformer);
        deploy(neighbour(2), parts.radar);
        deploy(neighbour(4), parts.surveyor);
        deploy(neighbour(3), parts.terraformer);
        deploy(neighbour(5), parts.terraformer);
        deploy(neighbour(1), parts.artillery);
        return;
    }
    // Read once, before the structures clear any terrain; the whole base then stands at this one
    // layer, including its neighbours.
    const std::int32_t h = SurfaceHeight(cell);
    Journal::Round::LogResourceCoverageChange(cell, 0);
    Journal::Round::LogResourceCoverageChange(cell, 1);
    Objects::ForEachFaction(
        [&](const std::shared_ptr<Objects::Faction>& f) { Journal::Round::LogResourceCoverageKnowledgeLoss(f, cell); });

    const auto enableDirectly = [](const std::shared_ptr<Objects::Structure>& s) {
        // An empty pointer from Place gives a null cast here, so a structure that could not be
        // placed is skipped.
        if (auto* working = dynamic_cast<Objects::WorkingStructure*>(s.get())) {
            working->isEnabled = true;
            working->NoteChange(Objects::ChangeFlag::Enabled, 0.0f);
        }
    };
    enableDirectly(Place(Objects::Mine::Prototype(), faction, Cell{cell, h}));
    enableDirectly(Place(Objects::Generator::Prototype(), faction, Cell{neighbour(2), h}));
    Place(Objects::MineralContainer::Prototype(), faction, Cell{neighbour(3), h}, true);
    // Called once after all three structures stand, without looking at the outdated flag as
    // SpawnPort does.
    Objects::RebuildCompounds(t);

    const auto deploy = [&](std::uint32_t at, const Objects::Component::Turret& tool) {
        float time = 0.0f;
        Objects::DeployNewVehicle(faction, Cell{at, h}, &tool, time);
    };
    // Neighbours 2 and 3 already hold the generator and the container, so the vehicles take 1, 4
    // and 5.
    deploy(neighbour(1), parts.terraformer);
    deploy(neighbour(4), parts.terraformer);
    deploy(neighbour(5), parts.surveyor);
}

} // namespace Game
