// The wave's round scenario: whole rounds of the round driver with every step (attacks,
// movement, the Kelmite phase, the compounds, the survival test, the pruning of lost visuals) on
// a generated planet with two player factions, the Nexus and a Kelmite faction of a few thousand
// units beside the first player's structures. With one worker a run repeats exactly, in the same
// process after a flush and in a fresh process; with eight workers (also under ThreadSanitizer)
// every Kelmite phase leaves the units, maps and grids consistent.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "include/general/parallel_loop.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/program.h"
#include "platform/random.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/choice.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/jobRules.h"
#include "shared/objects/jobs.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/production.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/choices.h"
#include "shared/rules/combat.h"
#include "shared/rules/jobs.h"
#include "shared/rules/kelmiteAtomicGrid.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "shared/rules/kelmitePhase.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/kelmite/kelmiteRules.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/terrain.h"
#include "shared/sphereGrid/world_data.h"
#include "support/fixed_planet.h"
#include "support/objects/grids.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/roundDriver.h"
#include "support/objects/twoFactions.h"
#include "support/sanitizers.h"

namespace {

using Objects::Cell;
using Content = Grid::Content;

constexpr bool underTsan = TestBuild::threadSanitizer;

constexpr std::uint32_t siteA = 5000;             ///< the first player's base
constexpr int rounds = 20;
constexpr const char* requestFile = "round_scenario.request"; ///< a fresh process is asked for its digest
constexpr const char* digestFile = "round_scenario.digest";

// ---- ids from a fixed sequence, so every run names its entities alike ----

std::uint64_t idState = 0;
ssize_t FixedBytes(void* buffer, std::size_t size, unsigned int)
{
    auto* out = static_cast<unsigned char*>(buffer);
    for (std::size_t i = 0; i < size; ++i) {
        idState = idState * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = static_cast<unsigned char>(idState >> 56);
    }
    return static_cast<ssize_t>(size);
}

/// FNV-1a over everything a run leaves behind.
struct Digest {
    std::uint64_t value = 14695981039346656037ull;
    void Add(const void* data, std::size_t n)
    {
        const auto* b = static_cast<const unsigned char*>(data);
        for (std::size_t i = 0; i < n; ++i)
            value = (value ^ b[i]) * 1099511628211ull;
    }
    template <class T> void Add(const T& v) { Add(&v, sizeof v); }
};

/// The round driver checking the invariants after every Kelmite phase.
class CheckedDriver : public ObjectsTest::RoundDriver {
public:
    explicit CheckedDriver(ObjectsTest::LogCapture& caught) : log(caught) {}
    void CheckKelmiteWorld() override
    {
        ++phases;
        log.records.clear();
        Kelmites::VerifyGrid();
        for (const auto& r : log.records)
            if (r.type.severity == Logging::Severity::NonFatalError && r.type.kind == 6 &&
                r.text.rfind("Encountered ", 0) != 0)
                ADD_FAILURE() << "phase " << phases << ": " << r.text;
        for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions) {
            f->VerifyIntegrity();
            EXPECT_EQ(f->kelmites.Count(), f->kelmiteMap.Count()) << "phase " << phases;
        }
        Objects::VerifyGrid(); // fatal on a listed entity missing from its grid
        EXPECT_EQ(std::string(Objects::FindMobileEntityInconsistency().c_str()), "") << "phase " << phases;
    }
    ObjectsTest::LogCapture& log;
    int phases = 0;
};

/// The round services with the world deltas' effect: a faction sent its dirty families knows
/// what it sees.
class DeltaServices : public ObjectsTest::RecordingRoundServices {
public:
    void SendDirtyFamilies(const std::shared_ptr<Objects::Faction>& faction) override
    {
        RecordingRoundServices::SendDirtyFamilies(faction);
        if (faction)
            ObjectsTest::RoundDriver::SyncKnownWorld(*faction);
    }
};

/// One scenario: set up, played, measured, flushed.
class Scenario {
public:
    Scenario(std::uint64_t workers, int kelmiteRings) : pool(workers, false), rings(kelmiteRings) {}

