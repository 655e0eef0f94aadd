// controlScene.h - the frame of the player-control, threat and flood tests: the vehicle scene of
// the object-model tests (grids, catalogue, voxel stores emptied per test), a recording
// networking that also answers the session questions, the game log caught, and every piece of
// the client's planning state put back before and after each test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "client/components/ai/threat.h"
#include "client/components/control/playerControl.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "client/net.h"
#include "client/startup.h"
#include "include/interface/serializable.h"
#include "shared/objects/faction.h"
#include "shared/objects/routeSearch.h"
#include "shared/protocol/commands.h"
#include "support/client/clientFixture.h"
#include "support/objects/logCapture.h"
#include "tests/shared/objects/routeScene.h"

namespace ControlTest {

using Cell = GridSetup<5>::CellIdI;

/// The recording networking with the session's answers set by the test.
class SessionNet : public ClientTest::RecordingNet {
public:
    bool SessionConnected() override { return connected; }
    bool GameBegun() override { return gameBegun; }
    std::shared_ptr<Objects::Faction> PlayedFaction() override { return faction; }
    bool LogicAnswerPending() override { return answerPending; }
    void ExecuteLogicWhenAllKelmitesAreThere(const RoundNumber& round, bool reexecution) override
    {
        logicRequests.push_back(round);
        reexecutions.push_back(reexecution);
    }

    bool gameBegun = false;
    std::shared_ptr<Objects::Faction> faction;
    bool answerPending = false;
    std::vector<RoundNumber> logicRequests;
    std::vector<bool> reexecutions;
};

/// Decodes a recorded payload as the server's reader would.
template <class T> T Decode(const std::vector<std::uint8_t>& payload)
{
    T out;
    EXPECT_TRUE(DeserializeFromMemory(out, payload.data(), static_cast<ISerializable::serial_size_t>(payload.size()),
                                      false));
    return out;
}

/// The waypoints of a decoded order.
inline std::vector<Cell> Waypoints(const Protocol::EntityDirectCommand& c)
{
    std::vector<Cell> out;
    for (std::uint64_t i = 0; i < c.cells.Count(); ++i)
        out.push_back(c.cells[i]);
    return out;
}

inline void ResetPlanningState()
{
    Client::hooks() = Client::Hooks{};
    Control::State() = Control::ControlState{};
    AI::outnumbering = false;
    AI::avoidPinned = false;
    AI::seenOnly = false;
    AI::referenceThreat = AI::TThreat{};
    AI::attackTargets.clear();
    AI::Ghosts() = AI::GhostLists{};
    AI::ClearPinned();
    Objects::assumeUnknownPassable = true;
    RuntimeConfig::round.store(RoundNumber{});
    RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
}

class ControlScene : public ObjectsTest::RouteScene {
protected:
    ControlScene()
    {
        ResetPlanningState();
        // A fresh world's mask: other suites (the session reset) leave theirs behind.
        Game::empZoneMask = 0xFFFF;
        previousNet = Client::InstallNet(&net);
        net.faction = owner;
    }
    ~ControlScene() override
    {
        Client::InstallNet(previousNet);
        ResetPlanningState();
        Objects::structures.clear();
    }

    /// The texts logged at severity, in order.
    std::vector<std::string> Logged(Logging::Severity severity) const
    {
        std::vector<std::string> out;
        for (const ObjectsTest::LoggedRecord& r : log.records)
            if (r.type.severity == severity)
                out.push_back(r.text);
        return out;
    }
    /// The orders recorded on channel 30, decoded.
    std::vector<Protocol::EntityDirectCommand> Orders() const
    {
        std::vector<Protocol::EntityDirectCommand> out;
        for (const auto& s : net.sent)
            if (s.channel == 30)
                out.push_back(Decode<Protocol::EntityDirectCommand>(s.payload));
        return out;
    }
    /// A foreign faction.
    std::shared_ptr<Objects::Faction> enemy = std::make_shared<Objects::Faction>(TUniqueID{}, "enemy");

    ObjectsTest::LogCapture log;
    SessionNet net;
    Client::Net* previousNet = nullptr;
};

} // namespace ControlTest
