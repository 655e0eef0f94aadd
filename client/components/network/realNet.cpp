// realNet.cpp - the installed networking.
#include "client/components/network/realNet.h"

#include "client/fatal.h"
#include "client/gameIni.h"
#include "client/runtimeParameters.h"
#include "platform/lan_listen.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Network {

RealNet::RealNet() : discovery(Client::QuitFlag()), link(clock, discovery, Client::QuitFlag())
{
    link.hooks.shutdownLogicLink = [this] { logic.Shutdown(); };
    link.hooks.resetLogicCoreTerrain = [this] { logic.SetCoreTerrainType(Grid::CellStack::CompactCell::Granite); };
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
    if (!link.Setup(runtime.udpListen, Platform::LanListenAddress(lanPort)))
        runtime.udpListen = false;
}

void RealNet::DisconnectSession()
{
    discovery.StopAll();
    link.Disconnect();
}

} // namespace Network
