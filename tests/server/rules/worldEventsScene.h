// worldEventsScene.h - the frame of the world-event and faction-death tests: the server scene
// (Nexus, "ada", "bob", flat ground) plus "carol", session clients whose peers are never
// connected, an outlet that records every message (peer, channel, bytes) instead of sending it,
// and sight rules under the test's control. No sockets.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "include/net/dispatcher.h"
#include "include/net/peer.h"
#include "server/sessionState/networkState.h"
#include "server/rules/factionDeath.h"
#include "server/rules/worldEvents.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/worldValues.h"
#include "shared/protocol/channels.h"
#include "tests/shared/rules/serverScene.h"

namespace WorldEventsTest {

/// One message as the outlet received it.
struct Delivery {
    const TCP::Peer* peer = nullptr;
    std::uint32_t channel = 0;
    std::vector<unsigned char> bytes;
};

/// Records instead of sending.
class RecordingOutlet : public Game::PeerOutlet {
public:
    void Deliver(TCP::Peer& peer, std::uint32_t channel, const unsigned char* bytes, std::uint64_t size) override
    {
        deliveries.push_back({&peer, channel, std::vector<unsigned char>(bytes, bytes + size)});
    }
    /// What went to peer, in order.
    std::vector<Delivery> To(const TCP::Peer* peer) const
    {
        std::vector<Delivery> out;
        for (const Delivery& d : deliveries)
            if (d.peer == peer)
                out.push_back(d);
        return out;
    }
    std::vector<Delivery> deliveries;
};

/// Reads a recorded message back.
template <class M> M Decode(const Delivery& d)
{
    M message;
    EXPECT_TRUE(DeserializeFromMemory(message, d.bytes.data(), d.bytes.size(), false));
    return message;
}

/// The server's sight, except that IsVisibleAt is true for the listed factions only, and the
/// times it was asked about are kept.
struct SeeingRules : Rules::ServerSight {
    bool IsVisibleAt(const Objects::Faction& faction, const std::shared_ptr<Objects::WorldEntity>&, float t) override
    {
        askedTimes.push_back(t);
        return seers.count(&faction) != 0;
    }
    std::set<const Objects::Faction*> seers;
    std::vector<float> askedTimes;
};

/// The owner the peers need; never connected, so nothing reaches it.
class IdleConnection : public TCP::Connection {
public:
    void Terminate() override {}
};

class Scene : public ServerSceneTest::ServerScene {
protected:
    Scene() : outletScope(outlet), seeingScope(seeing)
    {
        ResetSession();
        carol = Objects::Faction::CreateServerFaction(TUniqueID{}, "carol");
        Objects::factions.push_back(carol);
    }
    ~Scene() override
    {
        ResetSession();
        for (const auto& f : {carol})
            if (f && f->sight)
                f->sight->seeingReferences.Clear();
    }
    static void ResetSession()
    {
        Network::Clients().clear();
        Network::Spectators().clear();
        Network::ClearClientTable();
        Network::ClearTokenTable();
        Settings::GetValues() = Settings::Values{};
        Objects::GetRuleValues() = Objects::RuleValues{};
        Objects::GetWorldValues().maxFactionCount = 0;
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        Game::winningFaction.reset();
    }

    /// A listed client of faction (a spectator without one) on a peer that is never connected;
    /// without a peer when livePeer is false.
    std::shared_ptr<Network::Client> Seat(const std::shared_ptr<Objects::Faction>& faction, bool livePeer = true)
    {
        auto client = std::make_shared<Network::Client>();
        if (livePeer) {
            auto peer = std::make_shared<TCP::Peer>(&connection);
            peer->attachment = client;
            peer->userLevel.store(faction ? 2 : 3);
            client->peer = peer;
            peers.push_back(peer);
        }
        client->faction = faction;
        client->spectator = !faction;
        client->userName = faction ? faction->GetName() : StringTemplate<char>("watcher");
        Network::Clients().push_back(client);
        if (client->spectator)
            Network::Spectators().push_back(client);
        if (faction) {
            Network::clientByFaction().Set(faction, client);
            Network::factionByToken().Set(faction->accessToken, faction);
            faction->online = true;
        }
        return client;
    }
    static TCP::Peer* PeerOf(const std::shared_ptr<Network::Client>& client) { return client->peer.lock().get(); }

    /// The channels client's peer received, in order.
    std::vector<std::uint32_t> Channels(const std::shared_ptr<Network::Client>& client) const
    {
        std::vector<std::uint32_t> out;
        for (const Delivery& d : outlet.To(PeerOf(client)))
            out.push_back(d.channel);
        return out;
    }
    /// How many caught log records contain text.
    int LoggedContaining(const std::string& text) const
    {
        int n = 0;
        for (const std::string& t : log.Texts())
            n += t.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

    IdleConnection connection;
    std::vector<std::shared_ptr<TCP::Peer>> peers;
    RecordingOutlet outlet;
    Game::ScopedPeerOutlet outletScope;
    SeeingRules seeing;
    Objects::ScopedSightRules seeingScope;
    std::shared_ptr<Objects::Faction> carol;
};

} // namespace WorldEventsTest
