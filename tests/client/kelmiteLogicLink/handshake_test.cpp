// The logic link's handshake: the version check, the whole transfer in its order and content,
// the state chunks' flags, the session start and the round's request, several peers, the levels
// that guard the link's channels, malformed and over-size packages, and a peer's loss.
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "client/mirror/exportFamily.h"
#include "linkFixture.h"
#include "support/wire/wire_bytes.h"
#include "support/remoteControl/listeners.h"
#include "shared/sphereGrid/grid_setups.h"

namespace {

using namespace LogicTest;
using State = Kelmites::Kelmite::TCompactState;

// Makes states that differ by index, so a chunk cut at the wrong offset fails a byte comparison.
// The cell sits above bit 8 and the height, 0 to 31, below it; energy and matter hold the low and
// high byte of the index. For i = 300 the location is 0x12C0C, energy 44, matter 1 and flags 0xAC.
std::vector<State> States(std::size_t n)
{
    std::vector<State> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        out[i].location = static_cast<std::uint32_t>(((i % Grid::fineCellCount) << 8) | (i % 32));
        out[i].energy = static_cast<std::uint8_t>(i);
        out[i].matter = static_cast<std::uint8_t>(i >> 8);
        out[i].flags = 0x80 | static_cast<std::uint8_t>(i % 64);
    }
    return out;
}

// The same arguments give the same object, so a test can fill a table with one call and build the
// expected payload with a second one.
KP::GameObject Object(std::uint32_t location, std::uint8_t ghost, const char* name)
{
    KP::GameObject o;
    o.id.location = location;
    o.id.ghost = ghost;
    o.id.kind = KP::GameObjectID::vehicle;
    o.round = 9;
    o.height = 1;
    o.name = KP::GameObject().name;
    o.name = Package::NetString<128>(name);
    return o;
}

// Only the first byte is set, which is enough to keep the few entries of a test apart.
TUniqueID Id(unsigned char k)
{
    TUniqueID id;
    id.bytes[0] = k;
    return id;
}

// Lets a test compare a received payload as a whole, so a field that nobody checks by name still
// counts.
std::vector<std::uint8_t> SerialForm(const SerializableObject& message)
{
    return WireTest::Write(message, false);
}

/// The channels of one whole transfer.
std::vector<std::uint32_t> Transfer(bool core, std::size_t chunks, std::size_t objects, std::size_t markers,
                                    bool request)
{
    // Builds the expected order. Transfer(false, 3, 3, 1, true) gives 92 packages: grid nodes at 0
    // to 40, the configuration at 41, world data at 42 to 82, states at 83 to 85, objects at 86 to
    // 88, the marker at 89, the session at 90 and the request at 91. A core terrain type takes
    // place 42 and moves everything behind it by one.
    std::vector<std::uint32_t> out(41, KP::Channel::nodeChunk);
    out.push_back(KP::Channel::gridConfig);
    if (core)
        out.push_back(KP::Channel::coreTerrainType);
    out.insert(out.end(), 41, KP::Channel::gridDelta);
    out.insert(out.end(), chunks, KP::Channel::kelmiteStates);
    out.insert(out.end(), objects, KP::Channel::gameObject);
    out.insert(out.end(), markers, KP::Channel::controlMarker);
    out.push_back(KP::Channel::beginSession);
    if (request)
        out.push_back(KP::Channel::instructKelmites);
    return out;
}

// Tests use Connected when they send the greeting themselves, and Ready when they need a peer that
// already has the transfer.
class HandshakeTest : public LinkFixture {};

TEST_F(HandshakeTest, TheServiceListensOnLoopbackOnly)
{
    ASSERT_TRUE(Open());
    const std::uint16_t chosen = link.boundLogicPort;
    // The complete list of listeners on the port is compared, so a second one on another address
    // would fail the test as well.
    EXPECT_EQ(RemoteControlTest::KernelListeners(chosen), std::vector<std::string>{RemoteControlTest::kernelIPv4Loopback});
    // A fixed port the same way: the one just chosen is free again once the service ends.
    link.Shutdown();
    link.Configure(StringW(u""), false, chosen);
    ASSERT_TRUE(Open());
    EXPECT_EQ(link.boundLogicPort, chosen);
    EXPECT_EQ(RemoteControlTest::KernelListeners(chosen), std::vector<std::string>{RemoteControlTest::kernelIPv4Loopback});
}

