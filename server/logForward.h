// logForward.h - the server's copy of game-log records to its remote consoles and game clients.
//
// Installed as the game log's forwarding hook by the composition root, before the log starts.
// Records without client and entity of severity Uncommon and above go to every remote console;
// records of severity Uncommon and above, other than kind 6, go to the session's clients. Until
// the remote-control and session services exist there is nobody to copy to, so the hook sends
// nothing; it is in place so the services only fill it.
#pragma once

#include "shared/runtimeConfig/logging.h"

namespace Server {

/// The forwarding hook (any thread that logs).
void ForwardLogLine(const Logging::IConnection* connection, const Logging::MessageType& type,
                    const Logging::IEntity* entity, const StringTemplate<char>& text);

} // namespace Server
