// gameLink.h - the client's end of the session connection: its receive channels, the choice of
// the server and the reconnection rules, the silence watchdog and keep-alive, the connection
// events and signals, and the reset of what was learnt from the server.
//
// The connection delivers queued: its threads only queue, and every handler runs inside Update
// on the caller's (main) thread. The handlers of the server's messages are hooks (Receivers)
// that the client's modules owning the state fill in; an empty hook logs the message it got
// (Debug) and drops it. The other modules reach the link through LinkHooks, whose empty members
// do nothing.
//
// Invariants:
//   1. Only defaultServer's server is joined: the first compatible entry of the server list that
//      has an address with exactly its host text and port; of that entry's addresses the one
//      with the smallest ping (the earlier on a tie). The session is at its port + 1.
//   2. A connection attempt starts only on the third Reconnect call since the last attempt and
//      no sooner than 5 s after it (the first call counts as an attempt's time); never while one
//      runs or the connection is up, never while defaultServer's host is empty.
//   3. Every more than 2 s while connected: more than 10 s without received bytes disconnects,
//      otherwise signal 1 goes out. The silence counts from the later of the last receive and
//      the establishment of the connection (the client's peer keeps its last receive time from
//      the connection before). Every more than 0.5 s while neither connected nor
//      attempting, the server list is rebuilt.
//   4. A message is handed to its hook only while eventsLocked is false (connected); a payload
//      that does not read, and a channel without a receiver, are logged and the link stays.
//   5. A closed or lost connection resets the session (ResetSession); an AI client with a
//      server named then sets the quit flag, unless invariant 7 holds.
//   6. While a server is named and no session is up, one Uncommon line a minute (from the start
//      or the end of the last session) says the link is still looking, at which address.
//   7. A login the server turned away because it was resolving a round (OnFactionResponse, a
//      void answer in a phase that takes no joins) costs an AI client nothing: the close that
//      follows it does not quit, and the next attempt comes busyPauseSeconds after the close
//      (on the third call still), with the same token; only when busy answers have gone on for
//      more than busyLimitSeconds does the close quit as in 5. A granted login ends the count.
//   8. An AI client with a server named ends (the quit flag, one log line) once it has been
//      neither connected nor seen its server in the server list for more than
//      unreachableLimitSeconds, and, when its parent is watched (WatchParent), within
//      parentCheckSeconds of its parent's end: the server (or seat) that started it is gone.
// Main thread only, except the transport's own threads, which only queue.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "client/components/network/clock.h"
#include "client/components/network/discovery.h"
#include "client/components/network/serverAddress.h"
#include "include/net/client.h"
#include "shared/protocol/channels.h"
#include "shared/runtimeConfig/runtimeConfig.h"