// Fills each table with known content before the peer connects, then checks the packages by
// position. The request is the last package of the transfer, and one connection keeps its order,
// so waiting for the request means that everything before it has arrived.
TEST_F(HandshakeTest, AGreetingPeerGetsTheWholeTransferInOrder)
{
    ASSERT_TRUE(Open());
    // One voxel of family 1 held by Kelmite faction 3: its faction value is 4.
    Grid::world[2000][0] = Grid::CellStack::CompactCell{3, Grid::CellStack::CompactCell::Kelmite, 0};
    // 25000 states need three chunks: two full ones of 10000 and a rest of 5000.
    link.kelmiteStates = States(25000);
    link.gameObjects.Set(Id(1), Object(0x100, 0, "Ship"));
    link.gameObjects.Set(Id(2), Object(0x200, 0, ""));
    // Set to show that this table is not part of the transfer: only three objects are expected
    // although four are stored.
    link.storedObjects.Set(Id(3), Object(0x300, 0, "Stored"));
    link.ghostObjects.Set(Id(4), Object(0x400, 1, "Seen"));
    KP::ControlMarker marker;
    marker.location = 0x510;
    marker.floatValue = 0.25f;
    marker.byteValue = 3;
    marker.round = 8;
    link.controlMarkers.Set(Id(5), marker);
    // Before any peer: nothing goes out, yet the first greeter hears both.
    link.BeginSession(faction, 7);
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 0}, false);

    auto peer = Connected();
    ASSERT_TRUE(peer->Greet());
    ASSERT_TRUE(Arrived(*peer, KP::Channel::instructKelmites));
    EXPECT_EQ(Channels(*peer), Transfer(false, 3, 3, 1, true));
    const std::vector<Peer::Package> all = peer->Received();

    // The grid layout: every fine cell once, in order, with its neighbours and geometry.
    std::uint32_t cell = 0;
    // The cell counter is not reset between chunks, so a gap, a repeat or a changed order across
    // families shows up as a wrong record.
    for (int c = 0; c < 41; ++c) {
        KP::NodeChunk chunk;
        ASSERT_TRUE(Peer::Decode(all[c], chunk));
        EXPECT_EQ(chunk.last, c == 40 ? 1 : 0);
        ASSERT_EQ(chunk.nodes.Count(), Grid::Setup<6>::FamilyCellCount(c));
        for (std::uint64_t i = 0; i < chunk.nodes.Count(); ++i, ++cell) {
            const auto& record = Grid::Setup<6>::grid.GetCell(cell);
            const KP::GridNode& node = chunk.nodes[i];
            ASSERT_EQ(node.neighbors.Count(), record.neighbors.count);
            for (std::uint8_t n = 0; n < record.neighbors.count; ++n)
                EXPECT_EQ(node.neighbors[n], record.neighbors.cell[n]);
            EXPECT_EQ(node.direction, record.position);
            // Exact comparison of floating point values works because the expected side does the
            // same multiplication on the same record.
            EXPECT_EQ(node.position, record.position * 28.8f);
        }
    }
    // The 41 chunks together cover cells 0 to 43561.
    EXPECT_EQ(cell, 43562u);
    KP::NodeChunk first;
    ASSERT_TRUE(Peer::Decode(all[0], first));
    // A literal count, so one cell is checked without relying on the grid table that the loop
    // above compares with.
    EXPECT_EQ(first.nodes[0].neighbors.Count(), 5u);

    EXPECT_EQ(all[41].payload, SerialForm(KP::GridConfig::Standard()));
    // The comparison above would still pass if the message's layout changed, since both sides
    // would change together. The fixed size catches such a change when it alters the length.
    EXPECT_EQ(all[41].payload.size(), 102u);

    // The world data: each family's whole content against zero voxels.
    for (int f = 0; f < 41; ++f) {
        KP::GridDelta delta;
        ASSERT_TRUE(Peer::Decode(all[42 + f], delta));
        EXPECT_EQ(delta.firstCell, Grid::Setup<6>::FamilyFirstCell(f));
        EXPECT_EQ(delta.cellCount, Grid::Setup<6>::FamilyCellCount(f));
        // Both lists arrive as runs of a count and a value. They are expanded to one value per
        // voxel, and each must cover the family's cells times 32 heights exactly.
        std::vector<std::uint8_t> types, factions;
        for (std::uint64_t r = 0; r < delta.types.Count(); ++r)
            types.insert(types.end(), delta.types[r].count, delta.types[r].value.code);
        for (std::uint64_t r = 0; r < delta.factions.Count(); ++r)
            factions.insert(factions.end(), delta.factions[r].count, delta.factions[r].value.code);
        ASSERT_EQ(types.size(), delta.cellCount * 32u);
        ASSERT_EQ(factions.size(), delta.cellCount * 32u);
        for (std::size_t n = 0; n < types.size(); ++n) {
            // The voxels are ordered by height first: all cells of the family at height 0, then
            // all at height 1, and so on. The held voxel is at height 0, so its index is just the
            // cell's distance from the family's first cell.
            const bool held = f == 1 && n == 2000 - delta.firstCell;
            ASSERT_EQ(types[n], held ? Grid::CellStack::CompactCell::Kelmite : Grid::CellStack::CompactCell::Clear) << n;
            ASSERT_EQ(factions[n], held ? 4 : 0) << n;
        }
    }

    // The states in chunks of 10000, flagged first, middle, last.
    const std::vector<unsigned char> flags = {1, 0, 2};
    for (int u = 0; u < 3; ++u) {
        Protocol::KelmiteChunk chunk;
        ASSERT_TRUE(Peer::Decode(all[83 + u], chunk));
        EXPECT_EQ(chunk.flags.value, flags[u]);
        ASSERT_EQ(chunk.states.Count(), u < 2 ? 10000u : 5000u);
        // Each state takes 8 bytes. The third chunk is compared from state 20000 on, over 5000
        // states or 40000 bytes.
        EXPECT_EQ(std::memcmp(chunk.states.pointer(), link.kelmiteStates.data() + u * 10000, chunk.states.Count() * 8), 0);
    }
    // The objects in sight, the ghosts, the markers; stored objects stay.
    EXPECT_EQ(all[86].payload, SerialForm(Object(0x100, 0, "Ship")));
    EXPECT_EQ(all[87].payload, SerialForm(Object(0x200, 0, "")));
    EXPECT_EQ(all[88].payload, SerialForm(Object(0x400, 1, "Seen")));
    EXPECT_EQ(all[89].payload, SerialForm(marker));

    KP::BeginSession begin;
    ASSERT_TRUE(Peer::Decode(all[90], begin));
    // The faction's 16 bytes travel as 32 lower-case hexadecimal digits without separators.
    EXPECT_EQ(std::string(begin.faction.c_str()), "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf");
    EXPECT_EQ(begin.kelmiteGridID, 7);
    EXPECT_EQ(begin.round, 10u);
    EXPECT_EQ(begin.subRound, 0u);
    KP::InstructKelmites request;
    ASSERT_TRUE(Peer::Decode(all[91], request));
    EXPECT_EQ(request.round, 10u);
    EXPECT_EQ(request.subRound, 0u);
}

