// messages.h - the message set of the local link between the client and a Kelmite logic program:
// the channel numbers, the version tag and one record class per payload.
//
// The client is the TCP server of the link; a logic program connects to 127.0.0.1 at the port it
// is given and greets with the version tag on channel 1. The transport frames every package
// (channel, size, payload); everything inside a payload is little-endian. Two payloads are the
// game protocol's own (Protocol::KelmiteChunk on channel 3, Protocol::KelmiteInstructions on 5).
//
// Form (the member rule of shared/protocol/fields.h): a record of two or three members whose one
// variable member is the last writes that member without a count at the top of a package (the
// colour chunk, the debug message, the instruction chunk); every other variable member carries its
// size code. Fixed sizes: GridConfig 102, ControlMarker 13, GameObjectID 6, InstructKelmites 8.
//
// Promises:
//   1. Reading refuses more than 32768 nodes, colours or debug markers, more than 6 neighbours of a
//      node, tables longer than their 13 or 32 entries, texts over their limit, and (through
//      ExactChannel) any payload that leaves bytes unread: a peer's malformed package is dropped
//      whole by the transport and never reaches a handler.
//   2. Location code: (fine stack index << 8) | (layer + 16) in every cell field of the link.
#pragma once

#include <cstdint>
#include <memory>

#include "include/math/vector.h"
#include "include/net/channel.h"
#include "include/package/native.h"
#include "include/package/net_string.h"
#include "shared/protocol/fields.h"
#include "shared/protocol/net_array.h"
#include "shared/protocol/session_messages.h"
#include "shared/sphereGrid/cell_stack.h"
#include "shared/protocol/world_delta.h"

namespace KelmiteProtocol {

/// The channels of the link (client = the game client, logic = the logic program).
namespace Channel {
inline constexpr std::uint32_t hello = 1;          ///< logic to client: the version tag (level 0)
inline constexpr std::uint32_t versionMismatch = 2; ///< client to logic: why a hello was refused
inline constexpr std::uint32_t kelmiteStates = 3;  ///< client to logic: Protocol::KelmiteChunk
inline constexpr std::uint32_t instructKelmites = 4; ///< client to logic: decide this round now
inline constexpr std::uint32_t instructions = 5;   ///< logic to client: Protocol::KelmiteInstructions
inline constexpr std::uint32_t nodeChunk = 6;      ///< client to logic: one family of the grid layout
inline constexpr std::uint32_t gridConfig = 7;     ///< client to logic: grid and rule constants
inline constexpr std::uint32_t gridDelta = 8;      ///< client to logic: one family's terrain and occupancy
inline constexpr std::uint32_t coreTerrainType = 9; ///< client to logic: terrain below the lowest layer
inline constexpr std::uint32_t beginSession = 10;  ///< client to logic: own faction and round
inline constexpr std::uint32_t controlMarker = 11; ///< client to logic: a control marker exists
inline constexpr std::uint32_t gameObject = 12;    ///< client to logic: an object exists at a place
inline constexpr std::uint32_t markerRemoved = 13; ///< client to logic: a control marker's location code
inline constexpr std::uint32_t objectRemoved = 14; ///< client to logic: GameObjectID withdrawn
inline constexpr std::uint32_t logicDone = 15;     ///< logic to client: signal, the round's orders are done
inline constexpr std::uint32_t colors = 16;        ///< logic to client: custom colours of own Kelmites
inline constexpr std::uint32_t debugMessage = 17;  ///< logic to client: a debug text at a cell
inline constexpr std::uint32_t debugMarkers = 18;  ///< logic to client: coloured debug markers
} // namespace Channel

inline constexpr unsigned protocolMajor = 1;       ///< of the version tag
inline constexpr unsigned protocolMinor = 7;       ///< of the version tag
inline constexpr unsigned protocolRevision = 19;   ///< of the version tag
inline constexpr const char* versionTag = "Vostrel v1.7.19"; ///< the hello a logic program must send

inline constexpr std::uint64_t maxNodes = 32768;   ///< most nodes of a node chunk
inline constexpr std::uint64_t maxRecords = 32768; ///< most colours or debug markers of a package
inline constexpr std::uint32_t terrainTypes = 13;  ///< terrain type codes 0 to 12
inline constexpr std::uint32_t layerCount = 32;    ///< layer indices 0 to 31

using Hello = Package::NetString<256>;             ///< channels 1 and 2
using CoreTerrainType = Package::Native<unsigned char>; ///< channel 9
using MarkerRemoved = Package::Native<unsigned int>;    ///< channel 13

/// One cell of the fine grid: its neighbours (5 or 6), position (radius 28.8) and direction.
struct GridNode : Serial::Record<GridNode> {
    Protocol::NetArray<std::uint32_t, 6> neighbors; ///< neighbour cell indices, in the grid's order
    Math::TVec3<float> position{};                  ///< direction x 28.8, the bottom of the lowest layer
    Math::TVec3<float> direction{};                 ///< unit vector from the planet's centre

