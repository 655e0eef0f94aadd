// world_data.h - the voxel world store: one column per fine cell, the rules game code tests on a
// location, the terrain changes that report the families they touched, and family deltas.
//
// Purpose: Grid::world is the live terrain (the server's truth, the client's mirror of what it
// was sent); Grid::discovery is what every faction knows at the start; each faction holds one
// more store of its own known terrain.
//
// Locations: a coarse location (stackID, height) stands for one layer of seven fine columns, the
// coarse cell's centre fine cell and its fine neighbours in neighbour order (six columns at the
// twelve corners). Below layer -16 a test reads voxelBelow, above layer 15 voxelAbove.
//
// Promises:
//   - Tests read and never change anything; they stop at the first failing voxel.
//   - Every change to Grid::world marks each family whose voxels it changed (and, for the
//     coarse-location changes, the families of the changed columns' neighbours) with the
//     change's time through Grid::MarkFamilyChanged.
//   - ApplyFamilyDelta is for deltas this program built; TryApplyFamilyDelta is for deltas from
//     a peer or a file: it refuses a malformed delta whole (logs it, returns false, writes
//     nothing) instead of ending the program.
//
// Invariants:
//   1. A prepared store holds exactly fineCellCount columns (the constructor, PrepareStores and
//      Deserialize keep it so; Deserialize refuses any other count).
//   2. A store is never copied implicitly: copy construction and assignment are deleted, and a
//      whole-store copy (4,181,952 bytes) is the explicit CopyFrom.
//   3. Family deltas address layer-major positions: position at is layer index at / range of
//      the family's cell first + at % range; a complete delta covers range * 32 positions.
//
// Concurrency: no lock. Everything runs on the thread that owns the game state, or in per-family
// parallel loops that each write only their own family's columns.
#pragma once

#include <cstdint>

#include "include/container/array.h"
#include "include/string/str_class.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/cell_stack.h"

namespace Grid {

struct TLowColumns;

/// Which voxels a clearance test accepts as clear.
enum class ClearRule {
    CountsStructures, ///< content Clear and at most one structure (the rule units and buildings follow)
    ContentOnly,      ///< content Clear, structures not looked at
};

/// A voxel store of fineCellCount columns.
class WorldData : public Array<CellStack, Strategy::Primitive> {
public:
    struct Unprepared {}; ///< tag: build without columns (the process-wide stores, see PrepareStores)
    struct Unknown {};    ///< tag: build columns that know nothing
    struct Unwritten {};  ///< tag: build columns whose bytes are not written yet (see Forget)

    WorldData();                     ///< fineCellCount new columns {0, Clear, 0}
    /// fineCellCount columns of zero bytes, every voxel {0, Unknown, 0}: what ResetContent makes
    /// of a new store, written once instead of three times.
    explicit WorldData(Unknown);
    /// fineCellCount columns whose bytes are not written: Forget must run before any other use.
    explicit WorldData(Unwritten);
    /// Every byte of every column 0: every voxel {0, Unknown, 0}, Kelmite bytes included.
    void Forget();
    explicit WorldData(Unprepared) {} ///< no columns until PrepareStores
    WorldData(const WorldData&) = delete;
    WorldData& operator=(const WorldData&) = delete;

    /// Makes this store a byte copy of other (both must be prepared).
    void CopyFrom(const WorldData& other);

    // ---- tests on a coarse location (any height; the layer rules decide what is read)
    /// Above 15 true, below -16 false; otherwise whether each of the seven voxels is clear by rule.
    bool IsClear(const LCellIdI& location, ClearRule rule = ClearRule::CountsStructures) const;
    /// IsClear at height over columns, which must be LowColumns of the location (a caller that
    /// tests several layers of one stack finds them once).
    bool IsClear(const TLowColumns& columns, std::int32_t height, ClearRule rule) const;
    /// IsClear by the content-only rule.
    bool IsAllClear(const LCellIdI& location) const { return IsClear(location, ClearRule::ContentOnly); }
    /// Above 15 true, below -16 false; otherwise each voxel Water or Clear with no structure.
    bool IsLiquidOrClear(const LCellIdI& location) const;
    /// Centre Foundation or Road, every neighbour Foundation, Road or Clear (outside voxels included).
    bool IsPaved(const LCellIdI& location) const;
    /// Weakest and strongest content of the seven voxels by ground support (ties keep the earlier
    /// voxel); true when any of them is Unknown.
    bool GetGroundSupport(const LCellIdI& location, Content& weakest, Content& strongest) const;
    /// GetGroundSupport at height over columns, LowColumns of the location.
    bool GetGroundSupport(const TLowColumns& columns, std::int32_t height, Content& weakest, Content& strongest) const;