/// The world data of a hello as the 41 family exports of store give it, in serial form.
std::vector<std::vector<std::uint8_t>> WorldDataOf(const Grid::WorldData& store)
{
    // Encodes the store afresh on each call and never touches what the link has kept, so a stale
    // encoding in the link shows up as a difference.
    std::vector<std::vector<std::uint8_t>> out;
    for (std::uint8_t f = 0; f < 41; ++f) {
        // A new delta for each family, because its runs are moved out below.
        Protocol::WorldDelta delta;
        Client::ExportFamily(store, delta, f);
        KP::GridDelta grid;
        grid.firstCell = Grid::Setup<6>::FamilyFirstCell(f);
        grid.cellCount = Grid::Setup<6>::FamilyCellCount(f);
        grid.types = std::move(delta.types);
        grid.factions = std::move(delta.factions);
        out.push_back(SerialForm(grid));
    }
    return out;
}

// Payloads come in order of arrival. A peer that greeted twice without Forget in between therefore
// has 82 of them, the second transfer behind the first.
std::vector<std::vector<std::uint8_t>> GridDeltasOf(const Peer& peer)
{
    std::vector<std::vector<std::uint8_t>> out;
    for (const Peer::Package& p : peer.On(KP::Channel::gridDelta))
        out.push_back(p.payload);
    return out;
}

