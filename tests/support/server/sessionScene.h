// sessionScene.h - the frame of the session tests: the server scene (grids, Nexus, "ada" and
// "bob", flat ground) with the real session service listening on a system-chosen loopback port,
// the log bridge routing records, the composition root's hooks replaced by recorders, and
// scripted clients joined directly at a level and faction (until the login exists).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "include/net/server.h"
#include "platform/socket.h"
#include "platform/thread.h"
#include "server/program/compose.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/sessionState/empZones.h"
#include "server/rules/stateBroadcast.h"
#include "server/journal/round.h"
#include "server/services/logForward.h"
#include "server/program/mainLoop.h"
#include "server/settings/settings.h"
#include "server/settings/startupState.h"
#include "shared/objects/worldValues.h"
#include "shared/rules/sight.h"
#include "shared/sphereGrid/grid_setups.h"
#include "support/session/scriptedClient.h"
#include "tests/shared/rules/serverScene.h"

namespace SessionTest {

/// The server's sight, except that only the listed factions see other factions' entities.
struct ListedSeers : Rules::ServerSight {
    bool IsVisibleAt(const Objects::Faction& faction, const std::shared_ptr<Objects::WorldEntity>&, float) override
    {
        return seers.count(&faction) != 0;
    }
    std::set<const Objects::Faction*> seers;
};

/// One record the forwarding hook saw.
struct SeenRecord {
    Logging::MessageType type;
    bool namesClient = false;
    std::string text;
};

inline std::vector<SeenRecord>& SeenRecords()
{
    static std::vector<SeenRecord> records;
    return records;
}
inline std::mutex& SeenMutex()
{
    static std::mutex mutex;
    return mutex;
}

/// Records what the log writes (any thread), then lets the bridge route it.
inline void RecordAndForward(const Logging::IConnection* connection, const Logging::MessageType& type,
                             const Logging::IEntity* entity, const StringTemplate<char>& text)
{
    {
        const std::lock_guard<std::mutex> hold(SeenMutex());
        SeenRecords().push_back({type, connection != nullptr, std::string(text.c_str())});
    }
    Server::ForwardLogLine(connection, type, entity, text);
}

class SessionScene : public ServerSceneTest::ServerScene {
protected:
    static void SetUpTestSuite()
    {
        ServerScene::SetUpTestSuite();
        Platform::SetEnvironmentValue(Platform::loopbackOnlyVariable, "1");
    }

    SessionScene()
    {
        ResetSession();
        SeenRecords().clear();
        Server::SetLogBridgeOwner();
        Logging::SetForwardHook(&RecordAndForward);
        Server::hooks().autoSave = [this] { snapshots.push_back(RuntimeConfig::round.load().round); };
        Server::hooks().startAI = [this](const CryptographicID&) { ++aiStarts; };
        Server::hooks().stopAI = [this] { ++aiStops; };
        Network::InstallChannels();
        Server::sessionPort = 0;
        EXPECT_TRUE(Network::StartServer(Network::StartFailure::Logged));
        // Nothing pending from the set-up: every family clean.
        for (auto& f : Grid::Setup<6>::families)
            f.deltaPending = 0;
    }
    ~SessionScene() override
    {
        clients.clear(); // the scripted clients leave first
        Network::sessionServer().EndService();
        Pump();
        Network::SetSessionDestination(nullptr);
        ResetSession();
        Server::hooks() = Server::Hooks{};
        Logging::SetForwardHook(nullptr);
    }

    static void ResetSession()
    {
        Network::Clients().clear();
        Network::Spectators().clear();
        Network::ClearClientTable();
        Network::ClearTokenTable();
        Journal::Round::kelmiteFactionsOnline = 0;
        Server::ResetStartupState();
        Settings::GetValues() = Settings::Values{};
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
        RuntimeConfig::round.store(RoundNumber{});
        Server::roundTimerPaused = true;
        Objects::GetWorldValues().maxFactionCount = 0;
        // A new faction's join narrows the EMP-free zones to the first poles; a closed session
        // opens them again, and so does each scene.
        Game::ResetEmpZones();
    }

    /// Runs the handlers the session's dispatcher queued.
    static void Pump() { Network::sessionServer().Resolve(); }
    /// Pumps until pred holds (bounded).
    static bool PumpUntil(const std::function<bool()>& pred, int ms = 3000) { return WaitUntil(pred, ms, &Pump); }
    /// Pumps for a while, for things that must not happen.
    static void PumpFor(int ms) { WaitUntil([] { return false; }, ms, &Pump); }

    /// A new scripted client, connected and listed by the server (its ConnectionEstablished
    /// handled); the server's peer in *peerOut.
    ScriptedClient& Connect(std::shared_ptr<TCP::Peer>* peerOut = nullptr)
    {
        TCP::Server& server = Network::sessionServer();
        const std::uint64_t before = server.CountClients();
        const int connected = Seen("Client connected");
        clients.push_back(std::make_unique<ScriptedClient>());
        ScriptedClient& c = *clients.back();
        EXPECT_TRUE(c.Connect(Network::SessionBoundPort()));
        // The server lists a peer before it reports it: wait for the report's log line.
        EXPECT_TRUE(PumpUntil([&] { return server.CountClients() > before && Seen("Client connected") > connected; }));
        server.clientMutex.BeginRead();
        std::shared_ptr<TCP::Peer> peer = server.clients.Count() ? server.clients[server.clients.Count() - 1] : nullptr;
        server.clientMutex.EndRead();
        Pump();
        if (peerOut)
            *peerOut = peer;
        return c;
    }

    /// A scripted client joined as a player of faction (level 2), as a spectator (level 3,
    /// faction empty) or greeted only (level 1 with greetedOnly).
    std::shared_ptr<Network::Client> Join(const std::shared_ptr<Objects::Faction>& faction, ScriptedClient** out = nullptr,
                                          bool greetedOnly = false)
    {
        std::shared_ptr<TCP::Peer> peer;
        ScriptedClient& c = Connect(&peer);
        if (out)
            *out = &c;
        auto client = std::make_shared<Network::Client>();
        client->peer = peer;
        client->faction = faction;
        client->spectator = !faction && !greetedOnly;
        client->userName = faction ? faction->GetName() : StringTemplate<char>("watcher");
        if (!peer)
            return client;
        peer->attachment = client;
        peer->userLevel.store(greetedOnly ? 1 : faction ? 2 : 3);
        if (greetedOnly)
            return client;
        Network::Clients().push_back(client);
        if (client->spectator)
            Network::Spectators().push_back(client);
        if (faction) {
            Network::clientByFaction().Set(faction, client);
            faction->online = true;
        }
        return client;
    }

    /// How many forwarded records had this text.
    static int Seen(const std::string& text)
    {
        const std::lock_guard<std::mutex> hold(SeenMutex());
        int n = 0;
        for (const SeenRecord& r : SeenRecords())
            n += r.text == text ? 1 : 0;
        return n;
    }

    std::vector<std::unique_ptr<ScriptedClient>> clients;
    std::vector<std::uint32_t> snapshots; ///< the round each automatic snapshot was written in
    int aiStarts = 0;
    int aiStops = 0;
};

} // namespace SessionTest