    static auto Members(auto& s) { return Serial::Sequence(s.neighbors, s.position, s.direction); }
};

/// One family of the grid layout (channel 6): the last flag, then a counted list of nodes.
struct NodeChunk : Serial::Record<NodeChunk> {
    std::uint8_t last = 0;                        ///< 1 in the 41st chunk only
    Protocol::NetArray<GridNode, maxNodes> nodes; ///< the family's cells in ascending index

    static auto Members(auto& s) { return Serial::Sequence(s.last, s.nodes); }
};

/// The grid and rule constants (channel 7; 102 bytes).
struct GridConfig : Serial::Record<GridConfig> {
    float layerHeight = 0.7f;                                    ///< radial height of one layer
    std::int32_t layerCount = 32;                                ///< layers per stack
    Protocol::NetArray<std::uint8_t, terrainTypes> matterYield;  ///< matter of a consumed cell, by terrain type
    Protocol::NetArray<std::uint8_t, terrainTypes> degradedType; ///< what a consumed cell becomes, by terrain type
    Protocol::NetArray<std::uint8_t, KelmiteProtocol::layerCount> spawnLife;    ///< life of a new unit, by layer index
    Protocol::NetArray<std::uint8_t, KelmiteProtocol::layerCount> exposureGain; ///< energy under open sky, by layer index

    static auto Members(auto& s)
    {
        return Protocol::Fields(s.layerHeight, s.layerCount, s.matterYield, s.degradedType, s.spawnLife, s.exposureGain);
    }
    /// The configuration with the rules' tables filled.
    static GridConfig Standard();
};

/// One family's terrain and Kelmite occupancy as runs (channel 8).
struct GridDelta : Serial::Record<GridDelta> {
    std::uint32_t firstCell = 0; ///< first fine cell of the family
    std::uint32_t cellCount = 0; ///< 1962 for family 0, else 1040
    Protocol::NetArray<Grid::TypeDeltaBlock, Protocol::maxDeltaRuns> types;       ///< content runs
    Protocol::NetArray<Grid::FactionDeltaBlock, Protocol::maxDeltaRuns> factions; ///< faction byte + 1 runs

    static auto Members(auto& s) { return Protocol::Fields(s.firstCell, s.cellCount, s.types, s.factions); }
};

/// The own faction and the round (channel 10).
struct BeginSession : Serial::Record<BeginSession> {
    Package::NetString<32> faction;    ///< the faction id as 32 lowercase hex digits, in memory order
    std::uint8_t kelmiteGridID = 0;    ///< the faction's Kelmite grid id
    std::uint32_t round = 0;           ///< current round
    std::uint32_t subRound = 0;        ///< current sub-round

    static auto Members(auto& s) { return Protocol::Fields(s.faction, s.kelmiteGridID, s.round, s.subRound); }
    /// The 32 lowercase hex digits of id's bytes in memory order.
    static StringTemplate<char> FactionText(const TUniqueID& id);
};

/// A control marker (channel 11; 13 bytes).
struct ControlMarker : Serial::Record<ControlMarker> {
    std::uint32_t location = 0; ///< location code
    float floatValue = 0;       ///< the marker's float value
    std::uint8_t byteValue = 0; ///< the marker's byte value
    std::uint32_t round = 0;    ///< the marker's round

    static auto Members(auto& s) { return Protocol::Fields(s.location, s.floatValue, s.byteValue, s.round); }
    bool operator==(const ControlMarker& o) const
    {
        return location == o.location && floatValue == o.floatValue && byteValue == o.byteValue && round == o.round;
    }
};

/// What identifies an object on the link (channel 14; 6 bytes).
struct GameObjectID : Serial::Record<GameObjectID> {
    /// Kinds of object.
    enum : std::uint8_t { vehicle = 0, structure = 1, otherMobile = 2 };
    std::uint32_t location = 0; ///< location code
    std::uint8_t ghost = 0;     ///< 1 for an object remembered at a marker
    std::uint8_t kind = 0;      ///< one of the kinds

