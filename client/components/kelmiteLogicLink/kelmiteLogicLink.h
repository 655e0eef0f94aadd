// kelmiteLogicLink.h - the client's service for the external Kelmite logic program: a TCP service
// on 127.0.0.1 that logic programs connect to, the launched and watched logic program, the
// handshake that brings a greeting program up to date, the start of the logic session, the round
// cycle (states and terrain out, the request of the round's orders, orders in and on to the
// server, the program's display output) and the picture of the objects and markers in sight.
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
//      only they receive the broadcasts (but the marker removals, which reach every peer); a
//      matching hello (also a repeated one) sends the whole transfer to that one peer before it
//      is raised to level 1.
//   4. Nothing a peer sends makes the link assert: a payload that does not read (or leaves bytes
//      unread) and a channel the link does not serve are logged at Debug with their channel and
//      dropped; an over-size package ends that peer only (the transport's limit).
//   5. The tables, flags and Kelmite states outlive a peer's loss; Shutdown empties the states,
//      the object tables and the debug markers but keeps haveAllKelmites, logicDone,
//      coreTerrainType and the debug texts.
//   6. Instruction chunks go to the server unchanged (the server judges them) and change the
//      own Kelmites, when start + count, computed without wrap-around, is within them; a chunk
//      past the own Kelmites is refused whole: logged, its sender told on channel 2, nothing
//      forwarded or applied. Without an own Kelmite faction a chunk is forwarded, not applied.
//   7. A cell code of the program that names no voxel (stack 43562 or more, layer index 32 or
//      more) is dropped with one Debug line; at most 100000 cells hold debug texts, a text for
//      a further cell is dropped (one Uncommon line a round).
//   8. A break in the server's stream (an unknown id in a state, motion or check-in, an unknown
//      component or prototype, a location that is no cell) is logged as NonFatalError and the
//      message ignored: the tables stay as they were.
//   9. The round's orders end alike by either road, a chunk that ends at the last state or signal
//      15: logicDone is set and the automatic new-round request made (outlets.allInstructed).
//      A signal after the orders were done changes nothing. Signal 15 counts only after the request of the current state set
//      went out (executed with the set complete): one that comes before it, after new states,
//      answered an earlier set and is ignored.
//  10. A hello's world data is encoded anew only when the store's bytes differ from those it was
//      last encoded from (compared whole) or the store is another one; otherwise the kept
//      encoding goes out, byte for byte what a new one would be. Shutdown lets it go.
// Main thread only, but for the transport's own threads, which only queue.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "include/general/monitoredProcess.h"
#include "include/net/server.h"
#include "include/string/str_class.h"
#include "shared/kelmite/kelmite.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/kelmiteProtocol/messages.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/session_messages.h"
#include "shared/protocol/world_events.h"
#include "shared/sphereGrid/cell_address.h"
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

    /// What the link reaches of the rest of the client; an empty member stands for "none" (no
    /// game link to forward to, no own Kelmite faction, no automatic round request).
    struct Outlets {
        /// Queues an instruction chunk for the server (session channel 56).
        std::function<void(const Protocol::KelmiteInstructions& chunk)> toServer;
        /// The own faction when it is a Kelmite faction, else null.
        std::function<Kelmites::Faction*()> ownKelmites;
        /// The program has finished the round's orders: the automatic new-round request.
        std::function<void()> allInstructed;
    };

    /// One debug text of the logic program at a cell.
    struct DebugMessage {
        RoundNumber round{};        ///< round and sub-round of its arrival
        std::uint64_t arrival = 0;  ///< raw timer ticks of its arrival
        StringTemplate<char> text;
    };
    /// One debug marker of the logic program.
    struct DebugMarker {
        RoundNumber round{};
        Kelmites::CellIdU cell{};
        Math::TVec3<float> colour{}; ///< 0 to 1
        Math::TVec3<float> position{};
    };
    /// A custom display colour the program gave an own Kelmite.
    struct CustomColour {
        bool set = false;
        std::uint8_t red = 0, green = 0, blue = 0;
    };

    static constexpr std::uint32_t readyLevel = 1;         ///< a peer whose hello matched
    static constexpr std::uint32_t statesPerChunk = 10000; ///< Kelmite states per chunk of the handshake
    static constexpr std::size_t messagesPerCell = 15;     ///< debug texts kept per cell
    static constexpr std::size_t maxMessageCells = 100000; ///< cells that may hold debug texts
    static constexpr std::size_t keptMarkers = 100;        ///< debug markers kept of earlier batches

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

    // ---- the round cycle ----
    /// A state chunk of the server's: clears the round flags, collects the states and passes the
    /// chunk on; the last chunk purges stale debug texts, completes the set and, when the
    /// round's request found the set incomplete, asks for the run now.
    void AppendStates(const Protocol::KelmiteChunk& chunk);
    /// A world delta of the server's, passed on to the ready peers as a grid delta (serialised
    /// once); the caller's delta is left as it was.
    void ForwardWorldDelta(const Protocol::WorldDelta& delta);
    /// Channel 5 from peer (null: nobody to tell): refuses a chunk past the own Kelmites, else
    /// forwards it unchanged and applies it, and ends the logic when it ends at the last state
    /// (invariants 6 and 9).
    void OnInstructions(const Protocol::KelmiteInstructions& chunk, TCP::Peer* from = nullptr);
    /// Channel 16: custom colours of own Kelmites, up to the first index out of range.
    void OnColors(const KelmiteProtocol::KelmiteColorChunk& chunk);
    /// Channel 17: a debug text at a cell (at most 15 per cell, at most 100000 cells).
    void OnDebugMessage(const KelmiteProtocol::KelmiteDebugMessage& message);
    /// Channel 18: a batch of debug markers (at most 100 of earlier batches stay).
    void OnDebugMarkers(const KelmiteProtocol::DebugMarkers& markers);

    // ---- the tracking of objects and markers (nothing while the link is inactive) ----
    /// The link's location code of a coarse-grid location (the centre fine cell); false for a
    /// location that is no coarse cell.
    static bool LocationCode(const Grid::LCellIdI& location, std::uint32_t& code);
    void Handle(const Protocol::NewMobileEntity& message);
    void Handle(const Protocol::MobileState& message);
    /// A state with a location moves its object (14, then 12); called for structures only while
    /// the link is active, and checks nothing itself.
    void Handle(const Protocol::EntityState& state);
    void Handle(const Protocol::StructureConstruction& message);
    void Handle(const Protocol::MobileEntityMotion& message);
    void Destroy(const TUniqueID& entity);
    /// A marker the mirror now holds (by its id): ghosts and control markers are told.
    void AddMarker(const TUniqueID& marker);
    /// A marker the server deleted: its ghost or control marker is withdrawn from every peer.
    void RemoveMarker(const TUniqueID& marker);
    /// Fills object from a live or ghost entity (its ghost flag is the caller's); false for an
    /// entity that is neither vehicle nor structure, or stands nowhere.
    bool FillIn(const Objects::WorldEntity& entity, KelmiteProtocol::GameObject& object) const;

    void OnPeerEvent(std::uint32_t event, TCP::Peer* peer);
    /// Signal 15 of a ready peer: the program has finished the orders of the round it was last
    /// asked for (invariant 9).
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
    Outlets outlets;
    bool requestPending = false;         ///< the round's request found the set incomplete
    RoundNumber pendingRound{};          ///< the round of that request
    std::unordered_map<std::uint32_t, std::deque<DebugMessage>> debugMessages; ///< by location code
    std::uint32_t refusedTextRound = 0xFFFFFFFFu; ///< the round a text for a further cell was last told
    std::deque<DebugMarker> debugMarkers;
    std::vector<CustomColour> customColours; ///< by own Kelmite index
    const Grid::WorldData* store = &Grid::world; ///< the world store the world data comes from

    TCP::Server service;       ///< queued delivery
    MonitoredProcess program;  ///< the launched program

    /// Registers the channels, the signal and the handlers, and switches the service to queued
    /// delivery; once only (Create calls it first).
    void RegisterChannels();

private:
    /// The world data of the last hello, with the store and the bytes it was encoded from
    /// (invariant 10): a program that greets again and again costs a comparison of the store
    /// each time, not 41 family exports.
    struct WorldDataForms;
    std::unique_ptr<WorldDataForms> worldDataForms;

    /// The round's orders are done: logicDone and the automatic new-round request (invariant 9).
    void EndLogic();
    /// Sends the state set in chunks of 10000 to peer.
    void SendStates(TCP::Peer& peer);
    /// A state's or a motion's new location for the object of id: 14, then 12 (invariant 8 for
    /// an unknown id or a location that is no cell).
    void MoveObject(const TUniqueID& id, const Grid::LCellIdI& to, const char* motion);
    /// Sends the object's id on 14, then the object on 12, to the ready peers.
    void SendMoved(const KelmiteProtocol::GameObjectID& before, const KelmiteProtocol::GameObject& object);
    /// A break in the server's stream: logged, the message ignored.
    static void StreamBreak(const StringTemplate<char>& text);
    /// The stack and layer index of a cell code from the program; false (one Debug line) when
    /// it names no voxel.
    static bool ProgramCell(std::uint32_t code, Kelmites::CellIdU& cell, const char* what);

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
