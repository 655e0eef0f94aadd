// realNet.cpp - the installed networking.
#include "client/components/network/realNet.h"

#include "client/fatal.h"
#include "client/gameIni.h"
#include "client/runtimeParameters.h"
#include "platform/lan_listen.h"
#include "platform/process.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Network {

// Joins the logic link and the game link through callbacks, so that neither calls the other, and
// passes the program frame's start-up calls on to discovery, link and handlers. Server messages
// run from the link's receivers through the session handlers to the hooks set here and into the
// logic link; orders run back through its outlets to the server and the own faction. The callbacks
// hold this object's address, so it must stay in place while they are installed.
RealNet::RealNet()
    : discovery(Client::QuitFlag()), link(clock, discovery, Client::QuitFlag()), handlers(link, accessMap),
      parentAtStart(Platform::ParentProcessId())
{
    // Fills the link's receivers and its logIn and clearGameProgress hooks. The hooks assigned
    // below are the ones those handlers call in turn, each after testing that it is set.
    handlers.Install();
    // The logic link learns of the faction granted, its id, grid id and core terrain here.
    link.hooks.shutdownLogicLink = [this] { logic.Shutdown(); };
    link.hooks.createLogicLink = [this] { logic.Create(); };
    link.hooks.setLogicCoreTerrain = [this](std::uint8_t type) { logic.SetCoreTerrainType(type); };
    link.hooks.beginLogicSession = [this](const TUniqueID& faction, std::uint8_t gridID) {
        logic.BeginSession(faction, gridID);
    };
    // The round's states and terrain, the objects in sight and the markers, for the program.
    link.hooks.appendLogicStates = [this](const Protocol::KelmiteChunk& chunk) { logic.AppendStates(chunk); };
    link.hooks.forwardLogicWorldDelta = [this](const Protocol::WorldDelta& delta) { logic.ForwardWorldDelta(delta); };
    link.hooks.logicNewMobile = [this](const Protocol::NewMobileEntity& message) { logic.Handle(message); };
    link.hooks.logicMobileState = [this](const Protocol::MobileState& message) { logic.Handle(message); };
    link.hooks.logicMotion = [this](const Protocol::MobileEntityMotion& message) { logic.Handle(message); };
    link.hooks.logicNewStructure = [this](const Protocol::StructureConstruction& message) { logic.Handle(message); };
    // Dropped unless the logic link is active, unlike the neighbouring messages, which are handed
    // on without a test here.
    link.hooks.logicStructureState = [this](const Protocol::EntityState& state) {
        if (logic.linkActive)
            logic.Handle(state);
    };
    link.hooks.logicDestroy = [this](const TUniqueID& entity) { logic.Destroy(entity); };
    link.hooks.addLogicMarker = [this](const TUniqueID& marker) { logic.AddMarker(marker); };
    link.hooks.removeLogicMarker = [this](const TUniqueID& marker) { logic.RemoveMarker(marker); };
    // The program's orders go to the server and onto the own Kelmites.
    logic.outlets.toServer = [this](const Protocol::KelmiteInstructions& chunk) {
        link.SendToServer(Protocol::Receive::KelmiteInstructions::id, chunk);
    };
    // Looked up afresh at each call, since a faction response clears the own faction and a later
    // id message sets another. The result is null until then.
    logic.outlets.ownKelmites = [this]() -> Kelmites::Faction* {
        const std::shared_ptr<Objects::Faction> mine = Client::OwnFaction();
        if (!link.session.amKelmiteFaction || !mine || !mine->IsKelmiteFaction())
            return nullptr;
        // The cast is unchecked and relies on the test above. The pointer carries no ownership, so
        // the caller must not keep it.
        return static_cast<Kelmites::Faction*>(mine.get());
    };
}

void RealNet::LoadWorldAccessMap()
{
    // The handlers keep the path because a faction response saves the updated map to the same
    // file.
    handlers.accessPath = WorldAccessMap::FilePath();
    accessMap.Load(handlers.accessPath);
}

void RealNet::AddServer(const ServerAddress& address)
{
    discovery.AddServer(address);
}

void RealNet::LoadHostsFile()
{
    discovery.LoadHostsFile(RuntimeConfig::ConfigFile(u"hosts.txt"));
}

void RealNet::Setup()
{
    Client::RuntimeState& runtime = Client::Runtime();
    link.defaultServer = runtime.serverAddress;
    link.ai = runtime.ai;
    // An AI player is started by a server or a seat and ends with it.
    if (runtime.ai)
        link.WatchParent(parentAtStart, [] { return Platform::ParentProcessId(); });
    const Client::ClientSettings& settings = Client::Settings();
    logic.Configure(settings.logicProgramPath, settings.launchLogicProgram, settings.logicLinkPort);
    // Has to be in place before the login, which sends it for an AI without looking into the
    // access map.
    handlers.aiToken = runtime.token;
    // A failure does not stop the start-up; it is written back to the shared runtime parameters.
    if (!link.Setup(runtime.udpListen, Platform::LanListenAddress(lanPort)))
        runtime.udpListen = false;
}

void RealNet::DisconnectSession()
{
    discovery.StopAll();
    link.Disconnect();
}

} // namespace Network
