// kelmiteIntegrity.cpp - the grid and faction checks of the Kelmite world (see
// kelmiteIntegrity.h).
#include "shared/rules/kelmiteIntegrity.h"

#include <utility>
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "include/except/assert.h"
#include "include/general/parallel_for.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/roundServices.h"
#include "shared/objects/structure.h"
#include "shared/objects/worldEntity.h"
#include "shared/rules/kelmitePhase.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"

namespace Kelmites {

namespace {

using Text = StringTemplate<char>;
using Grid::Content;
using WorldVoxel = Grid::CellStack::CompactCell;

constexpr std::int32_t kelmiteKind = 6; ///< the Kelmite lines reach consoles, not game clients

void Report(const Text& text)
{
    Logging::Log(Logging::MessageType{Logging::Severity::NonFatalError, kelmiteKind}, text);
}

Text Number(std::uint64_t n)
{
    return Text(static_cast<unsigned long long>(n));
}

/// The faction in the slot a voxel names; null for a free slot or the byte 255.
const Faction* SlotOf(const WorldVoxel& voxel)
{
    return voxel.kelmiteFaction < slotCount ? factionSlots[voxel.kelmiteFaction].get() : nullptr;
}

/// Does any voxel of the column hold Kelmite content? The 96-byte column is read as twelve words
/// and their content bytes (byte 1 of each 3-byte voxel) compared with the code all at once:
/// the passes below skip a column without Kelmite for a few word operations instead of 32
/// voxel tests, so a check of a world with little Kelmite costs little more than a read of it.
bool HoldsKelmite(const Grid::CellStack& column)
{
    static_assert(sizeof(Grid::CellStack) == 12 * sizeof(std::uint64_t) && sizeof(WorldVoxel) == 3 &&
                      offsetof(WorldVoxel, content) == 1,
                  "a column is 32 voxels of three bytes, the content second");
    static_assert(std::endian::native == std::endian::little, "byte k of a word is its bits 8k to 8k + 7");
    // The high bit of each content byte among a word's bytes; the pattern repeats every three
    // words (24 bytes): the content bytes of words 0, 1, 2 are 1, 4, 7 / 2, 5 / 0, 3, 6.
    static constexpr std::uint64_t contentBits[3] = {0x8000008000008000ull, 0x0000800000800000ull,
                                                     0x0080000080000080ull};
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr std::uint64_t code = 0x0101010101010101ull * Content::Kelmite;
    std::uint64_t words[12];
    std::memcpy(words, &column, sizeof words);
    std::uint64_t found = 0;
    for (unsigned w = 0; w < 12; ++w) {
        const std::uint64_t x = words[w] ^ code; // a zero byte where the byte is the code
        // The high bit of each zero byte of x, exactly (no carry crosses a byte).
        const std::uint64_t zero = ~(((x & low7) + low7) | x) & ~low7;
        found |= zero & contentBits[w % 3];
    }
    return found != 0;
}

/// Does a unit of the faction that is not gone stand at the voxel?
bool HasLiveUnitAt(const Faction& f, const CellIdU& cell)
{
    const std::uint32_t location = Kelmite::Location(cell);
    for (const Kelmite& unit : f.kelmites)
        if (!unit.IsGone() && unit.location == location)
            return true;
    return false;
}

/// The columns a check walks: every fine stack, or only the listed ones (ascending, each once).
struct Columns {
    bool limited = false;
    std::span<const std::uint32_t> listed;
};

/// Calls visit(s) for the stacks of a family that the check walks, in stack order.
template <class Visit>
void ForEachStack(const Columns& columns, std::uint64_t family, Visit&& visit)
{
    const std::uint32_t first = Grid::FineFamilyFirstCell(static_cast<unsigned>(family));
    const std::uint32_t end = first + Grid::FineFamilyCellCount(static_cast<unsigned>(family));
    if (!columns.limited) {
        for (std::uint32_t s = first; s < end; ++s)
            visit(s);
        return;
    }
    for (auto at = std::lower_bound(columns.listed.begin(), columns.listed.end(), first);
         at != columns.listed.end() && *at < end; ++at)
        visit(*at);
}

/// The state of one check of the grid.
struct GridRun {
    std::atomic<std::uint64_t> seen{0};    ///< Kelmite voxels met by pass 1
    std::atomic<std::uint64_t> cleared{0}; ///< of those, the ones cleared
    std::atomic<std::uint8_t> familyFlags[BaseGrid::NumFamilies] = {};
};

/// Pass 1 on one stack: clears the Kelmite voxels that no live unit owns; counts what it saw and
/// cleared into seen and cleared.
void ClearAbandoned(GridRun& run, std::uint32_t s, std::uint64_t& seen, std::uint64_t& cleared)
{
    Grid::CellStack& column = Grid::world[s];
    if (!HoldsKelmite(column))
        return;
    for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(Grid::CellStack::Range); ++i) {
        WorldVoxel& voxel = column[static_cast<int>(i)];
        if (voxel.content != Content::Kelmite)
            continue;
        ++seen;
        const CellIdU cell{s, i};
        if (const Faction* f = SlotOf(voxel)) {
            const std::optional<std::uint32_t> at = f->kelmiteMap.Query(cell);
            if (at && *at < f->kelmites.Count() && !f->kelmites[*at].IsGone())
                continue; // owned
            const bool inconsistent = HasLiveUnitAt(*f, cell);
            QV_DETAIL_CHECK(!inconsistent,
                            ::Except::Detail::Report(QV_HERE, "Map inconsistency found with kelmite at location " +
                                                                  CellText(cell)));
        }
        voxel.content = Content::Clear;
        ++cleared;
        run.familyFlags[GridSetup<6>::FamilyOf(s)].store(1, std::memory_order_relaxed);
    }
}

/// The layers among need of one stack that the faction misses: it does not see the voxel, or
/// knows its content otherwise than the world holds it.
std::uint32_t MissedLayers(const Faction& f, std::uint32_t stack, std::uint32_t need)
{
    const Grid::VisibilityState::CellStack& counters = std::as_const(f.sight->visibility.stacks)[stack];
    const Grid::CellStack& known = f.sight->knownWorld[stack];
    const Grid::CellStack& world = Grid::world[stack];
    std::uint32_t missed = 0;
    for (; need; need &= need - 1) {
        const int j = std::countr_zero(need);
        if (!(counters.entries[j].count > 0 && known[j].content == world[j].content))
            missed |= 1u << j;
    }
    return missed;
}

/// Pass 2 for one faction: counts the voxels around each of the listed Kelmite voxels (stack x
/// 32 + layer, in stack order) that the faction misses: for each voxel, the layers one below to
/// one above it (those in the column) of its stack and of each of its neighbours, each miss
/// once a voxel. The voxels of one stack are taken together as a mask of layers: a missed layer
/// counts once for every listed layer at most one from it.
std::uint64_t CountVisibilityErrors(const Faction& f, const std::uint32_t* voxels, std::uint64_t count)
{
    constexpr std::uint32_t range = Grid::CellStack::Range;
    static_assert(range == 32, "a column's layers are the bits of a 32-bit mask");
    std::uint64_t errors = 0;
    // The counters and the known world of a faction were written long before: the columns a
    // few voxels ahead are fetched while these are counted.
    constexpr std::uint64_t ahead = 16;
    const Grid::VisibilityState::CellStack* counters = std::as_const(f.sight->visibility.stacks).pointer();
    const Grid::CellStack* known = f.sight->knownWorld.pointer();
    const auto fetch = [&](std::uint64_t v) {
        const std::uint32_t s = voxels[v] / range;
        const std::uint32_t layer = voxels[v] % range;
        const BaseGrid::TNeighbors& around = Grid::Setup<6>::grid.GetCell(s).neighbors;
        __builtin_prefetch(&counters[s].entries[layer]);
        __builtin_prefetch(&known[s][static_cast<int>(layer)]);
        for (std::uint8_t k = 0; k < around.count; ++k) {
            __builtin_prefetch(&counters[around.cell[k]].entries[layer]);
            __builtin_prefetch(&known[around.cell[k]][static_cast<int>(layer)]);
        }
    };
    for (std::uint64_t v = 0; v < ahead && v < count; ++v)
        fetch(v);
    for (std::uint64_t n = 0; n < count;) {
        const std::uint32_t s = voxels[n] / range;
        std::uint32_t layers = 0;
        for (; n < count && voxels[n] / range == s; ++n) {
            layers |= 1u << (voxels[n] % range);
            if (n + ahead < count)
                fetch(n + ahead);
        }
        const std::uint32_t above = layers << 1; // bit j: layer j - 1 is listed
        const std::uint32_t below = layers >> 1; // bit j: layer j + 1 is listed
        const std::uint32_t need = layers | above | below;
        const auto add = [&](std::uint32_t stack) {
            const std::uint32_t missed = MissedLayers(f, stack, need);
            if (missed)
                errors += static_cast<std::uint64_t>(std::popcount(missed & layers)) + std::popcount(missed & above) +
                          std::popcount(missed & below);
        };
        const BaseGrid::TNeighbors& around = Grid::Setup<6>::grid.GetCell(s).neighbors;
        for (std::uint8_t k = 0; k < around.count; ++k)
            add(around.cell[k]);
        add(s);
    }
    return errors;
}

/// Pass 2: counts, over every Kelmite voxel of a faction with sight, the voxels around it that
/// its faction misses. The voxels are listed by slot first (a counting sort in stack order, one
/// family a task: the families are runs of stacks in order), then each faction's list is counted
/// by one task: a faction's counters and known world are read in stack order, one faction at a
/// time, instead of the factions of a stack's layers in turn. The count is the same sum.
std::uint64_t CountVisibilityErrors(const Columns& columns)
{
    static std::vector<std::uint32_t> voxels; // the room lives between checks
    static std::vector<std::array<std::uint32_t, 256>> placed(BaseGrid::NumFamilies); // per family and slot
    const Grid::CellStack* world = Grid::world.pointer();
    System::ParallelTasks(BaseGrid::NumFamilies, [world, &columns](std::uint64_t family) {
        std::array<std::uint32_t, 256>& n = placed[family];
        n.fill(0);
        ForEachStack(columns, family, [&](std::uint32_t s) {
            if (HoldsKelmite(world[s]))
                for (const WorldVoxel& voxel : world[s].voxels)
                    if (voxel.content == Content::Kelmite)
                        ++n[voxel.kelmiteFaction];
        });
    });
    // Slot by slot, the families in order: each family's count becomes where its voxels start.
    std::uint64_t first[256 + 1] = {};
    std::uint32_t total = 0;
    for (unsigned g = 0; g < 256; ++g) {
        first[g] = total;
        for (unsigned family = 0; family < BaseGrid::NumFamilies; ++family) {
            const std::uint32_t n = placed[family][g];
            placed[family][g] = total;
            total += n;
        }
    }
    first[256] = total;
    voxels.resize(total);
    std::uint32_t* list = voxels.data();
    System::ParallelTasks(BaseGrid::NumFamilies, [world, list, &columns](std::uint64_t family) {
        std::array<std::uint32_t, 256>& next = placed[family];
        ForEachStack(columns, family, [&](std::uint32_t s) {
            if (!HoldsKelmite(world[s]))
                return;
            for (std::uint32_t i = 0; i < static_cast<std::uint32_t>(Grid::CellStack::Range); ++i)
                if (const WorldVoxel& voxel = world[s][static_cast<int>(i)]; voxel.content == Content::Kelmite)
                    list[next[voxel.kelmiteFaction]++] = s * Grid::CellStack::Range + i;
        });
    });

    std::vector<std::uint8_t> listed; // the slots with a faction with sight and voxels, in order
    for (unsigned g = 0; g < slotCount; ++g) {
        const Faction* f = factionSlots[g].get();
        if (f && f->sight && first[g + 1] > first[g])
            listed.push_back(static_cast<std::uint8_t>(g));
    }
    std::atomic<std::uint64_t> errors{0};
    System::ParallelTasks(listed.size(), [&](std::uint64_t k) {
        const unsigned g = listed[k];
        const std::uint64_t found = CountVisibilityErrors(*factionSlots[g], voxels.data() + first[g], first[g + 1] - first[g]);
        if (found)
            errors.fetch_add(found, std::memory_order_relaxed);
    });
    return errors.load();
}

/// Builds the faction's sight anew from its entities and units at time 0.
void RebuildSight(const std::shared_ptr<Faction>& f)
{
    if (!f->sight)
        return;
    Grid::VisibilityState& visibility = f->sight->visibility;
    for (Grid::VisibilityState::TFamily& family : visibility.families)
        family = Grid::VisibilityState::TFamily{0.0f, 0, 0};
    std::memset(static_cast<void*>(visibility.stacks.pointer()), 0,
                visibility.stacks.Count() * sizeof(Grid::VisibilityState::CellStack));
    visibility.NoteDirectWrite();
    visibility.LockChangeChecking();
    auto reregister = [](const std::vector<std::weak_ptr<Objects::WorldEntity>>& book) {
        for (const std::weak_ptr<Objects::WorldEntity>& w : book) {
            if (const std::shared_ptr<Objects::WorldEntity> e = w.lock()) {
                float t = 0.0f;
                e->RegisterSensory(e->location, t, false, nullptr);
            }
        }
    };
    reregister(f->activeMobiles);
    reregister(f->structures);
    for (const Kelmite& unit : f->kelmites)
        f->AddUnitSight(unit.Cell(), 0.0f, false);
    // The phase's scans see until the next phase begins and takes their spheres away again: a
    // rebuild without them would leave that removal lowering counters they no longer hold.
    for (const Objects::Sphere& scan : f->scanSpheres) {
        float t = 0.0f;
        f->AddVisibilitySphere(scan, t, false, nullptr);
    }
    visibility.UnlockChangeChecking(0.0f);
    Objects::InstalledRoundServices().SendDirtyFamilies(f);
    for (const std::shared_ptr<Objects::WorldEntity>& e : Objects::vehicles) {
        float t = 0.0f;
        f->CheckGridVisibility(e, t);
    }
    for (const std::shared_ptr<Objects::Structure>& e : Objects::structures) {
        float t = 0.0f;
        f->CheckGridVisibility(e, t);
    }
}

/// One run of the check; true when it found visibility errors and rebuilt the sight.
bool VerifyGridOnce(const Columns& columns)
{
    GridRun run;
    // One family a task, its sums added once: nearly every stack holds Kelmite, and the threads'
    // adds to the shared sums for each stack were most of the pass.
    System::ParallelTasks(BaseGrid::NumFamilies, [&run, &columns](std::uint64_t family) {
        std::uint64_t seen = 0;
        std::uint64_t cleared = 0;
        ForEachStack(columns, family, [&](std::uint32_t s) { ClearAbandoned(run, s, seen, cleared); });
        if (seen)
            run.seen.fetch_add(seen, std::memory_order_relaxed);
        if (cleared)
            run.cleared.fetch_add(cleared, std::memory_order_relaxed);
    });
    for (std::uint8_t f = 0; f < BaseGrid::NumFamilies; ++f)
        if (run.familyFlags[f].load(std::memory_order_relaxed))
            Grid::MarkFamilyChanged(f, 0.0f);

    const std::uint64_t seen = run.seen.load();
    const std::uint64_t cleared = run.cleared.load();
    const std::uint64_t gridKelmiteCount = seen - cleared;
    std::uint64_t shouldBeKelmiteCount = 0;
    for (const std::shared_ptr<Faction>& f : factions)
        shouldBeKelmiteCount += f->kelmites.Count();
    if (gridKelmiteCount < shouldBeKelmiteCount)
        Report("Encountered " + Number(shouldBeKelmiteCount - gridKelmiteCount) + " kelmite ghost(s). Ignoring");
    else
        QV_ASSERT_EQ(gridKelmiteCount, shouldBeKelmiteCount);
    if (cleared != 0) {
        Report("Cleared " + Number(cleared) + "/" + Number(seen) + " abandoned kelmite cell(s), " +
               Number(shouldBeKelmiteCount) + " kelmite(s) left");
        Objects::ForEachFaction([](const std::shared_ptr<Objects::Faction>& f) {
            Objects::InstalledRoundServices().SendDirtyFamilies(f);
        });
    }

    const std::uint64_t errors = CountVisibilityErrors(columns);
    if (errors == 0)
        return false;
    Report("Detected " + Number(errors) + " visibility error(s). Rebuilding visibility grid");
    const std::vector<std::shared_ptr<Faction>> order = factions; // a rebuild's hooks must not move the walk
    for (const std::shared_ptr<Faction>& f : order)
        RebuildSight(f);
    return true;
}

/// The check over the columns (promise 3 included).
void VerifyGrid(const Columns& columns)
{
    for (int repeat = 0; VerifyGridOnce(columns); ++repeat) {
        if (repeat == maxGridRepeats) {
            Report("Visibility errors remain after " + Number(maxGridRepeats) +
                   " repeated grid checks. Continuing");
            return;
        }
    }
}

} // namespace