// In each case one peer greets first, so the link has an encoding to keep. Then the store changes
// and a second peer greets. Both are compared with a fresh encoding of whatever store the link
// points to at that moment.
TEST_F(HandshakeTest, EachHelloGetsTheWorldDataOfTheStoreAsItIsThen)
{
    // The link keeps its last encoding while the store's bytes stay; any change between two
    // hellos, also one byte of one voxel or another store, must reach the later greeter.
    using CompactCell = Grid::CellStack::CompactCell;
    // Lives outside the loop because the last case leaves the link pointing to it.
    Grid::WorldData other;
    struct Case {
        const char* name;
        std::function<void(KelmiteLogicLink&)> change;
    };
    // The cases change as little as possible. The faction case touches the last voxel of the last
    // cell, which a comparison that ends too early would miss. The unchanged case covers the reuse
    // of the kept encoding.
    const Case cases[] = {
        {"nothing", [](KelmiteLogicLink&) {}},
        {"one content byte", [](KelmiteLogicLink&) { Grid::world[100][5].content = CompactCell::Granite; }},
        {"one Kelmite faction byte",
         [](KelmiteLogicLink&) { Grid::world[43561][31] = CompactCell{2, CompactCell::Kelmite, 0}; }},
        {"a structure count only", [](KelmiteLogicLink&) { Grid::world[7][0].structureCount = 1; }},
        {"another store",
         [&](KelmiteLogicLink& l) {
             // Copied first, so that the two stores differ in a single voxel and not only in their
             // address.
             other.CopyFrom(Grid::world);
             other[20000][16].content = CompactCell::Water;
             l.store = &other;
         }},
    };
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearWorld();
        // Each pass starts from the cleared world, whatever store or voxel the pass before it left
        // behind.
        link.store = &Grid::world;
        auto before = Ready();
        EXPECT_EQ(GridDeltasOf(*before), WorldDataOf(*link.store));
        c.change(link);
        auto after = Ready();
        EXPECT_EQ(GridDeltasOf(*after), WorldDataOf(*link.store));
        // A repeated hello of the same peer gets the same once more.
        after->Greet();
        // The peer has not forgotten its first transfer, so the second session start is the one to
        // wait for.
        ASSERT_TRUE(Arrived(*after, KP::Channel::beginSession, 2));
        const auto twice = GridDeltasOf(*after);
        ASSERT_EQ(twice.size(), 82u);
        EXPECT_TRUE(std::equal(twice.begin(), twice.begin() + 41, twice.begin() + 41));
    }
    // The other store is destroyed when this test returns, while the link belongs to the fixture
    // and must not keep pointing to it.
    link.store = &Grid::world;
}

