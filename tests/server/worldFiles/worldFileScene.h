// worldFileScene.h - the frame of the world file tests: the server's grids, object model and
// settings tree, an empty running world per test (a Nexus faction with its sight), the server's
// sight rules, no session control and no object records installed; plus a generated world with
// resources (made once per program), a hash of the running world to show it untouched, and the
// log's texts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/settingsTree/settingsFile.h"
#include "server/worldFiles/configurationReapply.h"
#include "server/worldFiles/worldFile.h"
#include "include/string/cli/interpreter.h"
#include "server/settingsTree/settingsTree.h"
#include "server/settings/settings.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/sightRules.h"
#include "shared/objects/worldValues.h"
#include "shared/rules/sight.h"
#include "shared/sphereGrid/planet.h"
#include "shared/sphereGrid/resource.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"
#include "support/fixed_planet.h"
#include "support/objects/objectStatics.h"
#include "support/riffBuilder.h"
#include "support/server/serverFixture.h"

namespace WorldFileTest {

/// The generated terrain, discovery and coverage, kept to start each test from.
struct Generated {
    Grid::WorldData world;
    Grid::WorldData discovery;
    std::vector<std::vector<std::uint8_t>> coverage;
};

/// Generates the world once per program (fixed seeds) and answers it.
inline const Generated& GeneratedWorld()
{
    static const std::unique_ptr<Generated> made = [] {
        auto g = std::make_unique<Generated>();
        Testing::GenerateResourcedPlanet();
        for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i) {
            const Grid::Resource& r = Grid::resources[i];
            g->coverage.emplace_back(r.coverage, r.coverage + Grid::Resource::cellCount);
        }
        g->world.CopyFrom(Grid::world);
        g->discovery.CopyFrom(Grid::discovery);
        return g;
    }();
    return *made;
}

class WorldFileScene : public ServerTest::ServerFixture {
protected:
    static void SetUpTestSuite()
    {
        static const bool started = [] {
            Grid::Create0();
            ObjectsTest::EnsureObjectStatics();
            return true;
        }();
        (void)started;
    }

    WorldFileScene() : sightScope(sight) {}

    void SetUp() override
    {
        ServerFixture::SetUp();
        CLI::ResetInterpreter();
        Reflection::Setup();
        Objects::GetWorldValues() = Objects::WorldValues{};
        FileIO::InstallSessionControl({});
        FileIO::InstallObjectRecords(nullptr);
        FileIO::ClearRunningWorld();
        // The file's own settings stay visible: the configuration's re-read has tests of its own.
        FileIO::ConfigurationReapply() = {};
    }
    void TearDown() override
    {
        FileIO::ConfigurationReapply() = &Reflection::ReapplyConfiguration;
        FileIO::InstallSessionControl({});
        FileIO::InstallObjectRecords(nullptr);
        FileIO::ClearRunningWorld();
        Objects::GetWorldValues() = Objects::WorldValues{};
        CLI::ResetInterpreter();
        ServerFixture::TearDown();
    }

    /// The generated terrain and coverage as the running world's.
    static void UseGeneratedWorld()
    {
        const Generated& g = GeneratedWorld();
        Grid::world.CopyFrom(g.world);
        Grid::discovery.CopyFrom(g.discovery);
        for (std::uint64_t i = 0; i < Grid::resources.Count() && i < g.coverage.size(); ++i)
            std::memcpy(Grid::resources[i].coverage, g.coverage[i].data(), Grid::Resource::cellCount);
    }

    std::string PathOf(const std::string& name) const { return (root / name).string(); }
    StringTemplate<char16_t> WideOf(const std::string& name) const { return FileSystemTest::W(PathOf(name)); }

    /// Writes the hand-made file under name and loads it.
    void LoadBuilt(const RiffTest::WorldFile& file, const std::string& name = "built.qrz")
    {
        RiffTest::Write(file, PathOf(name));
        FileIO::Load(WideOf(name));
    }

    /// Some logged text contains the part.
    bool Logged(const std::string& part) const
    {
        const auto texts = Texts();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(part) != std::string::npos; });
    }

    /// A hash of the running world: terrain, coverage, world id, round, settings and every
    /// faction's id, name, token and known terrain.
    static std::uint64_t WorldHash()
    {
        std::uint64_t h = 1469598103934665603ull;
        auto mix = [&h](const void* p, std::size_t n) {
            const auto* b = static_cast<const unsigned char*>(p);
            for (std::size_t i = 0; i < n; ++i)
                h = (h ^ b[i]) * 1099511628211ull;
        };
        mix(Grid::world.pointer(), Grid::world.GetContentSize());
        mix(Grid::discovery.pointer(), Grid::discovery.GetContentSize());
        for (std::uint64_t i = 0; i < Grid::resources.Count(); ++i)
            mix(Grid::resources[i].coverage, Grid::Resource::cellCount);
        mix(&Objects::GetWorldValues().worldID, sizeof(TUniqueID));
        const RoundNumber round = RuntimeConfig::round.load();
        mix(&round, sizeof round);
        Reflection::ForEachSetting([&](Reflection::Variable::Base& v) {
            const StringTemplate<char> text = v.ToString();
            mix(text.c_str(), text.Length());
        });
        Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& f) {
            mix(&f->id, sizeof f->id);
            mix(f->name.c_str(), f->name.Length());
            mix(&f->accessToken, sizeof f->accessToken);
            if (f->sight)
                mix(f->sight->knownWorld.pointer(), f->sight->knownWorld.GetContentSize());
        });
        return h;
    }

    /// A few units of a new Kelmite faction on the surface of the stacks from first on.
    static std::shared_ptr<Kelmites::Faction> KelmitesAt(std::uint32_t first, int count, const char* name)
    {
        auto faction = Kelmites::Faction::CreateInFreeSlot();
        faction->name = name;
        for (std::uint32_t s = first; count > 0 && s < first + 1000; s += 7)
            for (std::uint32_t k = 0; k < 32; ++k)
                if (faction->CreateSingleKelmite(Kelmites::CellIdU{s, k}, 0.0f)) {
                    --count;
                    break;
                }
        return faction;
    }

    Rules::ServerSight sight;
    Objects::ScopedSightRules sightScope;
};

/// Object records that write nothing but count the given factions as owners, so they are
/// saved; a test's stand-in for the entities a faction owns.
class OwningRecords : public FileIO::ObjectRecords {
public:
    void Export(Riff::Chunk&, FileIO::FactionSet& owners) override
    {
        for (const TUniqueID& id : ownerIDs)
            if (auto f = Objects::Faction::Find(id))
                owners.insert(f.get());
    }
    bool Check(Riff::Chunk&, const FileIO::FactionIDs&, FileIO::Fault&) override { return true; }
    bool Import(Riff::Chunk&, const FileIO::OwnerTable&, StringTemplate<char>& error) override
    {
        if (refuseImport)
            error = "the object model refused an entity";
        return !refuseImport;
    }

    std::vector<TUniqueID> ownerIDs;
    bool refuseImport = false;
};

} // namespace WorldFileTest
