// mirrorFixture.h - the frame of the mirror's tests: the grids and the object model set up, the
// client's world and event sink installed, a recording networking, the log caught, every voxel
// {0, Clear, 0} and the scene empty before and after each test, round 10,0 current.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "client/mirror/entities.h"
#include "client/mirror/factions.h"
#include "client/mirror/markers.h"
#include "client/mirror/mirrorWorld.h"
#include "shared/objects/components.h"
#include "shared/objects/idMap.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/grid_access.h"
#include "shared/sphereGrid/world_data.h"
#include "support/client/clientFixture.h"
#include "support/objects/grids.h"
#include "support/objects/logCapture.h"
#include "support/objects/objectStatics.h"
#include "support/objects/sightRecordingFaction.h"

namespace MirrorTest {

using Cell = GridSetup<5>::CellIdI;

/// Every voxel of the live world {0, Clear, 0}.
inline void ClearWorld()
{
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        Grid::world[c] = Grid::CellStack();
}

inline TUniqueID NewID()
{
    TUniqueID id;
    TUniqueID::Generate(id);
    return id;
}

/// The grids and the object model's statics in place. The program tests of this suite run the
/// client's start-up and shutdown in-process, and the shutdown clears the statics, so they are
/// built again when gone. A base, so that it runs before the members' log capture (the first
/// set-up catches its own log lines and ends any capture).
struct StaticsInPlace {
    StaticsInPlace()
    {
        ObjectsTest::EnsureBothGrids();
        ObjectsTest::EnsureObjectStatics();
        if (Objects::StructurePrototypes().empty() || Objects::Component::GetCatalogue().vehicleBases.Count() == 0) {
            Objects::ClearStatics();
            Objects::InitStatics();
        }
        Grid::PrepareStores();
    }
};

class MirrorFixture : public ::testing::Test, private StaticsInPlace {
protected:
    MirrorFixture()
    {
        Client::FlushMirror();
        ClearWorld();
        previousNet = Client::InstallNet(&net);
        RuntimeConfig::round.store(RoundNumber{10, 0});
        me = std::make_shared<ObjectsTest::SightRecordingFaction>();
        them = std::make_shared<ObjectsTest::SightRecordingFaction>();
        Client::SetOwnFaction(me);
    }
    ~MirrorFixture() override
    {
        Client::FlushMirror();
        ClearWorld();
        Client::InstallNet(previousNet);
        RuntimeConfig::round.store(RoundNumber{});
    }

    /// The first chassis and the first tool of the catalogue lists.
    static const Objects::Component::VehicleBase& Chassis() { return *Objects::Component::GetCatalogue().vehicleBases[0]; }
    static const Objects::Component::Turret& Tool() { return *Objects::Component::GetCatalogue().turrets[1]; }

    /// A placed vehicle of the first chassis and tool.
    Client::EntityPtr Vehicle(const std::shared_ptr<Objects::Faction>& owner, const Cell& at, bool own,
                              const TUniqueID& id = NewID())
    {
        return Client::SpawnVehicle(owner, id, at, Chassis().id, Tool().id, true, own);
    }

    /// Records of a severity whose text is text.
    int Logged(Logging::Severity severity, const std::string& text) const
    {
        return static_cast<int>(std::count_if(log.records.begin(), log.records.end(), [&](const auto& r) {
            return r.type.severity == severity && r.text == text;
        }));
    }
    /// Records of a severity.
    int Logged(Logging::Severity severity) const
    {
        return static_cast<int>(std::count_if(log.records.begin(), log.records.end(),
                                              [&](const auto& r) { return r.type.severity == severity; }));
    }
    /// Packages sent on channel.
    int Sent(std::uint32_t channel) const
    {
        return static_cast<int>(std::count_if(net.sent.begin(), net.sent.end(),
                                              [&](const auto& s) { return s.channel == channel; }));
    }

    Client::MirrorWorld mirror;
    Client::MirrorEvents sink;
    Objects::ScopedWorld world{mirror};
    Objects::ScopedWorldEvents events{sink};
    ClientTest::RecordingNet net;
    Client::Net* previousNet = nullptr;
    ObjectsTest::LogCapture log;
    std::shared_ptr<ObjectsTest::SightRecordingFaction> me;   ///< the faction this client plays
    std::shared_ptr<ObjectsTest::SightRecordingFaction> them; ///< a foreign faction
};

} // namespace MirrorTest
