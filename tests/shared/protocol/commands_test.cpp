// The command, marker, login, faction and Kelmite messages: golden bytes at the top of a package,
// the sizes the protocol fixes, the limits every count is read against, and the unit-limit table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "shared/protocol/commands.h"
#include "shared/protocol/session_messages.h"
#include "tests/shared/protocol/message_bytes.h"

namespace {

using WireTest::Bytes;
using WireTest::inStream;
using Size = ISerializable::serial_size_t;

using WireTest::Concat;
using WireTest::Id;
using WireTest::IdBytes;
using WireTest::TopOfPackage;

// Gives the number of bytes M takes at the top of a package, after checking that its size depends
// neither on its contents nor on the form it is written in. M must be default constructible, and
// TopOfPackage needs the second object to read the bytes back into.
template <class M> std::size_t FixedSize()
{
    M message, back;
    EXPECT_TRUE(message.HasFixedSerialSize());
    EXPECT_EQ(message.GetSerialSize(true), message.GetSerialSize(false));
    return TopOfPackage(message, back).size();
}

// The sizes are sums of packed members, with no padding: a StandardJob is a 16-byte id and two
// one-byte codes, 18; a ServerInfo is an 82-byte host record and the 34 bytes of a GameInfo, 116.
// A member added to GameInfo therefore also moves ServerInfo and ClientFactionResponse.
TEST(FixedMessages, SizesTheProtocolFixes)
{
    EXPECT_EQ(FixedSize<Protocol::ClientFactionRequest>(), 36u);
    EXPECT_EQ(FixedSize<Protocol::GameInfo>(), 34u);
    EXPECT_EQ(FixedSize<Protocol::ServerInfo>(), 116u);
    EXPECT_EQ(FixedSize<Protocol::ClientFactionResponse>(), 122u);
    EXPECT_EQ(FixedSize<Protocol::FactionID>(), 17u);
    EXPECT_EQ(FixedSize<Protocol::StandardJob>(), 18u);
    EXPECT_EQ(FixedSize<Protocol::ConstructionAbort>(), 32u);
    EXPECT_EQ(FixedSize<Protocol::EnableStructure>(), 17u);
    EXPECT_EQ(FixedSize<Protocol::EntityStateUpdate>(), 17u);
    EXPECT_EQ(FixedSize<Protocol::TouchedMarker>(), 24u);
    EXPECT_EQ(FixedSize<Protocol::MarkerReferenceEntity>(), 34u);
    EXPECT_EQ(FixedSize<Protocol::ControlMarker>(), 5u);
}

// Pins order and byte order, which a round trip alone cannot: two members swapped in both writer
// and reader would still read back. Numbers travel with the low byte first.
TEST(FixedMessages, GoldenBytes)
{
    // The first and last token bytes are marked so that a shifted or shortened token shows. The
    // four 0xFF bytes in front are the value of continueToken.
    Protocol::ClientFactionRequest request;
    request.request = Protocol::ClientFactionRequest::continueToken;
    request.token.value.bytes[0] = 0xAB;
    request.token.value.bytes[31] = 0xCD;
    Protocol::ClientFactionRequest requestBack;
    Bytes token(32, 0);
    token[0] = 0xAB;
    token[31] = 0xCD;
    EXPECT_EQ(TopOfPackage(request, requestBack), Concat({{0xFF, 0xFF, 0xFF, 0xFF}, token}));

    Protocol::GameInfo game;
    game.clients = 3;
    game.factions = 0x0102;
    game.round = RoundNumber{7, 1};
    game.world = Id(0x20);
    game.phase = 2;
    // The two named flags make 0x11 and the extra bits 0x300 travel with them, giving 0x311, sent
    // as 0x11, 0x03, 0, 0. Bits without a name here are not masked away.
    game.flags = Protocol::GameInfo::closedGame | Protocol::GameInfo::empZones | 0x300;
    game.goal = 4;
    const Bytes gameBytes = Concat({{3, 0, 2, 1, 7, 0, 0, 0, 1, 0, 0, 0}, IdBytes(0x20), {2, 0x11, 0x03, 0, 0, 4}});
    Protocol::GameInfo gameBack;
    EXPECT_EQ(TopOfPackage(game, gameBack), gameBytes);

    Protocol::ServerInfo info;
    info.host.value.serverID = Id(0x40);
    // The text has 24 characters and its field 64, so 40 zero bytes follow it: 16 for the id, 24
    // and 40 end at offset 80, where the port begins.
    std::strcpy(info.host.value.version, "Quorvane v0.3.28.352omts");
    info.host.value.port = 10247;
    info.game = game;
    Protocol::ServerInfo infoBack;
    const Bytes infoBytes = TopOfPackage(info, infoBack);
    // Has to be an ASSERT, since the slices below take fixed offsets into these bytes.
    ASSERT_EQ(infoBytes.size(), 116u);
    EXPECT_EQ(Bytes(infoBytes.begin(), infoBytes.begin() + 16), IdBytes(0x40)) << "the host record first";
    // The string is built up to the first zero byte, so this relies on the padding that the next
    // check confirms.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(infoBytes.data() + 16)), "Quorvane v0.3.28.352omts");
    EXPECT_EQ(Bytes(infoBytes.begin() + 16 + 24, infoBytes.begin() + 80), Bytes(40, 0)) << "zero-padded";
    // 10247 is 0x2807, low byte first.
    EXPECT_EQ(Bytes(infoBytes.begin() + 80, infoBytes.begin() + 82), (Bytes{0x07, 0x28}));
    EXPECT_EQ(Bytes(infoBytes.begin() + 82, infoBytes.end()), gameBytes) << "then the game info";

    Protocol::ClientFactionResponse response;
    response.result = Protocol::ClientFactionResponse::regular | Protocol::ClientFactionResponse::kelmite;
    response.game = game;
    Protocol::ClientFactionResponse responseBack;
    const Bytes responseBytes = TopOfPackage(response, responseBack);
    // The two result flags add up to 24, sent in four bytes. The game info closes the message, so
    // it is found by counting 34 back from the end, and the planet fills the 84 bytes between.
    EXPECT_EQ(Bytes(responseBytes.begin(), responseBytes.begin() + 4), (Bytes{24, 0, 0, 0}));
    EXPECT_EQ(Bytes(responseBytes.end() - 34, responseBytes.end()), gameBytes);
    EXPECT_EQ(responseBack.planet.value.atmosphereDensity, 0.5f) << "the planet's defaults when not filled";

    Protocol::FactionID faction;
    faction.faction = Id(1);
    Protocol::FactionID factionBack;
    EXPECT_EQ(TopOfPackage(faction, factionBack), Concat({IdBytes(1), {255}})) << "not a Kelmite faction";

    Protocol::StandardJob job;
    job.id = Id(2);
    job.job = Protocol::ConstName{9};
    job.parameter = Protocol::ConstName{40};
    Protocol::StandardJob jobBack;
    EXPECT_EQ(TopOfPackage(job, jobBack), Concat({IdBytes(2), {9, 40}}));

    Protocol::TouchedMarker touched;
    touched.id = Id(3);
    touched.round = RoundNumber{0x01020304, 2};
    Protocol::TouchedMarker touchedBack;
    EXPECT_EQ(TopOfPackage(touched, touchedBack), Concat({IdBytes(3), {4, 3, 2, 1, 2, 0, 0, 0}}));

    Protocol::EntityStateUpdate update;
    update.id = Id(4);
    update.value = true;
    Protocol::EntityStateUpdate updateBack;
    EXPECT_EQ(TopOfPackage(update, updateBack), Concat({IdBytes(4), {1}}));
    // The last argument is the payload size the reader is told. Here the size is right and only
    // the value of the bool is refused; in the next check the bool itself is missing.
    EXPECT_FALSE(WireTest::Read(updateBack, Concat({IdBytes(4), {2}}), 17)) << "a bool is 0 or 1";
    EXPECT_FALSE(WireTest::Read(updateBack, IdBytes(4), 16)) << "one byte short";
}

// At the top of a package the reader works the count out from the size: 18 bytes less the 16 of
// the id leave two one-byte codes. Inside another message there is no such size, so a count byte
// goes in front.
TEST(CommandMessages, ConstructionBeginCarriesItsCodesUncountedAtTheTop)
{
    Protocol::ConstructionBegin begin;
    begin.id = Id(5);
    begin.parameters.SetSize(2);
    begin.parameters[0] = Protocol::ConstName{7};
    begin.parameters[1] = Protocol::ConstName{8};
    Protocol::ConstructionBegin back;
    EXPECT_EQ(TopOfPackage(begin, back), Concat({IdBytes(5), {7, 8}})) << "16 + 2";
    EXPECT_EQ(WireTest::Write(begin, true), Concat({IdBytes(5), {2, 7, 8}})) << "16 + 1 + 2";
    ASSERT_EQ(back.parameters.Count(), 2u);
    EXPECT_EQ(back.parameters[1], Protocol::ConstName{8});
}

TEST(CommandMessages, ChoiceIntersectionEndsWithTheDeployingEntityOrAZero)
{
    Protocol::ChoiceIntersection choice;
    choice.id = Id(6);
    // The second number travels first, with 16 added, and then the index: {5, 0} becomes 0x10,
    // 0x05. In the marker test {70, -16} becomes 0x00 and then 0x40, 0x46, because an index of 64
    // or more takes two bytes.
    choice.cell = Grid::LCellIdI{5, 0};
    choice.mode = 0x0201;
    Protocol::ChoiceIntersection back;
    EXPECT_EQ(TopOfPackage(choice, back), Concat({IdBytes(6), {0x10, 0x05}, {1, 2}, {0}}));
    // Select<1> switches the optional part to state 1 and returns its value for filling; on the
    // wire the state byte comes first and then the id.
    choice.deploying.Select<1>() = Id(7);
    const Bytes deploying = TopOfPackage(choice, back);
    EXPECT_EQ(deploying, Concat({IdBytes(6), {0x10, 0x05}, {1, 2}, {1}, IdBytes(7)}));
    EXPECT_TRUE(back.deploying.IsSet());
    EXPECT_FALSE(WireTest::Read(back, Concat({IdBytes(6), {0x10, 0x05}, {1, 2}, {2}}), 22)) << "no state 2";
}

// The round follows the reference, so a reader finds it only by knowing from the state byte how
// long the reference is. The whole marker takes 28 bytes when visited, 62 with a hostile contact
// and 33 with a control marker.
TEST(CommandMessages, MarkerReferencesByKind)
{
    Protocol::Marker marker;
    marker.id = Id(8);
    marker.location = Grid::LCellIdI{70, -16};
    marker.round = RoundNumber{5, 0};
    const Bytes head = Concat({IdBytes(8), {0x00, 0x40, 0x46}});
    const Bytes round = {5, 0, 0, 0, 0, 0, 0, 0};
    Protocol::Marker back;

    // This state has no data, so setting the state is enough; the kinds with data go through
    // Select, which hands back the record to fill.
    marker.reference.state = Protocol::Marker::visited;
    EXPECT_EQ(TopOfPackage(marker, back), Concat({head, {3}, round})) << "the state byte 3 and nothing more";

    Protocol::MarkerReferenceEntity& entity = marker.reference.Select<Protocol::Marker::hostileContact>();
    entity.entity = Id(0x30);
    entity.owner = Id(0x50);
    entity.firstType = Protocol::ConstName{12};
    entity.secondType = Protocol::ConstName{3};
    EXPECT_EQ(TopOfPackage(marker, back), Concat({head, {2}, IdBytes(0x30), IdBytes(0x50), {12, 3}, round}));
    EXPECT_EQ(back.reference.Get<2>().owner.value, Id(0x50));

    Protocol::ControlMarker& control = marker.reference.Select<Protocol::Marker::controlMarker>();
    // 1.0f is 0x3F800000, hence 0, 0, 0x80, 0x3F after the state byte 4.
    control.controlValue = 1.0f;
    control.controlCode = 9;
    EXPECT_EQ(TopOfPackage(marker, back), Concat({head, {4, 0, 0, 0x80, 0x3F, 9}, round}));

    EXPECT_FALSE(WireTest::Read(back, Concat({head, {5}, round}), 28)) << "no marker kind 4";
}

/// Reads n zero bytes as M at the top of a package and reports the count get finds in it.
template <class M, class Get> std::function<bool(std::size_t, std::uint64_t&)> Reader(Get get)
{
    // The count is stored even when the read fails, so a caller may use it only after a true
    // result. Zero bytes suit as filler because a zero is accepted in each member these messages
    // read.
    return [get](std::size_t n, std::uint64_t& count) {
        M message;
        const bool ok = WireTest::Read(message, Bytes(n, 0), static_cast<Size>(n));
        count = get(message);
        return ok;
    };
}

// These lists have no count at the top of a package, so the size alone decides how many elements
// are read, and it must be held against a limit. Each limit is tried at its last good size and one
// element beyond: a Kelmite chunk has one byte in front and eight per record, so 80001 bytes are
// 10000 records and 80009 one too many.
TEST(ReadingLimits, CountsFromThePayloadSize)
{
    const auto terrain = Reader<Protocol::TerrainMod>([](const auto& m) { return m.cells.Count(); });
    const auto begin = Reader<Protocol::ConstructionBegin>([](const auto& m) { return m.parameters.Count(); });
    const auto chunk = Reader<Protocol::KelmiteChunk>([](const auto& m) { return m.states.Count(); });
    const auto orders = Reader<Protocol::KelmiteInstructions>([](const auto& m) { return m.instructions.Count(); });
    const auto limits = Reader<Protocol::UnitLimits>([](const auto& m) { return m.Count(); });
    const auto colours = Reader<Protocol::KelmiteColours>([](const auto& m) { return m.Count(); });
    struct Case {
        const char* what;
        // Only a reference, so the readers above must be named objects that outlive the table, not
        // temporaries.
        const std::function<bool(std::size_t, std::uint64_t&)>& read;
        std::size_t bytes;
        bool reads;
        std::uint64_t count;
    } cases[] = {
        {"terrain mod", terrain, 16 + 2, true, 0},
        {"terrain mod", terrain, 16 + 2 + 8 * 3, true, 3},
        {"terrain mod", terrain, 16 + 2 + 8 * 256, true, 256},
        {"terrain mod", terrain, 16 + 2 + 8 * 257, false, 0},
        {"terrain mod", terrain, 16 + 1, false, 0},
        {"construction begin", begin, 16 + 4, true, 4},
        {"construction begin", begin, 16 + 5, false, 0},
        {"Kelmite chunk", chunk, 1, true, 0},
        {"Kelmite chunk", chunk, 80001, true, 10000},
        {"Kelmite chunk", chunk, 80009, false, 0},
        {"Kelmite instructions", orders, 4, true, 0},
        {"Kelmite instructions", orders, 4 + 3 * 10000, true, 10000},
        {"Kelmite instructions", orders, 4 + 3 * 10001, false, 0},
        {"Kelmite instructions", orders, 3, false, 0},
        {"unit limits", limits, 4 * 32768, true, 32768},
        {"unit limits", limits, 4 * 32769, false, 0},
        {"Kelmite colours", colours, 3 * 255, true, 255},
        {"Kelmite colours", colours, 3 * 256, false, 0},
    };
    for (const Case& c : cases) {
        std::uint64_t count = 0;
        EXPECT_EQ(c.read(c.bytes, count), c.reads) << c.what << " of " << c.bytes << " bytes";
        // A refused read promises nothing about the count; the 0 in those rows is only a filler.
        if (c.reads) {
            EXPECT_EQ(count, c.count) << c.what << " of " << c.bytes << " bytes";
        }
    }
}

TEST(ReadingLimits, CountedListsAndNames)
{
    // A direct command is four members, each self-delimiting: the cells carry their count (a
    // count of 64 or more takes two bytes).
    const auto direct = [](std::uint8_t cells) {
        // Builds a command with the given number of eight-byte cells. The fixed 0x40 is the first
        // byte of a two-byte count, so this is right only for 64 to 255 cells: 64 gives 0x40, 0x40
        // and 65 gives 0x40, 0x41.
        return Concat({IdBytes(1), {1, 0}, {0x40, cells}, Bytes(8u * cells, 0), {0}});
    };
    Protocol::EntityDirectCommand command;
    const Bytes most = direct(64);
    EXPECT_TRUE(WireTest::Read(command, most, static_cast<Size>(most.size())));
    EXPECT_EQ(command.cells.Count(), 64u);
    const Bytes over = direct(65);
    EXPECT_FALSE(WireTest::Read(command, over, static_cast<Size>(over.size()))) << "65 cells";

    Package::NetString<32> name;
    EXPECT_TRUE(WireTest::Read(name, Bytes(32, 'a'), 32));
    EXPECT_FALSE(WireTest::Read(name, Bytes(33, 'a'), 33)) << "a user name of 33 characters";

    Protocol::IdentifyUser identity;
    // 16 bytes of id and one more for the faction leave 32 of the 49 for the name, exactly its
    // limit.
    EXPECT_TRUE(WireTest::Read(identity, Concat({IdBytes(1), {255}, Bytes(32, 'a')}), 49));
    EXPECT_FALSE(WireTest::Read(identity, Concat({IdBytes(1), {255}, Bytes(33, 'a')}), 50));
    EXPECT_FALSE(WireTest::Read(identity, Concat({IdBytes(1), {255}, {'a', '\r'}}), 19)) << "no carriage return";
}

// A closing text takes the rest of the payload, one byte per character: 0xE4 stays a single byte
// and is not turned into UTF-8.
TEST(SessionMessages, TextsAtTheTopOfAPackageCarryNoLength)
{
    Protocol::IdentifyUser identity;
    identity.faction = Id(9);
    identity.name = "Zo\xe4";
    Protocol::IdentifyUser identityBack;
    EXPECT_EQ(TopOfPackage(identity, identityBack), Concat({IdBytes(9), {255}, {'Z', 'o', 0xE4}}))
        << "a faction that is not a Kelmite faction carries 255";
    EXPECT_EQ(identityBack.name, "Zo\xe4");

    Protocol::Result result;
    result.success = true;
    result.text = "Welcome";
    Protocol::Result resultBack;
    EXPECT_EQ(TopOfPackage(result, resultBack), (Bytes{1, 'W', 'e', 'l', 'c', 'o', 'm', 'e'}));
    // The bool, one length byte and the seven letters; at the top of the package the length byte
    // is absent.
    EXPECT_EQ(WireTest::Write(result, true).size(), 1 + 1 + 7u);
}

// A record is eight bytes: a number of four bytes, low byte first, and four single bytes. Two
// records after the flag byte make 17.
TEST(KelmiteMessages, RecordsTravelRawAndAReadNeverWritesTheReferredTable)
{
    const Kelmites::Kelmite::TCompactState table[3] = {
        {0x00010203, 10, 20, 9, 0x85}, {0x00AA29FF, 1, 2, 10, 0x7F}, {7, 0, 0, 0, 0}};
    Protocol::KelmiteChunk chunk;
    chunk.flags = Protocol::KelmiteChunk::firstChunk;
    // The chunk points into the table from its second element on, so the table must live until the
    // chunk is written.
    chunk.states.Refer(table + 1, 2);
    Protocol::KelmiteChunk back;
    const Bytes bytes = TopOfPackage(chunk, back);
    EXPECT_EQ(bytes, (Bytes{1, 0xFF, 0x29, 0xAA, 0, 1, 2, 10, 0x7F, 7, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(back.states.Count(), 2u);
    EXPECT_EQ(back.states[0], table[1]);

    // A field that refers to a table reads into an array of its own.
    const Kelmites::Kelmite::TCompactState before = table[0];
    Protocol::KelmiteChunk refers;
    refers.states.Refer(table, 3);
    ASSERT_TRUE(WireTest::Read(refers, bytes, static_cast<Size>(bytes.size())));
    EXPECT_FALSE(refers.states.Refers());
    EXPECT_EQ(refers.states.Count(), 2u);
    EXPECT_EQ(table[0], before);

    Protocol::KelmiteInstructions orders;
    orders.first = 300;
    orders.instructions.SetSize(2);
    orders.instructions[0] = {3, 0x1F, 40};
    orders.instructions[1] = {7, 0x05, 2};
    Protocol::KelmiteInstructions ordersBack;
    EXPECT_EQ(TopOfPackage(orders, ordersBack), (Bytes{0x2C, 1, 0, 0, 3, 0x1F, 40, 7, 5, 2}));
    // The four bytes of first come before the list, so its count stands at index 4.
    EXPECT_EQ(WireTest::Write(orders, true)[4], 2u) << "the count in the self-delimiting form";
}

// A type is listed when its limit is not zero, in rising order of type and not in the order the
// rules were set: 3 with 5, then 10 with 2, each as two 16-bit numbers. The same table object is
// filled three times, so each call must replace what the last one left.
TEST(UnitLimits, FilledFromTheRuleValues)
{
    Objects::RuleValues rules;
    rules.unitLimitEnabled = true;
    rules.unitLimits.fill(0);
    rules.unitLimits[10] = 2;
    rules.unitLimits[3] = 5;
    Protocol::UnitLimits table;
    Protocol::FillUnitLimits(table, rules);
    EXPECT_EQ(WireTest::Write(table, false), (Bytes{0x03, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x02, 0x00}));

    // Switched off does not mean an empty table: all 62 types are sent with 0xFFFF, 62 * 4 = 248
    // bytes. The empty table belongs to limits that are switched on but all zero, as tried below.
    rules.unitLimitEnabled = false;
    Protocol::FillUnitLimits(table, rules);
    const Bytes all = WireTest::Write(table, false);
    ASSERT_EQ(all.size(), 248u);
    for (std::uint16_t type = 0; type < 62; ++type)
        EXPECT_EQ(table[type], (Protocol::UnitLimit{type, 0xFFFF}));
    EXPECT_EQ(Bytes(all.end() - 4, all.end()), (Bytes{61, 0, 0xFF, 0xFF}));

    rules.unitLimitEnabled = true;
    rules.unitLimits.fill(0);
    Protocol::FillUnitLimits(table, rules);
    EXPECT_EQ(table.Count(), 0u) << "no type limited, nothing listed";
}

} // namespace
