// economyFixture.h - a small world for the tests of structure links, working structures and
// compounds: an open (all Clear) voxel world, two player factions and a Nexus faction, structures
// placed straight into the structure grid and their owner's books, the game log caught, and a
// linkable structure that records its link hooks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/sphereGrid/created_setups.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"

namespace EconomyTest {

using namespace Objects;
using Cell = GridSetup<5>::CellIdI;

inline ResourceVector V(std::int32_t fuel, std::int32_t minerals, std::int32_t energy, std::int32_t uranium)
{
    return ResourceVector{{fuel, minerals, energy, uranium}};
}

/// A connector that records its link hooks and can refuse links.
class Link : public Connector {
public:
    using Connector::Connector;
    bool ConnectionPossibleTo(const std::shared_ptr<Structure>&, std::uint32_t) const override { return accept; }
    void OnConnected(const std::shared_ptr<Structure>& n, std::uint32_t, float&) override { connected.push_back(n); }
    void OnDisconnected(const std::shared_ptr<Structure>& n, std::uint32_t, float&) override
    {
        disconnected.push_back(n);
    }

    bool accept = true;                                   ///< ConnectionPossibleTo's answer
    std::vector<std::weak_ptr<Structure>> connected;      ///< OnConnected calls, in order
    std::vector<std::weak_ptr<Structure>> disconnected;   ///< OnDisconnected calls, in order
};

class EconomyFixture : public ObjectsTest::ObjectsFixture {
protected:
    static constexpr std::uint32_t site = 5000;

    static void SetUpTestSuite()
    {
        TestGrids::CreateSetups();
        ObjectsTest::EnsureObjectStatics();
    }

    EconomyFixture()
    {
        Grid::PrepareStores();
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int k = 0; k < Grid::CellStack::Range; ++k)
                Grid::world[c][k] = Grid::CellStack::CompactCell{0, Grid::Content::Clear, 0};
        savedBottom = Grid::voxelBelow;
        Grid::voxelBelow = Grid::CellStack::CompactCell{0, Grid::Content::Granite, 0};
        savedNexus = Faction::nexus;
        Faction::nexus = std::make_shared<Faction>(TUniqueID{}, "<Nexus>");
        factions.clear();
        factions.push_back(me);
        factions.push_back(them);
        lastDisabledStructure.reset();
        compoundsOutdated = false;
    }
    ~EconomyFixture() override
    {
        structureGrid.Clear();
        vehicleGrid.Clear();
        lastDisabledStructure.reset();
        compoundsOutdated = false;
        factions.clear();
        Faction::nexus = savedNexus;
        Grid::voxelBelow = savedBottom;
    }

    /// The k-th neighbour stack of the site.
    static std::uint32_t Beside(int k, std::uint32_t stack = site)
    {
        return Grid::Setup<5>::grid.cells[stack].neighbors.cell[k];
    }

    /// A structure of class T for owner at the cell, with full health, in the structure grid and
    /// its owner's books (not yet finished).
    template <class T, class... Extra>
    std::shared_ptr<T> Place(const std::shared_ptr<Faction>& owner, const Cell& at, Extra&&... extra)
    {
        auto s = std::make_shared<T>(owner, at, std::forward<Extra>(extra)...);
        s->health = s->GetMaxHealth();
        InsertIntoGrid(structureGrid, at, s);
        if (owner)
            owner->structures.push_back(s);
        return s;
    }
    /// Place, then the construction's finish at time t (advanced).
    template <class T> std::shared_ptr<T> Build(const std::shared_ptr<Faction>& owner, const Cell& at)
    {
        auto s = Place<T>(owner, at);
        t = s->OnConstructionFinished(t);
        return s;
    }
    /// Makes owner's compound hold exactly its booked structures.
    static void Rebuild(const std::shared_ptr<Faction>& owner) { owner->RebuildCompound(); }

    /// The voxel of the centre column of a coarse cell at a layer.
    static Grid::CellStack::CompactCell& Ground(const Cell& at, int layer)
    {
        return Grid::world[Grid::LowColumns(at).cell[0]][layer + Grid::CellStack::HalfRange];
    }
    /// Foundation from layer -16 up to below the cell.
    static void Pave(const Cell& at)
    {
        for (int layer = -16; layer < at.height; ++layer)
            Ground(at, layer).content = Grid::Content::Foundation;
    }

    /// The texts of the caught records that start with prefix.
    std::vector<std::string> Lines(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& text : log.Texts())
            if (text.rfind(prefix, 0) == 0)
                out.push_back(text);
        return out;
    }
    /// How many recorded hooks have the name.
    int HookCount(const std::string& hook) const
    {
        int n = 0;
        for (const std::string& h : events.Hooks())
            n += h == hook;
        return n;
    }

    std::shared_ptr<Faction> me = std::make_shared<Faction>(TUniqueID{}, "Me");
    std::shared_ptr<Faction> them = std::make_shared<Faction>(TUniqueID{}, "Them");
    std::shared_ptr<Faction> savedNexus;
    Grid::CellStack::CompactCell savedBottom{};
    ObjectsTest::LogCapture log;
    float t = 1.0f;
};

} // namespace EconomyTest
