// realNet.h - the client's networking as the program frame calls it (Client::Net): the
// discovery and the session link on the system clock, with the runtime parameters applied.
//
// Built by the composition root, which starts no thread: the first contact attempt starts
// with AddServer (serverURL), the LAN socket opens in Setup, the logic link's service with the
// link's Create. The session's message handlers are installed in the link here.
// Main thread only.
#pragma once

#include "client/components/kelmiteLogicLink/kelmiteLogicLink.h"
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
    /// Takes serverURL, the AI flag and the AI's token from the runtime parameters and the logic
    /// link's program and port from game.ini; a LAN socket that does not open turns udpListen off.
    void Setup() override;
    void Update() override { link.Update(); }
    bool LogicLinkRunning() override { return logic.IsOnline(); }
    void ResolveLogicLink() override { logic.Resolve(); }
    void UpdateLogicProgram() override { logic.UpdateProgram(); }
    void ShutdownLogicLink() override { logic.Shutdown(); }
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
    bool LogicAnswerPending() override { return logic.LogicAnswerPending(); }
    void ExecuteLogicWhenAllKelmitesAreThere(const RoundNumber& round, bool reexecution) override
    {
        logic.ExecuteLogicWhenAllKelmitesAreThere(round, reexecution);
    }

    SystemClock clock;
    Discovery discovery;
    GameLink link;
    KelmiteLogicLink logic; ///< created by the faction response of a Kelmite faction
    WorldAccessMap accessMap;
    SessionHandlers handlers;
    /// The parent at the composition, before the slow start-up: an AI client watches it.
    std::int32_t parentAtStart = 0;
};

} // namespace Network
