// receivers.cpp - the handler bindings of the session's receive channels.
#include "server/network/receivers.h"

#include <tuple>

#include "server/network/kelmiteChunks.h"
#include "server/network/login.h"
#include "server/network/signals.h"

namespace Receiver {

void InstallReceivers()
{
    std::get<R::Hello>(channels()).handler = &Hello;
    std::get<R::ClientFaction>(channels()).handler = &ClientFaction;
    std::get<R::KelmiteInstructions>(channels()).handler = &KelmiteInstructions;
}

} // namespace Receiver
