// channels.h - the catalogue of the game session's channels and signals and of the information
// service's two channels.
//
// Purpose: one table says, for every channel number, which way it goes, what it carries, the user
// level a client needs for the server to handle it and who handles or sends it. The session
// service installs its receive channels from the channel types below, and a test client decodes
// whatever the server sends through the same table, so both ends speak from one list.
//
// User levels: 0 connected, 1 greeted, 2 playing a faction, 3 spectator. A channel or signal of
// level n is handled only for a peer of level n or more.
//
// Invariants:
//   1. One channel type per number and direction: numbers that carry the same payload (22, 23,
//      31, 32, 43 and 45 from clients; 38 and 39) are distinct types, so each has its own object
//      and handler.
//   2. catalogue lists every channel and signal once per direction and service; an object
//      channel's entry is built from its channel type, so number, level and payload cannot
//      disagree with what the session installs.
//   3. Numbers 41 and 45 go both ways, 45 with two payloads (a faction id from clients, read and
//      dropped; the identity of a faction from the server); 21 has a sender but is never sent;
//      43 is received and never sent.
//   4. Nothing here runs at static initialisation: the catalogue is constant data and channel
//      objects are made by the services that own them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "include/math/vector.h"
#include "include/net/channel.h"
#include "include/package/native.h"
#include "include/package/net_string.h"
#include "shared/grid/grid_setup.h"
#include "shared/protocol/commands.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/session_messages.h"
#include "shared/protocol/world_delta.h"
#include "shared/protocol/world_events.h"
#include "shared/uniqueID/uniqueID.h"

