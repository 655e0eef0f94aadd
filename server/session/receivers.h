// receivers.h - binds the session's typed receivers to their channel objects.
//
// Invariant: InstallReceivers runs before the channels are installed in the session service
// (Network::InstallChannels calls it first); running it again changes nothing.
#pragma once

namespace Receiver {

/// Sets the handlers of the login, faction-join, Kelmite-instruction, entity-order, marker, chat, name and spawn channels.
void InstallReceivers();

} // namespace Receiver
