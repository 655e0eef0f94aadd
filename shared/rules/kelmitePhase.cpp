// kelmitePhase.cpp - the phase's order, one faction's turn and the end of the phase.
#include "shared/rules/kelmitePhase.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "shared/kelmite/sightVolume.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/placementLookups.h"
#include "shared/objects/roundServices.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/seedSource.h"
#include "shared/objects/worldEntity.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_setups.h"

namespace Kelmites {

std::vector<FactionRandomizer> randomizer;
std::uint64_t stepIndex = 0;
std::uint32_t seed = 0;
std::vector<Faction::WorkerData> workerData;
Container::BasicBuffer<std::uint64_t> claimedNodes;
std::uint32_t lastTurnPasses = 0;

namespace {

using Text = StringTemplate<char>;

constexpr std::uint8_t pendingCode = static_cast<std::uint8_t>(TaskResult::Pending);
constexpr std::uint8_t openAboveBit = 0x80;
constexpr std::uint8_t lifeBits = 0x7F;

bool seeded = false;                        ///< SeedOrder or the first BeginPhase set seed
System::ParallelLoop* phasePool = nullptr;  ///< SetPhasePool; null: the shared pool

/// The two compaction buffers, kept between turns (first after survival, second after the passes).
Faction::UnitBuffer& CompactionBuffer(unsigned which)
{
    static Faction::UnitBuffer buffers[2];
    return buffers[which];
}

/// f(i) for every unit index, on the phase's pool (promise 2).
template <class F> void ForEachIndex(std::uint64_t n, F&& f)
{
    if (!phasePool) {
        System::ParallelFor(0, n, f);
        return;
    }
    phasePool->Run(n, [&f](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        for (std::uint64_t i = first; i < end; ++i)
            f(i);
    });
}

Voxel VoxelOf(const Kelmite& unit)
{
    return unit.Cell();
}

/// The world store's faction byte of a voxel, read atomically (spawns write it during a pass).
std::uint8_t WorldFactionByte(const Voxel& c)
{
    return std::atomic_ref<std::uint8_t>(Grid::world[c.stackID][static_cast<int>(c.layer)].kelmiteFaction)
        .load(std::memory_order_relaxed);
}

/// Tells the placement code that the terrain at c changed (its first coarse cell, height L - 16).
void ReportTerrainChange(const Voxel& c, float t)
{
    const std::uint32_t low = Grid::highToLow[c.stackID].first;
    Objects::HandleTerrainChange(
        Objects::Cell{low, static_cast<std::int32_t>(c.layer) - Grid::CellStack::HalfRange}, t, nullptr);
}

/// Moves the workers' claims into the phase's list (promise 5).
void CollectClaims()
{
    for (Faction::WorkerData& w : workerData) {
        for (const std::uint64_t code : w.claimed)
            claimedNodes.Append(code);
        w.claimed.Clear();
    }
}

/// The end of the phase.
void EndPhase()
{
    StoreAtomicGrid();
    EndAtomicPhase();

    std::vector<std::shared_ptr<Objects::WorldEntity>> collected;
    for (const std::shared_ptr<Objects::WorldEntity>& v : Objects::vehicles) {
        const Objects::Cell& at = v->location;
        if (at.stackID >= GridSetup<5>::CellCount || at.height < -16 || at.height > 15)
            continue;
        std::uint8_t& byte = eaten[Objects::CellToGridIndex(at)].vehicleEaten;
        if (byte) {
            byte = 0;
            collected.push_back(v);
        }
    }
    for (const std::shared_ptr<Objects::Structure>& s : Objects::structures) {
        const Objects::Cell& at = s->location;
        if (at.stackID >= GridSetup<5>::CellCount || at.height < -16 || at.height > 15)
            continue;
        std::uint8_t& byte = eaten[Objects::CellToGridIndex(at)].structureEaten;
        if (byte) {
            byte = 0;
            collected.push_back(s);
        }
    }
    // A claimed entity that moved away (a vehicle that fell) leaves its claim behind: clear it.
    CollectClaims();
    for (const std::uint64_t code : claimedNodes) {
        TEaten& bytes = eaten[code / 2];
        (code & 1 ? bytes.vehicleEaten : bytes.structureEaten) = 0;
    }
    claimedNodes.Clear();
    for (const std::shared_ptr<Objects::WorldEntity>& e : collected) {
        if (!e->isInserted)
            continue; // removed meanwhile by another's removal
        float t = phaseTime;
        Objects::Remove(e, Objects::RemovalType::UncontrolledExplosion, t, false, false);
    }
    // The dirty families go to every client, each in its faction's view.
    Objects::ForEachFaction([](const std::shared_ptr<Objects::Faction>& f) {
        Objects::InstalledRoundServices().SendDirtyFamilies(f);
    });
    for (const std::shared_ptr<Faction>& f : factions)
        f->VerifyIntegrity();
}

} // namespace

// ---------------------------------------------------------------- the phase

void SeedOrder(std::uint32_t value)
{
    seed = value;
    seeded = true;
}

System::ParallelLoop* SetPhasePool(System::ParallelLoop* pool)
{
    System::ParallelLoop* previous = phasePool;
    phasePool = pool;
    return previous;
}

System::ParallelLoop& PhasePool()
{
    return phasePool ? *phasePool : System::ParallelLoop::Shared();
}

void BeginPhase(float t)
{
    stepIndex = 0;
    phaseTime = t;
    if (!seeded)
        SeedOrder(Objects::TakeSeed());
    LoadAtomicGrid();
    BeginAtomicPhase();
    // The workers read the placement tables: they must have their slots before any pass.
    Objects::vehicleGrid.Create();
    Objects::structureGrid.Create();
    randomizer.resize(factions.size());
    for (std::size_t i = 0; i < factions.size(); ++i) {
        const std::shared_ptr<Faction>& f = factions[i];
        randomizer[i].faction = f;
        seed = seed * 1103515245u + 12345u;
        randomizer[i].key = static_cast<int>((seed >> 16) & 0x7FFFu);
        Kelmite* units = f->kelmites.pointer();
        ForEachIndex(f->kelmites.Count(), [units](std::uint64_t j) { UpdateExposure(units[j]); });
        float time = t;
        for (const Objects::Sphere& s : f->scanSpheres) {
            // The seeing layer of a scan: its centre's height (always within the column).
            const float r = std::sqrt(s.x * s.x + s.y * s.y + s.z * s.z);
            const auto layer = static_cast<std::int32_t>(std::lround((r - 40.0f) / 0.7f));
            f->RemoveVisibilitySphere(s, layer, time, false);
        }
        f->scanSpheres.Clear();
        if (f->sight)
            f->sight->visibility.ProcessChangedFamilies(t);
    }
    std::stable_sort(randomizer.begin(), randomizer.end(),
                     [](const FactionRandomizer& a, const FactionRandomizer& b) { return a.key < b.key; });
}

bool ProcessNextFaction()
{
    if (stepIndex < randomizer.size()) {
        const std::shared_ptr<Faction> f = randomizer[stepIndex].faction;
        f->Process();
        ++stepIndex;
        phaseTime += 1e-4f;
        if (stepIndex < randomizer.size())
            return true;
    }
    EndPhase();
    return false;
}

// ---------------------------------------------------------------- one faction's turn

void Faction::CheckSurvival(Kelmite& unit)
{
    const Voxel c = VoxelOf(unit);
    const bool supported = HasTerrainSupport(c);
    if (Objects::GetRuleValues().limitKelmiteLife && (unit.flags & lifeBits) != 0)
        unit.flags = static_cast<std::uint8_t>((unit.flags & openAboveBit) | ((unit.flags & lifeBits) - 1));
    const bool survives = RankedContent(c.stackID, c.layer) == Content::Kelmite && WorldFactionByte(c) == gridID &&
                          (unit.flags & lifeBits) != 0 && supported;
    if (!survives) {
        std::atomic_ref<std::uint8_t>(unit.gone).store(1, std::memory_order_relaxed);
        std::atomic_ref<std::uint8_t>(changed).store(1, std::memory_order_relaxed);
    }
}

namespace {

/// A compaction of f's units into buffer: the live ones keep their order, the gone ones leave
/// the map and the sight; with clearVoxels their voxels are cleared while still theirs (promise 4).
void Compact(Faction& f, Faction::UnitBuffer& buffer, bool clearVoxels, float t)
{
    buffer.Clear();
    const std::uint64_t n = f.kelmites.Count();
    for (std::uint64_t j = 0; j < n; ++j) {
        const Kelmite& u = f.kelmites[j];
        const Voxel c = VoxelOf(u);
        if (!u.gone) {
            f.kelmiteMap.Set(c, static_cast<std::uint32_t>(buffer.Count()));
            buffer.Append(u);
            continue;
        }
        f.RemoveUnitSight(c, t);
        f.kelmiteMap.Unset(c);
        if (clearVoxels && WorldFactionByte(c) == f.gridID) {
            std::uint8_t expected = Content::Kelmite;
            if (CompareExchangeContent(c.stackID, c.layer, expected, Content::Clear))
                TouchFamily(c.stackID);
        }
        ReportTerrainChange(c, t);
    }
    std::swap(f.kelmites, buffer);
    buffer.Clear();
    QV_ASSERT_EQ(f.kelmites.Count(), f.kelmiteMap.Count());
    f.changed = 0;
}

/// What the look at the new units' voxels found, in spawned's order.
struct SpawnLook {
    const std::uint8_t* quiet;   ///< no entity stands where its terrain-change report and sight look
    const SightVolume* volumes;  ///< its sight volume
    const std::uint64_t* families; ///< bit f: a range of its volume lies in grid family f
};

/// The look at each voxel of spawned, in parallel (reads only), the room kept between turns: the
/// serial loop that adds the units then takes their volumes from here.
SpawnLook LookAtSpawns(System::ParallelLoop& pool, const Container::BasicBuffer<Voxel>& spawned)
{
    static std::vector<std::uint8_t> quiet;
    static std::vector<SightVolume> volumes;
    static std::vector<std::uint64_t> families;
    const std::uint64_t n = spawned.Count();
    if (quiet.size() < n) {
        quiet.resize(n);
        volumes.resize(n);
        families.resize(n);
    }
    std::uint8_t* out = quiet.data();
    SightVolume* seen = volumes.data();
    std::uint64_t* reached = families.data();
    pool.Run(n, [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        for (std::uint64_t i = first; i < end; ++i) {
            const Voxel& c = spawned[i];
            const std::uint32_t low = Grid::highToLow[c.stackID].first;
            seen[i] = SightVolumeOf(c);
            std::uint64_t mask = 0;
            for (std::uint32_t r = 0; r < seen[i].rangeCount; ++r)
                mask |= std::uint64_t{1} << GridSetup<6>::FamilyOf(seen[i].ranges[r].cell);
            reached[i] = mask;
            out[i] = HoldsNoEntity(seen[i]) &&
                     Objects::TerrainChangeFindsNoEntity(Objects::Cell{
                         low, static_cast<std::int32_t>(c.layer) - Grid::CellStack::HalfRange});
        }
    });
    return SpawnLook{out, seen, reached};
}

/// The sight of the new units that need no signals, gathered in the order they were added and
/// given to the faction's counters at Flush, one grid family a pool block: the counters and the
/// touched lists then hold exactly what adding each unit's ranges in that order gives. Nothing
/// reads the counters between the additions and the flush: every step that may (a terrain-change
/// report, a unit's sight with its signals, the scans) flushes first.
class QuietSight {
public:
    QuietSight(System::ParallelLoop& pool, Grid::VisibilityState* visibility, const SpawnLook& look)
        : pool(pool), visibility(visibility), look(look)
    {
        pending.clear();
    }
    ~QuietSight() { Flush(); }
    QuietSight(const QuietSight&) = delete;
    QuietSight& operator=(const QuietSight&) = delete;

