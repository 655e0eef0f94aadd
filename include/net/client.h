// client.h - the calling end of one connection, with the connection attempt on its own thread.
//
// TCP::Client is a TCP::Connection that is at the same time the TCP::Peer of its single
// connection. It connects to a "host:port" text on a TCP::ConnectionAttempt thread, so the
// caller never waits for name resolution or the connect, and reports the outcome as
// ConnectionEstablished or ConnectionFailed (with the reason in its error text).
// States: idle (no attempt, peer closed) -> ConnectAsync -> attempting -> connected
// (ConnectionEstablished) or failed (ConnectionFailed) -> closed (Disconnect, the server, a
// failure) -> attempting again on the next ConnectAsync, which first ends the previous connection.
// Invariants:
//   1. Every attempt ends in exactly one of ConnectionEstablished or ConnectionFailed, unless a
//      Disconnect running meanwhile mutes it.
//   2. Disconnect mutes the events of the teardown, drops the events still queued from the
//      connection and then reports one ConnectionClosed, whether or not it was connected.
//   3. ConnectAsync, Connect and Disconnect run on the owner's thread, never on the client's own
//      reader thread; Disconnect from a handler inside Resolve runs after that handler.
#pragma once

#include "include/net/dispatcher.h"
#include "include/net/peer.h"
#include "include/net/thread_object.h"
#include "include/string/str_class.h"

namespace TCP {

class Client;

/// The thread of one connection attempt.
class ConnectionAttempt : public TCPThreadObject {
public:
    ConnectionAttempt(Peer* peer, Client* client) : peer(peer), client(client) {}
    ~ConnectionAttempt() override { Join(); }

    void ThreadMain() override;

    StringTemplate<char> address; ///< the host:port text of the attempt
    Peer* const peer;             ///< the client's peer part
    Client* const client;         ///< the client

private:
    void Failed(const StringTemplate<char>& text); ///< error text and ConnectionFailed
};

class Client : public Connection, public Peer {
public:
    Client();
    /// Joins the attempt, disconnects (ConnectionClosed when it was open) and joins the reader.
    ~Client() override;

    /// Starts an attempt and returns at once; ignored while an attempt runs.
    void ConnectAsync(const StringTemplate<char>& address);
    /// Attempts and waits; true when connected. A running attempt decides the result.
    bool Connect(const StringTemplate<char>& address);
    /// Ends the attempt and the connection; see invariant 2.
    void Disconnect() override;
    void Terminate() override { Disconnect(); }
    /// Records text + " (" + the last socket error's name + ")" and disconnects the peer part.
    void Fail(const StringTemplate<char>& text);
    void OnDisconnect(Peer*, std::uint32_t) override {}

    bool IsAttempting() const { return attempt.IsRunning() && !attempt.IsFinished(); } ///< an attempt runs

    ConnectionAttempt attempt; ///< the connection attempt
};

} // namespace TCP
