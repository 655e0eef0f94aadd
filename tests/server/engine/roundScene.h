// roundScene.h - the frame of the round engine's tests: the server's rules over a flat world with
// two factions (the combat scene), the run-time state of a fresh server, the evolver's output
// recorded, empty resolution buffers, and a turn function a test may script.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/engine/evolver.h"
#include "server/engine/resolution.h"
#include "server/engine/roundOutput.h"
#include "server/program/mainLoop.h"
#include "server/sessionState/client.h"
#include "server/settings/settings.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/emp_zone_mask.h"
#include "tests/shared/rules/combatScene.h"

namespace RoundTest {

using CombatTest::Cell;

/// Records what the evolver hands on; the Kelmite online count and the clients are the test's.
class RecordingOutput : public Evolver::RoundOutput {
public:
    void SendStateChanges(bool everyFaction) override
    {
        calls.push_back(everyFaction ? "SendStateChanges(true)" : "SendStateChanges(false)");
    }
    void CheckFactionDeath(float time) override
    {
        calls.push_back("CheckFactionDeath");
        deathTime = time;
    }
    void ClearWorldDeltaSent() override { calls.push_back("ClearWorldDeltaSent"); }
    void BroadcastDirtyFamilies() override { calls.push_back("BroadcastDirtyFamilies"); }
    void SendKelmiteChunks(const std::shared_ptr<Kelmites::Faction>& faction,
                           const std::shared_ptr<TCP::Peer>&) override
    {
        chunksTo.push_back(faction.get());
    }
    std::uint64_t KelmiteFactionsOnline() override { return online; }
    std::vector<std::shared_ptr<Network::Client>>& Clients() override { return clients; }

    std::vector<std::string> calls;
    std::vector<const void*> chunksTo;
    std::vector<std::shared_ptr<Network::Client>> clients;
    std::uint64_t online = 0;
    float deathTime = -1.0f;
};

class RoundScene : public CombatTest::CombatScene {
protected:
    RoundScene() : outputScope(output)
    {
        ResetRuntime();
        Settings::GetValues().simulateLiquids = false;
    }
    ~RoundScene() override
    {
        ResetRuntime();
        Evolver::CoreDetails::performTurn = savedTurn;
    }
    static void ResetRuntime()
    {
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        RuntimeConfig::round.store(RoundNumber{});
        Settings::GetValues() = Settings::Values{};
        Server::roundTimerPaused = true;
        Game::empZoneMask = 0xFFFF;
        Evolver::CoreDetails::attackBuffer.clear();
        Evolver::CoreDetails::movementBuffer.clear();
        Evolver::CoreDetails::nextMovement.clear();
        Evolver::CoreDetails::roundClock = 0.0f; // a round's shots are timed from 0
    }
    /// Steps the evolver until it answers false (at most limit steps); answers the steps taken.
    static int Resolve(Evolver::Abstract& evolver, int limit = 1000)
    {
        int steps = 1;
        while (evolver.Step() && steps < limit)
            ++steps;
        return steps;
    }

    /// Puts the unit into the current movement pass (B: the next one).
    static void AddMover(const std::shared_ptr<Objects::MobileEntity>& unit, float factor = 1.0f, bool next = false)
    {
        Evolver::CoreDetails::TMovementReference r;
        r.vehicle = unit;
        r.factor = factor;
        (next ? Evolver::CoreDetails::nextMovement : Evolver::CoreDetails::movementBuffer).push_back(r);
    }

    RecordingOutput output;
    Evolver::ScopedRoundOutput outputScope;
    Evolver::CoreDetails::TurnFunction savedTurn = Evolver::CoreDetails::performTurn;
};

} // namespace RoundTest