namespace Network {

template <class T> using Handler = std::function<void(T& message)>;
using IdHandler = Handler<Package::Native<TUniqueID>>;

/// The handlers of the server's messages, one per receive channel but 52 (read and dropped).
struct Receivers {
    Handler<Protocol::ControlMessage> ControlMessage;                 ///< 3
    Handler<Protocol::GameProgress> GameProgress;                     ///< 4
    Handler<Protocol::PhaseChange> PhaseChange;                       ///< 5
    Handler<Protocol::Result> OnHelloResponse;                        ///< 7
    Handler<Protocol::ClientFactionResponse> ClientFactionResponse;   ///< 8
    Handler<Protocol::FactionID> SetFactionID;                        ///< 9
    Handler<Protocol::WorldDelta> OnWorldDelta;                       ///< 13
    Handler<Protocol::Explosion> Explosion;                           ///< 14
    Handler<Protocol::NewMobileEntity> OnNewMobileEntity;             ///< 15
    Handler<Protocol::MobileState> OnMobileState;                     ///< 16
    Handler<Protocol::MobileEntityMotion> MobileEntityMotion;         ///< 17
    Handler<Protocol::PreciseAttackTrajectory> PreciseAttackTrajectory; ///< 18
    Handler<Protocol::VagueAttackTrajectory> VagueAttackTrajectory;   ///< 19
    Handler<Protocol::EntityTurretRotation> EntityTurretRotation;     ///< 20
    Handler<Protocol::ChangeEntityOwner> ChangeEntityOwner;           ///< 21
    Handler<Protocol::StructureConstruction> OnNewStructure;          ///< 24
    Handler<Protocol::StructureState> OnStructureState;               ///< 25
    Handler<Protocol::DestroyEntity> DestroyEntity;                   ///< 26
    Handler<Protocol::ResourceUpdate> ResourceUpdate;                 ///< 40
    Handler<Protocol::Marker> CreateMarker;                           ///< 41
    Handler<Protocol::Marker> MarkerCreationFailedLimitReached;       ///< 42
    IdHandler DestroyMarker;                                          ///< 43
    Handler<Protocol::IdentifyUser> Identify;                         ///< 45
    IdHandler FactionOnline;                                          ///< 47
    IdHandler FactionOffline;                                         ///< 48
    IdHandler FactionDoneThinking;                                    ///< 49
    IdHandler FactionThinkingMore;                                    ///< 50
    Handler<Package::Native<unsigned short>> EmpZoneMask;             ///< 51
    Handler<Protocol::UnitLimits> UnitLimits;                         ///< 53
    Handler<Protocol::KelmiteChunk> KelmiteChunk;                     ///< 55
    Handler<Protocol::KelmiteColours> KelmiteColors;                  ///< 57
};

/// What the link and its message handlers call of client modules that live elsewhere; an empty
/// hook does nothing.
struct LinkHooks {
    std::function<void()> logIn;                ///< the AI's faction request after the name
    std::function<void()> shutdownLogicLink;    ///< ends the Kelmite logic link
    std::function<void()> playerControlBegin;   ///< OnPlayerControlBegin
    std::function<void()> clearGameProgress;    ///< the client's copy of the game progress
    std::function<void()> clearRoundRequest;    ///< the new-round-request flag
    std::function<void()> clearAnimation;       ///< the primitive queues, clock and traced trajectories
    std::function<void()> clearAiWorkList;      ///< the AI's work list (an AnimationPhase begins)
    /// Every voxel's 16-bit visibility count of the world store becomes the value (the reset: 0,
    /// a spectator: 1).
    std::function<void(std::uint16_t count)> setVisibilityCounts;
    std::function<void()> createLogicLink;      ///< starts the Kelmite logic link (a Kelmite faction granted)
    /// The logic link's core terrain type (0 to 12), sent on to its program.
    std::function<void(std::uint8_t type)> setLogicCoreTerrain;
    /// The own faction and its Kelmite grid id (255: none) for the logic link's session.
    std::function<void(const TUniqueID& faction, std::uint8_t gridID)> beginLogicSession;
    /// A Kelmite state chunk for the logic link, whether this client plays Kelmites or not.
    std::function<void(const Protocol::KelmiteChunk& chunk)> appendLogicStates;
    std::function<void(const TUniqueID& marker)> addLogicMarker;    ///< a marker the mirror now holds
    std::function<void(const TUniqueID& marker)> removeLogicMarker; ///< a marker the server deleted
    // The logic link's picture of the world, told by the world messages' handlers (an empty hook:
    // no logic link). A world delta is told once it passed its check, before it is applied or
    // queued; a refused one reaches nobody.
    std::function<void(const Protocol::WorldDelta& delta)> forwardLogicWorldDelta;    ///< 13
    std::function<void(const Protocol::NewMobileEntity& message)> logicNewMobile;     ///< 15
    std::function<void(const Protocol::MobileState& message)> logicMobileState;       ///< 16
    std::function<void(const Protocol::MobileEntityMotion& message)> logicMotion;     ///< 17
    std::function<void(const Protocol::StructureConstruction& message)> logicNewStructure; ///< 24
    /// 25: the structure state's entity state; the owner tells the link only while it is active.
    std::function<void(const Protocol::EntityState& state)> logicStructureState;
    std::function<void(const TUniqueID& entity)> logicDestroy;                        ///< 26
};

/// The session state the handlers keep; cleared by ResetSession.
struct SessionFlags {
    bool haveID = false;
    bool amSpectator = false;
    bool amKelmiteFaction = false;
    TUniqueID faction;     ///< the own faction
    CryptographicID token; ///< the current access token
};

class GameLink {
public:
    static constexpr double rebuildSeconds = 0.5;
    static constexpr double silenceCheckSeconds = 2.0;
    static constexpr double silenceLimitSeconds = 10.0;
    static constexpr double attemptSpacingSeconds = 5.0;
    static constexpr std::uint32_t attemptCalls = 3;
    static constexpr double lookingLineSeconds = 60.0;
    static constexpr double busyPauseSeconds = 1.0;
    static constexpr double busyLimitSeconds = 120.0;
    static constexpr double unreachableLimitSeconds = 30.0;
    static constexpr double parentCheckSeconds = 1.0;