    /// Plays the scenario and answers its digest.
    std::uint64_t Play()
    {
        Start();
        Populate();
        driver.worldSteps = true;
        for (int r = 1; r <= rounds; ++r) {
            GiveKelmiteOrders();
            driver.RunRound(static_cast<float>(r), static_cast<float>(r) + 1.0f);
            EXPECT_FALSE(driver.exhausted) << "round " << r;
            shots += driver.shots;
        }
        const std::uint64_t d = Measure();
        for (const std::weak_ptr<Objects::Faction>& f : Objects::factions)
            if (const auto live = f.lock())
                survivors.push_back(live->name.c_str());
        productsLeft = plant ? plant->queue.Count() : 0;
        Finish();
        return d;
    }

    std::uint64_t shots = 0;
    std::uint64_t kelmitesPlaced = 0;
    std::uint64_t kelmitesLeft = 0;
    std::size_t events = 0;
    std::vector<std::string> survivors; ///< the factions left at the end, in list order
    std::uint64_t productsLeft = 0;     ///< items still queued at the plant

private:
    static void Level(std::uint32_t stack)
    {
        const Grid::TLowColumns c = Grid::LowColumns(Cell{stack, 0});
        for (std::uint32_t k = 0; k < c.count; ++k)
            for (int l = 0; l < Grid::CellStack::Range; ++l)
                Grid::world[c.cell[k]][l] =
                    Grid::CellStack::CompactCell{0, l < Grid::CellStack::HalfRange ? Content::Granite : Content::Clear, 0};
    }

    void Start()
    {
        idState = 0x5eed;
        Platform::OverrideGetRandom(&FixedBytes);
        ObjectsTest::ResetFixedSeeds();
        Objects::GetRuleValues() = Objects::RuleValues{};
        Objects::GetRuleValues().unitLimitEnabled = false;
        Objects::GetWorldValues() = Objects::WorldValues{};
        for (unsigned i = 0; i < 16; ++i)
            Objects::GetWorldValues().worldID.bytes[i] = static_cast<unsigned char>(0xA0 + i);
        // Generation keeps the Kelmite bytes and structure counts: those an earlier test of this
        // process left behind go first, so every run starts from the same world.
        for (Grid::WorldData* store : {&Grid::world, &Grid::discovery})
            for (Grid::CellStack& column : *store)
                for (Grid::CellStack::CompactCell& v : column.voxels)
                    v = Grid::CellStack::CompactCell{0, v.content, 0};
        Grid::Terrain::pool = &pool;
        Grid::SetTerrainSeed(4242);
        Grid::GeneratePlanet(Testing::FixedPlanet(20261216), Grid::WorldDiscovery::FullTerrain);
        Grid::Terrain::pool = nullptr;
        previousPool = Kelmites::SetPhasePool(&pool);
        Kelmites::SeedOrder(777);
        std::memset(Kelmites::eaten, 0, sizeof Kelmites::eaten);
        Kelmites::claimedNodes.Clear();
        Kelmites::randomizer.clear();
        Objects::vehicleGrid.Create();
        Objects::structureGrid.Create();
        Game::empZoneMask = 0xFFFF;

        area = ObjectsTest::CoarseRings(siteA, rings + 2);
        for (const auto& ring : area)
            for (std::uint32_t s : ring)
                Level(s);

        auto made = ObjectsTest::MakeTwoFactions();
        savedNexus = made.savedNexus;
        ada = made.ada;
        bob = made.bob;
        Objects::compoundsOutdated = false;
        for (const auto& f : {ada, bob})
            f->sight->knownWorld.CopyFrom(Grid::world);
    }

