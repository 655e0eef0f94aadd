// kelmiteLogicLink.h - the client's service for the external Kelmite logic program: a TCP service
// on 127.0.0.1 that logic programs connect to, the launched and watched logic program, the
// handshake that brings a greeting program up to date, and the start of the logic session.
//
// The link exists while the client plays a Kelmite faction: the faction response creates it
// (Create) and a lost, void or non-Kelmite faction or the end of the session shuts it down
// (Shutdown). Its service delivers queued: the transport's threads only queue, and every handler
// runs inside Resolve on the main thread, which owns all state here.
//
// States: inactive (service offline, program stopped) -> Create -> active (service online on
// 127.0.0.1, program launched when auto start is set) -> Shutdown -> inactive. Within the active
// state each peer is connected at level 0, ready at level 1 once its hello equals the version tag
// [OnHello], and gone when its connection ends.
//
// Invariants:
//   1. The service binds 127.0.0.1 only, whatever the configuration. A service that does not open
//      and a program that does not start end the client with a fatal report at Create.
//   2. Channels, signal and handlers are registered once, on the first Create; a second Create
//      while active keeps the service and its peers and starts the program only when it does
//      not run.
//   3. Only level-1 peers deliver instructions, colours, debug output or the done signal, and
//      only they receive the broadcasts; a matching hello (also a repeated one) sends the whole
//      transfer to that one peer before it is raised to level 1.
//   4. Nothing a peer sends makes the link assert: a payload that does not read (or leaves bytes
//      unread) and a channel the link does not serve are logged at Debug with their channel and
//      dropped; an over-size package ends that peer only (the transport's limit).
//   5. The tables, flags and Kelmite states outlive a peer's loss; Shutdown empties the states and
//      the object tables but keeps haveAllKelmites, logicDone and coreTerrainType.
// Main thread only, but for the transport's own threads, which only queue.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "include/general/monitoredProcess.h"
#include "include/net/server.h"
#include "include/string/str_class.h"
#include "shared/kelmite/kelmite.h"
#include "shared/kelmiteProtocol/messages.h"
#include "shared/protocol/session_messages.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/world_data.h"
#include "shared/uniqueID/uniqueID.h"

/// Records kept by object id, in the order they were first stored.
template <class T> class KelmiteLinkTable {
public:
    /// Stores value under id (replacing an entry of the same id in its place).
    void Set(const TUniqueID& id, const T& value)
    {
        for (auto& entry : entries)
            if (entry.first == id) {
                entry.second = value;
                return;
            }
        entries.emplace_back(id, value);
    }
    /// The entry of id, or null.
    T* Find(const TUniqueID& id)
    {
        for (auto& entry : entries)
            if (entry.first == id)
                return &entry.second;
        return nullptr;
    }
    /// Removes id's entry; false when there was none.
    bool Erase(const TUniqueID& id)
    {
        for (auto it = entries.begin(); it != entries.end(); ++it)
            if (it->first == id) {
                entries.erase(it);
                return true;
            }
        return false;
    }
    void Clear() { entries.clear(); }
    std::size_t Count() const { return entries.size(); }
    auto begin() const { return entries.begin(); }
    auto end() const { return entries.end(); }

private:
    std::vector<std::pair<TUniqueID, T>> entries;
};

class KelmiteLogicLink {
public:
    /// The record of every accepted logic peer; it carries nothing.
    class PeerAttachment : public TCP::Peer::Attachment {};

    /// The handlers of the logic program's round output (instructions, colours, debug output);
    /// an empty one logs the package at Debug and drops it.
    struct RoundHandlers {
        std::function<void(Protocol::KelmiteInstructions& chunk)> instructions;      ///< channel 5
        std::function<void(KelmiteProtocol::KelmiteColorChunk& chunk)> colors;      ///< channel 16
        std::function<void(KelmiteProtocol::KelmiteDebugMessage& message)> debugMessage; ///< channel 17
        std::function<void(KelmiteProtocol::DebugMarkers& markers)> debugMarkers;   ///< channel 18
    };

    static constexpr std::uint32_t readyLevel = 1;         ///< a peer whose hello matched
    static constexpr std::uint32_t statesPerChunk = 10000; ///< Kelmite states per chunk of the handshake

    KelmiteLogicLink();
    /// Ends the service and stops the program.
    ~KelmiteLogicLink();
    KelmiteLogicLink(const KelmiteLogicLink&) = delete;
    KelmiteLogicLink& operator=(const KelmiteLogicLink&) = delete;

    /// The start-up's settings: the program (relative to the working folder), whether to launch
    /// it, and the port to serve (0: any free port).
    void Configure(const StringW& programPath, bool autoStart, std::uint16_t port);

    /// Makes the link active (invariants 1 and 2).
    void Create();
    /// Ends the link: the service and its peers, the program, the states and tables (invariant 5).
    /// Harmless on an inactive link.
    void Shutdown();

