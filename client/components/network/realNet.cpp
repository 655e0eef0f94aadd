// realNet.cpp - the installed networking.
#include "client/components/network/realNet.h"

#include "client/fatal.h"
#include "client/runtimeParameters.h"
#include "platform/lan_listen.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Network {

RealNet::RealNet() : discovery(Client::QuitFlag()), link(clock, discovery, Client::QuitFlag()), handlers(link, accessMap)
{
    handlers.Install();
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
