// networkState.cpp - the session tables and lists, the session service object and the user level.
#include "server/sessionState/networkState.h"

#include "include/net/server.h"
#include "shared/runtimeConfig/logging.h"

namespace Network {

namespace {

using Logging::Severity;

// Borrowed, not owned: whoever installs it has to set null again before the destination is
// destroyed.
TCP::Destination* sessionDestination = nullptr;

} // namespace

ClientByFaction& clientByFaction()
{
    static ClientByFaction table;
    return table;
}

FactionByToken& factionByToken()
{
    static FactionByToken table;
    return table;
}

void ClearClientTable()
{
    // This goes through the wrapper, so Changes() rises even when the table was already empty, and
    // readers drop what they derived from it.
    clientByFaction().Clear();
}

void ClearTokenTable()
{
    factionByToken().Clear();
}

std::shared_ptr<Client> FindClient(const std::shared_ptr<Objects::Faction>& faction)
{
    std::shared_ptr<Client> client;
    // A null faction or a missing entry both leave client empty, since Query does not touch it on
    // a miss.
    if (faction)
        clientByFaction().Query(faction, client);
    return client;
}

Client* ClientOf(const std::shared_ptr<Objects::Faction>& faction)
{
    // QueryPointer's answer points into the table, so it is read at once. The raw pointer returned
    // does not keep the client alive.
    const std::shared_ptr<Client>* client = faction ? clientByFaction().QueryPointer(faction) : nullptr;
    return client ? client->get() : nullptr;
}

TCP::Destination* SessionDestination()
{
    return sessionDestination;
}

void SetSessionDestination(TCP::Destination* destination)
{
    sessionDestination = destination;
}

std::vector<std::shared_ptr<Client>>& Spectators()
{
    static std::vector<std::shared_ptr<Client>> spectators;
    return spectators;
}

TCP::Server& sessionServer()
{
    static TCP::Server server;
    return server;
}

bool SessionOnline()
{
    return sessionServer().IsOnline();
}

std::shared_ptr<Client> ClientOf(const TCP::Peer& peer)
{
    // The result shares ownership with the attachment, so the record outlives its release while a
    // caller holds it.
    return std::dynamic_pointer_cast<Client>(peer.attachment);
}

void Client::SetUserLevel(TCP::Peer& peer, std::uint32_t level)
{
    // Setting the level a peer already has, such as 2 on 2, writes no log line.
    if (peer.userLevel.load() == level)
        return;
    peer.userLevel.store(level);
    LogPeer({Severity::Debug, 0}, StringTemplate<char>("User level changed to ") + StringTemplate<char>(level), peer);
}

} // namespace Network
