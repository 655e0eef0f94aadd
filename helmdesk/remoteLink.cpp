// remoteLink.cpp - channel registration and the handlers' way to the console.
#include "helmdesk/remoteLink.h"

#include <string>

namespace Helmdesk {

namespace {
// Binds the client's channels, signal and events to a console and starts connection attempts to
// the local service port. Attach must run before ConnectAsync, because the handlers run on
// transport threads as soon as an attempt produces events.
std::string AddressOf(TCP::Peer* peer)
{
    if (!peer)
        return "NULL";
    const StringTemplate<char> text = peer->GetAddress(true);
    // Copies the characters out, since text is destroyed on return.
    return std::string(text.c_str(), text.Length());
}
} // namespace

RemoteLink::RemoteLink(std::uint16_t servicePort) : servicePort(servicePort) {}

// The handlers capture console by reference, so it must stay alive for as long as the client can
// still raise events.
void RemoteLink::Attach(Console& console)
{
    // Each handler is set before its channel is installed on the client.
    completion.objectHandler = [&console](RemoteText* text) { console.OnCompletion(*text); };
    errorText.objectHandler = [&console](RemoteText* text) { console.OnErrorText(*text); };
    promptPath.objectHandler = [&console](RemoteText* text) { console.OnPromptPath(*text); };
    outputText.objectHandler = [&console](RemoteText* text) { console.OnOutputText(*text); };
    client.InstallChannel(errorText);
    client.InstallChannel(promptPath);
    client.InstallChannel(outputText);
    client.InstallChannel(completion);
    client.InstallSignal(5, 0);
    client.deserializationFailedHandler = [&console](std::uint32_t channel, TCP::Peer* peer) {
        console.OnDeserializationFailed(channel, AddressOf(peer));
    };
    client.eventHandler = [&console](std::uint32_t event, TCP::Peer* peer) { console.OnConnectionEvent(event, AddressOf(peer)); };
    client.unhandledPackageHandler = [&console](std::uint32_t channel, std::uint32_t size, TCP::Peer* peer) {
        console.OnUnhandledPackage(channel, size, AddressOf(peer));
    };
    client.signalHandler = [&console](std::uint32_t channel, TCP::Peer*) { console.OnSignal(channel); };
}

void RemoteLink::ConnectAsync()
{
    // With servicePort 4003 the target is "localhost:4003".
    client.ConnectAsync(StringTemplate<char>("localhost:") + StringTemplate<char>(static_cast<unsigned int>(servicePort)));
}

} // namespace Helmdesk