// One ready peer greets again for each case, and the flags and sizes of its state chunks are
// collected. The session start follows the states in the transfer, so once it is there no chunk is
// still on its way.
TEST_F(HandshakeTest, StateChunksAreFlaggedByCountAndCompleteness)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 1);
    auto peer = Ready();
    struct Case {
        std::size_t states;
        bool complete;
        std::vector<unsigned> flags;
        std::vector<std::uint64_t> counts;
    };
    // Flag 1 marks the first chunk and 2 the last; a single complete chunk carries both, which is
    // 3. While states are still missing, no chunk is marked last, so 25000 give 1, 0, 0. A count
    // of 10000 fills one chunk without an empty one behind it, 10001 adds a chunk with one state,
    // and 0 sends none.
    const std::vector<Case> cases = {
        {0, true, {}, {}},
        {0, false, {}, {}},
        {25000, true, {1, 0, 2}, {10000, 10000, 5000}},
        {25000, false, {1, 0, 0}, {10000, 10000, 5000}},
        {10000, true, {3}, {10000}},
        {10000, false, {1}, {10000}},
        {10001, true, {1, 2}, {10000, 1}},
        {10001, false, {1, 0}, {10000, 1}},
        {1, true, {3}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.states << (c.complete ? " complete" : " incomplete"));
        link.kelmiteStates = States(c.states);
        link.haveAllKelmites = c.complete;
        // Drops what the previous case brought; otherwise the wait below would end at once on the
        // old session start.
        peer->Forget();
        ASSERT_TRUE(peer->Greet()); // a repeated hello repeats the whole transfer
        ASSERT_TRUE(Arrived(*peer, KP::Channel::beginSession));
        std::vector<unsigned> flags;
        std::vector<std::uint64_t> counts;
        for (const Peer::Package& p : peer->On(KP::Channel::kelmiteStates)) {
            Protocol::KelmiteChunk chunk;
            ASSERT_TRUE(Peer::Decode(p, chunk));
            flags.push_back(chunk.flags.value);
            counts.push_back(chunk.states.Count());
        }
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(counts, c.counts);
    }
}

// A peer with a wrong tag is told so and stays connected, but gets no broadcasts until it greets
// with the right one.
TEST_F(HandshakeTest, OnlyTheExactTagRaisesThePeer)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 1);
    auto ready = Ready();
    const std::string tag = KelmiteLogicLink::ProtocolVersion().c_str();
    EXPECT_EQ(tag, "Vostrel v1.7.19");
    // The near misses are a trailing space and a missing last character, so neither trimming nor a
    // prefix comparison would pass. The empty text covers a greeting without a tag.
    for (const std::string& text : {tag + " ", tag.substr(0, tag.size() - 1), std::string("")}) {
        SCOPED_TRACE("'" + text + "'");
        auto wrong = Connected();
        ASSERT_TRUE(wrong->Greet(text.c_str()));
        ASSERT_TRUE(Arrived(*wrong, KP::Channel::versionMismatch));
        // Broadcasts that follow reach the ready peer only.
        ready->Forget();
        // The terrain type is sent before the session start. Once the ready peer has the latter,
        // the former must be there too, and its count can be checked without another wait.
        link.SetCoreTerrainType(4);
        link.BeginSession(faction, 1);
        ASSERT_TRUE(Arrived(*ready, KP::Channel::beginSession));
        ASSERT_EQ(ready->On(KP::Channel::coreTerrainType).size(), 1u);
        const std::vector<Peer::Package> got = wrong->Received();
        // Just the mismatch answer: neither of the two broadcasts came to this peer.
        ASSERT_EQ(got.size(), 1u);
        KP::Hello answer;
        ASSERT_TRUE(Peer::Decode(got[0], answer));
        const std::string expected =
            "KelmiteLogic: Logic client version mismatch (server uses '" + tag + "', client sent '" + text + "')";
        EXPECT_EQ(std::string(answer.c_str()), expected);
        // The same sentence that goes to the peer must also be in the log.
        const auto texts = log.Texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end());
        // Still connected at level 0: the right tag now brings the transfer.
        wrong->Forget();
        ASSERT_TRUE(wrong->Greet());
        ASSERT_TRUE(Arrived(*wrong, KP::Channel::beginSession));
        // The terrain type 4 set above is now part of the handshake, although this peer missed its
        // broadcast.
        EXPECT_EQ(Channels(*wrong), Transfer(true, 0, 0, 0, false));
        // Puts the value back for the next pass. Setting 0 still sends a broadcast to ready peers,
        // while a handshake leaves a 0 out.
        link.SetCoreTerrainType(0);
        // The ready peer's copy of that broadcast arrives before the next pass forgets what it got.
        ASSERT_TRUE(Arrived(*ready, KP::Channel::coreTerrainType, 2));
    }
}