    /// The service runs: its accept thread exists and has not ended.
    bool IsOnline() const { return service.IsOnline(); }
    /// Delivers the service's queued events, signals and messages on this thread.
    void Resolve() { service.Resolve(); }
    /// The program's watchdog tick (at most once a second it restarts an ended program).
    void UpdateProgram() { program.Update(); }

    /// The version tag a logic program's hello must equal.
    static StringTemplate<char> ProtocolVersion();

    /// The handler of channel 1 (any level): the transfer and level 1 on a match, the mismatch
    /// text on channel 2 otherwise.
    void OnHello(const KelmiteProtocol::Hello& text, TCP::Peer& peer);
    /// The grid layout (41 node chunks), the constants, the core terrain type (when not 0) and
    /// the world data, to peer alone.
    void SendGridLayout(TCP::Peer& peer);
    /// The 41 families of the world store against an all-zero store, to peer alone.
    void SendWorldData(TCP::Peer& peer);

    /// The own faction is known: stores it and tells every ready peer (a later peer hears it in
    /// its handshake).
    void BeginSession(const TUniqueID& faction, std::uint8_t kelmiteGridID);
    /// Stores the core terrain type and tells every ready peer.
    void SetCoreTerrainType(std::uint8_t type);
    /// Asks every ready peer for the round's orders once the state set is complete; reExecution
    /// must equal executed (a fatal assertion otherwise).
    void ExecuteLogicWhenAllKelmitesAreThere(const RoundNumber& round, bool reExecution);
    /// The link holds Kelmite states of the round and the program has not finished them.
    bool LogicAnswerPending() const { return !kelmiteStates.empty() && !logicDone; }

    void OnPeerEvent(std::uint32_t event, TCP::Peer* peer);
    /// Signal 15 of a ready peer: the program has finished its orders.
    void OnSignal(std::uint32_t signal);

    // ---- configuration ----
    StringW programPath{u"KelmiteLogic/Client"}; ///< relative to the working folder
    bool autoStart = false;                      ///< launch and watch the program
    std::uint16_t logicPort = 30000;             ///< the port to serve, 0 for any
    std::uint16_t boundLogicPort = 0;            ///< the port served, recorded when the service starts

    // ---- state ----
    bool channelsRegistered = false;
    bool linkActive = false;   ///< from Create to Shutdown
    bool sessionBegun = false; ///< the own faction is known
    bool executed = false;     ///< the round's logic run was requested
    bool haveAllKelmites = true; ///< the last chunk of the state set has arrived
    bool logicDone = false;    ///< the program has finished the round's orders
    TUniqueID faction;                 ///< the own faction, once sessionBegun
    std::uint8_t kelmiteGridID = 0;    ///< its Kelmite grid id
    std::uint8_t coreTerrainType = 0;  ///< last told to the programs; 0 is none
    std::vector<Kelmites::Kelmite::TCompactState> kelmiteStates; ///< the round's own states, by index
    KelmiteLinkTable<KelmiteProtocol::GameObject> gameObjects;    ///< objects in sight
    KelmiteLinkTable<KelmiteProtocol::GameObject> storedObjects;  ///< objects inside others; never sent
    KelmiteLinkTable<KelmiteProtocol::GameObject> ghostObjects;   ///< objects remembered at markers
    KelmiteLinkTable<KelmiteProtocol::ControlMarker> controlMarkers; ///< the own control markers
    RoundHandlers round;
    const Grid::WorldData* store = &Grid::world; ///< the world store the world data comes from

    TCP::Server service;       ///< queued delivery
    MonitoredProcess program;  ///< the launched program

    /// Registers the channels, the signal and the handlers, and switches the service to queued
    /// delivery; once only (Create calls it first).
    void RegisterChannels();

private:
    /// Sends the state set in chunks of 10000 to peer.
    void SendStates(TCP::Peer& peer);

    KelmiteProtocol::ExactChannel<KelmiteProtocol::Hello, 0, KelmiteProtocol::Channel::hello> helloChannel;
    KelmiteProtocol::ExactChannel<Protocol::KelmiteInstructions, readyLevel, KelmiteProtocol::Channel::instructions>
        instructionChannel;
    KelmiteProtocol::ExactChannel<KelmiteProtocol::KelmiteColorChunk, readyLevel, KelmiteProtocol::Channel::colors>
        colorChannel;
    KelmiteProtocol::ExactChannel<KelmiteProtocol::KelmiteDebugMessage, readyLevel, KelmiteProtocol::Channel::debugMessage>
        debugMessageChannel;
    KelmiteProtocol::ExactChannel<KelmiteProtocol::DebugMarkers, readyLevel, KelmiteProtocol::Channel::debugMarkers>
        debugMarkerChannel;
};
