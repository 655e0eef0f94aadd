// jobs.h - the server's work of the job kinds: the seven terrain jobs (roads, walls, terrain
// alteration, clearing and digging), construction, repair, self-detonation, and the sequence
// jobs that build a line of connectors, road, wall or bridge toward a waypoint by issuing the
// other jobs as front jobs.
//
// The server installs ServerJobs at start-up (Objects::InstallJobRules); the job classes of the
// shared object model then call it for their start rules, checks, effects and routes. Terrain
// jobs are in terrainJobs.cpp, the entity jobs in entityJobs.cpp, sequences in sequenceJobs.cpp.
//
// Promises:
//   1. A job changes voxels only when it completes, and only those whose content differs from
//      the new one; every family it touched (a changed voxel's fine cell and its neighbours) is
//      stamped changed at the performer's time in both grid set-ups, so the world deltas carry
//      the change, also when an alteration stops at an invalid cell index.
//   2. Cells and values of a job (from orders, files and the journal) are checked before they
//      are used: a failure is a logged text with JobFailed, CannotStart or JobDone, never an
//      assertion.
//   3. The sequence estimate's outputs are clamped to 0..0xFFFF; without a digging rate it is
//      0xFFFF rounds and the cost it adds up.
//   4. The operations of a kind the rules do not know keep the defaults of jobRules.h.
// Main thread only: the alteration's distance table is static.
#pragma once

#include <cstdint>

#include "shared/objects/jobRules.h"

namespace Objects {
class WorldEntity;
}

namespace Rules {

/// The job rules of the server.
class ServerJobs : public Objects::JobRules {
public:
    Objects::VehicleJob::JobBeginResult Begin(Objects::VehicleJob::BaseJob& job, Objects::MobileEntity& performer,
                                              const Cell& focus, bool blocked) override;
    bool Check(Objects::VehicleJob::BaseJob& job, Objects::MobileEntity& performer, const Cell& focus,
               StringTemplate<char>& error) override;
    Objects::VehicleJob::JobResult Finish(Objects::VehicleJob::BaseJob& job, Objects::MobileEntity& performer,
                                          const Cell& focus) override;
    bool IsImplicitlyDone(Objects::VehicleJob::BaseJob& job, Objects::MobileEntity& performer,
                          const Cell& focus) override;
    bool UpdatePath(Objects::VehicleJob::PathJob& job, Objects::MobileEntity& performer, const Cell& start,
                    Cell& target) override;
    void EstimateRoundsAndCost(const Objects::VehicleJob::Sequence& sequence, const Objects::MobileEntity& performer,
                               const Cell& start, std::uint64_t tasksBefore, std::uint16_t& rounds,
                               std::uint16_t& cost) override;

    /// The reaction of the entities around a cell whose terrain a job changed at time
    /// (Objects::HandleTerrainChange); tests watch it.
    virtual void HandleTerrainChange(const Cell& cell, float time, const Objects::WorldEntity* except);
};

} // namespace Rules
