// networkState.cpp - the session tables.
#include "server/components/state/networkState.h"

namespace Network {

namespace {

// Keeps the session's two lookup tables as function-local statics, so each is constructed by the
// first call that asks for it, and a plain pointer to the sending side that the setter overwrites
// without taking ownership.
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
    clientByFaction().Clear();
}

void ClearTokenTable()
{
    factionByToken().Clear();
}

std::shared_ptr<Client> FindClient(const std::shared_ptr<Objects::Faction>& faction)
{
    // A null faction skips the query and yields the empty pointer.
    std::shared_ptr<Client> client;
    if (faction)
        clientByFaction().Query(faction, client);
    return client;
}

TCP::Destination* SessionDestination()
{
    return sessionDestination;
}

void SetSessionDestination(TCP::Destination* destination)
{
    sessionDestination = destination;
}

} // namespace Network
