// net.h - what the client program calls of its networking and its Kelmite logic link: the
// entry points of start-up, main loop and shutdown, behind one installed interface.
//
// Promises:
//   1. Nothing is installed until the networking is built: InstalledNet() is then null and the
//      start-up, the loop and the shutdown skip every call (tests install a recording fake).
//   2. Each step of the program makes exactly one call of the matching name, in the program's
//      order, on the main thread.
#pragma once

#include <cstdint>
#include <memory>

#include "client/components/network/serverAddress.h"
#include "include/interface/serializable.h"
#include "include/string/str_class.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Objects {
class Faction;
}

namespace Client {

/// The client's networking and logic link as the program frame sees them.
class Net {
public:
    virtual ~Net() = default;

    /// Starts a contact attempt for the server named by serverURL.
    virtual void AddServer(const Network::ServerAddress& address) = 0;
    /// Reads the stored access tokens of worlds.
    virtual void LoadWorldAccessMap() = 0;
    /// Reads "hosts.txt" and contacts every server listed there.
    virtual void LoadHostsFile() = 0;
    /// Registers the session channels and callbacks; opens the LAN socket when udpListen is set.
    virtual void Setup() = 0;
    /// One main-loop step: reconnect, deliver the session's events, read LAN announcements.
    virtual void Update() = 0;
    /// The logic link's service runs (its accept thread exists and has not ended).
    virtual bool LogicLinkRunning() = 0;
    /// Delivers the logic link's queued events on this thread.
    virtual void ResolveLogicLink() = 0;
    /// The launched logic program's watchdog (at most once a second it restarts an ended one).
    virtual void UpdateLogicProgram() = 0;
    /// Ends the logic link's service and stops the logic program.
    virtual void ShutdownLogicLink() = 0;
    /// Disconnects the game session.
    virtual void DisconnectSession() = 0;
    /// Closes the LAN announcement socket and marks it closed.
    virtual void CloseLanSocket() = 0;

    /// Queues object for the server on a session channel; false when no session carries it.
    virtual bool SendToServer(std::uint32_t channel, const SerializableObject& object) = 0;
    /// Queues the payload-less package of a signal channel; false when no session carries it.
    virtual bool SignalServer(std::uint32_t channel) = 0;

    // ---- what player control reads of the session and the logic link; the defaults stand for
    // no session ----
    /// The session connection to the server is connected.
    virtual bool SessionConnected() { return false; }
    /// The server has signalled that the game has begun.
    virtual bool GameBegun() { return false; }
    /// The faction this client plays; empty before the server has assigned one.
    virtual std::shared_ptr<Objects::Faction> PlayedFaction() { return {}; }
    /// The logic link holds Kelmite states of the round and its program has not answered them.
    virtual bool LogicAnswerPending() { return false; }
    /// Asks the logic program for its instructions once all Kelmite states of round are there.
    virtual void ExecuteLogicWhenAllKelmitesAreThere(const RoundNumber& round, bool reexecution)
    {
        (void)round;
        (void)reexecution;
    }
};

/// The installed networking, or null (promise 1).
Net* InstalledNet();
/// Installs net (null: none) and answers the one installed before.
Net* InstallNet(Net* net);

} // namespace Client