void VerifyGrid()
{
    VerifyGrid(Columns{});
}

void VerifyGrid(std::span<const std::uint32_t> kelmiteColumns)
{
    QV_ASSERT(std::is_sorted(kelmiteColumns.begin(), kelmiteColumns.end()));
    VerifyGrid(Columns{true, kelmiteColumns});
}

namespace {

/// Is the unit at index i gone, or mapped there with its voxel Kelmite of its faction in the
/// world and in what the faction knows? Then its check finds nothing to say or mend. Reads only.
bool UnitIsInOrder(const Faction& f, std::uint64_t i)
{
    const Kelmite& unit = f.kelmites[i];
    if (unit.IsGone())
        return true;
    const CellIdU c = unit.Cell();
    const std::optional<std::uint32_t> found = f.kelmiteMap.Query(c);
    if (!found || *found != i)
        return false;
    const WorldVoxel& vcell = Grid::world[c.stackID][static_cast<int>(c.layer)];
    if (vcell.content != Content::Kelmite || vcell.kelmiteFaction != f.gridID)
        return false;
    if (!f.sight)
        return true;
    const WorldVoxel& known = f.sight->knownWorld[c.stackID][static_cast<int>(c.layer)];
    return known.content == Content::Kelmite && known.kelmiteFaction == f.gridID;
}

} // namespace