    /// Spawn i's volume is added at the next flush.
    void Add(std::uint64_t i)
    {
        if (visibility)
            pending.push_back(static_cast<std::uint32_t>(i));
    }

    void Flush()
    {
        if (pending.empty())
            return;
        const std::uint32_t* list = pending.data();
        const std::uint64_t count = pending.size();
        // A few units are not worth a pool run.
        if (count < serialBelow) {
            for (std::uint64_t k = 0; k < count; ++k) {
                const SightVolume& volume = look.volumes[list[k]];
                visibility->AddVisibleRanges(volume.ranges, volume.rangeCount, 1);
            }
        } else {
            pool.Run(BaseGrid::NumFamilies * System::ParallelLoop::defaultBlockSize,
                     [&](std::uint64_t first, std::uint64_t, std::uint64_t) {
                         const auto family = static_cast<unsigned>(first / System::ParallelLoop::defaultBlockSize);
                         const std::uint64_t bit = std::uint64_t{1} << family;
                         for (std::uint64_t k = 0; k < count; ++k) {
                             if (!(look.families[list[k]] & bit))
                                 continue;
                             const SightVolume& volume = look.volumes[list[k]];
                             visibility->AddFamilyRanges(family, volume.ranges, volume.rangeCount, 1);
                         }
                     });
        }
        pending.clear();
    }

private:
    static constexpr std::uint64_t serialBelow = 256;

