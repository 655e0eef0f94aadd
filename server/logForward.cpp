// logForward.cpp - the forwarding hook; the consoles and clients join with their services.
#include "server/logForward.h"

namespace Server {

void ForwardLogLine(const Logging::IConnection* connection, const Logging::MessageType& type,
                    const Logging::IEntity* entity, const StringTemplate<char>& text)
{
    (void)connection, (void)type, (void)entity, (void)text;
}

} // namespace Server
