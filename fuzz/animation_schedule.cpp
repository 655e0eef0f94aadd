// animation_schedule.cpp - fuzz target for the timed messages of a round's replay as the client
// queues and plays their geometry.
//
// Input: a sequence of records, each one byte kind (modulo 10: world delta, mobile state,
// structure state, motion, precise attack, vague attack, turret rotation, explosion, removal,
// resource update), then the message in its self-delimiting serial form. Each message that reads
// is scheduled into the pending queue. Then every Motion path is rebuilt for a vehicle and applied
// at each of its arrival times, and every Attack of a known turret is traced between its ends.
// What must hold: nothing ends the process; every queued primitive has a time that is a number
// and an end not before its start; a Motion's cells are coarse cells; a path applied at a finite
// time inside its span leaves a frame without a not-a-number; a trace stays small.
#include <cmath>
#include <cstdint>
#include <memory>

#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "client/components/animation/traces.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_pool.h"
#include "include/interface/mem_stream.h"
#include "shared/grid/closest_cell.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/vehicle.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/cell_address.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"

namespace {

/// The grids, the object model and one vehicle, built once.
struct World {
    std::shared_ptr<Objects::Vehicle> vehicle;
    World()
    {
        Logging::Stop(); // refusals are logged; here they go nowhere instead of piling up unprinted
        Grid::Create0();
        Objects::InitStatics();
        auto& parts = Objects::Component::GetCatalogue();
        vehicle = std::make_shared<Objects::Vehicle>(std::make_shared<Objects::Faction>(TUniqueID{}, "fuzz"),
                                                     GridSetup<5>::CellIdI{7, 0}, &parts.hoverbase, &parts.cannon);
    }
};

template <class Message> bool Read(MemReadStream& in, Message& m)
{
    return m.Deserialize(in, ISerializable::sizeInStream);
}

template <class Message> void ScheduleNext(MemReadStream& in)
{
    Message m;
    if (Read(in, m))
        Animation::Schedule(m);
}

bool FiniteFrame(const Math::Matrix4& m)
{
    for (const auto& row : m.m)
        for (float v : row)
            if (!std::isfinite(v))
                return false;
    return true;
}

Objects::TrajectoryEndpoint EndAt(const Math::TVec3<float>& p)
{
    Math::TVec3<float> u = p;
    Math::Normalize(u);
    const std::uint32_t cell = Grid::FindClosestCell<5>(Grid::Setup<5>::grid, u, 0);
    const float r = Math::Length(p);
    return Objects::TrajectoryEndpoint{GridSetup<5>::CellIdI{cell, Objects::Trajectory::LayerOfRadius(r)}, p, r};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::RunPoolOnCaller();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static World world;
    Animation::ResetSequencer();
    MemReadStream in(data, data + size);
    std::uint8_t kind = 0;
    while (in.GetRemaining() > 0 && in.Read(&kind, 1)) {
        switch (kind % 10) {
        case 0: ScheduleNext<Protocol::WorldDelta>(in); break;
        case 1: ScheduleNext<Protocol::MobileState>(in); break;
        case 2: ScheduleNext<Protocol::StructureState>(in); break;
        case 3: ScheduleNext<Protocol::MobileEntityMotion>(in); break;
        case 4: ScheduleNext<Protocol::PreciseAttackTrajectory>(in); break;
        case 5: ScheduleNext<Protocol::VagueAttackTrajectory>(in); break;
        case 6: ScheduleNext<Protocol::EntityTurretRotation>(in); break;
        case 7: ScheduleNext<Protocol::Explosion>(in); break;
        case 8: ScheduleNext<Protocol::DestroyEntity>(in); break;
        default: ScheduleNext<Protocol::ResourceUpdate>(in); break;
        }
    }
    for (Animation::Primitive& p : Animation::pending()) {
        QV_FUZZ_CHECK(!std::isnan(p.time.min));
        QV_FUZZ_CHECK(p.time.max >= p.time.min);
        if (p.kind == Animation::Primitive::Motion) {
            for (const auto& entry : p.path->rawPath)
                QV_FUZZ_CHECK(Grid::IsValid(entry.first));
            p.path->Rebuild(world.vehicle);
            for (const auto& entry : p.path->rawPath) {
                if (!std::isfinite(entry.second))
                    continue;
                world.vehicle->system = Math::Matrix4::Identity();
                p.path->ApplyTo(world.vehicle, entry.second);
                QV_FUZZ_CHECK(FiniteFrame(world.vehicle->system));
                QV_FUZZ_CHECK(FiniteFrame(world.vehicle->systemInverse));
            }
        } else if (p.kind == Animation::Primitive::Attack && p.attackerTurret) {
            Animation::TraceAnimationTrajectory(p.attackerTurret->trajectory, p.range, p.angle, EndAt(p.source),
                                                EndAt(p.target));
            QV_FUZZ_CHECK(Animation::tracedTrajectory().Count() <= 1000);
        }
    }
    return 0;
}
