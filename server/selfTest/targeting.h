// targeting.h - the self-tests of the fine grid's family layout ("HighGridFamilies") and of the
// automatic targeting of an artillery vehicle on a random planet ("AutoTargeting").
//
// Promises:
//   1. HighGridFamilies checks both directions: every cell of each family's index range stores
//      that family, and every cell lies within the range of the family it stores.
//   2. AutoTargeting generates its own planet (noise layers from FillRandomTransform) and, in
//      iteration j, places a generator of faction A, a full munition storage of faction B and an
//      artillery Hoverbase of faction B within 2 x blast radius + attack range of the generator,
//      lets the vehicle choose its targets and traces every chosen shot: no shot that reaches its
//      target may strike within the blast radius of the vehicle itself (its cell's centre), and
//      one that does while the blast-safety rule called the area clear fails as "!chk". It runs at least minimumIterations iterations and until
//      farShotsRequired traced shots had the generator beyond the Artillery's sight range;
//      iterationCap iterations without them is a failure naming both counts. The Artillery's
//      blast radius is restored at the end.
// Main thread only.
#pragma once

#include <cstdint>

#include "include/math/vector.h"
#include "server/selfTest/selfTest.h"
#include "shared/grid/grid_setup.h"

namespace Objects {
class Faction;
}

namespace Test {

class HighGridFamilies : public Test {
public:
    HighGridFamilies() : Test("HighGridFamilies") {}
    void Run(std::uint32_t& seed) override;
};

class AutoTargeting : public Test {
public:
    AutoTargeting() : Test("AutoTargeting") {}
    void Run(std::uint32_t& seed) override;

    /// May a vehicle drawn at v aim at a generator at g with that blast radius? v is not g, and
    /// lies within 2 x radius + the Artillery's attack range of it.
    static bool AcceptsVehicleCell(const GridSetup<5>::CellIdI& v, const GridSetup<5>::CellIdI& g, float radius);
    /// A coarse cell drawn from seed whose layer is its surface height (drawn again until there
    /// is a surface).
    static GridSetup<5>::CellIdI RandomSurfaceCell(std::uint32_t& seed);
    /// Judges one traced shot at focus: result tr, the vehicle's distance d from the generator,
    /// the vehicle's position (its cell's centre) and the traced impact point. A shot that found
    /// no path (0) is neither counted nor judged; one stopped on its way (2) fails; one that
    /// reaches the target counts in farShots when d lies beyond the Artillery's sight and fails
    /// when it strikes within radius of the vehicle: as "!chk" when the blast-safety rule called
    /// the focus clear, else naming the distance.
    static void JudgeShot(std::int32_t tr, float d, const Math::TVec3<float>& shooter,
                          const Math::TVec3<float>& impact, const GridSetup<5>::CellIdI& focus, float radius,
                          const Objects::Faction* owner, std::uint32_t& farShots);

    std::uint32_t minimumIterations = 100; ///< iterations run whatever the count
    std::uint32_t farShotsRequired = 10;   ///< shots with the generator beyond sight
    std::uint32_t iterationCap = 100000;   ///< iterations after which a shortfall fails
};

} // namespace Test
