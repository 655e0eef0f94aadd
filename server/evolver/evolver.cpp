// evolver.cpp - the evolver instances, their registry and the empty round of the stand-in.
#include "server/evolver/evolver.h"

#include "server/game/phase.h"
#include "server/mainLoop.h"
#include "server/settings/settings.h"
#include "shared/objects/faction.h"

namespace Evolver {

using RuntimeConfig::Phase;

Abstract* active = nullptr;

void CoreDetails::BeginFactionRound(const std::shared_ptr<Objects::Faction>& faction)
{
    if (!faction || !faction->sight)
        return; // a faction without sight (never on the server) keeps no time tables
    faction->sight->gainedVisualAt.Clear();
    faction->sight->lostVisualAt.Clear();
}

void Core::BeginRound()
{
    Objects::ForEachFaction(&CoreDetails::BeginFactionRound);
    Game::ChangePhase(Phase::AttackPhase, -1.0f);
}

bool Core::Step()
{
    // Queued explosions are detonated here once the world can take them.
    explosions.clear();
    switch (RuntimeConfig::phase.load()) {
    case Phase::AttackPhase:
        Game::ChangePhase(Phase::MovementPhase, -1.0f);
        return true;
    case Phase::MovementPhase:
        animationTime = 0.0f;
        return false;
    default:
        return true;
    }
}

void Core::NextRound()
{
    RoundNumber round = RuntimeConfig::round.load();
    ++round.round;
    RuntimeConfig::round.store(round);
    const std::int32_t timer = Settings::GetValues().roundTimer;
    const float window = timer > 0 && !Server::roundTimerPaused ? static_cast<float>(timer) : -1.0f;
    Game::ChangePhase(Phase::CommandPhase, window);
}

TExplosion& Core::QueueExplosion(const TExplosion& explosion)
{
    explosions.push_back(explosion);
    return explosions.back();
}

void Kelmite::BeginRound()
{
    // From a Kelmite command sub-round the Kelmite phase starts here once it exists.
    Core::BeginRound();
}

bool Kelmite::Step()
{
    return Core::Step();
}

void Kelmite::NextRound()
{
    // The extra Kelmite command sub-rounds are opened here once the Kelmite phase exists.
    Core::NextRound();
}

StringTable<Abstract*>& Registry()
{
    static StringTable<Abstract*> registry;
    return registry;
}

Core& CoreInstance()
{
    static Core core;
    return core;
}

Kelmite& KelmiteInstance()
{
    static Kelmite kelmite;
    return kelmite;
}

void RegisterEvolvers()
{
    Registry().Set(CoreInstance().name, &CoreInstance());
    Registry().Set(KelmiteInstance().name, &KelmiteInstance());
}

} // namespace Evolver