    /// A link over discovery's server list, timed by clock, that sets quit when an AI client
    /// loses its server. The timers start now.
    GameLink(Clock& clock, Discovery& discovery, std::atomic<bool>& quit);
    ~GameLink();
    GameLink(const GameLink&) = delete;
    GameLink& operator=(const GameLink&) = delete;

    /// Installs the channels, signals and callbacks in queued mode; opens the LAN socket at lanAt
    /// when udpListen. False when the LAN socket was wanted and could not be opened.
    bool Setup(bool udpListen, const Platform::DatagramTarget& lanAt);
    /// One main-loop step (invariants 2 and 3).
    void Update();
    /// Starts a connection attempt when the rules allow (invariant 2); true when it did.
    bool Reconnect();
    /// Starts an asynchronous connection to the address's session service (port + 1).
    void Connect(const ServerAddress& address);
    void OnConnectionEvent(std::uint32_t event);
    void OnSignal(std::uint32_t channel);
    /// Forgets everything learnt from the server: the steps that have state in this client.
    void ResetSession();
    /// Told of every faction response: its word (0: void) and the phase of its game info
    /// (invariant 7).
    void OnFactionResponse(std::uint32_t word, RuntimeConfig::Phase phase);
    /// Ends an AI client once parent() no longer answers startParent (invariant 8).
    void WatchParent(std::int32_t startParent, std::function<std::int32_t()> parent);

    /// Queues object on a session channel; false when no session carries it.
    bool SendToServer(std::uint32_t channel, const SerializableObject& object);
    /// Queues a signal; false when no session carries it.
    bool SignalServer(std::uint32_t channel);
    /// Ends the session connection (its ConnectionClosed is delivered by the next Update).
    void Disconnect();

    ServerAddress defaultServer{StringTemplate<char>(), ServerAddress::defaultPort}; ///< serverURL
    bool ai = false;                 ///< runs as the built-in AI
    bool eventsLocked = true;        ///< no session: handlers drop what they get
    bool gameBegun = false;          ///< signal 6 arrived
    StringTemplate<char> playerName; ///< sent on channel 7
    TUniqueID worldID;               ///< the chosen server's world
    SessionFlags session;
    Receivers receivers;
    LinkHooks hooks;
    TCP::Client connection;          ///< queued delivery

private:
    /// The first compatible server-list entry with defaultServer's address (invariant 1).
    const ServerInfo* NamedServer() const;
    /// Invariant 7's checks, once per Update.
    void GiveUpWithoutServer();

    template <class T, std::uint32_t number> void Install(Handler<T>* handler, const char* name);
    template <class T> void Receive(Handler<T>* handler, T& message, std::uint32_t number, const char* name);

    Clock& clock;
    Discovery& discovery;
    std::atomic<bool>& quit;
    std::vector<std::unique_ptr<TCP::RootChannel>> channels;
    std::uint64_t lastSilenceCheck = 0;
    std::uint64_t establishedAt = 0; ///< the silence of a new connection counts from here
    std::uint64_t lastRebuild = 0;
    std::uint64_t lastAttempt = 0;
    std::uint64_t lookingSince = 0;    ///< start, or the end of the last session
    std::uint64_t lastLookingLine = 0; ///< the last "Still looking" line (invariant 6)
    bool reconnectCalled = false;
    std::uint32_t reconnectCalls = 0;
    double attemptSpacing = attemptSpacingSeconds; ///< busyPauseSeconds after a busy answer's close
    bool turnedAwayBusy = false;   ///< the current connection's login met a round being resolved
    std::uint64_t busySince = 0;   ///< the first busy answer since the last granted login; 0: none
    std::uint32_t busyAnswers = 0;
    std::uint64_t lastReachable = 0; ///< connected, or the server listed (invariant 8)
    std::function<std::int32_t()> parent;
    std::int32_t startParent = 0;
    std::uint64_t lastParentCheck = 0;
    bool setUp = false;
};

} // namespace Network
