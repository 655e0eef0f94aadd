// kelmiteEvolver.cpp - the Kelmite evolver: the core round followed by the Kelmite phase, and
// the extra Kelmite command sub-rounds between rounds, each a Kelmite phase only.
#include <algorithm>

#include "server/engine/evolver.h"
#include "server/engine/roundOutput.h"
#include "server/rules/phase.h"
#include "server/settings/settings.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/worldEntity.h"
#include "shared/rules/kelmiteIntegrity.h"
#include "shared/rules/kelmitePhase.h"

namespace Evolver {

namespace {

using RuntimeConfig::Phase;

/// The Kelmite phase starts after every entity's last action.
void BeginKelmitePhase()
{
    Game::ChangePhase(Phase::KelmitePhase, -1.0f);
    float start = 0.0f;
    Objects::ForEachEntity(
        [&start](const std::shared_ptr<Objects::WorldEntity>& e) { start = std::max(start, e->time); });
    Kelmites::BeginPhase(start);
}

void FinishKelmitePhase()
{
    Kelmites::VerifyGrid();
    for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions)
        f->VerifyIntegrity();
    RoundOutput& output = InstalledRoundOutput();
    output.BroadcastDirtyFamilies();
    for (const std::shared_ptr<Kelmites::Faction>& f : Kelmites::factions)
        for (const std::shared_ptr<Network::Client>& client : output.Clients()) {
            if (client->faction.get() != f.get())
                continue;
            if (const std::shared_ptr<TCP::Peer> peer = client->peer.lock(); peer && peer->IsConnected())
                output.SendKelmiteChunks(f, peer);
            break;
        }
}

} // namespace

void Kelmite::BeginRound()
{
    // A sub-round's per-faction reset ran when its command phase began; the queued explosions
    // wait for the next full round.
    if (RuntimeConfig::phase.load() == Phase::KelmiteCommandPhase) {
        BeginKelmitePhase();
        return;
    }
    Core::BeginRound();
}

bool Kelmite::Step()
{
    if (RuntimeConfig::phase.load() != Phase::KelmitePhase) {
        if (Core::Step() || RuntimeConfig::phase.load() == Phase::EndOfGame)
            return true; // an ended game has no Kelmite phase
        BeginKelmitePhase();
        return true;
    }
    if (Kelmites::ProcessNextFaction())
        return true;
    FinishKelmitePhase();
    return false;
}

void Kelmite::NextRound()
{
    RoundNumber round = RuntimeConfig::round.load();
    ++round.subRound; // wraps
    if (round.subRound != 0 && round.subRound <= Settings::GetValues().extraKelmiteRounds &&
        InstalledRoundOutput().KelmiteFactionsOnline() > 0) {
        RuntimeConfig::round.store(round);
        Game::ChangePhase(Phase::KelmiteCommandPhase, -1.0f);
        return;
    }
    ++round.round;
    round.subRound = 0;
    RuntimeConfig::round.store(round);
    Game::ChangePhase(Phase::CommandPhase, CommandWindow());
}

} // namespace Evolver
