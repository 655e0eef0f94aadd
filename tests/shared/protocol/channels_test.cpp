// The session's channel catalogue, checked as a table: numbers, directions, payload types, levels
// and handlers of every channel and signal, and the information service's two channels.
#include <gtest/gtest.h>

#include <set>
#include <tuple>
#include <typeindex>
#include <typeinfo>

#include "shared/protocol/channels.h"
#include "support/wire/wire_bytes.h"

namespace {

using Protocol::ChannelEntry;
using Protocol::Direction;
using Protocol::Service;

// One expected channel. Service and direction are missing because ExpectRows takes them once for
// the whole table. The payload is a std::type_index so that rows for different types fit one list,
// and role is compared as text, not as a pointer.
struct Row {
    std::uint32_t number;
    std::type_index payload;
    std::uint32_t level;
    const char* role;
};

// Turns a type named at compile time into a value that can sit in a Row and be compared with ==; a
// std::type_info itself cannot be copied into the table.
template <class T> std::type_index Type()
{
    return std::type_index(typeid(T));
}

// Makes a throwaway payload and asks for its dynamic type, which typeid gives only through a
// reference to a polymorphic class. makePayload has one static return type for every entry, so the
// type of the pointer would be the same for all of them and tell nothing apart.
std::type_index PayloadType(const ChannelEntry& e)
{
    const auto payload = e.makePayload();
    const auto& made = *payload;
    return std::type_index(typeid(made));
}

// Compares one service and direction with its table both ways: the count catches a channel the
// table lacks, the lookups catch a row the catalogue lacks. This holds only while no number is
// repeated in the rows. A failing ASSERT leaves this helper alone, so a caller with a second table
// still checks that one.
void ExpectRows(Service service, Direction direction, std::initializer_list<Row> rows)
{
    std::size_t listed = 0;
    // Each match adds 1. Signals stay out of the sum because the Signals test counts them; signal
    // 10 to the server, for example, must not upset the count of the session's 23 rows.
    for (const ChannelEntry& e : Protocol::catalogue)
        listed += e.service == service && e.direction == direction && !e.IsSignal();
    EXPECT_EQ(listed, rows.size()) << "no channel more than the table";
    for (const Row& row : rows) {
        const ChannelEntry* e = Protocol::FindChannel(service, direction, row.number);
        // Leaves before the null entry is dereferenced; the rows after it are then not checked.
        ASSERT_NE(e, nullptr) << row.number;
        ASSERT_FALSE(e->IsSignal()) << row.number;
        EXPECT_EQ(PayloadType(*e), row.payload) << row.number;
        EXPECT_EQ(e->minimumLevel, row.level) << row.number;
        EXPECT_STREQ(e->role, row.role) << row.number;
    }
}

using IdMessage = Package::Native<TUniqueID>;

// Only 7 has level 0 and only 8 has level 1; the other 21 rows have level 2. Number 45 is listed
// with the role "none", and 38 and 39 share a payload type but not a role.
TEST(SessionChannels, ClientToServer)
{
    // Rows may stand in any order, since each is looked up by its number. A channel added to the
    // catalogue needs a row here, or the count fails.
    ExpectRows(Service::session, Direction::toServer,
               {
                   {7, Type<Package::NetString<32>>(), 0, "Receiver::Hello"},
                   {8, Type<Protocol::ClientFactionRequest>(), 1, "Receiver::ClientFaction"},
                   {22, Type<IdMessage>(), 2, "Receiver::RemoveEntity"},
                   {23, Type<IdMessage>(), 2, "Receiver::RestoreCoreLink"},
                   {27, Type<Protocol::ChoiceIntersection>(), 2, "Receiver::ChoiceIntersection"},
                   {30, Type<Protocol::EntityDirectCommand>(), 2, "Receiver::DirectEntity"},
                   {31, Type<IdMessage>(), 2, "Receiver::DropLastTask"},
                   {32, Type<IdMessage>(), 2, "Receiver::DropAllTasks"},
                   {33, Type<Protocol::StandardJob>(), 2, "Receiver::StandardJob"},
                   {34, Type<Protocol::TerrainMod>(), 2, "Receiver::TerrainMod"},
                   {35, Type<Protocol::ConstructionBegin>(), 2, "Receiver::ConstructionBegin"},
                   {36, Type<Protocol::ConstructionAbort>(), 2, "Receiver::ConstructionAbort"},
                   {37, Type<Protocol::EnableStructure>(), 2, "Receiver::EnableStructure"},
                   {38, Type<Protocol::EntityStateUpdate>(), 2, "Receiver::Automate"},
                   {39, Type<Protocol::EntityStateUpdate>(), 2, "Receiver::Sleep"},
                   {41, Type<Protocol::Marker>(), 2, "Receiver::CreateMarker"},
                   {43, Type<IdMessage>(), 2, "Receiver::DestroyMarker"},
                   {44, Type<Protocol::TouchedMarker>(), 2, "Receiver::TouchMarker"},
                   {45, Type<IdMessage>(), 2, "none"},
                   {46, Type<Package::NetString<32>>(), 2, "Receiver::ChangeMyName"},
                   {54, Type<Package::NetString<256>>(), 2, "Receiver::ChatMessage"},
                   {56, Type<Protocol::KelmiteInstructions>(), 2, "Receiver::KelmiteInstructions"},
                   {58, Type<Package::Native<GridSetup<6>::CellIdU>>(), 2, "Receiver::SpawnKelmite"},
               });
}

// All 30 rows have level 0. Numbers 7, 8, 41 and 45 also occur in the table to the server, so a
// number means nothing without its direction: 7 is a NetString<32> one way and a Result the other.
// Number 21 keeps its row although its role reads "never sent".
TEST(SessionChannels, ServerToClient)
{
    ExpectRows(Service::session, Direction::toClient,
               {
                   {3, Type<Protocol::ControlMessage>(), 0, "the log bridge"},
                   {4, Type<Protocol::GameProgress>(), 0, "Network::Client::SendGameProgress"},
                   {5, Type<Protocol::PhaseChange>(), 0, "Game::ChangePhase"},
                   {7, Type<Protocol::Result>(), 0, "Receiver::Hello"},
                   {8, Type<Protocol::ClientFactionResponse>(), 0, "Receiver::ClientFaction"},
                   {9, Type<Protocol::FactionID>(), 0, "Receiver::ClientFaction"},
                   {13, Type<Protocol::WorldDelta>(), 0, "the world transfer"},
                   {14, Type<Protocol::Explosion>(), 0, "SignalExplosion"},
                   {15, Type<Protocol::NewMobileEntity>(), 0, "the world-event hooks"},
                   {16, Type<Protocol::MobileState>(), 0, "the state broadcast"},
                   {17, Type<Protocol::MobileEntityMotion>(), 0, "SignalMotion"},
                   {18, Type<Protocol::PreciseAttackTrajectory>(), 0, "SignalAttack"},
                   {19, Type<Protocol::VagueAttackTrajectory>(), 0, "SignalExplosion"},
                   {20, Type<Protocol::EntityTurretRotation>(), 0, "SignalTurretRotation"},
                   {21, Type<Protocol::ChangeEntityOwner>(), 0, "never sent"},
                   {24, Type<Protocol::StructureConstruction>(), 0, "the world-event hooks"},
                   {25, Type<Protocol::StructureState>(), 0, "the state broadcast"},
                   {26, Type<Protocol::DestroyEntity>(), 0, "SignalRemoval"},
                   {40, Type<Protocol::ResourceUpdate>(), 0, "Game::SendResourceUpdate"},
                   {41, Type<Protocol::Marker>(), 0, "Receiver::ClientFaction"},
                   {42, Type<Protocol::Marker>(), 0, "Receiver::CreateMarker"},
                   {45, Type<Protocol::IdentifyUser>(), 0, "the session tables"},
                   {47, Type<IdMessage>(), 0, "the faction join"},
                   {48, Type<IdMessage>(), 0, "Network::DropClient"},
                   {49, Type<IdMessage>(), 0, "Receiver::OnSignal"},
                   {50, Type<IdMessage>(), 0, "Receiver::OnSignal"},
                   {51, Type<Package::Native<unsigned short>>(), 0, "Game::UpdateEmpZones"},
                   {53, Type<Protocol::UnitLimits>(), 0, "the session tables"},
                   {55, Type<Protocol::KelmiteChunk>(), 0, "SendKelmiteChunks"},
                   {57, Type<Protocol::KelmiteColours>(), 0, "the session tables"},
               });
}

// Signals have no payload to compare, so they get a table of their own. The count runs over the
// whole catalogue without asking for the service, so a signal added to the information service
// would fail it too.
TEST(SessionChannels, Signals)
{
    const struct {
        std::uint32_t signal;
        Direction direction;
        std::uint32_t level;
    } signals[] = {
        {1, Direction::toServer, 0},  {10, Direction::toServer, 3}, {28, Direction::toServer, 2},
        {29, Direction::toServer, 2}, {2, Direction::toClient, 0},  {6, Direction::toClient, 0},
        {11, Direction::toClient, 0}, {12, Direction::toClient, 0},
    };
    std::size_t listed = 0;
    for (const ChannelEntry& e : Protocol::catalogue)
        listed += e.IsSignal();
    EXPECT_EQ(listed, std::size(signals));
    for (const auto& s : signals) {
        const ChannelEntry* e = Protocol::FindChannel(Service::session, s.direction, s.signal);
        ASSERT_NE(e, nullptr) << s.signal;
        EXPECT_TRUE(e->IsSignal()) << s.signal;
        EXPECT_EQ(e->minimumLevel, s.level) << s.signal;
        // Looks the number up the other way round. FindChannel also returns channels with a
        // payload, so this fails as well when such a channel takes a signal's number in the
        // opposite direction: signal 10 to the server keeps 10 to the client free.
        EXPECT_EQ(Protocol::FindChannel(Service::session, s.direction == Direction::toServer ? Direction::toClient : Direction::toServer, s.signal),
                  nullptr)
            << "a signal goes one way: " << s.signal;
    }
    // These are the table's four signals to the server. The result is dereferenced without a check
    // because the loop above has already left the test if one of them was missing.
    for (std::uint32_t handled : {1u, 10u, 28u, 29u})
        EXPECT_STREQ(Protocol::FindChannel(Service::session, Direction::toServer, handled)->role, "Receiver::OnSignal");
}

// Numbers are kept per service: 1 to the server is a signal in the session but a channel with a
// payload here, so a lookup that ignored the service would mix up the two.
TEST(SessionChannels, TheInformationService)
{
    ExpectRows(Service::information, Direction::toClient, {{0, Type<Protocol::ServerInfo>(), 0, "InformationProvider"}});
    ExpectRows(Service::information, Direction::toServer,
               {{1, Type<Package::Native<unsigned long long>>(), 0, "InformationProvider::OnPing"}});
}

TEST(SessionChannels, NumbersOfOnePayloadAreDistinctChannels)
{
    // Same payload, different channel type. These hold at compile time, so merging the two types
    // stops the build before a test runs.
    static_assert(std::is_same_v<Protocol::PayloadOf<Protocol::Receive::Automate>, Protocol::PayloadOf<Protocol::Receive::Sleep>>);
    static_assert(!std::is_same_v<Protocol::Receive::Automate, Protocol::Receive::Sleep>);
    static_assert(!std::is_same_v<Protocol::Receive::RemoveEntity, Protocol::Receive::DestroyMarker>);
    int automated = 0, slept = 0;
    // The callbacks only count and never touch the peer, which is why Invoke can be given a null
    // one below.
    Protocol::Receive::Automate automate([&](Protocol::EntityStateUpdate*, TCP::Peer*) { ++automated; });
    Protocol::Receive::Sleep sleep([&](Protocol::EntityStateUpdate*, TCP::Peer*) { ++slept; });
    EXPECT_EQ(automate.channel, 38u);
    EXPECT_EQ(sleep.channel, 39u);
    Protocol::EntityStateUpdate update;
    sleep.Invoke(&update, nullptr);
    EXPECT_EQ(automated, 0);
    EXPECT_EQ(slept, 1);

    // every number appears once per service and direction
    std::set<std::tuple<Service, Direction, std::uint32_t>> seen;
    // insert reports false in second when the key is already there. FindChannel returns one entry
    // for a key, so of two entries with the same key one could not be reached through it.
    for (const ChannelEntry& e : Protocol::catalogue)
        EXPECT_TRUE(seen.insert({e.service, e.direction, e.number}).second) << e.number;
    // 41 and 45 go both ways, 45 with two payloads; 43 only to the server
    for (std::uint32_t both : {41u, 45u}) {
        EXPECT_NE(Protocol::FindChannel(Service::session, Direction::toServer, both), nullptr);
        EXPECT_NE(Protocol::FindChannel(Service::session, Direction::toClient, both), nullptr);
    }
    EXPECT_NE(PayloadType(*Protocol::FindChannel(Service::session, Direction::toServer, 45)),
              PayloadType(*Protocol::FindChannel(Service::session, Direction::toClient, 45)));
    EXPECT_EQ(Protocol::FindChannel(Service::session, Direction::toClient, 43), nullptr);
}

// Sends a default-made payload through write, read and write again. The bytes are compared instead
// of the objects, because the catalogue gives no concrete type whose members could be compared.
TEST(SessionChannels, EveryPayloadReadsWhatItWrites)
{
    // What a test client receives it decodes through the catalogue alone.
    for (const ChannelEntry& e : Protocol::catalogue) {
        if (e.IsSignal())
            continue;
        const auto sent = e.makePayload();
        // With false the payload is written as at the top of a package, where a closing list takes
        // its length from the payload size; with true it delimits itself and carries its counts.
        for (bool exportSize : {false, true}) {
            const WireTest::Bytes bytes = WireTest::Write(*sent, exportSize);
            const auto received = e.makePayload();
            EXPECT_TRUE(WireTest::ReadForm(*received, bytes, exportSize)) << e.number;
            EXPECT_EQ(WireTest::Write(*received, exportSize), bytes) << e.number;
        }
    }
}

} // namespace
