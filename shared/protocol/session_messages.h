// session_messages.h - the login and faction join, the description of the running game, the
// identities of the other factions, the session tables and the Kelmite unit exchange.
//
// Purpose: the records a client needs to enter a game and to follow it: the hello's answer, the
// faction request and its answer, the faction given, the game info (also the information
// service's server info), the other factions' names and kinds, the unit limits, the Kelmite
// colours, and the Kelmite states (server to client) and instructions (client to server).
//
// Form: the member rule of shared/protocol/fields.h. Sizes at the top of a package: faction request
// 36, game info 34, server info 116 (host record then game info), faction response 122, faction
// id 17; a result is 1 byte and its text, an identify-user 17 bytes and the name, a Kelmite chunk 1
// byte and 8 per state, Kelmite instructions 4 bytes and 3 per instruction. A top-level table
// (unit limits, colours) carries no count.
//
// Promises:
//   1. Every count and length is checked on reading: more than 10000 Kelmite states or
//      instructions, 32768 unit limits, 255 colours or 32 characters of a name fail the read.
//   2. A Kelmite record field may send a slice of the sender's table without copying it; reading
//      always fills an owned array and never writes to the sender's table.
//   3. FillUnitLimits lists, when the limits apply, every unit type with a limit other than 0 in
//      ascending type order; otherwise all 62 types with the limit 0xFFFF (no limit).
#pragma once

#include <cstdint>
#include <type_traits>

#include "include/math/vector.h"
#include "include/package/native.h"
#include "include/package/net_string.h"
#include "shared/kelmite/kelmite.h"
#include "shared/objects/ruleValues.h"
#include "shared/protocol/fields.h"
#include "shared/protocol/host_record.h"
#include "shared/protocol/net_array.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/planet.h"
#include "shared/uniqueID/uniqueID.h"

namespace Protocol {

/// The Kelmite type of a faction that is not a Kelmite faction.
inline constexpr unsigned char notKelmite = 255;

/// What a greeted client asks for (2 members; channel 8 from the client; 36 bytes).
struct ClientFactionRequest : Serial::Record<ClientFactionRequest> {
    /// The requests.
    enum : unsigned int {
        giveUp = 0,              ///< give up the faction
        spectator = 2,           ///< watch the game
        regular = 8,             ///< a new regular faction
        kelmite = 16,            ///< a new Kelmite faction
        hybrid = 24,             ///< a new hybrid faction
        continueToken = 0xFFFFFFFF, ///< continue the faction of the token
    };

    Package::Native<unsigned int> request;      ///< one of the requests
    Package::Native<CryptographicID> token;     ///< the access token presented; zeros when none

    static auto Members(auto& s) { return Fields(s.request, s.token); }
};

/// The running game as a client or a server list shows it (7 members; 34 bytes).
struct GameInfo : Serial::Record<GameInfo> {
    /// Bits of flags below the value of the supported factions.
    enum : unsigned int { closedGame = 1, basesRequired = 2, startBases = 4, enableAI = 8, empZones = 16 };

    Package::Native<unsigned short> clients;  ///< clients that joined, players and spectators
    Package::Native<unsigned short> factions; ///< factions, plus one when the AI player is enabled
    Package::Native<RoundNumber> round;       ///< round and sub-round
    Package::Native<TUniqueID> world;         ///< the world id
    Package::Native<unsigned char> phase;     ///< the game phase
    Package::Native<unsigned int> flags;      ///< the bits above, or-ed with the supported factions
    Package::Native<unsigned char> goal;      ///< the game goal

    static auto Members(auto& s)
    {
        return Fields(s.clients, s.factions, s.round, s.world, s.phase, s.flags, s.goal);
    }
};

/// What the information service sends every second (2 members; its channel 0; 116 bytes).
struct ServerInfo : Serial::Record<ServerInfo> {
    Package::Native<THostBroadcastPacket> host; ///< the host record
    GameInfo game;                              ///< the running game

    static auto Members(auto& s) { return Fields(s.host, s.game); }
};

/// The answer to a faction request (4 members; channel 8 from the server; 122 bytes).
struct ClientFactionResponse : Serial::Record<ClientFactionResponse> {
    /// The result: none, spectator, or for a player the sum of the bits regular, kelmite, nexus.
    enum : unsigned int { none = 0, nexus = 1, spectator = 2, regular = 8, kelmite = 16 };

