// structure.h - the base of everything built on a cell that never moves: its operations beyond
// those of every world entity, its links, and its footprint in the voxel world (the placement
// test, the clearing of the footprint and the structure counts of the voxels it occupies).
//
// Footprint of a structure at (stack s, layer L) with height h, broad height b and, optionally,
// a foundation: layers L .. L + h - 1 of the centre column (the fine cell at the centre of s),
// layers L .. L + b - 1 of the neighbour columns (that fine cell's neighbours, in neighbour
// order); the foundation adds layer L - 1 to both. The structure count (the voxel's third byte)
// gets 2 for a body (centre, layers below b) and 1 for a ring or upper-part cover.
//
// Promises:
//   1. CheckPlacement reads only content, never structure counts, and tests the neighbour
//      columns before the centre column, so a blocked neighbour at L answers
//      GroundLevelObstruction whatever the centre holds.
//   2. ChangeStructCount with direction +1 and then -1 (same arguments) restores every count
//      exactly: counts wrap as unsigned bytes and layers outside -16 .. 15 are skipped.
//   3. Only changes of the true world (Grid::world) stamp grid families; a footprint that was
//      already clear is neither logged nor stamped.
//
// Invariants:
//   1. The numbered operations keep their order after WorldEntity's 0 to 35 (36 to 49 here,
//      working structures 50 to 58).
//   2. neighbors is symmetric: A lists B exactly when B lists A (kept by the connection code:
//      every link is made and broken on both sides at once).
//   3. A structure's frame follows from its location alone; a prototype keeps identity frames.
// Main thread only; the voxel stores are not locked.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/objects/worldEntity.h"

namespace Grid {
class WorldData;
}

namespace Objects {

class Structure;

/// The answer of the placement test; the numbers travel in messages.
enum PlacementResult : std::int32_t {
    CanPlace = 0,
    BadLocation = 1,
    GroundLevelObstruction = 2,
    UpperLevelObstruction = 3,
};

/// "CanPlace", "Bad location", "GroundLevelObstruction", "UpperLevelObstruction"; "Unknown"
/// for any other value.
const char* PlacementResultText(std::int32_t result);

/// Kind numbers of GetStructureKind.
enum StructureKind : std::int32_t {
    WorkingStructureKind = 0, ///< working structures other than plant and tower
    TowerKind = 1,
    VehiclePlantKind = 2,
    ConnectorKind = 3,
    VehicleStoreKind = 4,
};

/// The structures around a cell: at most 6 neighbour stacks x 3 layers, then the count.
struct NearbyStructures {
    static constexpr std::uint32_t capacity = 18;
    std::shared_ptr<Structure> entries[capacity];
    std::uint32_t count = 0;
};

/// Tag of the prototype constructors: empty owner, location (0, 0), identity frames.
struct PrototypeTag {};

/// A structure: built on one location and never moved.
class Structure : public WorldEntity {
public:
    /// The entity part, no neighbours, the frame computed from the location (invariant 3).
    Structure(const std::shared_ptr<Faction>& structureOwner, const GridSetup<5>::CellIdI& at);
    /// A prototype: no owner, location (0, 0), identity frames.
    explicit Structure(PrototypeTag);
    /// Releases the neighbour list.
    ~Structure() override;

    // ---- WorldEntity operations every structure answers alike ----
    /// 3. The structure rule: the frame of the location and its inverse.
    void UpdateSystem() override;
    /// 20. Structures take no orders: false (towers and plants override).
    bool DirectTo(std::int32_t mode, ArrayRef<GridSetup<5>::CellIdI> waypoints, bool detailedPath,
                  bool leftClick) override;
    /// 25. true.
    bool IsStructure() const override;
    /// 11. Subtracts the footprint from the structure counts (true world, then the owner's known
    /// world) and breaks every link through the neighbours' OnConnectionLost (invariant 2).
    void OnRemoval(RemovalType type, float& time) override;
    /// 12. time + 0.001; adds the footprint to the structure counts and links to the own (and
    /// any-faction) structures on the neighbour stacks one layer up or down that accept it.
    float OnConstructionFinished(float time) override;

