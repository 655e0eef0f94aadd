// networkState.h - the game session's state: the client and spectator lists, which client plays a
// faction, which faction an access token opens and the session TCP server. The operations that
// start, suspend, restart and close the session and drop or kick one client sit a floor higher,
// in server/session/sessionService.h, since they reach the journal, the rules and the receivers.
//
// The faction join fills both tables; per-faction sends and the journal's log lines read the
// first, the faction join and the journal's faction creation the second. The session service
// installs its sending side while it runs, so code that sends to every peer (the EMP-zone mask)
// sends nothing while there is no service.
//
// Invariants:
//   1. Both tables are built on first use, never during static initialisation, with capacity 4;
//      ClearClientTable and ClearTokenTable give them back capacity 4.
//   2. clientByFaction keys factions by identity (the shared pointer's address): a faction has
//      at most one client; factionByToken keys tokens by their 32 bytes: a token opens at most
//      one faction (entering a token again replaces its faction).
//   3. No token is ever written into a log line by this module.
//   4. A faction is online exactly while it has a clientByFaction entry (sessionService.h,
//      invariant 1, says how it leaves).
//   5. Every spectator is also in Clients().
// Main thread only: the session dispatcher runs every handler there.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "include/container/hashtable.h"
#include "include/net/peer.h"
#include "server/sessionState/client.h"
#include "shared/objects/faction.h"
#include "shared/uniqueID/uniqueID.h"

namespace TCP {
class Server;
}

namespace Network {

/// Faction -> the client that plays it (invariant 2). Every change counts (Changes), so a
/// reader may keep what it derived from the table while the count stays; a value is replaced
/// only by Set.
class ClientByFaction {
public:
    void Set(const std::shared_ptr<Objects::Faction>& faction, const std::shared_ptr<Client>& client)
    {
        ++changes;
        table.Set(faction, client);
    }
    /// False when faction had no entry.
    bool Unset(const std::shared_ptr<Objects::Faction>& faction)
    {
        ++changes;
        return table.Unset(faction);
    }
    /// Empties the table (capacity 4).
    void Clear()
    {
        ++changes;
        table.Clear();
    }
    /// Copies the client of faction into out (true); false and out untouched when absent.
    bool Query(const std::shared_ptr<Objects::Faction>& faction, std::shared_ptr<Client>& out) const
    {
        return table.Query(faction, out);
    }
    /// The client of faction, or null; valid until the next change.
    const std::shared_ptr<Client>* QueryPointer(const std::shared_ptr<Objects::Faction>& faction) const
    {
        return table.QueryPointer(faction);
    }
    std::uint64_t Count() const { return table.Count(); } ///< entries
    /// Set, Unset and Clear calls so far: the table is unchanged while this is.
    std::uint64_t Changes() const { return changes; }

private:
    GenericHashTable<std::shared_ptr<Objects::Faction>, std::shared_ptr<Client>, SharedPtrHash, Strategy::Swap,
                     Strategy::Swap>
        table;
    std::uint64_t changes = 0;
};
/// Access token -> the faction it opens (invariant 2).
using FactionByToken =
    GenericHashTable<CryptographicID, std::shared_ptr<Objects::Faction>, StdHash, Strategy::Copy, Strategy::Swap>;

/// The faction-to-client table (invariant 1).
ClientByFaction& clientByFaction();
/// The access-token table (invariant 1).
FactionByToken& factionByToken();

/// Empties the faction-to-client table (capacity 4).
void ClearClientTable();
/// Empties the access-token table (capacity 4).
void ClearTokenTable();

/// The client that plays faction, or empty.
std::shared_ptr<Client> FindClient(const std::shared_ptr<Objects::Faction>& faction);
/// FindClient without a copy of the shared pointer, for a loop that asks for many: null for
/// none; valid while the table keeps the client.
Client* ClientOf(const std::shared_ptr<Objects::Faction>& faction);

/// The session service's sending side while it runs; null before and after.
TCP::Destination* SessionDestination();
/// Installs (or, with null, removes) the session service's sending side.
void SetSessionDestination(TCP::Destination* destination);

/// The session's spectators, in login order (invariant 5).
std::vector<std::shared_ptr<Client>>& Spectators();

/// The game session service (built on first use).
TCP::Server& sessionServer();
/// The service listens and is not ending.
bool SessionOnline();

/// The record attached to peer, or empty.
std::shared_ptr<Client> ClientOf(const TCP::Peer& peer);

} // namespace Network
