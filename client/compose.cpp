// compose.cpp - the composition root.
#include "client/compose.h"

#include "client/components/ai/aiPlayer.h"
#include "client/components/ai/surveyAutomation.h"
#include "client/components/ai/threat.h"
#include "client/components/animation/applyState.h"
#include "client/components/animation/driver.h"
#include "client/components/animation/sequencer.h"
#include "client/components/control/playerControl.h"
#include "client/components/network/realNet.h"
#include "client/fatal.h"
#include "client/mirror/markers.h"
#include "client/mirror/mirrorWorld.h"
#include "client/mirror/visibilityCount.h"
#include "client/runtimeParameters.h"
#include "client/startup.h"
#include "include/except/assert.h"
#include "include/except/fatal.h"
#include "include/timer/timer.h"
#include "platform/console_signal.h"
#include "shared/runtimeConfig/logging.h"

namespace Client {

namespace {

MirrorWorld& World()
{
    static MirrorWorld world;
    return world;
}

MirrorEvents& Events()
{
    static MirrorEvents events;
    return events;
}

MirrorSight& Sight()
{
    static MirrorSight sight;
    return sight;
}

/// Built on first use; its threads start later, with the first server it is told of.
Network::RealNet& Networking()
{
    static Network::RealNet net;
    return net;
}

} // namespace

void Compose()
{
    // Every thread inherits the mask: the signals then reach only the signal thread.
    const bool signalsBlocked = Platform::BlockConsoleSignals();
    QV_ASSERT(signalsBlocked);

    Except::fatalHandler = &OnFatalError;
    Logging::SetForwardHook(nullptr);
    Objects::InstallWorld(&World());
    Objects::InstallWorldEvents(&Events());
    Objects::InstallSightRules(&Sight());
    InstallNet(&Networking());
    // The client's modules that the program frame and the session link reach through hooks.
    hooks().animationDone = &Animation::AllDone;
    hooks().animationUpdate = &Animation::Update;
    Network::LinkHooks& link = Networking().link.hooks;
    link.playerControlBegin = &Control::OnPlayerControlBegin;
    link.clearRoundRequest = &Control::ClearRoundRequest;
    // The automatic new-round request is on exactly for the AI: its logic program's last order
    // of the round asks for the next one.
    Networking().logic.outlets.allInstructed = [] { Control::RequestNewRoundIfAutomatic(Runtime().ai); };
    link.clearAnimation = &Animation::ResetReplay;
    link.clearAiWorkList = &AI::ClearWorkList;
    link.setVisibilityCounts = [](std::uint16_t count) { SetAllVisibilityCounts(static_cast<std::int16_t>(count)); };
    // The AI player: its turn in every pass, its round begun when player control opens.
    AI::SeedRandom(System::TakeTimeSeed());
    AI::Ghosts() = AI::GhostLists{&Markers().ghostStructures, &Markers().ghostMobiles};
    hooks().aiProcess = &AI::Process;
    hooks().automateOwnVehicles = [] { Animation::AutomateOwnVehicles(QV_HERE); };
    // A received state that switches a surveyor's automation on takes its survey step at once.
    Animation::stateHooks().updateAutomation = &Animation::UpdateAutomation;

    const bool composed = IsComposed();
    QV_ASSERT(composed);
}

bool IsComposed()
{
    return Except::fatalHandler == &OnFatalError && &Objects::InstalledWorld() == &World() &&
        &Objects::InstalledWorldEvents() == &Events() && &Objects::InstalledSightRules() == &Sight() &&
        InstalledNet() == &Networking();
}

} // namespace Client
