// kelmite_orders.cpp - fuzz target for the order bytes a Kelmite logic program sends.
//
// Every seven input bytes make one unit of faction 1 or 2 on a flat stretch of the planet: its
// task, parameter and amount as the logic program wrote them, then its energy, matter, layer
// and stack. One whole Kelmite phase runs on one worker. Whatever the bytes, the phase must end
// without a fatal report, every unit's state must be a result code, and each faction's unit
// count must equal its map's count with every live unit on a Kelmite voxel of its faction.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "include/general/parallel_loop.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/rules/kelmiteAtomicGrid.h"
#include "shared/rules/kelmitePhase.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

void Quiet(const char*) {}

constexpr std::uint32_t firstStack = 20000; ///< the units stand on stacks firstStack .. + 63
constexpr std::uint32_t resetFrom = firstStack - 400;
constexpr std::uint32_t resetTo = firstStack + 464;

std::shared_ptr<Kelmites::Faction> factionsUsed[2];

/// Granite up to layer 15 and Clear above, around the units' stacks.
void FlatStretch()
{
    for (std::uint32_t s = resetFrom; s < resetTo; ++s)
        for (int l = 0; l < Grid::CellStack::Range; ++l)
            Grid::world[s][l] = Grid::CellStack::CompactCell{
                0, static_cast<std::uint8_t>(l < 16 ? Grid::Content::Granite : Grid::Content::Clear), 0};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    // Nothing prints the console queue here: the checks' report lines go nowhere instead of
    // piling up from input to input, which made every input look like a leak to the fuzzer.
    Logging::RedirectConsole(&Quiet);
    Logging::Stop();
    Grid::Create0();
    Objects::vehicleGrid.Create();
    Objects::structureGrid.Create();
    for (std::uint8_t id = 1; id <= 2; ++id)
        factionsUsed[id - 1] = Kelmites::Faction::CreateFromFile("fuzz", id);
    static System::ParallelLoop pool(1, false);
    Kelmites::SetPhasePool(&pool);
    Kelmites::SeedOrder(1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FlatStretch();
    for (const auto& f : factionsUsed) {
        for (const Kelmites::Kelmite& u : f->kelmites)
            f->kelmiteMap.Unset(u.Cell());
        f->kelmites.Clear();
    }
    for (std::size_t at = 0; at + 7 <= size && at < 7 * 256; at += 7) {
        const std::uint8_t* b = data + at;
        Kelmites::Faction& f = *factionsUsed[b[6] >> 7];
        const Kelmites::CellIdU cell{firstStack + (b[6] & 63u), b[5] & 31u};
        if (f.kelmiteMap.Query(cell) || Grid::world[cell.stackID][static_cast<int>(cell.layer)].content ==
                                            Grid::Content::Kelmite)
            continue;
        Kelmites::Kelmite k{};
        k.task = b[0];
        k.parameter = b[1];
        k.amount = b[2];
        k.energy = b[3];
        k.matter = b[4];
        k.state = static_cast<std::uint8_t>(Kelmites::TaskResult::Pending);
        k.location = Kelmites::Kelmite::Location(cell);
        k.flags = 64;
        f.kelmiteMap.Set(cell, static_cast<std::uint32_t>(f.kelmites.Count()));
        f.kelmites.Append(k);
        Grid::world[cell.stackID][static_cast<int>(cell.layer)] =
            Grid::CellStack::CompactCell{f.gridID, Grid::Content::Kelmite, 0};
    }
    Kelmites::BeginPhase(1.0f);
    while (Kelmites::ProcessNextFaction()) {
    }
    for (const auto& f : factionsUsed) {
        QV_FUZZ_CHECK(f->kelmites.Count() == f->kelmiteMap.Count());
        for (const Kelmites::Kelmite& u : f->kelmites) {
            QV_FUZZ_CHECK(u.state <= static_cast<std::uint8_t>(Kelmites::TaskResult::Done));
            if (u.gone)
                continue;
            const auto& v = Grid::world[u.location >> 8][static_cast<int>(u.location & 0xFFu)];
            QV_FUZZ_CHECK(v.content == Grid::Content::Kelmite && v.kelmiteFaction == f->gridID);
        }
    }
    return 0;
}
