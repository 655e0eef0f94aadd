// mainLoop.cpp - one pass of the main loop, the end of the command phase and the round commit.
#include "server/program/mainLoop.h"

#include <algorithm>
#include <cstdio>

#include "include/except/assert.h"
#include "include/general/system.h"
#include "include/net/peer.h"
#include "include/net/server.h"
#include "include/timer/timer.h"
#include "platform/files.h"
#include "platform/os.h"
#include "platform/thread.h"
#include "server/services/aiProcess.h"
#include "server/services/udpBroadcast.h"
#include "server/rules/aiCoverage.h"
#include "server/rules/phase.h"
#include "server/rules/stateBroadcast.h"
#include "server/services/logForward.h"
#include "server/services/remoteControl.h"
#include "server/journal/recorders.h"
#include "server/journal/round.h"
#include "server/settingsTree/settingsTree.h"
#include "server/settings/settings.h"
#include "shared/objects/insertRemove.h"
#include "shared/runtimeConfig/logging.h"

namespace Server {

using RuntimeConfig::Phase;

// Set when the last resolution step is done, already capped at 10 s, and read by later passes to
// decide when the animation is over.
float animationTime = 1.0f;

float SystemClock::SecondsSince(std::uint64_t ticks)
{
    return System::Timer::SecondsSince(ticks);
}

void SystemClock::Sleep(std::uint32_t milliseconds)
{
    Platform::SleepMilliseconds(milliseconds);
}

std::uint64_t LoopServices::PhaseTimeStamp()
{
    return Game::phaseTimeStamp;
}

void LoopServices::ChangePhase(Phase phase, float window)
{
    Game::ChangePhase(phase, window);
}

// fn runs while the reader unit is held, so it must not do anything that takes the writer side of
// this lock, such as disconnecting a peer: that would wait for the unit held here.
void LoopServices::ForEachSessionPeer(const std::function<void(const std::shared_ptr<TCP::Peer>&)>& fn)
{
    if (!session)
        return;
    session->clientMutex.BeginRead();
    for (std::uint64_t i = 0; i < session->clients.Count(); ++i)
        fn(session->clients[i]);
    session->clientMutex.EndRead();
}

void LoopServices::PublishGameInfo()
{
    Game::PublishGameInfo();
}

void LoopServices::ForwardQueuedLogLines()
{
    Server::ForwardQueuedLogLines();
}

// Handlers of both services run inside these calls, on the main thread, and may change the phase,
// the session or the shutdown flag. Pass therefore reads the phase again afterwards.
void ProgramLoopServices::ResolveDispatchers()
{
    Network::sessionServer().Resolve();
    RemoteControl::server().Resolve();
}

void ProgramLoopServices::UpdateAIProcess()
{
    AIProcess::Update();
}

void ProgramLoopServices::UpdateBroadcast()
{
    UDPBroadCast::Update();
}

void ProgramLoopServices::UpdateSerials()
{
    // Each round starts every entity's random draws afresh from where it stands, so a world
    // restored from a snapshot draws as the running one did.
    Objects::ForEachEntity([](const std::shared_ptr<Objects::WorldEntity>& entity) { entity->ReseedRandom(); });
}

void ProgramLoopServices::ProcessAICoverage()
{
    Game::ProcessAICoverage();
}

void ProgramLoopServices::SendStateChanges(bool everyFaction)
{
    Game::SendStateChanges(everyFaction);
}

void ProgramLoopServices::ForEachSessionPeer(const std::function<void(const std::shared_ptr<TCP::Peer>&)>& fn)
{
    // Looked up again on each call, because a handler run earlier in the same pass may have closed
    // the session; with a null pointer the base method visits nobody.
    session = Network::SessionOnline() ? &Network::sessionServer() : nullptr;
    LoopServices::ForEachSessionPeer(fn);
}

void LoopServices::StampJournal(const RoundNumber& round, Evolver::Abstract* evolver)
{
    Journal::Round::Stamp(round, evolver);
}

void LoopServices::RecordEntityStateChecks()
{
    Objects::ForEachEntity([](const std::shared_ptr<Objects::WorldEntity>& entity) {
        Journal::Round::LogEntityStateCheck(entity);
    });
}

void LoopServices::ClearJournal()
{
    Journal::Round::ClearRound();
}

void LoopServices::RecordChangedSettings()
{
    Reflection::ForEachSetting([](Reflection::Variable::Base& setting) {
        // Relies on the order of the Persistence values: ConfigOnly and anything below it stay out
        // of the journal.
        if (setting.GetPersistence() > Reflection::Persistence::ConfigOnly)
            setting.RecordIfChanged();
    });
}

namespace {

bool IsCommandPhase(Phase phase)
{
    return phase == Phase::CommandPhase || phase == Phase::KelmiteCommandPhase;
}

/// For the end-to-end tests only: while the file that QV_HOLD_MOVEMENT names exists, a round's
/// movement phase is not stepped, so a test can make a login meet a round being resolved.
bool MovementHeld()
{
    // The variable is read once, on the first call, but the file is looked for each time, so a
    // test can hold and release the phase while the server runs. Unset, it costs no disk access.
    static const std::u16string file = [] {
        const char* named = Platform::EnvironmentValue("QV_HOLD_MOVEMENT");
        return named ? Platform::FromUtf8(named) : std::u16string();
    }();
    return !file.empty() && Platform::PathExists(file);
}

} // namespace

// The wake batch is the first local and so is destroyed last, after everything the pass sends has
// been queued.
void MainLoop::Pass()
{
    // Every peer's writer is woken once, when the pass ends, for all it was sent in the pass.
    TCP::WakeBatch wakes;

    // 1. Invariant 1: only the resolution phases run flat out.
    Phase phase = RuntimeConfig::phase.load();
    // A range test on the enum: a phase placed between these two would also run without sleeping.
    const bool resolving = phase >= Phase::StructurePhase && phase <= Phase::KelmitePhase;
    if (!resolving)
        clock.Sleep(1);
    // The round's server time: a resolution pass, or a pass that commits or begins a round.
    const std::uint64_t passStart = System::Timer::GetTicks();
    // Starts true in a resolution pass and is also set below by a commit or a round's beginning;
    // other passes add nothing to the round's time.
    bool roundWorkPass = resolving;

    // 2. - 3.
    services.ResolveDispatchers();
    if (Settings::GetValues().enableAI)
        services.UpdateAIProcess();

    // 4.
    if (IsCommandPhase(RuntimeConfig::phase.load()) && CommandPhaseEnds()) {
        CommitRound();
        // Zeroed after the commit, yet the commit still counts: passStart was taken before it, and
        // the whole pass is added near the end.
        roundWork = 0;
        roundWorkPass = true;
    }

    // 5.
    bool roundEnds = false;
    // Copied before NextRound runs, so the log line names the round that ended and not its
    // successor.
    RoundNumber endedRound;
    // Read again because the commit may have moved the phase on, in which case the first
    // resolution step follows in this same pass.
    phase = RuntimeConfig::phase.load();
    if (phase == Phase::AnimationPhase) {
        // With an animationTime of 4, the next round begins once 4.5 s have passed since the phase
        // change.
        if (clock.SecondsSince(services.PhaseTimeStamp()) >= animationTime + 0.5f) {
            if (services.HasActivePlayers())
                roundTimerPaused = false;
            endedRound = RuntimeConfig::round.load();
            Evolver::active->NextRound();
            roundWorkPass = true;
            roundEnds = true;
        }
    } else if (phase == Phase::MovementPhase && MovementHeld()) {
        // Resolution passes skip the sleep at the top, so without this one a held round would
        // spin.
        clock.Sleep(1);
    } else if (!IsCommandPhase(phase)) {
        // Step returns false when the resolution has no more to do. EndOfGame and Uninitialized
        // reach this branch too, so the active evolver must accept a call in them.
        if (!Evolver::active->Step()) {
            const float t = Evolver::active->animationTime;
            // Long animations are squeezed into 10 s by playing them faster: t = 25 gives a time
            // of 10 and a speed of 2.5, while t = 4 keeps its 4 s at speed 1.
            animationTime = std::min(t, 10.0f);
            services.ChangePhase(Phase::AnimationPhase, std::max(t / 10.0f, 1.0f));
        }
        services.SendStateChanges(true);
    }

    // 6.
    services.SendStateChanges(false);

    // 7. - 8. Invariant 4: disconnecting takes the list's writer side, so it waits for the unit.
    services.ForEachSessionPeer([this](const std::shared_ptr<TCP::Peer>& peer) { CheckClientPing(peer); });
    // CheckClientPing only filled this list, which lets the disconnects happen here with the lock
    // released.
    for (const auto& peer : deferredActions)
        services.Disconnect(peer);
    deferredActions.clear();

    // 9.
    for (const auto& client : services.Clients())
        if (client->peer.expired())
            lostClients.push_back(client);
    // Lost clients are gathered first and dropped in a second loop, because dropping one while
    // walking Clients() could invalidate the walk.
    for (const auto& client : lostClients) {
        Logging::Log({Logging::Severity::ClientFatal, 6}, StringTemplate<char>("Peer lost: ") + client->ToString());
        services.DropClient(client);
    }
    lostClients.clear();

    // 10.
    services.UpdateBroadcast();
    services.PublishGameInfo();
    if (roundWorkPass)
        roundWork += System::Timer::SecondsSince(passStart);
    // Logged only after this pass's own time has been added, so the work of NextRound is included.
    // A sum of 0.0423 s prints as "42.3".
    if (roundEnds) {
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f", static_cast<double>(roundWork) * 1000.0);
        Logging::Log({Logging::Severity::Common, 0}, StringTemplate<char>("Round ") +
                                                         endedRound.ToString() + " took " + ms +
                                                         " ms of server time");
    }
    services.ForwardQueuedLogLines();
}

void MainLoop::Run()
{
    // The flag is looked at between passes only, so a pass that has begun runs to its end.
    while (!System::shuttingDown.load())
        Pass();
}

// The timer is tried first and overrides missing requests, the Nexus's included. Only then are the
// players counted.
bool MainLoop::CommandPhaseEnds()
{
    const std::int32_t timer = Settings::GetValues().roundTimer;
    // A timer of 0 or less means rounds end by requests alone.
    if (timer > 0 && !roundTimerPaused) {
        const float elapsed = clock.SecondsSince(services.PhaseTimeStamp());
        if (elapsed - 0.5f > static_cast<float>(timer)) {
            Logging::Log({Logging::Severity::Uncommon, 2}, "Round timeout reached. Forcing new round.");
            return true;
        }
    }

    const bool kelmiteSubRound = RuntimeConfig::phase.load() == Phase::KelmiteCommandPhase;
    bool hasNexus = false, nexusRequested = false;
    std::uint32_t counted = 0, requesting = 0;
    for (const auto& client : services.Clients()) {
        if (client->spectator)
            continue;
        if (kelmiteSubRound && (!client->faction || !client->faction->IsKelmiteFaction()))
            continue;
        // The null test matters: while no Nexus faction exists, a client without a faction would
        // otherwise compare equal to it and be taken for the Nexus. The Nexus client is left out
        // of both counters.
        if (client->faction && client->faction == Objects::Faction::nexus) {
            QV_ASSERT(!hasNexus);
            hasNexus = true;
            nexusRequested = client->roundRequested;
            continue;
        }
        ++counted;
        if (client->roundRequested)
            ++requesting;
    }
    // A Kelmite sub-round that no Kelmite player counts in would never end without a timer:
    // with none left it is committed at once.
    const bool nobodyToWaitFor = kelmiteSubRound && counted == 0;
    // With three players and two requests, 2 >= 3 fails and the phase goes on. On an empty server
    // 0 >= 0 holds, but the demand for at least one request keeps rounds from running by
    // themselves.
    if ((nobodyToWaitFor || (requesting >= counted && requesting >= 1)) && (!hasNexus || nexusRequested)) {
        Logging::Log({Logging::Severity::Common, 0}, "All players have requested a new round. Commencing...");
        return true;
    }
    return false;
}

// The journal is stamped with the round being closed, so all the recording has to come before
// BeginRound.
void MainLoop::CommitRound()
{
    services.UpdateSerials();
    services.ProcessAICoverage();
    services.StampJournal(RuntimeConfig::round.load(), Evolver::active);
    services.RecordChangedSettings();
    services.RecordEntityStateChecks();
    services.ClearJournal();
    // Requests left standing would count in the next command phase and could commit it at once.
    for (const auto& client : services.Clients())
        client->roundRequested = false;
    Evolver::active->BeginRound();
    services.SendStateChanges(true);
}

// Runs under the reader unit of ForEachSessionPeer, so it only queues the peer. Exactly 30 s of
// silence is still accepted.
void MainLoop::CheckClientPing(const std::shared_ptr<TCP::Peer>& peer)
{
    if (clock.SecondsSince(static_cast<std::uint64_t>(peer->lastReceiveTime.load())) > 30.0f) {
        Network::LogPeer({Logging::Severity::ClientFatal, 6}, "Client ping timeout (30 sec) exceeded. Disconnecting client",
                         *peer);
        deferredActions.push_back(peer);
    }
}

} // namespace Server
