// phase.cpp - the phase change and the game info.
#include "server/rules/phase.h"

#include <mutex>

#include "include/net/server.h"
#include "include/timer/timer.h"
#include "server/settings/hooks.h"
#include "server/sessionState/networkState.h"
#include "shared/objects/faction.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/logging.h"

namespace Game {

namespace {

using RuntimeConfig::Phase;

// The mutex guards info: both the writer and the reader below hold it while they copy the whole
// struct, so a reader on another thread gets one complete publication, not a mix of two.
struct Published {
    std::mutex mutex;
    Protocol::GameInfo info;
};

// The copy is built on the first call, and the language makes that construction thread-safe, so it
// does not matter which thread asks first.
Published& published()
{
    static Published copy;
    return copy;
}

/// Promise 2.
void SaveEveryNRounds()
{
    const std::int32_t n = Settings::GetValues().saveEveryNRounds;
    RoundNumber round = RuntimeConfig::round.load();
    // The test for n <= 0 comes first because it also keeps the modulo from dividing by zero. With
    // n = 5, round 4 at sub-round 0 passes (5 % 5 == 0) and is saved as round 5; round 5 does not
    // (6 % 5 == 1).
    if (n <= 0 || round.subRound != 0 || (round.round + 1) % static_cast<std::uint32_t>(n) != 0)
        return;
    ++round.round;
    // The raised number goes into the shared counter because the hook takes no argument; the
    // counter has to be put back once the hook returns.
    RuntimeConfig::round.store(round);
    if (Server::hooks().autoSave)
        Server::hooks().autoSave();
    --round.round;
    RuntimeConfig::round.store(round);
}

} // namespace

std::uint64_t phaseTimeStamp = 0;

void ChangePhase(Phase phase, float window)
{
    // An ended game stays ended: only a new session leaves EndOfGame, and the clients hear of it
    // once.
    if (RuntimeConfig::phase.load() == Phase::EndOfGame) {
        Logging::Log({Logging::Severity::Debug, 0}, StringTemplate<char>("The game has ended: no change to ") +
                                                        RuntimeConfig::PhaseName(phase));
        return;
    }
    Logging::Log({Logging::Severity::Debug, 0}, StringTemplate<char>("Changing RuntimeConfig::phase to ") +
                                                    RuntimeConfig::PhaseName(phase) + " with time window " +
                                                    StringTemplate<char>(window));
    // The message is built from the arguments and the current round, before the phase is stored
    // and before a snapshot raises the counter, so clients receive the unraised round number.
    if (Network::SessionOnline()) {
        Protocol::PhaseChange change;
        change.phase = static_cast<unsigned char>(phase);
        change.round = RuntimeConfig::round.load();
        change.window = window;
        Protocol::Send::PhaseChange().Send(Network::sessionServer(), change, Protocol::Level::greeted);
    }
    // Phase and stamp are set before the steps below, so the autosave hook and the faction resets
    // already run in the new phase.
    RuntimeConfig::phase.store(phase);
    phaseTimeStamp = Timer::GetTicks();
    if (phase == Phase::AnimationPhase)
        SaveEveryNRounds();
    else if (phase == Phase::CommandPhase || phase == Phase::KelmiteCommandPhase)
        Objects::ForEachFaction(&Evolver::CoreDetails::BeginFactionRound);
}

void FillGameInfo(Protocol::GameInfo& info)
{
    const Settings::Values& values = Settings::GetValues();
    std::uint32_t factions = 0;
    // The list holds weak pointers, so entries whose faction is gone are still in it and must not
    // be counted.
    for (const auto& f : Objects::factions)
        factions += f.expired() ? 0 : 1;
    info.phase = static_cast<unsigned char>(RuntimeConfig::phase.load());
    info.clients = static_cast<unsigned short>(Network::Clients().size());
    info.factions = static_cast<unsigned short>(factions + (values.enableAI ? 1 : 0));
    info.round = RuntimeConfig::round.load();
    info.world = Server::worldID;
    info.goal = static_cast<unsigned char>(values.gameGoal);
    using G = Protocol::GameInfo;
    const auto bit = [](bool on, unsigned value) { return on ? value : 0u; };
    info.flags = values.supportedFactions | bit(values.closedGame, G::closedGame) |
        bit(values.basesRequired, G::basesRequired) | bit(values.startBases, G::startBases) |
        bit(values.enableAI, G::enableAI) | bit(values.empZones, G::empZones);
}

void PublishGameInfo()
{
    Protocol::GameInfo info;
    // The description is gathered into a local before the lock is taken, so readers wait only for
    // a struct copy.
    FillGameInfo(info);
    Published& copy = published();
    const std::lock_guard<std::mutex> hold(copy.mutex);
    copy.info = info;
}

Protocol::GameInfo PublishedGameInfo()
{
    Published& copy = published();
    const std::lock_guard<std::mutex> hold(copy.mutex);
    // The return value is copied before the lock is released; until the first publication it is a
    // default-constructed GameInfo.
    return copy.info;
}

} // namespace Game

void Evolver::CoreDetails::BeginFactionRound(const std::shared_ptr<Objects::Faction>& faction)
{
    if (!faction || !faction->sight)
        return; // a faction without sight (never on the server) keeps no time tables
    faction->sight->gainedVisualAt.Clear();
    faction->sight->lostVisualAt.Clear();
}
