// compose.cpp - the composition root.
#include "client/compose.h"

#include "client/components/animation/sequencer.h"
#include "client/components/control/playerControl.h"
#include "client/components/network/realNet.h"
#include "client/fatal.h"
#include "client/mirror/mirrorWorld.h"
#include "client/mirror/visibilityCount.h"
#include "client/startup.h"
#include "include/except/assert.h"
#include "include/except/fatal.h"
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
    Network::LinkHooks& link = Networking().link.hooks;
    link.playerControlBegin = &Control::OnPlayerControlBegin;
    link.clearAnimation = &Animation::ResetSequencer;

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