    // ---- family deltas
    /// Writes a content delta built by this program into one family (invariant 3). A family of
    /// 41 or more, runs that do not add up to the family's size or a code of 13 or more are
    /// fatal assertions. With markChanged, a family whose content changed is marked at time 0.
    void ApplyFamilyDelta(std::uint8_t family, const TypeDeltaBlocks& delta, bool markChanged);
    /// The same for a delta from outside: a malformed one is logged and refused whole.
    bool TryApplyFamilyDelta(std::uint8_t family, const TypeDeltaBlocks& delta, bool markChanged);
    /// Why a delta from outside cannot be applied, or null when it can. An empty delta is
    /// accepted (it changes nothing).
    static const char* CheckFamilyDelta(unsigned family, const TypeDeltaBlocks& delta);
    /// A received world delta: the content runs, then the Kelmite faction runs (code v sets the
    /// voxel's slot to v - 1, 0 leaves it), each empty or covering the family.
    void ApplyFamilyDelta(std::uint8_t family, const TypeDeltaBlocks& types, const FactionDeltaBlocks& factions,
                          bool markChanged);
    /// Both run arrays checked before either is written: a malformed one refuses the delta whole.
    bool TryApplyFamilyDelta(std::uint8_t family, const TypeDeltaBlocks& types, const FactionDeltaBlocks& factions,
                             bool markChanged);
    static const char* CheckFamilyDelta(unsigned family, const TypeDeltaBlocks& types, const FactionDeltaBlocks& factions);

    /// Raw array form; a column count other than fineCellCount, or a short stream, is refused
    /// and leaves the store as it was.
    bool Deserialize(IReadStream& inStream, serial_size_t EmbeddedSize) override;

    /// Content and structure count of every voxel become 0 (Unknown); Kelmite bytes stay.
    void ResetContent();
};

/// The live terrain and the start knowledge of every faction. Built without columns; they get
/// them from PrepareStores (grid start-up), so static initialisation allocates nothing.
extern WorldData world;
extern WorldData discovery;

/// Read below layer -16: {0, Granite, 0} until terrain generation sets the core type.
extern CellStack::CompactCell voxelBelow;
/// Read above layer 15: {0, Clear, 0}.
extern CellStack::CompactCell voxelAbove;

/// Told of each content byte that ClearLowCell, SetLowCellContent and CarveSphere (so also
/// CarveCrater) write into Grid::world: the fine cell, the voxel index 0..31 and the new content.
/// A simulation that holds its own copy of the contents while it runs (the Kelmite phase) installs
/// one so that its copy sees these writes too. Main thread only.
using ContentWriteObserver = void (*)(std::uint32_t cell, std::uint32_t layer, std::uint8_t content);
/// Installs observer (null: none) and answers the one installed before.
ContentWriteObserver SetContentWriteObserver(ContentWriteObserver observer);

/// Grid start-up's step for the stores: gives world and discovery their columns on the first
/// call, then resets content and structure counts of both to 0 (Kelmite bytes kept).
void PrepareStores();

// ---- tests and changes on Grid::world
/// False outside layers -16 to 15; otherwise whether the centre voxel has a structure.
bool HasStructureAt(const LCellIdI& location);
/// Why IsClear on Grid::world is false at the location, or "Clear".
StringTemplate<char> DescribeClearance(const LCellIdI& location);
/// Makes the seven voxels of the layer Clear (layer -16 below the column, nothing above it);
/// true when any changed.
bool ClearLowCell(const LCellIdI& location, float time);
/// ClearLowCell unless any of the seven voxels is Lava: then false and nothing changes;
/// otherwise true, also when nothing needed clearing.
bool ClearLowCellUnlessLava(const LCellIdI& location, float time);
/// Gives the seven voxels of the layer the content; true when any changed.
bool SetLowCellContent(const LCellIdI& location, Content content, float time);
/// Clears every voxel whose layer bottom lies strictly inside the sphere around the middle of
/// the location's voxel; sets flags[f] for each family whose voxels changed.
void CarveSphere(const GridSetup<6>::CellIdI& location, float radius, std::uint8_t flags[41]);
/// CarveSphere, then marks each changed family with the time.
void CarveCrater(const GridSetup<6>::CellIdI& location, float radius, float time);
/// Content and structure counts of world and discovery become 0; the EMP-zone mask 0xFFFF.
void ClearWorld();

} // namespace Grid