namespace Protocol {

/// The user levels of a session's client.
namespace Level {
inline constexpr std::uint32_t connected = 0; ///< before the hello
inline constexpr std::uint32_t greeted = 1;   ///< after a successful hello
inline constexpr std::uint32_t player = 2;    ///< playing a faction
inline constexpr std::uint32_t spectator = 3; ///< watching the game
} // namespace Level

/// Receive channels of the session server (client to server), named after their handlers.
namespace Receive {
using Hello = TCP::Channel<Package::NetString<32>, Level::connected, 7>;               ///< the user name
using ClientFaction = TCP::Channel<ClientFactionRequest, Level::greeted, 8>;
using RemoveEntity = TCP::Channel<Package::Native<TUniqueID>, Level::player, 22>;      ///< the entity
using RestoreCoreLink = TCP::Channel<Package::Native<TUniqueID>, Level::player, 23>;   ///< the mine
using ChoiceIntersection = TCP::Channel<Protocol::ChoiceIntersection, Level::player, 27>;
using DirectEntity = TCP::Channel<EntityDirectCommand, Level::player, 30>;
using DropLastTask = TCP::Channel<Package::Native<TUniqueID>, Level::player, 31>;      ///< the entity
using DropAllTasks = TCP::Channel<Package::Native<TUniqueID>, Level::player, 32>;      ///< the entity
using StandardJob = TCP::Channel<Protocol::StandardJob, Level::player, 33>;
using TerrainMod = TCP::Channel<Protocol::TerrainMod, Level::player, 34>;
using ConstructionBegin = TCP::Channel<Protocol::ConstructionBegin, Level::player, 35>;
using ConstructionAbort = TCP::Channel<Protocol::ConstructionAbort, Level::player, 36>;
using EnableStructure = TCP::Channel<Protocol::EnableStructure, Level::player, 37>;
using Automate = TCP::Channel<EntityStateUpdate, Level::player, 38>;
using Sleep = TCP::Channel<EntityStateUpdate, Level::player, 39>;
using CreateMarker = TCP::Channel<Marker, Level::player, 41>;
using DestroyMarker = TCP::Channel<Package::Native<TUniqueID>, Level::player, 43>;     ///< the marker
using TouchMarker = TCP::Channel<TouchedMarker, Level::player, 44>;
using IgnoredFaction = TCP::Channel<Package::Native<TUniqueID>, Level::player, 45>;    ///< read and dropped
using ChangeMyName = TCP::Channel<Package::NetString<32>, Level::player, 46>;          ///< the new user name
using ChatMessage = TCP::Channel<Package::NetString<256>, Level::player, 54>;          ///< the chat text
using KelmiteInstructions = TCP::Channel<Protocol::KelmiteInstructions, Level::player, 56>;
using SpawnKelmite = TCP::Channel<Package::Native<GridSetup<6>::CellIdU>, Level::player, 58>; ///< the fine cell
} // namespace Receive

/// Send channels of the session server (server to client), named after what they carry.
namespace Send {
using ControlMessage = TCP::ObjectSender<Protocol::ControlMessage, 3>;
using GameProgress = TCP::ObjectSender<Protocol::GameProgress, 4>;
using PhaseChange = TCP::ObjectSender<Protocol::PhaseChange, 5>;
using HelloResult = TCP::ObjectSender<Result, 7>;
using FactionResponse = TCP::ObjectSender<ClientFactionResponse, 8>;
using FactionID = TCP::ObjectSender<Protocol::FactionID, 9>;
using WorldDelta = TCP::ObjectSender<Protocol::WorldDelta, 13>;
using Explosion = TCP::ObjectSender<Protocol::Explosion, 14>;
using NewMobileEntity = TCP::ObjectSender<Protocol::NewMobileEntity, 15>;
using MobileState = TCP::ObjectSender<Protocol::MobileState, 16>;
using Motion = TCP::ObjectSender<MobileEntityMotion, 17>;
using PreciseAttack = TCP::ObjectSender<PreciseAttackTrajectory, 18>;
using VagueAttack = TCP::ObjectSender<VagueAttackTrajectory, 19>;
using TurretRotation = TCP::ObjectSender<EntityTurretRotation, 20>;
using ChangeEntityOwner = TCP::ObjectSender<Protocol::ChangeEntityOwner, 21>; ///< never sent
using StructureConstruction = TCP::ObjectSender<Protocol::StructureConstruction, 24>;
using StructureState = TCP::ObjectSender<Protocol::StructureState, 25>;
using DestroyEntity = TCP::ObjectSender<Protocol::DestroyEntity, 26>;
using ResourceUpdate = TCP::ObjectSender<Protocol::ResourceUpdate, 40>;
using FactionMarkers = TCP::ObjectSender<Marker, Receive::CreateMarker::id>;   ///< at the join
using MarkerRefused = TCP::ObjectSender<Marker, 42>;                            ///< the limit is reached
using IdentifyUser = TCP::ObjectSender<Protocol::IdentifyUser, 45>;
using FactionOnline = TCP::ObjectSender<Package::Native<TUniqueID>, 47>;        ///< a client controls it
using FactionOffline = TCP::ObjectSender<Package::Native<TUniqueID>, 48>;       ///< its client left
using NewRoundRequested = TCP::ObjectSender<Package::Native<TUniqueID>, 49>;    ///< its client asks for the next round
using NewRoundWithdrawn = TCP::ObjectSender<Package::Native<TUniqueID>, 50>;    ///< its client withdrew that
using EmpZones = TCP::ObjectSender<Package::Native<unsigned short>, 51>;        ///< the mask of EMP zones
using UnitLimits = TCP::ObjectSender<Protocol::UnitLimits, 53>;
using KelmiteChunk = TCP::ObjectSender<Protocol::KelmiteChunk, 55>;
using KelmiteColours = TCP::ObjectSender<Protocol::KelmiteColours, 57>;
} // namespace Send

/// The session's signals: packages of size 0 whose channel number is the signal.
namespace Signal {
inline constexpr std::uint32_t keepAlive = 1;         ///< client: still there (level 0)
inline constexpr std::uint32_t keepAliveAnswer = 2;   ///< server: the answer to keepAlive
inline constexpr std::uint32_t joinComplete = 6;      ///< server: end of the faction join
inline constexpr std::uint32_t requestEverything = 10; ///< client: a spectator asks for the world again (level 3)
inline constexpr std::uint32_t worldStreamBegin = 11; ///< server: start of the world stream
inline constexpr std::uint32_t worldStreamEnd = 12;   ///< server: end of the world stream
inline constexpr std::uint32_t requestNewRound = 28;  ///< client: the player requests a new round (level 2)
inline constexpr std::uint32_t continueRound = 29;    ///< client: the player withdraws that request (level 2)
} // namespace Signal

/// The information service's channels (its own server and table).
namespace Information {
using ServerInfo = TCP::ObjectSender<Protocol::ServerInfo, 0>;                  ///< every 1000 ms
using Ping = TCP::Channel<Package::Native<unsigned long long>, Level::connected, 1>;   ///< echoed to the sender
} // namespace Information

enum class Service : std::uint8_t { session, information };
enum class Direction : std::uint8_t { toServer, toClient };

/// One line of the catalogue.
struct ChannelEntry {
    using MakePayload = std::unique_ptr<SerializableObject> (*)();