// A later greeter gets the transfer for itself, but the session start and the request behind it go
// to the first peer again as well.
TEST_F(HandshakeTest, ASecondPeerGetsTheTransferAndBothTheSessionAndTheRequest)
{
    ASSERT_TRUE(Open());
    link.kelmiteStates = States(3);
    link.BeginSession(faction, 2);
    auto first = Ready();
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 0}, false);
    ASSERT_TRUE(Arrived(*first, KP::Channel::instructKelmites));
    // From here on the first peer records only what the second one's greeting causes.
    first->Forget();

    auto second = Connected();
    ASSERT_TRUE(second->Greet());
    ASSERT_TRUE(Arrived(*second, KP::Channel::instructKelmites));
    EXPECT_EQ(Channels(*second), Transfer(false, 1, 0, 0, true));
    ASSERT_TRUE(Arrived(*first, KP::Channel::instructKelmites));
    EXPECT_EQ(Channels(*first), (std::vector<std::uint32_t>{KP::Channel::beginSession, KP::Channel::instructKelmites}));
}

// A type that is set reaches ready peers at once as a single byte, and it takes its place in each
// transfer that follows.
TEST_F(HandshakeTest, TheCoreTerrainTypeGoesToReadyPeersAndIntoLaterHandshakes)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 2);
    auto peer = Ready();
    EXPECT_TRUE(peer->On(KP::Channel::coreTerrainType).empty()); // 0: none to tell
    link.SetCoreTerrainType(1);
    ASSERT_TRUE(Arrived(*peer, KP::Channel::coreTerrainType));
    EXPECT_EQ(peer->On(KP::Channel::coreTerrainType)[0].payload, std::vector<std::uint8_t>{1});
    peer->Forget();
    ASSERT_TRUE(peer->Greet());
    ASSERT_TRUE(Arrived(*peer, KP::Channel::beginSession));
    EXPECT_EQ(Channels(*peer), Transfer(true, 0, 0, 0, false));
    // Place 42 comes right behind the 41 grid chunks and the configuration.
    EXPECT_EQ(peer->Received()[42].payload, std::vector<std::uint8_t>{1});
}

// Sends the same five packages twice, before and after the greeting, and counts their effects.
// None may count the first time, each exactly once the second time. Bad packages in between must
// cost the peer neither its connection nor its level.
TEST_F(HandshakeTest, OnlyReadyPeersDeliverOrdersAndMalformedPackagesAreDropped)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 2);
    // Two own Kelmites take the colour of index 1; the orders are counted on their way out.
    Kelmites::Faction own(StringTemplate<char>("own"));
    own.kelmites.Append(Kelmites::Kelmite{});
    own.kelmites.Append(Kelmites::Kelmite{});
    link.outlets.ownKelmites = [&] { return &own; };
    int orders = 0;
    link.outlets.toServer = [&](const Protocol::KelmiteInstructions&) { ++orders; };
    const auto colours = [&] { return link.customColours.size() > 1 && link.customColours[1].set ? 1 : 0; };
    // The key is looked up with count first, since the index operator would create an entry for a
    // message that never came.
    const auto messages = [&] { return link.debugMessages.count(5) ? static_cast<int>(link.debugMessages[5].size()) : 0; };
    const auto markers = [&] { return static_cast<int>(link.debugMarkers.size()); };
    const std::vector<std::uint8_t> order = {0, 0, 0, 0, 1, 2, 3};
    // The second group of four bytes is the index 1 in little-endian order, followed by the
    // colour's three bytes.
    const std::vector<std::uint8_t> colour = {0, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9};
    // The key 5 in four bytes, then the characters up to the end of the package, without a length
    // of their own.
    const std::vector<std::uint8_t> text = {5, 0, 0, 0, 'h', 'i'};
    const std::vector<std::uint8_t> spot = {5, 0, 0, 0, 1, 2, 3};
    link.kelmiteStates = States(1);

    auto peer = Connected();
    for (auto [channel, payload] : {std::pair{5u, order}, {16u, colour}, {17u, text}, {18u, spot}, {15u, std::vector<std::uint8_t>{}}})
        ASSERT_TRUE(peer->SendRaw(channel, payload));
    ASSERT_TRUE(peer->Greet()); // handled after the packages before it
    ASSERT_TRUE(Arrived(*peer, KP::Channel::beginSession));
    // The packages of one connection are handled in order, so with the transfer here all five have
    // been looked at. Counts cannot be negative, so a sum of 0 means that each of them is 0.
    EXPECT_EQ(orders + colours() + messages() + markers(), 0);
    EXPECT_FALSE(link.logicDone);

    // Malformed or unknown packages of a ready peer are dropped; the peer stays.
    ASSERT_TRUE(peer->SendRaw(5, {0, 0, 0, 0, 1}));
    ASSERT_TRUE(peer->SendRaw(99, {1, 2, 3}));
    ASSERT_TRUE(peer->SendRaw(1, std::vector<std::uint8_t>(257, 'v')));
    for (auto [channel, payload] : {std::pair{5u, order}, {16u, colour}, {17u, text}, {18u, spot}, {15u, std::vector<std::uint8_t>{}}})
        ASSERT_TRUE(peer->SendRaw(channel, payload));
    // The orders alone already end the round's orders (they reach the state count), so wait
    // for the last package's effect too.
    ASSERT_TRUE(Wait([&] { return link.logicDone && markers() == 1; }));
    EXPECT_EQ(orders, 1);
    EXPECT_EQ(colours(), 1);
    EXPECT_EQ(messages(), 1);
    EXPECT_EQ(markers(), 1);
    EXPECT_FALSE(peer->Ended());
    // An unknown channel is logged with the package's size, a payload that does not read only with
    // its channel.
    const auto texts = log.Texts();
    for (const char* expected : {"KelmiteLogic: Dropped a payload on channel 5 that did not read",
                                 "KelmiteLogic: Skipped a package of 3 bytes on channel 99",
                                 "KelmiteLogic: Dropped a payload on channel 1 that did not read"})
        EXPECT_NE(std::find(texts.begin(), texts.end(), expected), texts.end()) << expected;
}

