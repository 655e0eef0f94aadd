// roundDriver.h - the round engine's steps that call into the object model, in their order, for
// tests that play whole rounds without the server: the budget refills of the units, the
// compounds' round steps, the attack step and the movement step.
//
// A round is Begin (units' refills, compounds' RefreshState / TickBegin / RefreshState), the
// attack phase (refills, then every queued attack fired one shot at a time, highest key first:
// attack actions x the tool's timeWeight x a random factor), the movement phase (turn after turn
// of PerformNonAttack, highest time priority first: the unit's GetTimeWeight x movementActionLeft
// x a random factor; a unit answering 1 or 2 takes its next turn in the next pass) and End (tower
// reload, compounds' Tick). Ties keep the order of the world lists (stable sorts), and each
// factor is drawn from the entity's own generator, so a round replays exactly.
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

    /// The random factor between 0.95 and 1.0 of one entry, from the entity's own generator.
    static float RandomFactor(Objects::WorldEntity& entity);

    std::uint64_t maxTurns = 100000; ///< bound of one movement phase
    bool exhausted = false;          ///< the last movement phase hit maxTurns
    std::vector<Turn> turns;         ///< the last movement phase (promise 3)
    std::uint64_t shots = 0;         ///< shots fired by the last attack phase

protected:
    /// The mobile units of the world, in list order.
    static std::vector<std::shared_ptr<Objects::MobileEntity>> Units();
    /// Sets a budget to 1.0, with change flag 0x4 when it was below.
    static void Refill(Objects::MobileEntity& unit, float& budget);
};

} // namespace ObjectsTest