    Package::Native<unsigned int> result;                  ///< as above
    Package::Native<CryptographicID> factionToken;         ///< the controlled faction's token; zeros for a spectator
    Package::Native<Grid::TSharedPlanetConfig> planet;     ///< the planet's appearance
    GameInfo game;                                         ///< the running game

    static auto Members(auto& s) { return Fields(s.result, s.factionToken, s.planet, s.game); }
};

/// The answer to the hello (2 members; channel 7 from the server): at the top of a package the
/// text carries no length.
struct Result : Serial::Record<Result> {
    Package::Native<bool> success;   ///< the hello was taken
    Package::NetString<256> text;    ///< what the server says

    static auto Members(auto& s) { return Fields(s.success, s.text); }
};

/// The faction the client now plays (2 members; channel 9; 17 bytes).
struct FactionID : Serial::Record<FactionID> {
    Package::Native<TUniqueID> faction;                  ///< the faction
    Package::Native<unsigned char> kelmiteType{notKelmite}; ///< its Kelmite type, or notKelmite

    static auto Members(auto& s) { return Fields(s.faction, s.kelmiteType); }
};

/// The name and kind of a faction (3 members; channel 45 from the server): at the top of a package
/// the name carries no length.
struct IdentifyUser : Serial::Record<IdentifyUser> {
    Package::Native<TUniqueID> faction;                  ///< the faction
    Package::Native<unsigned char> kelmiteType{notKelmite}; ///< its Kelmite type, or notKelmite
    Package::NetString<32> name;                         ///< its name

    static auto Members(auto& s) { return Fields(s.faction, s.kelmiteType, s.name); }
};

inline constexpr std::uint64_t maxKelmiteRecords = 10000; ///< most Kelmite records a message carries

/// A slice of the client's Kelmite units (2 members; channel 55): at the top of a package the
/// states fill the payload after its first byte.
struct KelmiteChunk : Serial::Record<KelmiteChunk> {
    /// Bits of flags.
    enum : unsigned char { firstChunk = 1, lastChunk = 2 };

    Package::Native<unsigned char> flags;                                        ///< the bits above
    SmartPODReferenceField<Kelmites::Kelmite::TCompactState, maxKelmiteRecords> states; ///< the units, in buffer order

    static auto Members(auto& s) { return Fields(s.flags, s.states); }
};

/// Orders for consecutive Kelmite units (2 members; channel 56): at the top of a package the
/// instructions fill the payload after its first 4 bytes.
struct KelmiteInstructions : Serial::Record<KelmiteInstructions> {
    Package::Native<unsigned int> first;                                                     ///< index of the first unit
    SmartPODReferenceField<Kelmites::Kelmite::TCompactInstruction, maxKelmiteRecords> instructions; ///< one per unit from first on

    static auto Members(auto& s) { return Fields(s.first, s.instructions); }
};

/// One entry of the unit-limit table: a unit type index and how many of it a faction may hold.
struct UnitLimit {
    std::uint16_t type = 0;  ///< the unit type index
    std::uint16_t limit = 0; ///< the most units of the type

    bool operator==(const UnitLimit&) const = default;
};
static_assert(sizeof(UnitLimit) == 4 && std::is_trivially_copyable_v<UnitLimit>, "written raw, 4 bytes");

/// The unit-limit table (channel 53).
using UnitLimits = NetArray<UnitLimit, 32768>;
/// The Kelmite colour table (channel 57): red, green, blue.
using KelmiteColours = NetArray<Math::TVec3<unsigned char>, 255>;

inline constexpr std::uint16_t noUnitLimit = 0xFFFF; ///< the limit sent when the limits do not apply

/// Fills table from the rule values' unit limits and their switch (promise 3).
void FillUnitLimits(UnitLimits& table, const Objects::RuleValues& rules = Objects::GetRuleValues());

} // namespace Protocol

// Compiled once, in session_messages_records.cpp: the files that use these records only call them.
extern template class Serial::Record<Protocol::ClientFactionRequest>;
extern template class Serial::Record<Protocol::GameInfo>;
extern template class Serial::Record<Protocol::ServerInfo>;
extern template class Serial::Record<Protocol::ClientFactionResponse>;
extern template class Serial::Record<Protocol::Result>;
extern template class Serial::Record<Protocol::FactionID>;
extern template class Serial::Record<Protocol::IdentifyUser>;
extern template class Serial::Record<Protocol::KelmiteChunk>;
extern template class Serial::Record<Protocol::KelmiteInstructions>;
