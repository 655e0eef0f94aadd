// The logic link's message set: every payload's bytes as a logic program sees them, and what the
// link's receive channels accept and refuse at the edges of their sizes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/interface/mem_stream.h"
#include "shared/kelmiteProtocol/messages.h"
#include "support/wire/wire_bytes.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace KP = KelmiteProtocol;

// Also fails the running test, without stopping it, when the writer reports that the sizes
// disagree. Every golden message passes through here and so gets this check too.
Bytes Serialised(const SerializableObject& message)
{
    bool sizeAgrees = false;
    const Bytes bytes = WireTest::Write(message, false, &sizeAgrees);
    EXPECT_TRUE(sizeAgrees);
    return bytes;
}

// Lowest byte first, whatever the host's byte order: 33279 is 0x81FF and becomes FF 81 00 00.
void Append(Bytes& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies the bit pattern instead of converting the value: 1.0f is 0x3F800000 and goes out as 00 00
// 80 3F.
void AppendFloat(Bytes& out, float f)
{
    std::uint32_t v;
    std::memcpy(&v, &f, 4);
    Append(out, v);
}

// Derives the position from the direction, so {0, 0, 1} stands at (0, 0, 28.8). The neighbour list
// may have any length; the table below uses five and six.
KP::GridNode Node(std::vector<std::uint32_t> neighbours, Math::TVec3<float> direction)
{
    KP::GridNode node;
    node.neighbors.SetSize(neighbours.size());
    for (std::size_t i = 0; i < neighbours.size(); ++i)
        node.neighbors[i] = neighbours[i];
    node.direction = direction;
    node.position = direction * 28.8f;
    return node;
}

// One message and the bytes it must produce. The message is a function so that it is built inside
// the test loop, where a failure in Serialised is reported under the entry's name.
struct Golden {
    const char* name;
    std::function<Bytes()> message; ///< the message's serial form at the top of a package
    Bytes expected;
};

// Builds the expected bytes by hand, field by field, without the message classes. A changed field
// order, width or byte order then shows as a difference rather than changing both sides alike.
std::vector<Golden> GoldenTable()
{
    std::vector<Golden> table;
    {
        // Eight bytes come before the tables, which puts the first table's size byte at offset 8.
        Bytes e = {0x33, 0x33, 0x33, 0x3F, 32, 0, 0, 0};
        const Bytes yield = {0, 10, 1, 2, 7, 3, 0, 10, 5, 0, 0, 0, 0};
        const Bytes degraded = {0, 4, 12, 2, 2, 2, 12, 4, 4, 9, 10, 11, 12};
        const Bytes life = {64, 62, 62, 62, 62, 62, 60, 60, 60, 58, 56, 56, 54, 52, 50, 48,
                            48, 44, 42, 40, 38, 36, 32, 30, 28, 24, 20, 18, 14, 10, 6, 2};
        Bytes gainTable;
        // Pairs of value and repeat count; the counts 12 + 4 + 4 + 3 + 3 + 2 + 2 + 2 make the 32
        // entries of this table.
        for (const auto& [value, count] : {std::pair{1, 12}, {2, 4}, {3, 4}, {4, 3}, {5, 3}, {6, 2}, {7, 2}, {8, 2}})
            gainTable.insert(gainTable.end(), count, static_cast<std::uint8_t>(value));
        const Bytes& gain = gainTable;
        // Each table goes out as one size byte and then its entries. With sizes 13, 13, 32 and 32
        // the size bytes fall at 8, 22, 36 and 69, and the whole ends at 102.
        for (const Bytes* t : {&yield, &degraded, &life, &gain}) {
            e.push_back(static_cast<std::uint8_t>(t->size()));
            e.insert(e.end(), t->begin(), t->end());
        }
        table.push_back({"GridConfig", [] { return Serialised(KP::GridConfig::Standard()); }, e});
    }
    // Thirteen bytes without padding: the round starts at offset 9, right behind the single byte
    // value. 1.5f is 0x3FC00000, hence 00 00 C0 3F.
    table.push_back({"ControlMarker",
                     [] {
                         KP::ControlMarker m;
                         m.location = 0x01020304;
                         m.floatValue = 1.5f;
                         m.byteValue = 7;
                         m.round = 9;
                         return Serialised(m);
                     },
                     {0x04, 0x03, 0x02, 0x01, 0x00, 0x00, 0xC0, 0x3F, 0x07, 0x09, 0x00, 0x00, 0x00}});
    // Six bytes: four of location, one of ghost and one of kind, where otherMobile is written as
    // 2.
    table.push_back({"GameObjectID",
                     [] {
                         KP::GameObjectID id;
                         id.location = 0x00AB0C1F;
                         id.ghost = 1;
                         id.kind = KP::GameObjectID::otherMobile;
                         return Serialised(id);
                     },
                     {0x1F, 0x0C, 0xAB, 0x00, 0x01, 0x02}});
    table.push_back({"InstructKelmites",
                     [] {
                         KP::InstructKelmites m;
                         m.round = 5;
                         m.subRound = 2;
                         return Serialised(m);
                     },
                     {5, 0, 0, 0, 2, 0, 0, 0}});
    {
        // The faction travels as text, a length byte of 32 and then 32 lower-case hex digits
        // without separators. One byte of grid and two 32-bit words follow, 42 bytes in all.
        Bytes e = {32};
        const std::string hex = "00112233445566778899aabbccddeeff";
        e.insert(e.end(), hex.begin(), hex.end());
        e.push_back(3);
        Append(e, 12);
        Append(e, 1);
        table.push_back({"BeginSession",
                         [] {
                             TUniqueID id;
                             // Multiples of 17 run 0x00, 0x11, 0x22 up to 0xFF, so the text shows
                             // at once whether the bytes come out in their stored order.
                             for (int i = 0; i < 16; ++i)
                                 id.bytes[i] = static_cast<unsigned char>(i * 17);
                             KP::BeginSession m;
                             m.faction = KP::BeginSession::FactionText(id);
                             m.kelmiteGridID = 3;
                             m.round = 12;
                             m.subRound = 1;
                             return Serialised(m);
                         },
                         e});
    }
    // The first six bytes are the id, with structure written as 1, then four of round, one of
    // height and one of own. The last two come from fields that the lambda leaves as constructed,
    // the empty name among them.
    table.push_back({"GameObject with an empty name",
                     [] {
                         KP::GameObject o;
                         o.id.location = 0x100;
                         o.id.kind = KP::GameObjectID::structure;
                         o.round = 4;
                         o.height = 2;
                         o.own = 1;
                         return Serialised(o);
                     },
                     {0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 4, 0, 0, 0, 2, 1, 0, 1}});
    {
        // The last flag and the node count take one byte each. A node is its neighbour count, the
        // neighbours, the position and then the direction, so its length varies: 45 bytes with
        // five neighbours, 49 with six.
        Bytes e = {1, 2};
        e.push_back(5);
        for (std::uint32_t n : {1u, 2u, 3u, 4u, 5u})
            Append(e, n);
        for (float f : {0.0f, 0.0f, 28.8f, 0.0f, 0.0f, 1.0f})
            AppendFloat(e, f);
        e.push_back(6);
        for (std::uint32_t n : {0u, 7u, 8u, 9u, 10u, 11u})
            Append(e, n);
        for (float f : {28.8f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})
            AppendFloat(e, f);
        table.push_back({"NodeChunk of two nodes",
                         [] {
                             KP::NodeChunk c;
                             c.last = 1;
                             c.nodes.SetSize(2);
                             c.nodes[0] = Node({1, 2, 3, 4, 5}, {0, 0, 1});
                             c.nodes[1] = Node({0, 7, 8, 9, 10, 11}, {1, 0, 0});
                             return Serialised(c);
                         },
                         e});
    }
    {
        // Runs are written as a 32-bit count and a one-byte code. The two type runs, 33279 + 1,
        // and the single faction run of 33280 each cover the same 1040 * 32 voxels.
        Bytes e;
        Append(e, 1962);
        Append(e, 1040);
        e.push_back(2);
        Append(e, 33279);
        e.push_back(12);
        Append(e, 1);
        e.push_back(10);
        e.push_back(1);
        Append(e, 33280);
        e.push_back(0);
        table.push_back({"GridDelta",
                         [] {
                             KP::GridDelta d;
                             d.firstCell = 1962;
                             d.cellCount = 1040;
                             d.types.SetSize(2);
                             d.types[0].count = 33279;
                             d.types[0].value.code = 12;
                             d.types[1].count = 1;
                             d.types[1].value.code = 10;
                             d.factions.SetSize(1);
                             d.factions[0].count = 33280;
                             d.factions[0].value.code = 0;
                             return Serialised(d);
                         },
                         e});
    }
    return table;
}

// Compares whole byte vectors, so a wrong length fails just as a wrong byte does. The loop goes on
// after a mismatch and reports every entry that differs.
TEST(KelmiteProtocolTest, GoldenBytes)
{
    for (const Golden& g : GoldenTable()) {
        SCOPED_TRACE(g.name);
        EXPECT_EQ(g.message(), g.expected);
    }
    // The fixed sizes a logic program relies on, and the offsets of the configuration's tables.
    const Bytes config = Serialised(KP::GridConfig::Standard());
    // Must stop the test on a wrong size, since the fixed offsets below would otherwise index past
    // the end.
    ASSERT_EQ(config.size(), 102u);
    EXPECT_EQ(config[8], 13);
    EXPECT_EQ(config[22], 13);
    EXPECT_EQ(config[36], 32);
    EXPECT_EQ(config[69], 32);
}

/// What one of the link's receive channels makes of a payload: the object, or null.
template <class T> std::shared_ptr<SerializableObject> Receive(const Bytes& payload)
{
    // The channel is called directly, with no connection behind it, so the result depends on its
    // own acceptance rules and the payload alone.
    KP::ExactChannel<T, 1, 0> channel;
    // Stream and size argument describe the same bytes; the channel works out the number of
    // records from that size, as no count is in the payload.
    MemReadStream stream(payload.data(), payload.data() + payload.size());
    return channel.Deserialize(stream, static_cast<std::uint32_t>(payload.size()), nullptr);
}

// Builds a payload by its size: Payload(4, 1, 3) has 7 bytes, and Payload(4, 0, 3, 1) has 5, one
// more than the fixed part and no whole record. The contents are a plain repeating pattern from 0
// to 6.
Bytes Payload(std::size_t fixed, std::size_t records, std::size_t recordSize, std::size_t extra = 0)
{
    Bytes out(fixed + records * recordSize + extra, 0);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(i % 7);
    return out;
}

TEST(KelmiteProtocolTest, ReceiveChannelsTakeWholeRecordsWithinTheirLimits)
{
    // One payload and its fate. The count function must belong to the type that receive names,
    // because it casts without a check.
    struct Case {
        const char* name;
        std::function<std::shared_ptr<SerializableObject>()> receive;
        long long records; ///< -1: refused
        std::function<std::uint64_t(SerializableObject&)> count;
    };
    // These casts are unchecked and need an object, so the loop calls them only after its null
    // check.
    const auto orders = [](SerializableObject& o) { return static_cast<Protocol::KelmiteInstructions&>(o).instructions.Count(); };
    const auto colours = [](SerializableObject& o) { return static_cast<KP::KelmiteColorChunk&>(o).colors.Count(); };
    const auto markers = [](SerializableObject& o) { return static_cast<KP::DebugMarkers&>(o).Count(); };
    using I = Protocol::KelmiteInstructions;
    // Each limit is tried at its last accepted value and one above: 10000 orders make 4 + 10000 *
    // 3 = 30004 bytes, and one order more is refused. Debug markers have no fixed part, so an
    // empty payload is a valid batch of none, while 2 * 7 + 6 = 20 bytes end in a part record.
    const std::vector<Case> cases = {
        {"instructions, 4 bytes: no orders", [] { return Receive<I>(Payload(4, 0, 3)); }, 0, orders},
        {"instructions, 7 bytes: one order", [] { return Receive<I>(Payload(4, 1, 3)); }, 1, orders},
        {"instructions, 5 bytes", [] { return Receive<I>(Payload(4, 0, 3, 1)); }, -1, orders},
        {"instructions, 6 bytes", [] { return Receive<I>(Payload(4, 0, 3, 2)); }, -1, orders},
        {"instructions, 10000 orders", [] { return Receive<I>(Payload(4, 10000, 3)); }, 10000, orders},
        {"instructions, 10001 orders", [] { return Receive<I>(Payload(4, 10001, 3)); }, -1, orders},
        {"instructions, 3 bytes", [] { return Receive<I>(Payload(3, 0, 3)); }, -1, orders},
        {"colours, 4 bytes: none", [] { return Receive<KP::KelmiteColorChunk>(Payload(4, 0, 7)); }, 0, colours},
        {"colours, 32768", [] { return Receive<KP::KelmiteColorChunk>(Payload(4, 32768, 7)); }, 32768, colours},
        {"colours, 32769", [] { return Receive<KP::KelmiteColorChunk>(Payload(4, 32769, 7)); }, -1, colours},
        {"colours, a part record", [] { return Receive<KP::KelmiteColorChunk>(Payload(4, 1, 7, 3)); }, -1, colours},
        {"debug markers, empty", [] { return Receive<KP::DebugMarkers>(Payload(0, 0, 7)); }, 0, markers},
        {"debug markers, 32768", [] { return Receive<KP::DebugMarkers>(Payload(0, 32768, 7)); }, 32768, markers},
        {"debug markers, 32769", [] { return Receive<KP::DebugMarkers>(Payload(0, 32769, 7)); }, -1, markers},
        {"debug markers, a part record", [] { return Receive<KP::DebugMarkers>(Payload(0, 2, 7, 6)); }, -1, markers},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<SerializableObject> object = c.receive();
        // A refusal is a null object, with no exception and no shortened list.
        if (c.records < 0) {
            EXPECT_EQ(object, nullptr);
        } else {
            // Leaves the test on null, because the next line dereferences the object.
            ASSERT_NE(object, nullptr);
            EXPECT_EQ(c.count(*object), static_cast<std::uint64_t>(c.records));
        }
    }
}

// The text has no length byte and no terminator on the wire: it is whatever follows the four cell
// bytes, so the payload's size alone sets its length.
TEST(KelmiteProtocolTest, DebugMessagesAndHellosKeepTheirTextRules)
{
    Bytes message = {0x05, 0x01, 0x00, 0x00};
    const std::string text = "hot spot";
    message.insert(message.end(), text.begin(), text.end());
    const auto received = Receive<KP::KelmiteDebugMessage>(message);
    ASSERT_NE(received, nullptr);
    const auto& m = static_cast<KP::KelmiteDebugMessage&>(*received);
    // 05 01 00 00 is read lowest byte first, giving 0x105.
    EXPECT_EQ(m.cell, 0x105u);
    EXPECT_EQ(std::string(m.text.c_str()), text);

    // Four cell bytes and 513 characters, one more than the text may have. The message is refused
    // rather than cut to 512.
    Bytes longText(4 + 513, 'a');
    EXPECT_EQ(Receive<KP::KelmiteDebugMessage>(longText), nullptr);
    // One control character among the text makes the whole message fail; it is not filtered out.
    Bytes control = {0, 0, 0, 0, 'a', 0x07};
    EXPECT_EQ(Receive<KP::KelmiteDebugMessage>(control), nullptr);

    // A hello is text from its first byte on, so the payload size is the text length: 256 is taken
    // and 257 refused.
    EXPECT_NE(Receive<KP::Hello>(Bytes(256, 'v')), nullptr);
    EXPECT_EQ(Receive<KP::Hello>(Bytes(257, 'v')), nullptr);
}

} // namespace