    Service service;
    Direction direction;
    std::uint32_t number;       ///< the channel number, or the signal
    std::uint32_t minimumLevel; ///< to the server: the level it is handled from; to a client: 0
    const char* role;           ///< to the server: its handler; to a client: who sends it
    MakePayload makePayload;    ///< a new empty payload of the channel's type; null for a signal

    bool IsSignal() const { return makePayload == nullptr; } ///< a package of size 0
};

namespace Detail {
template <class C> struct ChannelOf;
template <class T, std::uint32_t level, std::uint32_t number> struct ChannelOf<TCP::Channel<T, level, number>> {
    using Payload = T;
    static constexpr Direction direction = Direction::toServer;
    static constexpr std::uint32_t minimumLevel = level;
};
template <class T, std::uint32_t number> struct ChannelOf<TCP::ObjectSender<T, number>> {
    using Payload = T;
    static constexpr Direction direction = Direction::toClient;
    static constexpr std::uint32_t minimumLevel = 0;
};
template <class T> std::unique_ptr<SerializableObject> Make()
{
    return std::make_unique<T>();
}
/// The entry of a channel type (invariant 2).
template <class C> constexpr ChannelEntry Of(const char* role, Service service = Service::session)
{
    using Traits = ChannelOf<C>;
    return {service, Traits::direction, C::id, Traits::minimumLevel, role, &Make<typename Traits::Payload>};
}
constexpr ChannelEntry SignalOf(std::uint32_t number, Direction direction, std::uint32_t level, const char* role)
{
    return {Service::session, direction, number, level, role, nullptr};
}
} // namespace Detail

/// The payload type a channel type carries.
template <class C> using PayloadOf = typename Detail::ChannelOf<C>::Payload;

inline constexpr ChannelEntry catalogue[] = {
    // client to server
    Detail::Of<Receive::Hello>("Receiver::Hello"),
    Detail::Of<Receive::ClientFaction>("Receiver::ClientFaction"),
    Detail::Of<Receive::RemoveEntity>("Receiver::RemoveEntity"),
    Detail::Of<Receive::RestoreCoreLink>("Receiver::RestoreCoreLink"),
    Detail::Of<Receive::ChoiceIntersection>("Receiver::ChoiceIntersection"),
    Detail::Of<Receive::DirectEntity>("Receiver::DirectEntity"),
    Detail::Of<Receive::DropLastTask>("Receiver::DropLastTask"),
    Detail::Of<Receive::DropAllTasks>("Receiver::DropAllTasks"),
    Detail::Of<Receive::StandardJob>("Receiver::StandardJob"),
    Detail::Of<Receive::TerrainMod>("Receiver::TerrainMod"),
    Detail::Of<Receive::ConstructionBegin>("Receiver::ConstructionBegin"),
    Detail::Of<Receive::ConstructionAbort>("Receiver::ConstructionAbort"),
    Detail::Of<Receive::EnableStructure>("Receiver::EnableStructure"),
    Detail::Of<Receive::Automate>("Receiver::Automate"),
    Detail::Of<Receive::Sleep>("Receiver::Sleep"),
    Detail::Of<Receive::CreateMarker>("Receiver::CreateMarker"),
    Detail::Of<Receive::DestroyMarker>("Receiver::DestroyMarker"),
    Detail::Of<Receive::TouchMarker>("Receiver::TouchMarker"),
    Detail::Of<Receive::IgnoredFaction>("none"),
    Detail::Of<Receive::ChangeMyName>("Receiver::ChangeMyName"),
    Detail::Of<Receive::ChatMessage>("Receiver::ChatMessage"),
    Detail::Of<Receive::KelmiteInstructions>("Receiver::KelmiteInstructions"),
    Detail::Of<Receive::SpawnKelmite>("Receiver::SpawnKelmite"),
    // server to client
    Detail::Of<Send::ControlMessage>("the log bridge"),
    Detail::Of<Send::GameProgress>("Network::Client::SendGameProgress"),
    Detail::Of<Send::PhaseChange>("Game::ChangePhase"),
    Detail::Of<Send::HelloResult>("Receiver::Hello"),
    Detail::Of<Send::FactionResponse>("Receiver::ClientFaction"),
    Detail::Of<Send::FactionID>("Receiver::ClientFaction"),
    Detail::Of<Send::WorldDelta>("the world transfer"),
    Detail::Of<Send::Explosion>("SignalExplosion"),
    Detail::Of<Send::NewMobileEntity>("the world-event hooks"),
    Detail::Of<Send::MobileState>("the state broadcast"),
    Detail::Of<Send::Motion>("SignalMotion"),
    Detail::Of<Send::PreciseAttack>("SignalAttack"),
    Detail::Of<Send::VagueAttack>("SignalExplosion"),
    Detail::Of<Send::TurretRotation>("SignalTurretRotation"),
    Detail::Of<Send::ChangeEntityOwner>("never sent"),
    Detail::Of<Send::StructureConstruction>("the world-event hooks"),
    Detail::Of<Send::StructureState>("the state broadcast"),
    Detail::Of<Send::DestroyEntity>("SignalRemoval"),
    Detail::Of<Send::ResourceUpdate>("Game::SendResourceUpdate"),
    Detail::Of<Send::FactionMarkers>("Receiver::ClientFaction"),
    Detail::Of<Send::MarkerRefused>("Receiver::CreateMarker"),
    Detail::Of<Send::IdentifyUser>("the session tables"),
    Detail::Of<Send::FactionOnline>("the faction join"),
    Detail::Of<Send::FactionOffline>("Network::DropClient"),
    Detail::Of<Send::NewRoundRequested>("Receiver::OnSignal"),
    Detail::Of<Send::NewRoundWithdrawn>("Receiver::OnSignal"),
    Detail::Of<Send::EmpZones>("Game::UpdateEmpZones"),
    Detail::Of<Send::UnitLimits>("the session tables"),
    Detail::Of<Send::KelmiteChunk>("SendKelmiteChunks"),
    Detail::Of<Send::KelmiteColours>("the session tables"),
    // signals
    Detail::SignalOf(Signal::keepAlive, Direction::toServer, Level::connected, "Receiver::OnSignal"),
    Detail::SignalOf(Signal::requestEverything, Direction::toServer, Level::spectator, "Receiver::OnSignal"),
    Detail::SignalOf(Signal::requestNewRound, Direction::toServer, Level::player, "Receiver::OnSignal"),
    Detail::SignalOf(Signal::continueRound, Direction::toServer, Level::player, "Receiver::OnSignal"),
    Detail::SignalOf(Signal::keepAliveAnswer, Direction::toClient, 0, "Receiver::OnSignal"),
    Detail::SignalOf(Signal::joinComplete, Direction::toClient, 0, "Receiver::ClientFaction"),
    Detail::SignalOf(Signal::worldStreamBegin, Direction::toClient, 0, "the world transfer"),
    Detail::SignalOf(Signal::worldStreamEnd, Direction::toClient, 0, "the world transfer"),
    // the information service
    Detail::Of<Information::ServerInfo>("InformationProvider", Service::information),
    Detail::Of<Information::Ping>("InformationProvider::OnPing", Service::information),
};

/// The entry of a channel or signal, or null when the catalogue has none.
constexpr const ChannelEntry* FindChannel(Service service, Direction direction, std::uint32_t number)
{
    for (const ChannelEntry& e : catalogue)
        if (e.service == service && e.direction == direction && e.number == number)
            return &e;
    return nullptr;
}

} // namespace Protocol
