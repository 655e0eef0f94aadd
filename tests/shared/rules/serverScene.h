// serverScene.h - the common frame of the scene tests that run the server's own rules: its
// insertion and sight over the recording hooks, a Nexus and two server factions ("ada" and
// "bob"), flat ground (rock below layer 0, open from layer 0 up), and the game log caught.
// The attack and hangar frames build on it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/objects/compound.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/twoFactions.h"

namespace ServerSceneTest {

class ServerScene : public ObjectsTest::ObjectsFixture {
protected:
    static constexpr std::uint32_t site = 5000;

    static void SetUpTestSuite()
    {
        ObjectsTest::EnsureBothGrids();
        ObjectsTest::EnsureObjectStatics();
    }

    ServerScene() : worldScope(world), sightScope(sight)
    {
        Grid::PrepareStores();
        for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
            for (int k = 0; k < Grid::CellStack::Range; ++k)
                Grid::world[c][k] = Grid::CellStack::CompactCell{
                    0, k < Grid::CellStack::HalfRange ? Grid::Content::Granite : Grid::Content::Clear, 0};
        auto made = ObjectsTest::MakeTwoFactions();
        savedNexus = made.savedNexus;
        ada = made.ada;
        bob = made.bob;
        Objects::compoundsOutdated = false;
    }
    ~ServerScene() override
    {
        // The sight tables hold the entities seen, which hold their owners: emptied first, so
        // no faction outlives the test through them.
        for (const std::shared_ptr<Objects::Faction>& f : {Objects::Faction::nexus, ada, bob})
            if (f && f->sight) {
                f->sight->seeingReferences.Clear();
                f->sight->gainedVisualAt.Clear();
                f->sight->lostVisualAt.Clear();
            }
        Objects::FlushScene();
        Objects::factions.clear();
        Objects::Faction::nexus = savedNexus;
        Objects::compoundsOutdated = false;
    }

    static Objects::Component::Catalogue& Parts() { return Objects::Component::GetCatalogue(); }
    /// How many caught log records have exactly this text.
    int Logged(const std::string& text) const
    {
        int n = 0;
        for (const std::string& t : log.Texts())
            n += t == text ? 1 : 0;
        return n;
    }

    Rules::ServerWorld world;
    Objects::ScopedWorld worldScope;
    Rules::ServerSight sight;
    Objects::ScopedSightRules sightScope;
    ObjectsTest::LogCapture log;
    std::shared_ptr<Objects::Faction> savedNexus;
    std::shared_ptr<Objects::Faction> ada;
    std::shared_ptr<Objects::Faction> bob;
};

} // namespace ServerSceneTest
