// client.cpp - the connection attempt (resolve, try each address) and the client's teardown.
#include "include/net/client.h"

#include <exception>
#include <vector>

#include "include/except/assert.h"
#include "include/net/network.h"
#include "include/string/conversion.h"
#include "platform/socket.h"

namespace TCP {

// The reason is stored before the event is raised, because in immediate mode the handler runs
// inside HandleEvent and may read the error text there.
void ConnectionAttempt::Failed(const StringTemplate<char>& text)
{
    peer->SetError(text);
    client->HandleEvent(ConnectionFailed, peer);
}

void ConnectionAttempt::ThreadMain()
{
    // The qualified call matters: a virtual one would reach Client::Disconnect, which joins the
    // attempt, and that is this very thread.
    peer->Peer::Disconnect(); // ends a previous connection (ConnectionClosed when it was open)
    peer->Join();
    if (!InitNetwork()) {
        Failed(StringTemplate<char>("Failed to initialize network (") + LastSocketErrorName() + ")");
        return;
    }
    std::uint64_t colon = 0;
    while (colon < address.length && address[colon] != ':')
        ++colon;
    // In "localhost:80" the colon is at index 9, so the host is the first 9 characters and the
    // port starts at index 10. Without a colon the scan ends at the length.
    if (colon == address.length) {
        Failed(StringTemplate<char>("Missing port in address line '") + address + "'");
        return;
    }
    const StringTemplate<char> host = address.SubString(0, colon);
    const StringTemplate<char> portText = address.SubString(static_cast<std::int64_t>(colon) + 1, address.length);
    std::uint16_t port = 0;
    // The number is only checked here; the resolver gets the port as text.
    if (!StringConversion::TryParseUInt16(portText.c_str(), port)) {
        Failed(StringTemplate<char>("Failed to parse port number '") + portText + "'");
        return;
    }
    std::vector<Platform::ResolvedAddress> list;
    if (!Platform::ResolveStreamAddresses(host.c_str(), portText.c_str(), list)) {
        Failed(StringTemplate<char>("Unable to resolve address '") + host + "'");
        return;
    }
    StringTemplate<char> tried;
    // The first address that connects ends the loop. One that does not is added to tried, while a
    // socket that cannot be created or set up ends the whole attempt.
    for (const Platform::ResolvedAddress& a : list) {
        int s = Platform::CreateStreamSocket(a.family);
        if (s != Platform::invalidSocket && !Platform::SetSocketNoDelay(s)) {
            Platform::CloseSocket(s);
            s = Platform::invalidSocket;
        }
        if (s == Platform::invalidSocket) {
            client->Fail(StringTemplate<char>("Socket creation failed"));
            // Raised here as well: without it a caller waiting for the outcome would wait forever.
            client->HandleEvent(ConnectionFailed, peer);
            return;
        }
        if (!Platform::ConnectSocket(s, a.address, a.length)) {
            if (tried.IsNotEmpty())
                tried.Append("/");
            tried += AddressToString(a.address, a.length, true);
            Platform::CloseSocket(s);
            continue;
        }
        peer->SetAddress(a.address, a.length);
        try {
            peer->GetSocketAccess()->Set(s);
        } catch (const std::exception& e) {
            Platform::CloseSocket(s);
            Failed(StringTemplate<char>("Socket set operation to '") + tried + "' failed: " + e.what());
            return;
        } catch (...) {
            Platform::CloseSocket(s);
            Failed(StringTemplate<char>("Socket set operation to '") + tried + "' failed (no compatible exception given)");
            return;
        }
        // Writer and peer are started before the event, so a handler of ConnectionEstablished can
        // send at once.
        peer->writer.Restart(peer->GetSocketAccess());
        peer->Start();
        client->HandleEvent(ConnectionEstablished, peer);
        return;
    }
    Failed(StringTemplate<char>("'") + tried + "' does not answer on port " + portText);
}

// ---------------------------------------------------------------- Client

Client::Client() : Connection(), Peer(this), attempt(this, this) {}

// The attempt is joined first: it could otherwise open a new connection after the peer part was
// closed.
Client::~Client()
{
    attempt.Join();
    Peer::Disconnect();
    Peer::Join();
    FlushWaste();
}

void Client::ConnectAsync(const StringTemplate<char>& address)
{
    QV_ASSERT(!IsSelf());
    if (attempt.IsRunning()) {
        if (!attempt.IsFinished())
            return; // the running attempt decides; the new address is ignored
        // A finished attempt counts as running until it is joined. After the join no thread reads
        // address, so it can be replaced without a lock.
        attempt.Join();
    }
    attempt.address = address;
    attempt.Start();
}

// An attempt already there is joined instead of starting another, and address is then unused.
bool Client::Connect(const StringTemplate<char>& address)
{
    if (attempt.IsRunning()) {
        attempt.Join();
    } else {
        ConnectAsync(address);
        attempt.Join();
        QV_ASSERT(!attempt.IsRunning());
    }
    return IsConnected();
}

void Client::Disconnect()
{
    if (ResolvingOnThisThread()) {
        SignalPostResolutionTermination();
        return;
    }
    // The block mutes the events that the joined attempt and the closing peer raise.
    eventLock.Block(QV_SITE);
    attempt.Join();
    Peer::Disconnect();
    Peer::Join();
    // Unblocking must come first: while blocked, FlushPendingEvents drops nothing and the final
    // ConnectionClosed would be muted.
    eventLock.Unblock(QV_SITE);
    FlushPendingEvents();
    HandleEvent(ConnectionClosed, this);
}

// The socket error is read before the disconnect, whose own socket calls could replace it.
void Client::Fail(const StringTemplate<char>& text)
{
    SetError(text + " (" + LastSocketErrorName() + ")");
    Peer::Disconnect();
}

} // namespace TCP
