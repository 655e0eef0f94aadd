// kelmite_faction.cpp - fuzz target for the Kelmite factions stored in world files.
//
// Input: up to four stored factions, each a grid id byte, a unit count byte and that many raw
// 12-byte unit records (a short last block keeps the whole records it has). Each faction goes
// through the loader's check; the check answers false exactly when it wrote an error text, and
// a faction it accepts is created and restored. The grid check and every faction's check must
// then run without ending the program, and the restored factions' units and maps agree.
// A faction is made as the loader's factory makes it, but with a sight kept from an earlier
// input (fuzz_sight_pool.h): a new sight per faction would cost most of an input's time.
// The world holds Kelmite only where the input's units were restored, so the grid check walks
// those columns alone (Kelmites::VerifyGrid over listed columns, which then does what the whole
// check does); its three passes over the whole planet were most of an input's time. On every
// fullCheckEvery-th input that makes a faction, the first included, the whole check runs
// instead, after a scan that finds Kelmite in no other column: the premise of the limited
// checks, including that no input left Kelmite behind for a later one.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "fuzz/fuzz_sight_pool.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/faction.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "shared/rules/sight.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"

namespace {

void Quiet(const char*) {}

using Kelmites::Kelmite;

/// Nobody knows anything of this world, so a restored faction's known world agrees with it.
void ResetWorld()
{
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s)
        for (Grid::CellStack::CompactCell& v : Grid::world[s].voxels)
            v = Grid::CellStack::CompactCell{0, Grid::Content::Unknown, 0};
}

/// Puts back the voxels a run may have written: those of the restored units.
void ResetVoxels(const std::vector<Kelmites::CellIdU>& touched)
{
    for (const Kelmites::CellIdU& c : touched)
        Grid::world[c.stackID][static_cast<int>(c.layer)] = Grid::CellStack::CompactCell{0, Grid::Content::Unknown, 0};
}

/// Inputs between two whole grid checks.
constexpr std::uint64_t fullCheckEvery = 16;

/// Does any column outside columns (ascending) hold a Kelmite voxel?
bool KelmiteOutside(const std::vector<std::uint32_t>& columns)
{
    for (std::uint32_t s = 0; s < Grid::fineCellCount; ++s) {
        if (std::binary_search(columns.begin(), columns.end(), s))
            continue;
        for (const Grid::CellStack::CompactCell& v : Grid::world[s].voxels)
            if (v.content == Grid::Content::Kelmite)
                return true;
    }
    return false;
}

FuzzSightPool& Pool()
{
    static FuzzSightPool pool;
    return pool;
}

/// A known world that knows nothing: what the factory's ResetContent makes of a pooled sight's
/// blank one, copied instead of cleared voxel by voxel.
const Grid::WorldData& KnowsNothing()
{
    static const Grid::WorldData& unknown = *new Grid::WorldData(Grid::WorldData::Unknown{});
    return unknown;
}

/// Kelmites::Faction::CreateFromFile's steps, the sight taken from the pool.
std::shared_ptr<Kelmites::Faction> CreateFromFile(std::uint8_t gridID)
{
    auto faction = std::make_shared<Kelmites::Faction>(StringTemplate<char>());
    Pool().Equip(*faction, KnowsNothing());
    faction->gridID = gridID;
    Kelmites::factionSlots[gridID] = faction;
    Kelmites::factions.push_back(faction);
    Objects::factions.push_back(faction);
    return faction;
}

void DropFactions()
{
    for (const auto& faction : Kelmites::factions)
        Pool().TakeFrom(*faction);
    Kelmites::factions.clear();
    for (auto& slot : Kelmites::factionSlots)
        slot.reset();
    Objects::factions.clear();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    // Nothing prints the console queue here: the checks' report lines go nowhere instead of
    // piling up from input to input, which made every input look like a leak to the fuzzer.
    Logging::RedirectConsole(&Quiet);
    Logging::Stop();
    static Rules::ServerSight rules;
    Grid::Create0();
    Objects::InstallSightRules(&rules);
    ResetWorld();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    DropFactions();
    std::vector<Kelmites::CellIdU> touched;
    std::size_t at = 0;
    for (int f = 0; f < 4 && at + 2 <= size; ++f) {
        const std::uint8_t gridID = data[at];
        std::size_t count = data[at + 1];
        at += 2;
        count = std::min(count, (size - at) / sizeof(Kelmite));
        std::vector<Kelmite> units(count);
        if (count)
            std::memcpy(units.data(), data + at, count * sizeof(Kelmite));
        at += count * sizeof(Kelmite);

        StringTemplate<char> error;
        const bool ok = Kelmites::Faction::CheckStoredFaction(gridID, units.data(), units.size(), error);
        QV_FUZZ_CHECK(ok == error.IsEmpty());
        if (!ok)
            continue;
        for (const Kelmite& k : units)
            touched.push_back(k.Cell());
        const auto faction = CreateFromFile(gridID);
        faction->RestoreUnits(units.data(), units.size());
        QV_FUZZ_CHECK(faction->kelmiteMap.Count() == units.size());
    }
    if (Kelmites::factions.empty())
        return 0;
    std::vector<std::uint32_t> columns;
    for (const Kelmites::CellIdU& c : touched)
        columns.push_back(c.stackID);
    std::sort(columns.begin(), columns.end());
    columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
    static std::uint64_t checks = 0;
    if (checks++ % fullCheckEvery == 0) {
        QV_FUZZ_CHECK(!KelmiteOutside(columns));
        Kelmites::VerifyGrid();
    } else {
        Kelmites::VerifyGrid(columns);
    }
    for (const auto& faction : Kelmites::factions)
        faction->VerifyIntegrity();
    DropFactions();
    ResetVoxels(touched);
    return 0;
}