    template <class S> std::shared_ptr<S> Build(const std::shared_ptr<Objects::Faction>& by, std::uint32_t stack)
    {
        auto s = std::make_shared<S>(by, Cell{stack, 0});
        float t = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(s), t, true, true);
        return s;
    }
    std::shared_ptr<Objects::Vehicle> Drive(const std::shared_ptr<Objects::Faction>& by, std::uint32_t stack,
                                            const Objects::Component::Turret& tool)
    {
        auto v = std::make_shared<Objects::Vehicle>(by, Cell{stack, 0}, &Parts().heavyBase, &tool);
        float t = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(v), t, false, true);
        return v;
    }
    static Objects::Component::Catalogue& Parts() { return Objects::Component::GetCatalogue(); }
    std::uint32_t At(int ring, std::size_t k) const
    {
        const auto& r = area[static_cast<std::size_t>(ring)];
        return r[k % r.size()];
    }

    void Populate()
    {
        // The first player's base: mines, a generator and stores for its compound, a plant
        // producing to a gathering point, a Cannon tower.
        auto fuel = Build<Objects::Mine>(ada, At(1, 0));
        fuel->fuelYield = 20;
        auto minerals = Build<Objects::Mine>(ada, At(1, 1));
        minerals->mineralYield = 20;
        Build<Objects::Generator>(ada, At(1, 2));
        Build<Objects::FuelContainer>(ada, At(1, 3))->storage[Objects::Fuel] = 300;
        Build<Objects::MineralContainer>(ada, At(1, 4))->storage[Objects::Minerals] = 300;
        plant = Build<Objects::VehiclePlant>(ada, At(2, 0));
        plant->EnqueueVehicle(&Parts().hoverbase, &Parts().cannon);
        plant->EnqueueVehicle(&Parts().hoverbase, &Parts().terraformer);
        plant->SetGatheringPoint(Cell{At(3, 2), 0});
        auto tower = std::make_shared<Objects::Tower>(ada, Cell{At(2, 3), 0}, Parts().cannon);
        float t = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(tower), t, true, true);

        // Its vehicles: a road toward the edge of the base, a construction, a gunner.
        auto roader = Drive(ada, siteA, Parts().terraformer);
        Cell roadEnd{At(4, 0), 0};
        roader->DirectTo(10, ArrayRef<Cell>(&roadEnd, 1), false, true);
        auto builder = Drive(ada, At(2, 6), Parts().terraformer);
        builder->RegisterNewJob(
            std::make_shared<Objects::VehicleJob::Construct>(*builder, Objects::GetStructurePrototype(Objects::TypeCode::MineralContainer)),
            std::nullopt);
        Cell away{At(3, 8), 0};
        builder->PlotCourse(ArrayRef<Cell>(&away, 1), false);
        auto gunner = Drive(ada, At(2, 9), Parts().cannon);

        // The second player's raiders at the edge of the base, ordered to attack.
        std::vector<std::shared_ptr<Objects::Vehicle>> raiders;
        for (std::size_t k = 0; k < 3; ++k)
            raiders.push_back(Drive(bob, At(4, 3 + 2 * k), Parts().cannon));
        for (const auto& r : raiders) {
            Cell target = tower->location;
            r->DirectTo(8, ArrayRef<Cell>(&target, 1), false, true);
        }
        Cell prey = raiders[0]->location;
        gunner->DirectTo(8, ArrayRef<Cell>(&prey, 1), false, true);

        // The Kelmites on the ground around the base, on every fine column of the outer rings.
        std::vector<Kelmites::Kelmite> units;
        std::set<std::uint32_t> taken;
        for (int r = 5; r <= rings; ++r)
            for (std::uint32_t s : area[static_cast<std::size_t>(r)]) {
                const Grid::TLowColumns c = Grid::LowColumns(Cell{s, 0});
                for (std::uint32_t k = 0; k < c.count; ++k)
                    AddKelmite(c.cell[k], units, taken);
            }
        StringTemplate<char> error;
        ASSERT_TRUE(Kelmites::Faction::CheckStoredFaction(1, units.data(), units.size(), error)) << error.c_str();
        kelmites = Kelmites::Faction::CreateFromFile("kelmites", 1);
        kelmites->RestoreUnits(units.data(), units.size());
        kelmitesPlaced = kelmites->kelmites.Count();
        driver.SendWorldDeltas(); // what the session start sends every faction
    }

    /// A unit on the fine column's first open layer, for a world file's restoring.
    void AddKelmite(std::uint32_t fine, std::vector<Kelmites::Kelmite>& units, std::set<std::uint32_t>& taken)
    {
        if (!taken.insert(fine).second)
            return; // a column shared by two coarse cells
        Kelmites::Kelmite k{};
        k.energy = static_cast<std::uint8_t>(Next());
        k.matter = static_cast<std::uint8_t>(Next());
        k.state = static_cast<std::uint8_t>(Kelmites::TaskResult::Pending);
        k.location = (fine << 8) | static_cast<std::uint32_t>(Grid::CellStack::HalfRange);
        k.flags = 64;
        units.push_back(k);
    }

    std::uint32_t Next()
    {
        orderState = orderState * 1103515245u + 12345u;
        return (orderState >> 16) & 0x7FFF;
    }
    /// Idle units get a drawn order; every unit gets energy to carry it out.
    void GiveKelmiteOrders()
    {
        for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions)
            for (Kelmites::Kelmite& u : f->kelmites) {
                if (u.task == 0) {
                    // Every order but Solidify: a Solidify that fails leaves its gone unit's voxel
                    // Kelmite for the grid check to clear.
                    static constexpr std::uint8_t tasks[] = {1, 2, 3, 4, 5, 7};
                    u.task = tasks[Next() % 6];
                    const int offset = static_cast<int>(Next() % 3) - 1;
                    const unsigned neighbour = Next() % 7 == 6 ? 15u : Next() % 6;
                    u.parameter = static_cast<std::uint8_t>(((offset + 1) << 4) | neighbour);
                    u.amount = static_cast<std::uint8_t>(Next() % 16);
                }
                u.energy = Kelmites::SaturatingAdd(u.energy, 20);
            }
    }

    std::uint64_t Measure()
    {
        Digest d;
        events = recorder.records.size();
        for (const auto& r : recorder.records)
            d.Add(r.text.data(), r.text.size());
        for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
            d.Add(&Grid::world[s][0], sizeof(Grid::CellStack::CompactCell) * Grid::CellStack::Range);
        kelmitesLeft = 0;
        for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions) {
            d.Add(f->gridID);
            d.Add(f->kelmites.Count());
            for (const Kelmites::Kelmite& u : f->kelmites)
                d.Add(&u, sizeof u);
            kelmitesLeft += f->kelmites.Count();
        }
        const auto state = [&d](const Objects::WorldEntity& e) {
            d.Add(e.id.bytes, sizeof e.id.bytes);
            d.Add(e.GetTypeCode());
            d.Add(e.location.stackID);
            d.Add(e.location.height);
            d.Add(e.health);
            d.Add(e.time);
            d.Add(e.changeFlags);
        };
        for (const auto& v : Objects::vehicles)
            state(*v);
        for (const auto& s : Objects::structures)
            state(*s);
        for (const auto& v : Objects::storedMobileEntities)
            state(*v);
        return d.value;
    }

    void Finish()
    {
        Objects::ForEachFaction([](const std::shared_ptr<Objects::Faction>& f) {
            if (f->sight) {
                f->sight->seeingReferences.Clear();
                f->sight->gainedVisualAt.Clear();
                f->sight->lostVisualAt.Clear();
            }
        });
        Objects::FlushScene();
        Kelmites::EndAtomicPhase();
        Kelmites::factions.clear();
        for (auto& slot : Kelmites::factionSlots)
            slot.reset();
        Kelmites::randomizer.clear();
        Kelmites::claimedNodes.Clear();
        Kelmites::SetPhasePool(previousPool);
        kelmites.reset();
        plant.reset();
        Objects::factions.clear();
        ada.reset();
        bob.reset();
        Objects::Faction::nexus = savedNexus;
        Objects::compoundsOutdated = false;
        Objects::idMap.Clear();
        Platform::OverrideGetRandom(nullptr);
    }

    System::ParallelLoop pool;
    int rings;
    Rules::ServerWorld world;
    Objects::ScopedWorld worldScope{world};
    Rules::ServerSight sight;
    Objects::ScopedSightRules sightScope{sight};
    Rules::ServerCombat combat;
    Objects::ScopedCombatRules combatScope{combat};
    Rules::ServerJobs jobs;
    Objects::ScopedJobRules jobsScope{jobs};
    Rules::ServerChoices choices;
    Objects::ScopedChoiceRules choicesScope{choices};
    ObjectsTest::ScopedRecordingWorldEvents recorder;
    DeltaServices services;
    Objects::ScopedRoundServices servicesScope{services};
    ObjectsTest::LogCapture log;
    CheckedDriver driver{log};
    System::ParallelLoop* previousPool = nullptr;
    std::vector<std::vector<std::uint32_t>> area;
    std::shared_ptr<Objects::Faction> savedNexus;
    std::shared_ptr<Objects::Faction> ada;
    std::shared_ptr<Objects::Faction> bob;
    std::shared_ptr<Kelmites::Faction> kelmites;
    std::shared_ptr<Objects::VehiclePlant> plant;
    std::uint32_t orderState = 17;
};

