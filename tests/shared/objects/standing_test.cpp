// Tests of the chassis standing rule on painted ground.
#include "shared/objects/components.h"

#include <gtest/gtest.h>

#include <string>

#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "tests/shared/objects/component_catalogue.h"
#include "tests/shared/sphereGrid/created_setups.h"

namespace {

using namespace Objects::Component;
using Grid::Content;

constexpr std::uint32_t cell = 4321;
constexpr std::int32_t layer = -2;

/// The seven voxels of the location get one content; the centre may get another.
void PaintGround(Grid::WorldData& world, std::uint8_t content, std::uint8_t centre)
{
    const GridSetup<5>::TCell& c = Grid::Setup<5>::grid.GetCell(cell);
    const std::uint32_t fine = c.higherEquivalent;
    world[fine][layer + 16].content = centre;
    const BaseGrid::TNeighbors& n = Grid::Setup<6>::grid.GetCell(fine).neighbors;
    for (std::uint8_t k = 0; k < n.count; ++k)
        world[n.cell[k]][layer + 16].content = content;
}

TEST(ChassisStanding, StrongestGroundContentDecides)
{
    TestGrids::CreateSetups();
    TestCatalogue::Ensure();
    const Catalogue& c = GetCatalogue();
    struct Row {
        const VehicleBase* base;
        std::uint8_t ground;  ///< the neighbours' content
        std::uint8_t centre;  ///< the centre's content
        bool acceptWater;
        bool acceptClear;
        bool stands;
    };
    const Row rows[] = {
        // Water is the strongest content: the water-capable Hoverbase stands, the Heavy Base
        // only when water is accepted.
        {&c.hoverbase, Content::Water, Content::Water, false, false, true},
        {&c.heavyBase, Content::Water, Content::Water, false, false, false},
        {&c.heavyBase, Content::Water, Content::Water, true, false, true},
        {&c.heavyBase, Content::Water, Content::Clear, false, false, false},
        // Any firmer content anywhere around carries every AnyBlock chassis.
        {&c.heavyBase, Content::Water, Content::Sand, false, false, true},
        {&c.heavyBase, Content::Clear, Content::Unknown, false, false, true},
        {&c.hoverbase, Content::Earth, Content::Earth, false, false, true},
        // The Catamaran needs water: not on Earth, on Water yes, above Clear only when accepted.
        {&c.catamaranBase, Content::Earth, Content::Earth, true, true, false},
        {&c.catamaranBase, Content::Water, Content::Water, false, false, true},
        {&c.catamaranBase, Content::Water, Content::Clear, false, false, true},
        {&c.catamaranBase, Content::Clear, Content::Clear, false, false, false},
        {&c.catamaranBase, Content::Clear, Content::Clear, false, true, true},
        {&c.hoverbase, Content::Clear, Content::Clear, false, false, false},
        {&c.hoverbase, Content::Clear, Content::Clear, false, true, true},
        // Lava never carries an AnyBlock chassis, whatever the flags.
        {&c.hoverbase, Content::Lava, Content::Lava, true, true, false},
        {&c.heavyBase, Content::Lava, Content::Clear, true, true, false},
        {&c.catamaranBase, Content::Lava, Content::Lava, true, true, false},
    };
    Grid::WorldData world;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.base->name.c_str()) + " on " + Grid::CellStack::CompactCell::ContentName(row.ground) +
                     " around " + Grid::CellStack::CompactCell::ContentName(row.centre) + " water " +
                     std::to_string(row.acceptWater) + " clear " + std::to_string(row.acceptClear));
        PaintGround(world, row.ground, row.centre);
        EXPECT_EQ(row.base->CanStandOn(world, {cell, layer}, row.acceptWater, row.acceptClear), row.stands);
    }
}

TEST(ChassisStanding, NoRequirementStandsAnywhereAndAnUnknownOneIsFatal)
{
    TestGrids::CreateSetups();
    TestCatalogue::Ensure();
    Grid::WorldData world;
    PaintGround(world, Content::Lava, Content::Lava);
    VehicleBase free = GetCatalogue().heavyBase;
    free.requirement = VehicleBase::Requirement::None;
    EXPECT_TRUE(free.CanStandOn(world, {cell, layer}, false, false));
    VehicleBase odd = GetCatalogue().heavyBase;
    odd.requirement = static_cast<VehicleBase::Requirement>(7);
    EXPECT_DEATH(odd.CanStandOn(world, {cell, layer}, true, true),
                 "components.cpp::Objects::Component::VehicleBase::CanStandOn\\(\\).*Unknown requirement <Invalid "
                 "Enumeration Value>");
}

} // namespace