    System::ParallelLoop& pool;
    Grid::VisibilityState* visibility; ///< null: the faction has no sight
    const SpawnLook& look;
    /// Spawn indices waiting for the flush; the room is kept between turns.
    static inline std::vector<std::uint32_t> pending;
};

} // namespace

void Faction::Process()
{
    const float t = phaseTime;
    System::ParallelLoop& pool = PhasePool();

    // 1. Survival.
    changed = 0;
    {
        Kelmite* units = kelmites.pointer();
        ForEachIndex(kelmites.Count(), [this, units](std::uint64_t i) {
            CheckSurvival(units[i]);
            units[i].state = pendingCode;
        });
    }
    // 2. The dead leave.
    if (changed)
        Compact(*this, CompactionBuffer(0), true, t);

    // 3, 4. The passes.
    if (workerData.size() != pool.WorkerCount())
        workerData.resize(pool.WorkerCount());
    {
        Kelmite* units = kelmites.pointer();
        const std::uint64_t n = kelmites.Count();
        std::int32_t iteration = 0;
        for (;;) {
            std::uint8_t anyPending = 0;
            pool.Run(n, [&](std::uint64_t first, std::uint64_t end, std::uint64_t w) {
                WorkerData& worker = workerData[w];
                // The block's own flag, written to the shared one once: a store per pending unit
                // to one byte all workers write keeps its cache line moving between them.
                bool blockPending = false;
                for (std::uint64_t i = first; i < end; ++i) {
                    Kelmite& u = units[i];
                    if (IsGone(u) || u.state != pendingCode)
                        continue;
                    const TaskResult r = ExecuteTask(u, iteration, worker);
                    u.state = static_cast<std::uint8_t>(r);
                    if (r == TaskResult::PartiallyDone || IsGone(u))
                        continue;
                    if (r == TaskResult::Pending)
                        blockPending = true;
                    else
                        u.task = static_cast<std::uint8_t>(TaskType::Idle);
                }
                if (blockPending)
                    std::atomic_ref<std::uint8_t>(anyPending).store(1, std::memory_order_relaxed);
            });
            ++iteration;
            if (!anyPending)
                break;
        }
        lastTurnPasses = static_cast<std::uint32_t>(iteration);
    }

    // 5. The eaten and solidified leave; their voxels were written by the passes.
    if (changed)
        Compact(*this, CompactionBuffer(1), false, t);

    // 6. New units and scans.
    std::uint64_t total = 0;
    std::uint64_t lostSupport = 0;
    std::uint64_t lostMismatch = 0;
    for (WorkerData& w : workerData) {
        const SpawnLook look = LookAtSpawns(pool, w.spawned);
        QuietSight quietSight(pool, sight ? &sight->visibility : nullptr, look);
        const std::uint64_t lookedAt = Objects::PlacementWrites();
        for (std::uint64_t i = 0; i < w.spawned.Count(); ++i) {
            const Voxel& c = w.spawned[i];
            ++total;
            if (kelmiteMap.Query(c))
                continue;
            // Nobody around and nothing placed since the look: the report and the sight's
            // signals would find no entity, so only the counters change.
            const bool quiet = look.quiet[i] && Objects::PlacementWrites() == lookedAt;
            if (!quiet) {
                quietSight.Flush();
                ReportTerrainChange(c, t);
            }
            if (LoadContent(c.stackID, c.layer) != Content::Kelmite) {
                ++lostMismatch;
            } else if (!HasTerrainSupport(c)) {
                ExchangeContent(c.stackID, c.layer, Content::Clear);
                ++lostSupport;
            } else {
                Kelmite unit{};
                unit.state = pendingCode;
                unit.location = (c.stackID << 8) | c.layer;
                unit.flags = ReplicatedLife(c.layer);
                UpdateExposure(unit);
                const auto index = static_cast<std::uint32_t>(kelmites.Count());
                kelmites.Append(unit);
                kelmiteMap.Set(c, index);
                if (!quiet)
                    AddUnitSight(c, t, false);
                else
                    quietSight.Add(i);
            }
        }
        quietSight.Flush();
        w.spawned.Clear();
        QV_ASSERT_EQ(kelmites.Count(), kelmiteMap.Count());
        for (const WorkerData::ScanOrder& scan : w.scans) {
            const Voxel& c = scan.first;
            const Math::TVec4<float>& d = Grid::high.cells[c.stackID].direction;
            const float radius = 40.0f + 0.7f * (static_cast<float>(c.layer) - 16.0f);
            const Objects::Sphere sphere{d.x * radius, d.y * radius, d.z * radius,
                                         std::sqrt(static_cast<float>(scan.second))};
            scanSpheres.Append(sphere);
            float time = t;
            AddVisibilitySphere(sphere, time, false, nullptr);
        }
        w.scans.Clear();
    }

    // 7. What was lost of the new units.
    const Logging::MessageType lost{Logging::Severity::NonFatalError, 6};
    const auto lossLine = [&](std::uint64_t count, const char* why) {
        Logging::Log(lost, Objects::DescribeFaction(this) + ": Lost " + Text(static_cast<unsigned long long>(count)) +
                               "/" + Text(static_cast<unsigned long long>(total)) + why);
    };
    if (lostSupport)
        lossLine(lostSupport, " new kelmite(s) due to lack of terrain support");
    if (lostMismatch)
        lossLine(lostMismatch, " new kelmite(s) due to terrain content mismatch");

    // 8. Transfers.
    for (WorkerData& w : workerData) {
        for (const WorkerData::Transfer& inc : w.transfers) {
            const std::optional<std::uint32_t> at = kelmiteMap.Query(inc.first);
            if (!at) {
                const Text report = "kelmiteMap.Query(inc.first, at) (with inc.first.ToString()='" +
                                    CellText(inc.first) + "') evaluates to false";
                QV_FATAL(report.c_str());
                return;
            }
            Kelmite& unit = kelmites[*at];
            unit.energy = SaturatingAdd(unit.energy, inc.second.energy);
            unit.matter = SaturatingAdd(unit.matter, inc.second.matter);
        }
        w.transfers.Clear();
    }
    CollectClaims();

    // 9.
    if (sight)
        sight->visibility.ProcessChangedFamilies(t, pool);
}

} // namespace Kelmites
