// kelmitePhase.h - the Kelmite phase of a round: every Kelmite faction takes one turn, in an
// order drawn for the phase; within a turn its units survive or die, then act pass by pass on
// the worker pool, and what the passes produced (new units, scans, transfers) is applied on the
// main thread; the phase ends by writing the terrain back and removing the eaten entities.
//
// States of a phase: idle -> loaded [BeginPhase: atomic grid loaded, order drawn, the terrain
// mirror on] -> one turn per ProcessNextFaction call -> ended [the call that finds no faction
// left: write-back, mirror off, eaten entities removed, dirty families sent, integrity checked;
// it answers false].
// A further call repeats the end-of-phase work.
//
// Promises:
//   1. The order generator: seed := seed x 1103515245 + 12345 (mod 2^32) per faction, key
//      (seed >> 16) & 0x7FFF; the factions run by ascending key, equal keys in list order (a
//      stable sort). The seed comes from the seed source (Objects::TakeSeed) at the first
//      BeginPhase unless SeedOrder set it; with one worker a seeded phase repeats exactly.
//   2. Within a turn: the survival pass and the exposure update use the parallel-for, the task
//      passes System::ParallelLoop in blocks of RunSpread, each block's worker index choosing
//      its workerData record; both run on the phase's pool (SetPhasePool, else the shared pool).
//   3. After each compaction and after the spawns, the unit count equals the map count (fatal).
//   4. A gone unit's voxel is cleared by the first compaction only while it is still Kelmite of
//      this faction, so a voxel another faction has taken since stays its own.
//   5. Every node claimed by an eater during the phase is cleared at its end, whether or not an
//      entity still stands there; each claimed entity is removed once (UncontrolledExplosion).
//   6. The end sends the world's dirty families, then each faction's changed sight (the round
//      services), before the integrity check: a unit placed in the phase is in its faction's
//      known world, and its client's, by a delta when the check looks.
// Main thread only, apart from the passes that this module starts and waits for.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/container/buffer.h"
#include "include/general/parallel_loop.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/kelmite/kelmiteRules.h"
#include "shared/rules/kelmiteTasks.h"

namespace Kelmites {

/// One faction's place in the phase's order.
struct FactionRandomizer {
    std::shared_ptr<Faction> faction;
    int key = 0;
};

extern std::vector<FactionRandomizer> randomizer;    ///< the phase's order, refilled by BeginPhase
extern std::uint64_t stepIndex;                      ///< the next entry of randomizer
extern std::uint32_t seed;                           ///< the order generator's state (promise 1)
extern std::vector<Faction::WorkerData> workerData;  ///< one record per pool worker

/// Sets the order generator's state; a phase begun afterwards takes no seed of its own.
void SeedOrder(std::uint32_t value);

/// Runs the phase's passes on pool (null: System::ParallelLoop::Shared()); answers the one before.
System::ParallelLoop* SetPhasePool(System::ParallelLoop* pool);
/// The pool the passes run on.
System::ParallelLoop& PhasePool();

/// Starts the phase at time t.
void BeginPhase(float t);
/// Runs the next faction's turn; true while factions remain after it. With none left it does
/// the end-of-phase work and answers false.
bool ProcessNextFaction();

/// The indices of [0, n) that one pool index stands for in RunSpread on a pool of that many
/// workers: 1 while n fills fewer than spreadBlocksPerWorker blocks of 64 a worker, else as
/// many as make about that many blocks a worker.
inline constexpr std::uint64_t spreadBlocksPerWorker = 16;
constexpr std::uint64_t SpreadGroup(std::uint64_t workers, std::uint64_t n)
{
    const std::uint64_t perBlock = n / (workers * spreadBlocksPerWorker);
    return perBlock > System::ParallelLoop::defaultBlockSize ? perBlock / System::ParallelLoop::defaultBlockSize : 1;
}

/// f(first, end, workerIndex) over contiguous blocks of [0, n) on pool, as pool.Run(n, f) but
/// in blocks of 64 x SpreadGroup indices: a run of 10^5 cheap indices in blocks of 64 is bound
/// by handing out its 1563 blocks (one increment of a shared counter each, a cache-line
/// transfer between processors), about 16 blocks a worker by the work. One worker runs every
/// block on the caller in order, as Run does.
template <class F> void RunSpread(System::ParallelLoop& pool, std::uint64_t n, F&& f)
{
    const std::uint64_t group = SpreadGroup(pool.WorkerCount(), n);
    if (group == 1) {
        pool.Run(n, f);
        return;
    }
    pool.Run((n + group - 1) / group, [&f, n, group](std::uint64_t first, std::uint64_t end, std::uint64_t worker) {
        f(first * group, end * group < n ? end * group : n, worker);
    });
}

/// The passes the last turn ran (1, 2, 3 or 5): what a turn cost, for tests and benchmarks.
extern std::uint32_t lastTurnPasses;
/// The new units of the last turn that were added side by side (the first ones that need
/// nothing but their entry, record and sight, on a pool of several workers): for tests.
extern std::uint64_t lastTurnSpawnsSideBySide;

/// The nodes claimed by eaters during the running phase (node x 2 + 1 for a vehicle's byte).
extern Container::BasicBuffer<std::uint64_t> claimedNodes;

} // namespace Kelmites