    // ---- the structure's numbered operations ----
    /// 36. Makes the footprint's voxels Clear in the true world; with signal, stamps the changed
    /// families with time when anything changed.
    virtual void ClearTerrainForPlacement(bool signal, float& time);
    /// 37. The footprint includes the layer below the location: true (the Connector: false).
    virtual bool NeedsFoundation() const;
    /// 38. neighbour broke its link (it leaves the world): time + 0.001; the entry goes and,
    /// when there was one, OnDisconnected runs.
    virtual void OnConnectionLost(const std::shared_ptr<Structure>& neighbour, float& time);
    /// 39. A link to neighbour in direction was made; nothing here.
    virtual void OnConnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction, float& time);
    /// 40. A link to neighbour in direction was broken; nothing here.
    virtual void OnDisconnected(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction, float& time);
    /// 41. The terrain or the structures around it changed: the footprint is cleared again, new
    /// acceptable structures of nearby are linked, and every link held before is checked: an
    /// expired one is dropped (logged), one no longer accepted on either side is broken on both.
    virtual void SignalEnvironmentChange(const NearbyStructures& nearby, float& time);
    /// 42. May it link to neighbour in direction? false for the bare base.
    virtual bool ConnectionPossibleTo(const std::shared_ptr<Structure>& neighbour, std::uint32_t direction) const;
    /// 43. Rounds done and in total of the head production item: none (false).
    virtual bool GetProductionProgress(std::int32_t& done, std::int32_t& total) const;
    virtual bool IsSpecialStructure() const;  ///< 44. false
    virtual bool IsNexusPort() const;         ///< 45. false
    virtual bool ConnectsToAnyFaction() const; ///< 46. false
    /// 47. Whether the structure fits at location, by its class's footprint test.
    virtual PlacementResult CheckPlacement(const GridSetup<5>::CellIdI& at) const = 0;
    /// 48. Height of the ring around the centre column: GetHeight.
    virtual std::int32_t GetBroadHeight() const;
    /// 49. Writes the class's kind number.
    virtual void GetStructureKind(StructureKind& kind) const = 0;

    /// The neighbour list holds a live entry equal to entity.
    bool IsConnectedTo(const WorldEntity* entity) const;
    /// Removes the first live entry equal to entity; false when there is none.
    bool RemoveNeighbour(const WorldEntity* entity);
    /// Tells every live neighbour, in list order, that the link is lost (an expired entry is
    /// logged), then empties the list; the structure's own OnDisconnected is not called.
    void DisconnectFromNeighborhood(float& time);

    /// The placement test against the true world with ring height b and centre height h
    /// (promise 1).
    static PlacementResult CheckPlacement(const GridSetup<5>::CellIdI& at, std::int32_t b, std::int32_t h);

    std::vector<std::weak_ptr<Structure>> neighbors; ///< linked neighbours, in link order (invariant 2)
};

/// The link direction of two structures on neighbouring stacks: the fine cell beside both
/// centre fine cells.
std::uint32_t LinkDirection(const Structure& a, const Structure& b);

/// Adds (direction +1) or removes (direction -1) a footprint to or from the structure counts of
/// one world view; a change of Grid::world stamps the families with time (promises 2 and 3).
void ChangeStructCount(Grid::WorldData& view, const GridSetup<5>::CellIdI& at, std::int32_t b, std::int32_t h,
                       bool foundation, std::int32_t direction, float time);

/// Marks the families of the location's coarse cell and of its neighbours changed at time, in
/// both grid set-ups.
void MarkFamiliesChanged(const GridSetup<5>::CellIdI& at, float time);

/// Makes the footprint (centre h layers, neighbours b layers from the location's layer) Clear in
/// the true world, logging each cleared voxel about entity; true when anything changed.
bool ClearFootprint(const WorldEntity& entity, const GridSetup<5>::CellIdI& at, std::int32_t b, std::int32_t h);

} // namespace Objects
