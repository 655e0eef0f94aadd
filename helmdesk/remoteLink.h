// remoteLink.h - the console's TCP connection to the remote control: one TCP::Client whose
// dispatcher stays in immediate mode, so every handler runs on the transport thread that
// produced its event (channels and signals on the reader, established and failed on the attempt
// thread, closed on the thread that disconnects).
//
// Registration order: receive channels 2, 3, 4 and 1, signal 5 for user level 0, then the
// deserialisation-failed, connection-event, unhandled-package and signal handlers. The attempt
// goes to "localhost:" + the service port and tries every address the name stands for.
#pragma once

#include <cstdint>

#include "helmdesk/console.h"
#include "include/net/channel.h"
#include "include/net/client.h"

namespace Helmdesk {

class RemoteLink : public Link {
public:
    explicit RemoteLink(std::uint16_t servicePort);

    /// Routes every channel, signal and event to console (before the first attempt).
    void Attach(Console& console);

    bool IsOpen() override { return client.IsConnected(); }
    bool Send(std::uint32_t channel, const RemoteText& text) override { return client.SendObject(channel, text, 0); }
    void ConnectAsync() override;
    bool IsAttempting() override { return client.IsAttempting(); }
    /// Ends the attempt and the connection (ConnectionClosed reaches the console).
    void Disconnect() { client.Disconnect(); }

private:
    const std::uint16_t servicePort;
    TCP::Client client;
    TCP::Channel<RemoteText, 0, 1> completion;
    TCP::Channel<RemoteText, 0, 2> errorText;
    TCP::Channel<RemoteText, 0, 3> promptPath;
    TCP::Channel<RemoteText, 0, 4> outputText;
};

} // namespace Helmdesk
