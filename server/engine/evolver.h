// evolver.h - the engines that resolve a round, and their registry.
//
// The main loop does not know how a round is resolved: when the command phase ends it calls the
// active evolver's BeginRound, then Step once per pass until Step answers false, then, after the
// animation window, NextRound. Two evolvers exist: Core (attacks and movements) and Kelmite
// (Core plus the Kelmite phase and the extra Kelmite command sub-rounds); the server always runs
// Kelmite.
//
// Contract with the main loop (the only caller of BeginRound, Step and NextRound, on the main
// thread):
//   1. BeginRound is called once when a command phase ends; on return the evolver has changed
//      the phase to the first resolution phase.
//   2. Step is called once per pass in every phase other than the two command phases and the
//      animation phase. true: not yet resolved; false: resolved, animationTime holds the round's
//      animation length. In EndOfGame and Uninitialized Step only detonates queued explosions
//      and answers true.
//   3. NextRound is called after the animation window and changes to a command phase.
// Invariants:
//   4. A new evolver's animationTime is 1.0.
//   5. RegisterEvolvers puts "Core v1.0" and "Kelmite v1.0" into the registry; a second call
//      rewrites the two entries and adds none.
//   6. The instances and the registry are built on first use (no static start-up work) and live
//      until the process ends; active is the Kelmite instance from start-up on.
//
// The operations live in core.cpp (the round's phases), resolution.cpp (the attacks and
// movements) and kelmiteEvolver.cpp (the Kelmite phase and sub-rounds); the per-round faction
// reset (Evolver::CoreDetails::BeginFactionRound) is declared with the phase change (phase.h),
// which runs it too.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/container/hashtable.h"
#include "include/container/queue.h"
#include "include/string/str_class.h"
#include "shared/grid/grid_setup.h"

namespace Objects {
class Faction;
}

namespace Evolver {

/// A queued explosion (20 bytes of data).
struct TExplosion {
    GridSetup<5>::CellIdI location{}; ///< coarse cell and layer of the blast
    float radius = 0.0f;              ///< truncated to a whole number by the blast
    std::int32_t strength = 0;        ///< damage handed to the blast
    float time = 0.0f;                ///< animation time of the blast within the round
};

/// The interface of an evolver.
class Abstract {
public:
    explicit Abstract(const char* name) : name(name) {}
    virtual ~Abstract() = default;
    Abstract(const Abstract&) = delete;
    Abstract& operator=(const Abstract&) = delete;

    virtual void BeginRound() = 0;                                    ///< contract 1
    virtual bool Step() = 0;                                          ///< contract 2
    virtual void NextRound() = 0;                                     ///< contract 3
    virtual TExplosion& QueueExplosion(const TExplosion& explosion) = 0; ///< detonated at the next Step

    StringTemplate<char> name; ///< registry key and journal name
    float animationTime = 1.0f; ///< seconds of animation of the round just resolved (invariant 4)
};

/// Resolves attacks and movements.
class Core : public Abstract {
public:
    explicit Core(const char* name = "Core v1.0") : Abstract(name) {}
    void BeginRound() override;
    bool Step() override;
    void NextRound() override;
    TExplosion& QueueExplosion(const TExplosion& explosion) override;

    /// Detonates every queued explosion, oldest first; each is taken out (a copy) before it goes
    /// off, since a blast may queue more.
    void DetonateExplosions();

protected:
    /// The new command phase's window: Rules/roundTimer when above 0 and not paused, else -1.
    static float CommandWindow();

    Queue<TExplosion> explosions; ///< queued, oldest first
};

/// Core plus the Kelmite phase and the extra Kelmite command sub-rounds.
class Kelmite : public Core {
public:
    Kelmite() : Core("Kelmite v1.0") {}
    void BeginRound() override;
    bool Step() override;
    void NextRound() override;
};

/// Evolver name -> evolver (invariant 6).
StringTable<Abstract*>& Registry();
/// The Core instance.
Core& CoreInstance();
/// The Kelmite instance.
Kelmite& KelmiteInstance();
/// Invariant 5.
void RegisterEvolvers();

/// The running evolver; null until start-up sets it.
extern Abstract* active;

/// Queues an explosion with the running evolver (nothing without one): the server's answer to
/// the object model's request.
void QueueOnActive(const GridSetup<5>::CellIdI& cell, float radius, std::int32_t damage, float time);

} // namespace Evolver