    static auto Members(auto& s) { return Protocol::Fields(s.location, s.ghost, s.kind); }
    bool operator==(const GameObjectID& o) const { return location == o.location && ghost == o.ghost && kind == o.kind; }
};

/// An object at a place (channel 12).
struct GameObject : Serial::Record<GameObject> {
    GameObjectID id;                  ///< where and what
    std::uint32_t round = 0;          ///< round of registration (the marker's round for a ghost)
    std::uint8_t height = 0;          ///< in layers
    std::uint8_t coversCoarseCell = 1; ///< fills its whole coarse cell
    Package::NetString<128> name;     ///< display name
    std::uint8_t own = 0;             ///< 1 when the own faction's

    static auto Members(auto& s) { return Protocol::Fields(s.id, s.round, s.height, s.coversCoarseCell, s.name, s.own); }
};

/// The request to decide the round now (channel 4; 8 bytes).
struct InstructKelmites : Serial::Record<InstructKelmites> {
    std::uint32_t round = 0;    ///< the round
    std::uint32_t subRound = 0; ///< the sub-round

    static auto Members(auto& s) { return Protocol::Fields(s.round, s.subRound); }
};

/// A custom colour of one own Kelmite (7 bytes).
struct __attribute__((packed)) KelmiteColor {
    std::uint32_t kelmite = 0; ///< the Kelmite's index
    std::uint8_t red = 0, green = 0, blue = 0;
};
static_assert(sizeof(KelmiteColor) == 7 && std::is_trivially_copyable_v<KelmiteColor>, "raw 7-byte record");

/// Custom colours (channel 16): an uninterpreted header, then the records filling the payload.
struct KelmiteColorChunk : Serial::Record<KelmiteColorChunk> {
    std::uint32_t header = 0;                                 ///< not interpreted by the client
    Protocol::NetArray<KelmiteColor, maxRecords> colors;      ///< the records

    static auto Members(auto& s) { return Protocol::Fields(s.header, s.colors); }
};

/// A debug text at a cell (channel 17): the location code, then the text filling the payload.
struct KelmiteDebugMessage : Serial::Record<KelmiteDebugMessage> {
    std::uint32_t cell = 0;        ///< location code
    Package::NetString<512> text;  ///< the text

    static auto Members(auto& s) { return Protocol::Fields(s.cell, s.text); }
};

/// A coloured debug marker at a cell (7 bytes).
struct __attribute__((packed)) KelmiteDebugMarker {
    std::uint32_t cell = 0; ///< location code
    std::uint8_t red = 0, green = 0, blue = 0;
};
static_assert(sizeof(KelmiteDebugMarker) == 7 && std::is_trivially_copyable_v<KelmiteDebugMarker>, "raw 7-byte record");

using DebugMarkers = Protocol::NetArray<KelmiteDebugMarker, maxRecords>; ///< channel 18

/// A receive channel that also refuses a payload its message leaves partly unread (promise 1):
/// a size that does not fit the fixed members is a malformed package, not a shorter message.
template <class T, std::uint32_t minimumUserLevel, std::uint32_t channelId>
class ExactChannel : public TCP::Channel<T, minimumUserLevel, channelId> {
public:
    using TCP::Channel<T, minimumUserLevel, channelId>::Channel;

    std::shared_ptr<SerializableObject> Deserialize(IReadStream& stream, std::uint32_t size, TCP::Peer*) override
    {
        auto object = std::make_shared<T>();
        if (!object->Deserialize(stream, size) || stream.GetRemaining() != 0)
            return {};
        return object;
    }
};

} // namespace KelmiteProtocol

extern template class Serial::Record<KelmiteProtocol::GridNode>;
extern template class Serial::Record<KelmiteProtocol::NodeChunk>;
extern template class Serial::Record<KelmiteProtocol::GridConfig>;
extern template class Serial::Record<KelmiteProtocol::GridDelta>;
extern template class Serial::Record<KelmiteProtocol::BeginSession>;
extern template class Serial::Record<KelmiteProtocol::ControlMarker>;
extern template class Serial::Record<KelmiteProtocol::GameObjectID>;
extern template class Serial::Record<KelmiteProtocol::GameObject>;
extern template class Serial::Record<KelmiteProtocol::InstructKelmites>;
extern template class Serial::Record<KelmiteProtocol::KelmiteColorChunk>;
extern template class Serial::Record<KelmiteProtocol::KelmiteDebugMessage>;