// Two ready peers, one of which announces a package one byte above the limit. Only that one may
// lose its connection.
TEST_F(HandshakeTest, AnOversizePackageEndsThatPeerOnly)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 2);
    auto big = Ready();
    auto other = Ready();
    // A package header is 8 bytes: the channel, here 5, and then the size. No payload follows, so
    // the link has to act on the announced size alone.
    std::uint8_t header[8] = {5, 0, 0, 0};
    const std::uint32_t size = TCP::Connection::defaultMaximumSafePackageSize + 1;
    std::memcpy(header + 4, &size, 4);
    // Written straight to the socket, because the header must go out without the payload that it
    // announces.
    ASSERT_EQ(big->client.GetSocketAccess()->Send(header, sizeof header), 8);
    ASSERT_TRUE(Wait([&] { return big->Ended(); }));
    other->Forget();
    // A new broadcast shows that the other peer is still served, which is more than its connection
    // merely being open.
    link.BeginSession(faction, 2);
    ASSERT_TRUE(Arrived(*other, KP::Channel::beginSession));
    EXPECT_FALSE(other->Ended());
}

// The tables belong to the link and not to a connection, so they outlast the peer and fill the
// next one's transfer.
TEST_F(HandshakeTest, TablesSurviveAPeersLossAndAReturningPeerIsBroughtUpToDate)
{
    ASSERT_TRUE(Open());
    link.kelmiteStates = States(12);
    link.gameObjects.Set(Id(1), Object(0x100, 0, "Ship"));
    link.BeginSession(faction, 2);
    {
        auto peer = Ready();
        peer->Disconnect();
        // The link notices the loss some time after the disconnect. Waiting for its log line makes
        // sure that the checks below see the state after the loss.
        ASSERT_TRUE(Wait([&] {
            const auto texts = log.Texts();
            return std::find(texts.begin(), texts.end(), "KelmiteLogic: Peer connection lost") != texts.end();
        }));
    }
    EXPECT_EQ(link.kelmiteStates.size(), 12u);
    EXPECT_EQ(link.gameObjects.Count(), 1u);
    EXPECT_TRUE(link.sessionBegun);
    auto again = Ready();
    // The 12 states fit in one chunk. The session start is included because the session is still
    // begun, and the request is not, because none was made.
    EXPECT_EQ(Channels(*again), Transfer(false, 1, 1, 0, false));
}

