// realNet.h - the client's networking as the program frame calls it (Client::Net): the
// discovery and the session link on the system clock, with the runtime parameters applied.
//
// Built by the composition root, which starts no thread: the first contact attempt starts
// with AddServer (serverURL), the LAN socket opens in Setup. The session's message handlers are
// installed in the link here; the Kelmite logic link is not part of this client yet: its steps
// do nothing.
// Main thread only.
#pragma once

#include "client/components/network/clock.h"
#include "client/components/network/discovery.h"
#include "client/components/network/gameLink.h"
#include "client/components/session/sessionHandlers.h"
#include "client/components/session/worldAccessMap.h"
#include "client/mirror/factions.h"
#include "client/net.h"

namespace Network {

class RealNet : public Client::Net {
public:
    /// Attempts and the link end with the client's quit flag.
    RealNet();

    void AddServer(const ServerAddress& address) override;
    /// Reads "worldAccess.m32" of the per-user folder, where the tokens are also saved.
    void LoadWorldAccessMap() override;
    void LoadHostsFile() override;
    /// Takes serverURL, the AI flag and the AI's token from the runtime parameters; a LAN socket
    /// that does not open turns udpListen off.
    void Setup() override;
    void Update() override { link.Update(); }
    bool LogicLinkRunning() override { return false; }
    void ResolveLogicLink() override {}
    void UpdateLogicProgram() override {}
    void ShutdownLogicLink() override {}
    /// Asks the contact attempts to end (without waiting for them) and ends the session.
    void DisconnectSession() override;
    void CloseLanSocket() override { discovery.CloseLan(); }
    bool SendToServer(std::uint32_t channel, const SerializableObject& object) override
    {
        return link.SendToServer(channel, object);
    }
    bool SignalServer(std::uint32_t channel) override { return link.SignalServer(channel); }
    bool SessionConnected() override { return !link.eventsLocked; }
    bool GameBegun() override { return link.gameBegun; }
    std::shared_ptr<Objects::Faction> PlayedFaction() override { return Client::OwnFaction(); }

    SystemClock clock;
    Discovery discovery;
    GameLink link;
    WorldAccessMap accessMap;
    SessionHandlers handlers;
};

} // namespace Network
