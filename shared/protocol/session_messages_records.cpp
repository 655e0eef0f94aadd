// session_messages_records.cpp - the one compilation of the serial members of the records of session_messages.h
// (the header declares them "extern template").
#include "shared/protocol/session_messages.h"

template class Serial::Record<Protocol::ClientFactionRequest>;
template class Serial::Record<Protocol::GameInfo>;
template class Serial::Record<Protocol::ServerInfo>;
template class Serial::Record<Protocol::ClientFactionResponse>;
template class Serial::Record<Protocol::Result>;
template class Serial::Record<Protocol::FactionID>;
template class Serial::Record<Protocol::IdentifyUser>;
template class Serial::Record<Protocol::KelmiteChunk>;
template class Serial::Record<Protocol::KelmiteInstructions>;