void Faction::VerifyIntegrity()
{
    // The units are looked at side by side first; only those out of order take the checks
    // below, one after the other in index order (a mend touches only the unit's own voxel).
    static std::vector<std::uint8_t> inOrder;
    const std::uint64_t n = kelmites.Count();
    if (inOrder.size() < n)
        inOrder.resize(n);
    std::uint8_t* marks = inOrder.data();
    std::uint8_t anyOut = 0; // a unit is out of order: set once by each block that found one
    RunSpread(PhasePool(), n, [this, marks, &anyOut](std::uint64_t first, std::uint64_t end, std::uint64_t) {
        bool out = false;
        for (std::uint64_t i = first; i < end; ++i) {
            marks[i] = UnitIsInOrder(*this, i) ? 1 : 0;
            out = out || !marks[i];
        }
        if (out)
            std::atomic_ref<std::uint8_t>(anyOut).store(1, std::memory_order_relaxed);
    });
    if (!anyOut)
        return; // the walk below would find nothing to say or mend
    std::uint8_t mended[BaseGrid::NumFamilies] = {};
    bool anyMended = false;
    for (std::uint64_t i = 0; i < kelmites.Count(); ++i) {
        if (marks[i])
            continue;
        const Kelmite& unit = kelmites[i];
        if (unit.IsGone())
            continue;
        const CellIdU c = unit.Cell();
        const std::optional<std::uint32_t> found = kelmiteMap.Query(c);
        const bool success = found.has_value();
        QV_ASSERT(success);
        if (!success)
            continue; // only reached while another thread's fatal report is running
        const std::uint64_t test = *found;
        const std::uint64_t at = i;
        QV_ASSERT_EQ(test, at);

        const WorldVoxel& vcell = Grid::world[c.stackID][static_cast<int>(c.layer)];
        if (vcell.content == Content::Kelmite)
            QV_ASSERT_EQ(vcell.kelmiteFaction, this->gridID);
        else
            Report(Objects::DescribeFaction(this) + ": Expected kelmite content type in cell " + CellText(c) +
                   ", but got " + WorldVoxel::ContentName(vcell.content));

        if (!sight)
            continue;
        WorldVoxel& known = sight->knownWorld[c.stackID][static_cast<int>(c.layer)];
        // What a client's copy holds of a voxel is its content and faction: a mend that changes
        // either puts the voxel's family on the list to be sent.
        const auto mend = [&] {
            if (known.content != vcell.content || known.kelmiteFaction != vcell.kelmiteFaction) {
                mended[GridSetup<6>::FamilyOf(c.stackID)] = 1;
                anyMended = true;
            }
            known = vcell;
        };
        if (known.content == Content::Kelmite) {
            if (known.kelmiteFaction != gridID) {
                Report(Objects::DescribeFaction(this) + ": Expected kelmite faction " +
                       Text(static_cast<unsigned int>(gridID)) + " in cell " + CellText(c) + ", but got " +
                       Text(static_cast<unsigned int>(known.kelmiteFaction)));
                mend();
            }
        } else {
            Report(Objects::DescribeFaction(this) + ": Expected kelmite content type in local cell " + CellText(c) +
                   ", but got " + WorldVoxel::ContentName(known.content));
            mend();
        }
    }
    // The record now agrees with the world where it was mended, so no delta will carry the mend:
    // the client gets those families of the record whole.
    if (anyMended)
        Objects::InstalledRoundServices().SendKnownFamilies(shared_from_this(), mended);
}

} // namespace Kelmites