class RoundScenario : public ObjectsTest::ObjectsFixture {
protected:
    static void SetUpTestSuite()
    {
        static const bool started = [] {
            Grid::Create0();
            return true;
        }();
        (void)started;
        ObjectsTest::EnsureObjectStatics();
    }
    static int KelmiteRings() { return underTsan ? 8 : 13; }
    static bool Exists(const std::string& path)
    {
        return Platform::QueryPath(Platform::FromUtf8(path)) != Platform::PathKind::Missing;
    }
};

TEST_F(RoundScenario, OneWorkerRepeatsExactlyInThisProcessAndInAFreshOne)
{
    struct Outcome {
        std::uint64_t digest, placed, shots;
        std::size_t events;
    };
    const auto once = [] {
        Scenario run(1, KelmiteRings()); // one at a time: each catches the log while it lives
        const std::uint64_t d = run.Play();
        // The second player has no base: the survival test ends it after its countdown.
        EXPECT_EQ(run.survivors, (std::vector<std::string>{"ada", "kelmites"}));
        EXPECT_LT(run.productsLeft, 2u); // the plant delivered to its gathering point
        return Outcome{d, run.kelmitesPlaced, run.shots, run.events};
    };
    const Outcome first = once();
    const Outcome second = once();
    const std::uint64_t a = first.digest;
    EXPECT_EQ(a, second.digest);
    EXPECT_EQ(first.events, second.events);
    EXPECT_GE(first.placed, underTsan ? 500u : 2000u);
    EXPECT_GT(first.shots, 0u);
    EXPECT_GT(first.events, 0u);

    // The same scenario in a fresh process of this program, asked through a request file in an
    // empty folder of its own: named at random, since another run of this suite on the machine
    // may ask at the same time.
    const std::string folder =
        ::testing::TempDir() + "round_scenario_" + std::to_string(std::random_device{}()) + "_" + std::to_string(a % 100000);
    bool existed = false;
    ASSERT_TRUE(Platform::MakeFolder(Platform::FromUtf8(folder), existed) && !existed);
    std::ofstream(folder + "/" + requestFile) << "1\n";
    const std::string self = Platform::ExecutablePath();
    ASSERT_FALSE(self.empty());
    std::int32_t pid = 0;
    ASSERT_TRUE(Platform::SpawnProcess(
        Platform::FromUtf8(self),
        {Platform::FromUtf8(self), Platform::FromUtf8("--gtest_filter=RoundScenario.AFreshProcessAnswersItsDigest")},
        Platform::FromUtf8(folder), pid));
    if (!Platform::WaitForChild(pid, 240000)) {
        Platform::KillChild(pid);
        FAIL() << "the fresh process did not end";
    }
    std::ifstream in(folder + "/" + digestFile);
    std::uint64_t fresh = 0;
    ASSERT_TRUE(in >> fresh) << "no digest from the fresh process";
    EXPECT_EQ(fresh, a);
    Platform::RemoveFile(Platform::FromUtf8(folder + "/" + digestFile));
    Platform::RemoveFile(Platform::FromUtf8(folder + "/" + requestFile));
    std::error_code gone;
    std::filesystem::remove(folder, gone);
}

TEST_F(RoundScenario, AFreshProcessAnswersItsDigest)
{
    // Run on its own, this is one more one-worker run; asked by the test above, it writes its
    // digest beside the request.
    Scenario run(1, KelmiteRings());
    const std::uint64_t d = run.Play();
    if (Exists(requestFile))
        std::ofstream(digestFile) << d << "\n";
    EXPECT_GT(run.events, 0u);
}

TEST_F(RoundScenario, EightWorkersKeepTheInvariantsAfterEveryKelmitePhase)
{
    Scenario run(8, KelmiteRings());
    run.Play();
    EXPECT_GT(run.kelmitesLeft, 0u);
}

} // namespace
