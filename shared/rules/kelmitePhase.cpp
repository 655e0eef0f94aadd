// kelmitePhase.cpp - the phase's order, one faction's turn and the end of the phase.
#include "shared/rules/kelmitePhase.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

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
std::uint64_t lastTurnSpawnsSideBySide = 0;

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

/// f(i) for every unit index, on the phase's pool (promise 2), in the blocks of RunSpread.
template <class F> void ForEachIndex(std::uint64_t n, F&& f)
{
    const auto range = [&f](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        for (std::uint64_t i = first; i < end; ++i)
            f(i);
    };
    if (!phasePool) {
        const std::uint64_t group = SpreadGroup(System::ParallelLoop::Shared().WorkerCount(), n);
        System::ParallelFor(0, (n + group - 1) / group, [&range, n, group](std::uint64_t k) {
            range(k * group, (k + 1) * group < n ? (k + 1) * group : n, 0);
        });
        return;
    }
    RunSpread(*phasePool, n, range);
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

#if defined(__x86_64__) || defined(__i386__)
/// The processor has PREFETCHW (CPUID 0x80000001, ECX bit 8), asked once.
bool HasPrefetchForWrite()
{
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & bit_PRFCHW) != 0;
    }();
    return has;
}
#endif

/// Asks for the cache line at p with the intent to write it, where the processor can (else
/// just for it): a hint, nothing else changes. A line another processor wrote last then
/// comes over before the write that needs it (a compare-exchange waits for it, and for every
/// store before it).
inline void PrefetchForWrite(const void* p)
{
#if defined(__x86_64__) || defined(__i386__)
    if (HasPrefetchForWrite()) {
        asm volatile("prefetchw %0" : : "m"(*static_cast<const char*>(p)));
        return;
    }
#endif
    __builtin_prefetch(p, 1);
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
    // The world's dirty families, then each faction's changed sight, go to every client in its
    // faction's view before the check below: what the turns wrote must be in the known worlds
    // it compares, or it would mend them without a delta and no client would hear of it.
    Objects::InstalledRoundServices().BroadcastDirtyFamilies();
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

/// The record of a unit born at c, its exposure applied.
Kelmite NewUnit(const Voxel& c)
{
    Kelmite unit{};
    unit.state = pendingCode;
    unit.location = (c.stackID << 8) | c.layer;
    unit.flags = ReplicatedLife(c.layer);
    UpdateExposure(unit);
    return unit;
}

/// What the look at the new units' voxels found, in the order of the workers' spawned lists
/// one after the other.
struct SpawnLook {
    const Voxel* voxels;           ///< the voxel
    const std::uint8_t* quiet;     ///< no entity stands where its terrain-change report and sight look
    const std::uint8_t* verdict;   ///< what the turn's step 6 finds there, while nothing was written since
    const Kelmite* born;           ///< the unit it would add, its exposure applied
    SightBatch* sight;             ///< its sight volume, kept under its index
    const BroadKelmiteMap::ConstSlot* slots; ///< its entry in the faction's map
    /// quiet, verdict added, no entry in the map and the entry's block with its array: while
    /// nothing was written since the look, step 6 adds the unit and its sight and nothing else
    const std::uint8_t* simple;
};

/// A new unit's fate by the atomic grid (SpawnLook::verdict).
enum Verdict : std::uint8_t { mismatch, unsupported, added };

/// The look at each voxel the workers spawned, in parallel (reads only), the room kept between
/// turns: the serial loop that adds the units then takes what it needs from here.
SpawnLook LookAtSpawns(System::ParallelLoop& pool, const BroadKelmiteMap& map,
                       const std::vector<Faction::WorkerData>& records)
{
    static std::vector<Voxel> voxels;
    static std::vector<std::uint8_t> quiet;
    static std::vector<std::uint8_t> verdict;
    static std::vector<Kelmite> born;
    static std::vector<BroadKelmiteMap::ConstSlot> slots;
    static std::vector<std::uint8_t> simple;
    static SightBatch sight;
    voxels.clear();
    for (const Faction::WorkerData& w : records)
        voxels.insert(voxels.end(), w.spawned.begin(), w.spawned.end());
    const std::uint64_t n = voxels.size();
    if (quiet.size() < n) {
        quiet.resize(n);
        verdict.resize(n);
        born.resize(n);
        slots.resize(n);
        simple.resize(n);
    }
    sight.Reset(n);
    RunSpread(pool, n, [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        for (std::uint64_t i = first; i < end; ++i) {
            const Voxel& c = voxels[i];
            const std::uint32_t low = Grid::highToLow[c.stackID].first;
            sight.Keep(i, c);
            slots[i] = map.FindSlot(c);
            quiet[i] = HoldsNoEntity(c) &&
                       Objects::TerrainChangeFindsNoEntity(Objects::Cell{
                           low, static_cast<std::int32_t>(c.layer) - Grid::CellStack::HalfRange});
            verdict[i] = LoadContent(c.stackID, c.layer) != Content::Kelmite ? mismatch
                         : !HasTerrainSupport(c)                             ? unsupported
                                                                             : added;
            if (verdict[i] == added)
                born[i] = NewUnit(c);
            simple[i] = quiet[i] && verdict[i] == added && slots[i].block && slots[i].block->entries &&
                        !map.QueryAt(slots[i]);
        }
    });
    return SpawnLook{voxels.data(), quiet.data(), verdict.data(), born.data(), &sight, slots.data(), simple.data()};
}

/// Below this many the spawns are left to step 6's loop: a pool run costs more than it spreads.
constexpr std::uint64_t commitSerialBelow = 1024;

/// The first spawns of the look, in its order, that step 6's loop would add one after the other
/// while nothing else is written (simple, up to the first worker list with scans or a spawn that
/// is not simple), added as that loop adds them: their map entries side by side on the pool,
/// then the units and their sight on the caller. Answers how many, 0 when it added none: on one
/// worker, for a few, and when two of them share a voxel (the loop's map check skips the
/// second; the claims are then taken back and the loop does it all).
std::uint64_t CommitSimpleSpawns(Faction& f, System::ParallelLoop& pool, const SpawnLook& look,
                                 const std::vector<Faction::WorkerData>& records)
{
    if (pool.WorkerCount() == 1)
        return 0;
    std::uint64_t n = 0;
    for (const Faction::WorkerData& w : records) {
        const std::uint64_t end = n + w.spawned.Count();
        n = static_cast<std::uint64_t>(std::find(look.simple + n, look.simple + end, 0) - look.simple);
        if (n < end || !w.scans.IsEmpty())
            break;
    }
    if (n < commitSerialBelow)
        return 0;
    BroadKelmiteMap& map = f.kelmiteMap;
    const auto base = static_cast<std::uint32_t>(f.kelmites.Count());
    std::uint64_t claims[BroadKelmiteMap::blockCount] = {};
    std::uint8_t shared = 0; // a voxel claimed twice
    RunSpread(pool, n, [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        std::uint64_t own[BroadKelmiteMap::blockCount] = {};
        for (std::uint64_t i = first; i < end; ++i) {
            if (map.ClaimAt(look.slots[i], base + static_cast<std::uint32_t>(i)))
                ++own[map.BlockIndexOf(look.slots[i])];
            else
                std::atomic_ref<std::uint8_t>(shared).store(1, std::memory_order_relaxed);
        }
        for (std::uint32_t b = 0; b < BroadKelmiteMap::blockCount; ++b)
            if (own[b])
                std::atomic_ref<std::uint64_t>(claims[b]).fetch_add(own[b], std::memory_order_relaxed);
    });
    if (shared) {
        RunSpread(pool, n, [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
            for (std::uint64_t i = first; i < end; ++i)
                map.UnclaimAt(look.slots[i], base + static_cast<std::uint32_t>(i));
        });
        return 0;
    }
    map.CountClaims(claims);
    f.kelmites.AppendRange(look.born, n);
    if (f.sight)
        look.sight->AddRun(0, n);
    QV_ASSERT_EQ(f.kelmites.Count(), f.kelmiteMap.Count());
    return n;
}

/// A saturating add of amount to a byte that other workers may add to at the same time.
void SaturatingAddShared(std::uint8_t& byte, std::uint8_t amount)
{
    if (amount == 0)
        return;
    std::atomic_ref<std::uint8_t> shared(byte);
    std::uint8_t now = shared.load(std::memory_order_relaxed);
    while (!shared.compare_exchange_weak(now, SaturatingAdd(now, amount), std::memory_order_relaxed)) {
    }
}

/// Hands the workers' transfers to their target units; false when a target is missing (then
/// the transfers were applied in part). A saturating add of amounts that are never negative
/// gives the same result in any order, min(255, start + sum), so the transfers are applied side
/// by side, each worker's list in blocks of the pool, every add an atomic one (two transfers
/// may reach one unit); with one worker, or a few transfers, on the caller in list order.
bool ApplyTransfers(Faction& f, System::ParallelLoop& pool)
{
    using Transfer = Faction::WorkerData::Transfer;
    // The unit a transfer goes to, or null when the map has none there.
    const auto targetOf = [&f](const Transfer& t) -> Kelmite* {
        const std::optional<std::uint32_t> at = f.kelmiteMap.Query(t.first);
        return at ? &f.kelmites[*at] : nullptr;
    };
    std::uint64_t count = 0;
    for (const Faction::WorkerData& w : workerData)
        count += w.transfers.Count();
    // Below a few pool blocks' worth waking the pool costs more than it spreads.
    constexpr std::uint64_t serialBelow = 1024;
    if (count < serialBelow || pool.WorkerCount() == 1) {
        for (const Faction::WorkerData& w : workerData)
            for (const Transfer& inc : w.transfers) {
                Kelmite* unit = targetOf(inc);
                if (!unit)
                    return false;
                unit->energy = SaturatingAdd(unit->energy, inc.second.energy);
                unit->matter = SaturatingAdd(unit->matter, inc.second.matter);
            }
        return true;
    }
    // The lists one after the other as one index range: list k's transfers from start[k] on.
    static std::vector<std::uint64_t> start; // the room is kept between turns
    start.assign(workerData.size() + 1, 0);
    for (std::size_t k = 0; k < workerData.size(); ++k)
        start[k + 1] = start[k] + workerData[k].transfers.Count();
    std::uint8_t missing = 0;
    RunSpread(pool, count, [&](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        std::size_t k = static_cast<std::size_t>(std::upper_bound(start.begin(), start.end(), first) - start.begin()) - 1;
        for (std::uint64_t i = first; i < end; ++i) {
            while (i >= start[k + 1])
                ++k;
            const Transfer& inc = workerData[k].transfers[i - start[k]];
            Kelmite* unit = targetOf(inc);
            if (!unit) {
                std::atomic_ref<std::uint8_t>(missing).store(1, std::memory_order_relaxed);
                continue;
            }
            SaturatingAddShared(unit->energy, inc.second.energy);
            SaturatingAddShared(unit->matter, inc.second.matter);
        }
    });
    return !missing;
}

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
        // One worker wrote every line itself: nothing to ask for ahead.
        const bool ahead = pool.WorkerCount() > 1;
        for (;;) {
            std::uint8_t anyPending = 0;
            RunSpread(pool, n, [&](std::uint64_t first, std::uint64_t end, std::uint64_t w) {
                WorkerData& worker = workerData[w];
                // The block's own flag, written to the shared one once: a store per pending unit
                // to one byte all workers write keeps its cache line moving between them.
                bool blockPending = false;
                for (std::uint64_t i = first; i < end; ++i) {
                    // On several workers, what the unit a few places on will write, asked for
                    // with the intent to write (PrefetchForWrite): its record, and the content
                    // copy and world column of its stack (most orders change a voxel of their
                    // own stack, by a compare-exchange). The lines were written last by the
                    // workers of the runs before; asked for one by one they cost a pass about
                    // twice its work.
                    constexpr std::uint64_t distance = 8;
                    if (ahead && i + distance < end) {
                        const Kelmite& next = units[i + distance];
                        PrefetchForWrite(&next);
                        const std::uint32_t stack = next.location >> 8;
                        if (next.state == pendingCode && stack < Grid::fineCellCount) {
                            PrefetchForWrite(&atomicGrid[stack]);
                            const auto* column = reinterpret_cast<const char*>(&Grid::world[stack]);
                            PrefetchForWrite(column);
                            PrefetchForWrite(column + 64);
                        }
                    }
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
    {
        const SpawnLook look = LookAtSpawns(pool, kelmiteMap, workerData);
        // The sight of the new units that need no signals waits for the next flush: every
        // step that may read the counters (a terrain-change report, a unit's sight with its
        // signals, the scans) flushes first.
        const auto flush = [&] {
            if (sight)
                look.sight->Flush(sight->visibility, &pool);
        };
        const std::uint64_t lookedAt = Objects::PlacementWrites();
        // Until this loop writes a voxel or anything else runs that may (a terrain-change
        // report, a unit's sight with its signals, a scan), the grids are as the look saw them.
        bool written = false;
        // The first spawns, added side by side as this loop would add them.
        const std::uint64_t committed = CommitSimpleSpawns(*this, pool, look, workerData);
        lastTurnSpawnsSideBySide = committed;
        std::uint64_t i = 0; // the spawn's place in the look
        for (WorkerData& w : workerData) {
            for (std::uint64_t j = 0; j < w.spawned.Count(); ++j, ++i) {
                const Voxel& c = look.voxels[i];
                ++total;
                if (i < committed)
                    continue;
                // The map as it is now, at the entry the look found (the loop's own additions
                // included).
                if (kelmiteMap.QueryAt(look.slots[i]))
                    continue;
                // Nobody around and nothing placed since the look: the report and the sight's
                // signals would find no entity, so only the counters change.
                const bool quiet = look.quiet[i] && Objects::PlacementWrites() == lookedAt;
                if (!quiet) {
                    flush();
                    ReportTerrainChange(c, t);
                    written = true;
                }
                const Verdict verdict = !written ? static_cast<Verdict>(look.verdict[i])
                                        : LoadContent(c.stackID, c.layer) != Content::Kelmite ? mismatch
                                        : !HasTerrainSupport(c)                               ? unsupported
                                                                                              : added;
                if (verdict == mismatch) {
                    ++lostMismatch;
                } else if (verdict == unsupported) {
                    ExchangeContent(c.stackID, c.layer, Content::Clear);
                    ++lostSupport;
                    written = true;
                } else {
                    const auto index = static_cast<std::uint32_t>(kelmites.Count());
                    kelmites.Append(written ? NewUnit(c) : look.born[i]);
                    kelmiteMap.SetAt(look.slots[i], c, index);
                    if (!quiet)
                        AddUnitSight(c, t, false);
                    else if (sight)
                        look.sight->Add(i);
                }
            }
            w.spawned.Clear();
            QV_ASSERT_EQ(kelmites.Count(), kelmiteMap.Count());
            if (w.scans.IsEmpty())
                continue;
            flush();
            written = true;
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
        flush();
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
    if (!ApplyTransfers(*this, pool)) {
        for (WorkerData& w : workerData) {
            for (const WorkerData::Transfer& inc : w.transfers) {
                if (kelmiteMap.Query(inc.first))
                    continue;
                const Text report = "kelmiteMap.Query(inc.first, at) (with inc.first.ToString()='" +
                                    CellText(inc.first) + "') evaluates to false";
                QV_FATAL(report.c_str());
                return;
            }
        }
    }
    for (WorkerData& w : workerData)
        w.transfers.Clear();
    CollectClaims();

    // 9.
    if (sight)
        sight->visibility.ProcessChangedFamilies(t, &pool);
}

} // namespace Kelmites