// Each table and flag gets a value first, so that the checks can tell what Shutdown clears from
// what was empty all along.
TEST_F(HandshakeTest, ShutdownEndsPeersAndEmptiesTheRoundButKeepsItsFlags)
{
    ASSERT_TRUE(Open());
    link.kelmiteStates = States(5);
    link.gameObjects.Set(Id(1), Object(0x100, 0, "Ship"));
    link.ghostObjects.Set(Id(2), Object(0x100, 1, "Seen"));
    link.controlMarkers.Set(Id(3), KP::ControlMarker());
    link.BeginSession(faction, 2);
    link.SetCoreTerrainType(3);
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 0}, false);
    // Set by hand, since this flag has to come through Shutdown unchanged.
    link.logicDone = true;
    auto peer = Ready();
    link.Shutdown();
    EXPECT_FALSE(link.IsOnline());
    ASSERT_TRUE(Wait([&] { return peer->Ended(); }));
    EXPECT_FALSE(link.linkActive);
    EXPECT_FALSE(link.sessionBegun);
    EXPECT_FALSE(link.executed);
    EXPECT_TRUE(link.kelmiteStates.empty());
    EXPECT_EQ(link.gameObjects.Count() + link.ghostObjects.Count() + link.controlMarkers.Count(), 0u);
    // These three outlive the service, while the session, the executed flag and the tables do not.
    EXPECT_TRUE(link.haveAllKelmites);
    EXPECT_TRUE(link.logicDone);
    EXPECT_EQ(link.coreTerrainType, 3);
    // The done signal counts only while the link is active.
    link.logicDone = false;
    // Called directly, as there is no peer to send it. With the link inactive the signal must
    // leave the flag at false.
    link.OnSignal(KP::Channel::logicDone);
    EXPECT_FALSE(link.logicDone);
    // A second shutdown is harmless; Create opens a fresh service.
    link.Shutdown();
    ASSERT_TRUE(Open());
    auto fresh = Connected();
    ASSERT_TRUE(fresh->Greet());
    // The shutdown ended the session, so no session start will come. The last of the 41 world data
    // packages is what can be waited for.
    ASSERT_TRUE(Arrived(*fresh, KP::Channel::gridDelta, 41));
}

// A request made while states are missing is logged and not sent, yet it marks the round as
// executed. The call for sub-round 2 therefore has to say that it is a repeat, and only that one
// reaches the peer.
TEST_F(HandshakeTest, TheRoundsRequestWaitsForAllStates)
{
    ASSERT_TRUE(Open());
    link.BeginSession(faction, 2);
    auto peer = Ready();
    link.haveAllKelmites = false;
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 1}, false);
    EXPECT_TRUE(link.executed);
    link.haveAllKelmites = true;
    link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 2}, true);
    ASSERT_TRUE(Arrived(*peer, KP::Channel::instructKelmites));
    // Exactly one request, and it carries sub-round 2: the one held back for sub-round 1 is not
    // sent later.
    ASSERT_EQ(peer->On(KP::Channel::instructKelmites).size(), 1u);
    KP::InstructKelmites request;
    ASSERT_TRUE(Peer::Decode(peer->On(KP::Channel::instructKelmites)[0], request));
    EXPECT_EQ(request.subRound, 2u);
    const auto texts = log.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Not executing logic(10,1): don't have all kelmites"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "ExecuteLogic(10,2)"), texts.end());
    // The repeat argument must match the executed flag. It is true by now, so a call with false
    // ends the process. The death test runs that call in a child process and leaves this link as
    // it is. The pattern accepts either spelling of the two values.
    EXPECT_DEATH(link.ExecuteLogicWhenAllKelmitesAreThere(RoundNumber{10, 3}, false),
                 "\\(executed\\)==\\(reExecution\\) \\(with executed='[^']*' and reExecution='[^']*'\\) evaluates to false");
}

} // namespace
