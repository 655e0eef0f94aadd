// roundDriver.h - the round engine's steps that call into the object model, in their order, for
// tests that play whole rounds without the server: the budget refills of the units, the
// compounds' round steps, the attack step and the movement step, and on request the Kelmite
// phase, the survival test and the pruning of lost visuals.
//
// A round is Begin (units' refills, compounds' RefreshState / TickBegin / RefreshState), the
// attack phase (refills, then every queued attack fired one shot at a time, highest key first:
// attack actions x the tool's timeWeight x a random factor), the movement phase (turn after turn
// of PerformNonAttack, highest time priority first: the unit's GetTimeWeight x movementActionLeft
// x a random factor; a unit answering 1 or 2 takes its next turn in the next pass) and End (tower
// reload, compounds' Tick). Ties keep the order of the world lists (stable sorts), and each
// factor is drawn from the entity's own generator, so a round replays exactly.
//
// With worldSteps set a round also runs the Kelmite phase after the movement phase (every
// Kelmite faction's turn, then the grid check and each Kelmite faction's integrity check), and
// after End the survival test of every faction (its flags set from the compounds and the units,
// the death countdown kept, a faction failing at 1 terminated) and the pruning of the factions'
// lost visuals.
//
// Every step is virtual so that later tests can add to a step or replace it; a step works on the
// world lists (Objects::vehicles, each faction's towers) as they are when it runs.
//
// Promises:
//   1. A turn answer other than 0, 1 and 2 is a fatal assertion ("Unexpected return value").
//   2. The movement phase stops after maxTurns turns; exhausted then tells the test so.
//   3. turns records every turn of the last movement phase in order, with its answer.
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "shared/objects/mobileEntity.h"
#include "shared/objects/worldEntity.h"

namespace ObjectsTest {

class RoundDriver {
public:
    /// One turn of the movement phase.
    struct Turn {
        Objects::MobileEntity* unit = nullptr;
        std::int32_t answer = 0;
    };

    virtual ~RoundDriver() = default;

    /// A whole round from start to end: Begin, attack phase, movement phase, End.
    void RunRound(float start = 0.0f, float end = 1.0f);

    /// The units' refills at the start of the round and the compounds' round start.
    virtual void BeginRound(float start);
    /// The refills of the attack phase, then every attack fired.
    virtual void AttackPhase();
    /// Turns until no unit asks for another (promise 2).
    virtual void MovementPhase();
    /// Towers reloaded, then every compound's Tick at end.
    virtual void EndRound(float end);
    /// What sending the world deltas does to the factions' terrain: every voxel a faction sees
    /// gets the world's bytes in its known world. Runs before and after the Kelmite phase.
    virtual void SendWorldDeltas();
    /// Every Kelmite faction's turn from start, then CheckKelmiteWorld.
    virtual void KelmitePhase(float start);
    /// The grid check, then each Kelmite faction's integrity check.
    virtual void CheckKelmiteWorld();
    /// The survival procedure of every faction of Objects::factions.
    virtual void SurvivalTest();
    /// Every faction drops its lost visuals of entities that are gone.
    virtual void PruneLostVisuals();

    /// Every voxel the faction sees gets the world's bytes in its known world.
    static void SyncKnownWorld(Objects::Faction& faction);
    /// The random factor between 0.95 and 1.0 of one entry, from the entity's own generator.
    static float RandomFactor(Objects::WorldEntity& entity);

    std::uint64_t maxTurns = 100000; ///< bound of one movement phase
    bool exhausted = false;          ///< the last movement phase hit maxTurns
    std::vector<Turn> turns;         ///< the last movement phase (promise 3)
    std::uint64_t shots = 0;         ///< shots fired by the last attack phase
    bool worldSteps = false;         ///< also the Kelmite phase, the survival test and the pruning

protected:
    /// The mobile units of the world, in list order.
    static std::vector<std::shared_ptr<Objects::MobileEntity>> Units();
    /// Sets a budget to 1.0, with change flag 0x4 when it was below.
    static void Refill(Objects::MobileEntity& unit, float& budget);
};

} // namespace ObjectsTest
