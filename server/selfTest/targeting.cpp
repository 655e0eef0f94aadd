// targeting.cpp - the grid-family and targeting self-tests (see targeting.h).
#include "server/selfTest/targeting.h"

#include <cmath>

#include "server/rules/random.h"
#include "server/rules/randomTransform.h"
#include "server/selfTest/scene.h"
#include "server/selfTest/testSettings.h"
#include "shared/objects/attackCells.h"
#include "shared/objects/attackTrajectory.h"
#include "shared/objects/components.h"
#include "shared/objects/compound.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"

namespace Test {

namespace {

// Checks the index layout of the fine grid and the blast safety of automatically chosen artillery
// shots. The layout test compares the stored family of each cell with ranges computed from the
// three constants below. The targeting test generates a planet, then repeatedly places a target
// and an armed vehicle, lets the vehicle choose its tasks, traces a shot at each focus and passes
// the result to JudgeShot. The shots that JudgeShot counts feed back into the loop condition, so
// the number of iterations depends on the seed.
constexpr std::uint32_t familyCount = 41;
constexpr std::uint32_t family0Cells = 1962;
constexpr std::uint32_t familyCells = 1040;

// A half-open index range: offset is its first cell, offset + range the first cell after it.
struct FamilyRange {
    std::uint32_t offset;
    std::uint32_t range;
};

FamilyRange RangeOf(std::uint32_t family)
{
    if (family == 0)
        return {0, family0Cells};
    // Family 0 is larger than the others, so it is counted apart: family 1 starts at 1962, family
    // 2 at 1962 + 1040 = 3002, and family 40 ends before 43562.
    return {family0Cells + (family - 1) * familyCells, familyCells};
}

StringTemplate<char> Text(std::uint32_t value)
{
    return StringTemplate<char>(value);
}

/// A cell's point: its unit direction at the radius of the layer (plus extra).
Math::TVec3<float> PointOf(const GridSetup<5>::CellIdI& cell, float extra)
{
    // Layers are 0.7 apart around a radius of 40, so layer 10 with no extra lies at radius 47.
    return Grid::Setup<5>::grid.GetCell(cell.stackID).position *
        (40.0f + 0.7f * (static_cast<float>(cell.height) + extra));
}

/// A layer, then an index, as the test draws them: the index covers the coarse grid's last
/// cell.
GridSetup<5>::CellIdI DrawCell(std::uint32_t& seed)
{
    // Layers run from -15 to 14. The layer is drawn before the index, and swapping the two would
    // change the cells a seed gives.
    const std::int32_t layer = static_cast<std::int32_t>(Below(seed, 30)) - 15;
    // Scales the draw with truncation: 16384 gives index 5445, and only 32767 reaches the last
    // cell, 10891. The largest product, 32767 * 10891, still fits in 32 bits.
    const std::uint32_t index = Draw(seed) * 10891u / 32767u;
    return {index, layer};
}

} // namespace

void HighGridFamilies::Run(std::uint32_t&)
{
    const GridSetup<6>& fine = Grid::Setup<6>::grid;
    for (std::uint32_t family = 0; family < familyCount; ++family) {
        const FamilyRange r = RangeOf(family);
        for (std::uint32_t j = r.offset; j < r.offset + r.range; ++j) {
            const std::uint32_t stored = fine.GetCell(j).family;
            QV_TEST_CHECK(family == stored, StringTemplate<char>("(family)==(stored) (with family='") + Text(family) +
                                                "', stored='" + Text(stored) + "', j='" + Text(j) + "', and offset='" +
                                                Text(r.offset) + "') evaluates to false");
        }
    }
    // The opposite direction also catches cells outside the ranges walked above, and stored
    // families that do not exist: a stored 41 would need an index of at least 43562.
    for (std::uint32_t i = 0; i < GridSetup<6>::CellCount; ++i) {
        const std::uint32_t stored = fine.GetCell(i).family;
        const FamilyRange r = RangeOf(stored);
        // Family 0 starts at index 0, so it has no lower bound to check.
        QV_TEST_CHECK(stored == 0 || i >= r.offset, StringTemplate<char>("(i)>=(offset) (with i='") + Text(i) +
                                                        "' and offset='" + Text(r.offset) + "') evaluates to false");
        QV_TEST_CHECK(i < r.offset + r.range, StringTemplate<char>("(i)<(offset + range) (with i='") + Text(i) +
                                                  "', offset + range='" + Text(r.offset + r.range) + "', offset='" +
                                                  Text(r.offset) + "', and range='" + Text(r.range) +
                                                  "') evaluates to false");
    }
}

bool AutoTargeting::AcceptsVehicleCell(const GridSetup<5>::CellIdI& v, const GridSetup<5>::CellIdI& g, float radius)
{
    if (v.stackID == g.stackID && v.height == g.height)
        return false;
    // A blast radius of 2 allows the attack range plus 4. The range is read from the catalogue,
    // the radius comes from the caller.
    const float reach = 2.0f * radius + Objects::Component::GetCatalogue().artillery.range;
    return std::sqrt(Grid::GetQuadraticGeometricDistance(v, g)) <= reach;
}

GridSetup<5>::CellIdI AutoTargeting::RandomSurfaceCell(std::uint32_t& seed)
{
    for (;;) {
        GridSetup<5>::CellIdI cell = DrawCell(seed);
        // The drawn layer only serves as input to the search and is replaced by its result;
        // without an open layer both layer and index are drawn afresh.
        cell.height = Objects::FindSurfaceHeight(cell, true);
        if (cell.height != Grid::CellStack::noOpenLayer)
            return cell;
    }
}

void AutoTargeting::JudgeShot(std::int32_t tr, float d, const Math::TVec3<float>& shooter,
                              const Math::TVec3<float>& impact, const GridSetup<5>::CellIdI& focus, float radius,
                              const Objects::Faction* owner, std::uint32_t& farShots)
{
    if (tr == Objects::TraceNoPath)
        return;
    // Past the no-path case, any result but a reached target is a failure.
    QV_TEST_CHECK_NAMED(tr == Objects::TraceReached, "tr == Objects::TurretTrajectory::ReachesTarget");
    // Counted before the distance is judged, and only for shots that reached their target.
    if (d > Objects::Component::GetCatalogue().artillery.sight)
        ++farShots;
    // The shell explodes at the traced impact point: that is where its blast must spare the
    // vehicle, and the safety rule keeps clear everything a blast there can touch.
    const float distance = std::sqrt(Math::LengthSquared(impact - shooter));
    // Asks the safety rule first, so that a wrong "clear" is reported as such; otherwise the check
    // below fails with the distance. The negated comparison also takes a distance that is not a
    // number for a failure.
    if (!(distance > radius)) {
        const bool chk = Objects::IsBlastAreaClear(owner, focus, radius);
        QV_TEST_CHECK_NAMED(!chk, "!chk");
    }
    QV_TEST_CHECK(distance > radius, StringTemplate<char>("(distance)>(v->turret->explosionRadius) (with distance='") +
                                         StringTemplate<char>(distance) + "' and v->turret->explosionRadius='" +
                                         StringTemplate<char>(radius) + "') evaluates to false");
}

void AutoTargeting::Run(std::uint32_t& seed)
{
    SceneReset();
    Grid::TPlanetSettings planet = InitialPlanetRecord();
    planet.liquidLevel = -16;
    planet.core.baseHeight = -16;
    planet.core.noiseHeightScale = 0.0f;
    planet.mountains.baseHeight = 1;
    planet.mountains.noiseHeightScale = 1.5f;
    // Both transforms draw from the same seed, core first, so their order is part of what a seed
    // reproduces.
    FillRandomTransform(planet.core, seed);
    FillRandomTransform(planet.mountains, seed);
    Grid::GeneratePlanet(planet, Grid::WorldDiscovery::FullTerrain);

    const std::shared_ptr<Objects::Faction> a = NewFaction();
    const std::shared_ptr<Objects::Faction> b = NewFaction();
    // Every faction knows the whole terrain from the start (FullTerrain): the shooter's angles
    // are chosen on what its owner knows.
    for (const auto& f : {a, b})
        f->sight->knownWorld.CopyFrom(Grid::discovery);
    Objects::Component::Catalogue& parts = Objects::Component::GetCatalogue();
    // A reference into the shared catalogue, not a copy: the radius written in each iteration is
    // the one the vehicle's turret has, hence the saved value.
    Objects::Component::Turret& artillery = parts.artillery;
    const float savedRadius = artillery.explosionRadius;
    Objects::TrajectoryPoints points;
    std::uint32_t i = 0;
    // Here i counts far shots and j iterations. One iteration can add several shots or none, so
    // with the default settings the loop runs at least 100 times and goes on until i reaches 10.
    for (std::uint32_t j = 0; j < minimumIterations || i < farShotsRequired; ++j) {
        QV_TEST_CHECK(j < iterationCap, StringTemplate<char>("Too few traced shots with the generator beyond sight "
                                                             "(with i='") +
                                            Text(i) + "' and j='" + Text(j) + "'): " + Text(farShotsRequired) +
                                            " needed within " + Text(iterationCap) + " iterations");
        // Maps a draw of 0 to a radius of 1 and a draw of 32767 to 4. It is set before the vehicle
        // is placed, as the accepted distance depends on it.
        artillery.explosionRadius = 1.0f + 3.0f * static_cast<float>(Draw(seed)) / 32767.0f;
        const float radius = artillery.explosionRadius;
        const GridSetup<5>::CellIdI g = RandomSurfaceCell(seed);
        const auto generator = Spawn<Objects::Generator>(a, g);
        const GridSetup<5>::CellIdI s = RandomSurfaceCell(seed);
        const auto storage = Spawn<Objects::MunitionStorage>(b, s);
        storage->SetStorage(storage->maxStorage);
        float t = 0.0f;
        Objects::RebuildCompounds(t);

        GridSetup<5>::CellIdI v;
        // The inner loop filters by distance at the drawn layer; the outer one starts over when
        // that cell has no open surface.
        do {
            do {
                v = DrawCell(seed);
            } while (!AcceptsVehicleCell(v, g, radius));
            v.height = Objects::FindSurfaceHeight(v, true);
        } while (v.height == Grid::CellStack::noOpenLayer);
        // Measured after the surface search, which may have changed the layer of v. JudgeShot
        // compares this value with the sight range.
        const float d = std::sqrt(Grid::GetQuadraticGeometricDistance(v, g));

        t = 0.0f;
        auto vehicle = std::make_shared<Objects::Vehicle>(b, v, &parts.hoverbase, &artillery);
        Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(vehicle), t, false, true);
        // Faction b is told of the generator before the vehicle looks for targets.
        b->SignalAppearance(generator, t, true, 1);
        // A vehicle that chooses no target adds no shot, but the iteration still counts in j.
        if (vehicle->AutoTarget()) {
            const Math::TVec3<float> shooter = PointOf(vehicle->location, 0.0f);
            for (std::uint64_t k = 0; k < vehicle->myTasks.Count(); ++k) {
                const Objects::MobileEntity::Task& task = vehicle->myTasks[k];
                QV_TEST_CHECK_NAMED(task.IsAttack(), "task.IsMode(Objects::CursorMode::AttackMode)");
                for (std::uint64_t f = 0; f < task.focus.Count(); ++f) {
                    const GridSetup<5>::CellIdI focus = task.focus[f].cell;
                    const Objects::TrajectoryEndpoint target = Objects::TrajectoryEndpoint::ForCell(focus, 0.0f);
                    Objects::TraceResult tr = Objects::TraceNoPath;
                    Math::TVec3<float> impact{};
                    GridSetup<6>::CellIdI impactCell{};
                    float elevation = 0.0f;
                    Objects::TraceAttackTrajectory(*vehicle, tr, target, points, impact, impactCell, elevation);
                    JudgeShot(tr, d, shooter, impact, focus, radius, b.get(), i);
                }
            }
        }
        t += 1.0f;
        // Undoes the setup in reverse: first the signal, while the generator still exists, then
        // the vehicle, then the generator.
        b->SignalDisappearance(generator, t, false, true);
        Objects::Remove(vehicle, Objects::RemovalType::Vanished, t, false, false);
        Objects::Remove(generator, Objects::RemovalType::Vanished, t, false, false);
    }
    // Later users of the catalogue get the original radius back.
    artillery.explosionRadius = savedRadius;
    SceneReset();
}

} // namespace Test
