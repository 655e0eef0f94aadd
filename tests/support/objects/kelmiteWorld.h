// kelmiteWorld.h - the frame of the Kelmite tests: the grids with their fine-to-coarse map, a
// world of Clear air over a chosen ground, the server's sight rules, and an empty Kelmite
// registry before and after each test.
#pragma once

#include <cstdint>
#include <memory>

#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/sight.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/objectsFixture.h"

namespace KelmiteTest {

using Kelmites::CellIdU;
using Grid::Content;

/// The grids as start-up builds them (the fine-to-coarse map included), once per program.
inline void EnsureStartedGrids()
{
    static const bool started = [] {
        Grid::Create0();
        return true;
    }();
    (void)started;
}

/// Empties the Kelmite registry and the faction list.
inline void EmptyRegistry()
{
    Kelmites::factions.clear();
    for (auto& slot : Kelmites::factionSlots)
        slot.reset();
    Objects::factions.clear();
}

/// Every voxel of the world {0, content, 0}; the core below the grid Granite.
inline void FillWorld(std::uint8_t content)
{
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        for (Grid::CellStack::CompactCell& v : Grid::world[s].voxels)
            v = Grid::CellStack::CompactCell{0, content, 0};
    Grid::voxelBelow = Grid::CellStack::CompactCell{0, Content::Granite, 0};
}

/// Layers 0 to top of the stack become content.
inline void Ground(std::uint32_t stack, std::uint32_t top, std::uint8_t content = Content::Rock)
{
    for (std::uint32_t k = 0; k <= top; ++k)
        Grid::world[stack][static_cast<int>(k)] = Grid::CellStack::CompactCell{0, content, 0};
}

/// What sending a world delta does to the known world: every voxel the faction sees gets the
/// world's bytes.
inline void SyncKnownWorld(Objects::Faction& f)
{
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        for (int k = 0; k < Grid::CellStack::Range; ++k)
            if (f.sight->visibility.stacks[s].entries[k].count > 0)
                f.sight->knownWorld[s][k] = Grid::world[s][k];
}

inline const Grid::CellStack::CompactCell& WorldAt(const CellIdU& c)
{
    return Grid::world[c.stackID][static_cast<int>(c.layer)];
}

inline std::int16_t CounterAt(const Objects::Faction& f, const CellIdU& c)
{
    return f.sight->visibility.stacks[c.stackID].entries[c.layer].count;
}

inline const BaseGrid::TNeighbors& Around(std::uint32_t stack)
{
    return Grid::Setup<6>::grid.GetCell(stack).neighbors;
}

/// The frame (see the file comment).
class KelmiteFixture : public ObjectsTest::ObjectsFixture {
protected:
    static constexpr std::uint32_t faceStack = 20000; ///< a stack inside a face family
    static constexpr std::uint32_t edgeStack = 100;   ///< a stack of family 0

    static void SetUpTestSuite() { EnsureStartedGrids(); }

    KelmiteFixture() : sightScope(sight)
    {
        savedNexus = Objects::Faction::nexus;
        EmptyRegistry();
        FillWorld(Content::Clear);
    }
    ~KelmiteFixture() override
    {
        Objects::FlushScene();
        EmptyRegistry();
        Objects::Faction::nexus = savedNexus;
        FillWorld(Content::Clear);
    }

    Rules::ServerSight sight;
    Objects::ScopedSightRules sightScope;
    std::shared_ptr<Objects::Faction> savedNexus;
};

/// A waiting unit at the voxel (flags 0x40), gone when asked.
inline Kelmites::Kelmite Unit(const CellIdU& at, bool gone = false)
{
    Kelmites::Kelmite k;
    k.location = Kelmites::Kelmite::Location(at);
    k.state = static_cast<std::uint8_t>(Kelmites::TaskResult::Pending);
    k.flags = 0x40;
    k.gone = gone ? 1 : 0;
    return k;
}

} // namespace KelmiteTest
