// compose.cpp - the composition root.
#include "server/program/compose.h"

#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "platform/console_signal.h"
#include "server/services/aiProcess.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/engine/evolver.h"
#include "server/worldFiles/autoSave.h"
#include "server/worldFiles/objectRecords.h"
#include "server/worldFiles/worldFile.h"
#include "server/engine/roundServices.h"
#include "server/rules/worldEvents.h"
#include "server/services/logForward.h"
#include "server/program/shutdown.h"
#include "server/settings/startupState.h"
#include "shared/objects/choice.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/jobRules.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/choices.h"
#include "shared/rules/combat.h"
#include "shared/rules/jobs.h"
#include "shared/rules/serverRules.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/runtimeConfig/logging.h"

namespace Server {

namespace {

bool forwarderInstalled = false;

void OnTCPException(const TCodeLocation& where, const std::exception& e)
{
    Logging::Log({Logging::Severity::Debug, 0},
                 StringTemplate<char>("TCP exception: ") + where.c_str() + ": " + e.what());
}

void OnTCPUnknownException(const TCodeLocation& where)
{
    Logging::Log({Logging::Severity::Debug, 0}, StringTemplate<char>("TCP exception (arbitrary): ") + where.c_str());
}

} // namespace

void Compose()
{
    // Every thread inherits the mask: the signals then reach only the signal thread.
    const bool signalsBlocked = Platform::BlockConsoleSignals();
    QV_ASSERT(signalsBlocked);

    InitStartupState();
    Evolver::CoreInstance();
    Evolver::KelmiteInstance();
    Evolver::Registry();

    Except::fatalHandler = &OnFatalError;
    TCP::onException = &OnTCPException;
    TCP::onUnknownException = &OnTCPUnknownException;
    SetLogBridgeOwner(); // this is the main thread
    Logging::SetForwardHook(&ForwardLogLine);
    forwarderInstalled = true;
    // The object model reaches the sessions through the server's round services.
    static Game::ServerRoundServices roundServices;
    Objects::InstallRoundServices(&roundServices);
    // The session's triggers write the automatic snapshots; a world load closes the session and
    // restarts it when it was running and reads the units and structures through the object
    // records; a new session starts the AI player, a closed one stops it.
    hooks().autoSave = &FileIO::AutoSave;
    hooks().startAI = &AIProcess::Begin;
    hooks().stopAI = &AIProcess::Stop;
    FileIO::InstallObjectRecords(&FileIO::ServerObjectRecords());
    FileIO::InstallSessionControl({[] { return Network::CloseSession(); }, [] { Network::RestartSession(); }});
    // Sight, insertion and removal, combat, choices and job work follow the server's rules.
    Rules::InstallServerRules();
    // World events reach the clients that may see them.
    static Game::WorldEventDistributor worldEvents;
    Objects::InstallWorldEvents(&worldEvents);

    const bool composed = IsComposed();
    QV_ASSERT(composed);
}

bool IsComposed()
{
    return Except::fatalHandler == &OnFatalError && TCP::onException && TCP::onUnknownException && forwarderInstalled &&
        static_cast<bool>(hooks().autoSave) && static_cast<bool>(hooks().startAI) && static_cast<bool>(hooks().stopAI) &&
        dynamic_cast<Rules::ServerSight*>(&Objects::InstalledSightRules()) != nullptr &&
        dynamic_cast<Rules::ServerWorld*>(&Objects::InstalledWorld()) != nullptr &&
        dynamic_cast<Rules::ServerCombat*>(&Objects::InstalledCombatRules()) != nullptr &&
        dynamic_cast<Rules::ServerChoices*>(&Objects::InstalledChoiceRules()) != nullptr &&
        dynamic_cast<Rules::ServerJobs*>(&Objects::InstalledJobRules()) != nullptr &&
        dynamic_cast<Game::ServerRoundServices*>(&Objects::InstalledRoundServices()) != nullptr &&
        dynamic_cast<Game::WorldEventDistributor*>(&Objects::InstalledWorldEvents()) != nullptr;
}

} // namespace Server
