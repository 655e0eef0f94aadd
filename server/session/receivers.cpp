// receivers.cpp - the handler bindings of the session's receive channels.
#include "server/session/receivers.h"

#include <tuple>

#include "server/session/orderReceivers.h"
#include "server/session/kelmiteChunks.h"
#include "server/session/login.h"
#include "server/session/markers.h"
#include "server/session/signals.h"

namespace Receiver {

// Handlers are attached by channel type, not by position, so the tuple in signals.h can be
// reordered freely. Each type must occur there exactly once, because std::get by type does not
// compile otherwise. A type added to the tuple without a line here still compiles and stays
// without a handler.
void InstallReceivers()
{
    // R::Hello is the channel type, while &Hello is the receiver function of this namespace; the
    // same pairing holds for the lines below.
    std::get<R::Hello>(channels()).handler = &Hello;
    std::get<R::ClientFaction>(channels()).handler = &ClientFaction;
    std::get<R::KelmiteInstructions>(channels()).handler = &KelmiteInstructions;
    std::get<R::RemoveEntity>(channels()).handler = &RemoveEntity;
    std::get<R::RestoreCoreLink>(channels()).handler = &RestoreCoreLink;
    std::get<R::ChoiceIntersection>(channels()).handler = &ChoiceIntersection;
    std::get<R::DirectEntity>(channels()).handler = &DirectEntity;
    std::get<R::DropLastTask>(channels()).handler = &DropLastTask;
    std::get<R::DropAllTasks>(channels()).handler = &DropAllTasks;
    std::get<R::StandardJob>(channels()).handler = &StandardJob;
    std::get<R::TerrainMod>(channels()).handler = &TerrainMod;
    std::get<R::ConstructionBegin>(channels()).handler = &ConstructionBegin;
    std::get<R::ConstructionAbort>(channels()).handler = &ConstructionAbort;
    std::get<R::EnableStructure>(channels()).handler = &EnableStructure;
    std::get<R::Automate>(channels()).handler = &Automate;
    std::get<R::Sleep>(channels()).handler = &Sleep;
    std::get<R::CreateMarker>(channels()).handler = &CreateMarker;
    std::get<R::DestroyMarker>(channels()).handler = &DestroyMarker;
    std::get<R::TouchMarker>(channels()).handler = &TouchMarker;
    std::get<R::ChangeMyName>(channels()).handler = &ChangeMyName;
    std::get<R::ChatMessage>(channels()).handler = &ChatMessage;
    std::get<R::SpawnKelmite>(channels()).handler = &SpawnKelmite;
}

} // namespace Receiver
