// sessionHandlers.h - the handlers of the session connection's login, session, faction and marker
// messages, and the client's login itself: the faction request, the hello's and the faction
// response's handlers with the world access map, the round and phase, the factions' names and
// states, the server's log lines, the game progress, the EMP-zone mask, the unit limits, the
// Kelmite states and colours, the markers from the server and the two marker clean-ups of a
// command phase. The world messages' handlers (worldHandlers.h) are installed with these.
//
// Every handler runs inside GameLink::Update on the main thread, only while a session is up (the
// link drops what arrives otherwise). Server data never ends the client: whatever a handler
// cannot take is refused through Client::WireCheck (NonFatalError, the message dropped, the
// mirror unchanged); the client's own invariants stay assertions. What the handlers send leaves
// through the installed Client::Net; what they tell other modules goes through the link's hooks.
//
// Promises:
//   1. No access token reaches a log record, the console or any message but the faction request
//      (channel 8): log lines name a world by its id text.
//   2. The AI logs in with its own token, whatever the map holds, and never writes the map; a
//      player stores the token of every granted faction but a spectator's, then saves the map.
//   3. A refused hello is logged with the server's text (NonFatalError) and ends the connection.
//   4. Every faction response hands its core terrain type (0 to 12; 13 or more, or negative,
//      read as 0) to the voxel below the lowest layer and to the logic link.
//   5. A unit-limit pair of a type outside the table is dropped (one line per message).
//   6. A refused marker is answered at most three times per round; a fourth refusal, or one with
//      no marker to give up, is logged and answered with nothing. The markers given up are the
//      25 oldest, ties by id bytes, never the refused marker itself.
//   7. A marker clean-up never ages a marker past the mirror's bounds: when a marker's age at
//      the current round is too large, the clean-up logs it and skips the ageing (a marker of a
//      later round is 0 rounds old).
// Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>

#include "client/components/network/gameLink.h"
#include "client/components/session/worldHandlers.h"
#include "include/math/vector.h"
#include "shared/protocol/world_events.h"

namespace Objects {
class Faction;
class WorldEntity;
} // namespace Objects

namespace Network {

class WorldAccessMap;

class SessionHandlers {
public:
    static constexpr std::int32_t playerMarkerAge = 10; ///< rounds a player's loss marker lasts
    static constexpr std::int32_t aiMarkerAge = 100;    ///< the same for the AI
    static constexpr std::uint64_t markersGivenUp = 25; ///< markers deleted for a refused one
    static constexpr std::uint32_t refusalAnswers = 3;  ///< answers to refused markers per round (promise 6)

    /// Handlers of link's session that keep their tokens in accessMap.
    SessionHandlers(GameLink& link, WorldAccessMap& accessMap);

    /// Installs the handlers in the link's receive hooks, the world messages' (world) with them,
    /// and the login and reset steps in its hooks (logIn, clearGameProgress).
    void Install();

    // ---- login ----
    /// Sends the faction request on channel 8 with the AI's, the map's or a zero token.
    void LogIn();
    void OnHelloResponse(Protocol::Result& result);                   ///< 7
    void ClientFactionResponse(Protocol::ClientFactionResponse& response); ///< 8

    // ---- session and factions ----
    void ControlMessage(Protocol::ControlMessage& message);           ///< 3
    void GameProgress(Protocol::GameProgress& progress);              ///< 4
    void PhaseChange(Protocol::PhaseChange& change);                  ///< 5
    void SetFactionID(Protocol::FactionID& id);                       ///< 9
    void Identify(Protocol::IdentifyUser& user);                      ///< 45
    void FactionOnline(const TUniqueID& faction, bool online);        ///< 47, 48
    void FactionThinking(const TUniqueID& faction, bool done);        ///< 49, 50
    void EmpZoneMask(std::uint16_t mask);                             ///< 51
    void UnitLimits(Protocol::UnitLimits& limits);                    ///< 53
    void KelmiteChunk(Protocol::KelmiteChunk& chunk);                 ///< 55
    void KelmiteColors(Protocol::KelmiteColours& colours);            ///< 57

    // ---- markers ----
    void CreateMarker(Protocol::Marker& marker);                      ///< 41
    void MarkerCreationFailedLimitReached(Protocol::Marker& marker);  ///< 42
    void DestroyMarker(const TUniqueID& marker);                      ///< 43
    /// Deletes the first marker whose ghost stands where the own living vehicle stands.
    void ClearMarkerAtVehicle(const Objects::WorldEntity& vehicle);
    /// Deletes the markers the mirror's rules call outdated (promise 7).
    void DeleteOutdatedMarkers();

    /// Empties the game progress: the session's reset step.
    void ClearGameProgress();

    /// A faction's done-thinking state as its messages since the last phase change left it.
    struct Thinking {
        bool done = false;          ///< it asked for the next round
        std::uint32_t messages = 0; ///< done and thinking-more messages counted
    };
    /// The state of faction (none counted: not done, 0).
    Thinking ThinkingOf(const std::shared_ptr<Objects::Faction>& faction) const;

    WorldHandlers world;                     ///< the world messages' handlers, installed with these
    StringTemplate<char16_t> accessPath;     ///< where accessMap is saved
    CryptographicID aiToken;                 ///< the AI's token (runtime parameter aiAccessToken)
    Protocol::GameProgress gameProgress;     ///< the last one received
    std::array<Math::TVec3<float>, 255> kelmiteColors{}; ///< per Kelmite grid id, 0 to 1 each

private:
    /// Every marker's age at the current round lies in the mirror's bounds (promise 7).
    bool MarkerAgesInBounds() const;
    /// Tells the server on channel 43 and deletes the marker.
    void DeleteReported(const TUniqueID& marker);

    GameLink& link;
    WorldAccessMap& accessMap;
    /// Per faction; an entry goes with its faction (the reset drops the factions).
    std::map<std::weak_ptr<Objects::Faction>, Thinking, std::owner_less<>> thinking;
    RoundNumber refusalRound{};      ///< the round refusalCount counts in
    std::uint32_t refusalCount = 0;  ///< refusals answered in refusalRound
};

/// The EMP-zone mask the server last sent (0 after the reset). Game::empZoneMask holds its
/// complement, the zones that are free, which the client and the shared route search test against
/// a coarse cell's zone word.
std::uint16_t ReceivedEmpZoneMask();

} // namespace Network
