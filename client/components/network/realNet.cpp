// realNet.cpp - the installed networking.
#include "client/components/network/realNet.h"

#include "client/fatal.h"
#include "client/gameIni.h"
#include "client/runtimeParameters.h"
#include "platform/lan_listen.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Network {

RealNet::RealNet() : discovery(Client::QuitFlag()), link(clock, discovery, Client::QuitFlag()), handlers(link, accessMap)
{
    handlers.Install();
    // The logic link learns of the faction granted, its id, grid id and core terrain here.
    link.hooks.shutdownLogicLink = [this] { logic.Shutdown(); };
    link.hooks.createLogicLink = [this] { logic.Create(); };
    link.hooks.setLogicCoreTerrain = [this](std::uint8_t type) { logic.SetCoreTerrainType(type); };
    link.hooks.beginLogicSession = [this](const TUniqueID& faction, std::uint8_t gridID) {
        logic.BeginSession(faction, gridID);
    };
}

void RealNet::LoadWorldAccessMap()
{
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
    const Client::ClientSettings& settings = Client::Settings();
    logic.Configure(settings.logicProgramPath, settings.launchLogicProgram, settings.logicLinkPort);
    handlers.aiToken = runtime.token;
    if (!link.Setup(runtime.udpListen, Platform::LanListenAddress(lanPort)))
        runtime.udpListen = false;
}

void RealNet::DisconnectSession()
{
    discovery.StopAll();
    link.Disconnect();
}

} // namespace Network
