// fakeConnection.h - packages handed to a session link's connection as its reader thread hands
// them over, without a socket: the channel's payload read by the link's own receive channel (or a
// signal), queued in the link's queued mode and delivered by the link's next Update.
#pragma once

#include <cstdint>
#include <vector>

#include "client/components/network/gameLink.h"
#include "include/interface/mem_stream.h"

namespace ClientTest {

/// Queues one package on link's connection as if it had arrived on channel.
inline void Arrive(Network::GameLink& link, std::uint32_t channel, const std::vector<std::uint8_t>& payload)
{
    MemReadStream stream(payload.data(), payload.data() + payload.size());
    link.connection.DispatchObject(channel, &link.connection, stream, static_cast<std::uint32_t>(payload.size()));
}

/// Queues a signal on link's connection.
inline void ArriveSignal(Network::GameLink& link, std::uint32_t channel)
{
    link.connection.DispatchSignal(channel, &link.connection);
}

} // namespace ClientTest
