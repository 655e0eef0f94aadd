// jobWork.h - the kinds' operations behind ServerJobs (jobs.h), one function per class and
// operation, and the voxel helpers the terrain and sequence jobs share. Internal to qv_rules.
#pragma once

#include <cstdint>

#include "shared/grid/base_grid.h"
#include "shared/objects/jobs.h"
#include "shared/objects/mobileEntity.h"
#include "shared/rules/jobs.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/sphereGrid/world_data.h"

namespace Rules::JobWork {

using Cell = GridSetup<5>::CellIdI;
using Objects::MobileEntity;
using Objects::VehicleJob::JobBeginResult;
using Objects::VehicleJob::JobResult;
using Content = Grid::CellStack::CompactCell::Content;

// ---- voxels of Grid::world ----
/// The voxel of a fine cell at a layer: the core voxel below -16, Clear above 15.
const Grid::CellStack::CompactCell& Voxel(std::uint32_t fineCell, std::int32_t layer);
/// Content code up to 8, or Kelmite.
bool IsSolid(std::uint8_t content);

/// The families touched by one job's changes (promise 1 of jobs.h).
class Touched {
public:
    /// Writes content into the voxel (layer -16 for any layer below; nothing above 15) and
    /// touches the cell when the content differs; true when it wrote.
    bool Write(std::uint32_t fineCell, std::int32_t layer, std::uint8_t content);
    /// Stamps every touched family at time in both set-ups.
    void Stamp(float time) const;
    bool Any() const { return any; }

private:
    std::uint8_t flags[BaseGrid::NumFamilies] = {};
    bool any = false;
};

// ---- terrain jobs (terrainJobs.cpp) ----
JobResult PaveRoad(ServerJobs& rules, const Objects::VehicleJob::BuildRoad& job, MobileEntity& performer, const Cell& focus);
JobBeginResult BeginWallUp(Objects::VehicleJob::BuildWallUp& job, MobileEntity& performer, const Cell& focus,
                           bool blocked);
bool CheckWall(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error);
/// The block of a wall at base.
JobResult LayWallBlock(MobileEntity& performer, const Cell& base);
JobResult Alter(ServerJobs& rules, const Objects::VehicleJob::AlterTerrain& job, MobileEntity& performer, const Cell& focus);
bool CheckClearAbove(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error);
JobResult ClearUpper(ServerJobs& rules, MobileEntity& performer, const Cell& focus);
bool CheckDigHorizontal(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error);
JobResult DigAcross(ServerJobs& rules, MobileEntity& performer, const Cell& focus);
bool CheckDigDown(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error);
JobResult DigBelow(ServerJobs& rules, MobileEntity& performer, const Cell& focus);

// ---- entity jobs (entityJobs.cpp) ----
JobBeginResult BeginConstruct(Objects::VehicleJob::Construct& job, MobileEntity& performer, bool blocked);
bool CheckConstruct(const Objects::VehicleJob::Construct& job, MobileEntity& performer, StringTemplate<char>& error);
JobResult FinishConstruct(const Objects::VehicleJob::Construct& job, MobileEntity& performer, const Cell& cell);
bool CheckRepair(MobileEntity& performer, const Cell& focus, StringTemplate<char>& error);
JobResult Repair(const Objects::VehicleJob::RepairJob& job, MobileEntity& performer, const Cell& focus);
bool CheckSelf(const Cell& focus, StringTemplate<char>& error);
JobResult Detonate(const Objects::VehicleJob::SelfDetonate& job, MobileEntity& performer);

// ---- sequences (sequenceJobs.cpp) ----
bool UpdateSequencePath(Objects::VehicleJob::Sequence& job, MobileEntity& performer, const Cell& start,
                        Cell& target);
JobBeginResult BeginSequence(Objects::VehicleJob::Sequence& job, MobileEntity& performer, const Cell& focus,
                             bool blocked);
bool IsSequenceDone(const Objects::VehicleJob::Sequence& job, MobileEntity& performer, const Cell& focus);
void EstimateSequence(const Objects::VehicleJob::Sequence& job, const MobileEntity& performer, const Cell& start,
                      std::uint64_t tasksBefore, std::uint16_t& rounds, std::uint16_t& cost);

} // namespace Rules::JobWork
