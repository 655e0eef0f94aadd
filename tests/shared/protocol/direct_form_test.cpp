// The direct forms of the state messages: what a record writes into a stream's window is byte for
// byte what the stream path writes, and what it reads from a window is what the stream path reads,
// with the same refusals, for a table of messages, seeded random paths, and every cut and many
// corruptions of their bytes.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "include/interface/byte_stream.h"
#include "include/interface/mem_stream.h"
#include "shared/protocol/entity_state.h"
#include "tests/shared/protocol/message_bytes.h"

namespace {

using WireTest::Bytes;
using WireTest::Id;
using WireTest::inStream;
using Size = ISerializable::serial_size_t;

/// A write stream that lends no window: every record goes by the stream path, the form of reference.
class StreamOnlyWriter : public IWriteStream {
public:
    bool Write(const void* data, serial_size_t count) override { return inner.Write(data, count); }
    Bytes Content() const { return Bytes(inner.Begin(), inner.Begin() + inner.Used()); }

private:
    ByteStream inner{1};
};

/// A read stream that shows no window.
class StreamOnlyReader : public IReadStream {
public:
    StreamOnlyReader(const std::uint8_t* begin, const std::uint8_t* end) : inner(begin, end) {}
    bool Read(void* data, serial_size_t count) override { return inner.Read(data, count); }
    serial_size_t GetRemaining() const override { return inner.GetRemaining(); }

    MemReadStream inner;
};

/// The stream path's bytes of a message (the old encoder).
Bytes StreamBytes(const SerializableObject& m, bool exportSize, bool* ok = nullptr)
{
    StreamOnlyWriter out;
    const bool written = m.Serialize(out, exportSize);
    if (ok)
        *ok = written;
    return out.Content();
}

/// Checks that every window a message may be written into gives the stream path's bytes.
void ExpectWindowsWriteTheStreamBytes(const SerializableObject& m, const std::string& name)
{
    for (bool exportSize : {false, true}) {
        SCOPED_TRACE(name + (exportSize ? ", self-delimiting" : ", embedded"));
        bool ok = false;
        const Bytes reference = StreamBytes(m, exportSize, &ok);
        ASSERT_TRUE(ok);
        EXPECT_EQ(m.GetSerialSize(exportSize), reference.size());

        ByteStream growing(1); // Reserve grows it
        ASSERT_TRUE(m.Serialize(growing, exportSize));
        EXPECT_EQ(Bytes(growing.Begin(), growing.Begin() + growing.Used()), reference);

        ByteStream prefixed(1); // a window that starts after earlier content
        ASSERT_TRUE(prefixed.Write("ab", 2));
        ASSERT_TRUE(m.Serialize(prefixed, exportSize));
        EXPECT_EQ(Bytes(prefixed.Begin() + 2, prefixed.Begin() + prefixed.Used()), reference);

        Bytes exact(reference.size() + 1, 0xEE); // a window of exactly the form: its last cells one at a time
        Size written = 0;
        ASSERT_TRUE(SerializeToMemory(m, exact.data(), static_cast<Size>(reference.size()), exportSize, &written));
        EXPECT_EQ(written, reference.size());
        EXPECT_EQ(Bytes(exact.begin(), exact.end() - 1), reference);
        EXPECT_EQ(exact.back(), 0xEE) << "nothing past the window";

        if (!reference.empty()) { // a window one byte short: refused, as by the stream path
            Bytes tight(reference.size() + 1, 0xEE);
            EXPECT_FALSE(SerializeToMemory(m, tight.data(), static_cast<Size>(reference.size() - 1), exportSize, nullptr));
            EXPECT_EQ(tight[reference.size() - 1], 0xEE) << "nothing past the window";
        }
    }
}

/// Reads bytes both ways into fresh messages of type M; expects the same verdict, and on success
/// the same bytes consumed and the same content (the same bytes written again).
template <class M> bool ExpectBothReadersAgree(const Bytes& bytes, Size embeddedSize, const std::string& what)
{
    M direct;
    MemReadStream window(bytes.data(), bytes.data() + bytes.size());
    const bool directRead = direct.Deserialize(window, embeddedSize);
    M reference;
    StreamOnlyReader stream(bytes.data(), bytes.data() + bytes.size());
    const bool streamRead = reference.Deserialize(stream, embeddedSize);
    EXPECT_EQ(directRead, streamRead) << what;
    if (directRead && streamRead) {
        EXPECT_EQ(window.GetRemaining(), stream.GetRemaining()) << what;
        EXPECT_EQ(StreamBytes(direct, false), StreamBytes(reference, false)) << what;
        EXPECT_EQ(StreamBytes(direct, true), StreamBytes(reference, true)) << what;
    }
    return directRead;
}

/// Every cut of the message's bytes, and every byte replaced by values that change a code's length,
/// a selective's state or a text's alphabet, read both ways in both forms.
template <class M> void ExpectReadersAgreeOnDamage(const M& m, const std::string& name)
{
    static const std::uint8_t replacements[] = {0x00, 0x01, 0x3F, 0x40, 0x7F, 0x80, 0xBF, 0xC0, 0xDF, 0xE0, 0xFF};
    for (bool exportSize : {false, true}) {
        const Bytes bytes = StreamBytes(m, exportSize);
        const auto sizeOf = [&](const Bytes& b) { return exportSize ? inStream : static_cast<Size>(b.size()); };
        EXPECT_TRUE(ExpectBothReadersAgree<M>(bytes, sizeOf(bytes), name + ": whole"));
        for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
            const Bytes part(bytes.begin(), bytes.begin() + cut);
            ExpectBothReadersAgree<M>(part, sizeOf(part), name + ": cut at " + std::to_string(cut));
        }
        for (std::size_t at = 0; at < bytes.size(); ++at)
            for (std::uint8_t r : replacements) {
                if (bytes[at] == r)
                    continue;
                Bytes damaged = bytes;
                damaged[at] = r;
                ExpectBothReadersAgree<M>(damaged, sizeOf(damaged),
                                          name + ": byte " + std::to_string(at) + " as " + std::to_string(r));
            }
    }
}

// ---------------------------------------------------------------- the table of messages

/// A path of count cells from first on, each step adding step to the index, the layers cycling
/// from -16 through 15.
void FillPath(Protocol::NetArray<Protocol::LCellIdI, Protocol::maxListCount>& cells, std::uint32_t count,
              std::uint32_t first, std::uint32_t step)
{
    cells.SetSize(count);
    for (std::uint32_t i = 0; i < count; ++i)
        cells[i] = Grid::LCellIdI{first + i * step, static_cast<std::int32_t>(i % 32) - 16};
}

Protocol::MobileState PublicPart()
{
    Protocol::MobileState s;
    s.state.timestamp.time = 0.5f;
    s.state.id = Id(0x10);
    s.state.location = Grid::LCellIdI{70000, -3};
    s.state.health = 300u;
    s.state.empDamageLevel = 0x500000u;
    s.attackActionLeft = 0.75f;
    return s;
}

Protocol::MobileState OwnersState(std::uint32_t tasks, std::uint32_t cells, std::uint32_t first, std::uint32_t step)
{
    Protocol::MobileState s = PublicPart();
    s.flags = Protocol::MobileState::automated;
    Protocol::MyMobileEntity& own = s.ownerPart.Select<1>();
    own.constructionRoundCounter = 0x0102;
    own.tasks.SetSize(tasks);
    for (std::uint32_t t = 0; t < tasks; ++t) {
        Protocol::MobileTask& task = own.tasks[t];
        task.type = static_cast<unsigned char>(t);
        task.name = "Move along path";
        task.roundsToJobCompletion = static_cast<unsigned short>(t + 1);
        FillPath(task.cells, cells, first + t * 1000, step);
        FillPath(task.focus, t % 3, 64, 1);
    }
    return s;
}

/// Paths whose codes change length inside a vector's sixteen cells, hold invalid cells and cells
/// without a code in the middle of long runs, and layers at and past every edge.
Protocol::MobileState EdgePaths()
{
    Protocol::MobileState s = OwnersState(6, 0, 0, 1);
    Protocol::MyMobileEntity& own = s.ownerPart.Get<1>();
    FillPath(own.tasks[0].cells, 200, 0, 1);         // 64 one-byte codes, then two bytes
    FillPath(own.tasks[1].cells, 200, 16300, 1);     // two bytes to three at 0x4000
    FillPath(own.tasks[2].cells, 200, 0x3FFF80, 1);  // three bytes to four at 0x400000
    FillPath(own.tasks[3].cells, 100, 0x1FFFFF00, 1); // four-byte codes up to the largest
    FillPath(own.tasks[4].cells, 300, 1, 977);       // lengths mixed by a coarse step
    Protocol::MobileTask& task = own.tasks[5];
    FillPath(task.cells, 120, 5000, 3);
    const std::int32_t layers[] = {-17, INT_MIN, 15, 238, 239, 240, 1000, INT_MAX, INT_MAX - 3, -16};
    for (std::size_t i = 0; i < std::size(layers); ++i)
        task.cells[40 + i].cell.height = layers[i];
    task.cells[20] = Grid::LCellIdI::Invalid;
    task.cells[70] = Grid::LCellIdI::Invalid;
    task.cells[71] = Grid::LCellIdI::Invalid;
    Protocol::ProducerState& producer = own.production.Select<1>();
    producer.queue.SetSize(2);
    producer.queue[0].names.SetSize(2);
    producer.queue[0].names[0] = Protocol::ConstName{17};
    producer.queue[0].id = Id(0x40);
    producer.productionDone = 250u;
    producer.gatheringPoint = Grid::LCellIdI{5, 0};
    own.container.Select<1>() = Id(0x30);
    return s;
}

Protocol::StructureState StructureOfKind(std::uint8_t kind)
{
    Protocol::StructureState s;
    s.state.id = Id(0x20);
    s.state.location = Grid::LCellIdI{400, 1};
    s.stored.amounts.amount[0] = 5;
    s.stored.amounts.amount[2] = 70000;
    switch (kind) {
    case Protocol::StructureState::mine: {
        Protocol::MineState& mine = s.kind.Select<1>();
        mine.yields.amounts.amount[1] = 9;
        mine.operational = true;
        break;
    }
    case Protocol::StructureState::producer:
        s.kind.Select<2>().queue.SetSize(1);
        break;
    case Protocol::StructureState::nexusPort:
        s.kind.Select<3>() = -7;
        break;
    case Protocol::StructureState::tower: {
        Protocol::TowerState& tower = s.kind.Select<4>();
        tower.targets.SetSize(40);
        for (std::uint32_t i = 0; i < 40; ++i)
            tower.targets[i] = Grid::LCellIdI{i * 5000, 0};
        break;
    }
    default:
        break;
    }
    return s;
}

struct MobileCase {
    const char* name;
    std::function<Protocol::MobileState()> make;
    bool readsBack = true; ///< false where a layer above 238 reads back as the invalid mark
};

const MobileCase mobileCases[] = {
    {"public part only", PublicPart},
    {"owner without tasks", [] { return OwnersState(0, 0, 0, 1); }},
    {"one short path", [] { return OwnersState(1, 5, 70, 1); }},
    {"sixteen paths of 256 cells", [] { return OwnersState(16, 256, 0, 1); }},
    {"paths of three-byte codes", [] { return OwnersState(3, 90, 0x10000, 13); }},
    {"edges of codes and layers", EdgePaths, false},
};

TEST(DirectForms, EveryWindowWritesTheStreamPathsBytes)
{
    for (const MobileCase& c : mobileCases)
        ExpectWindowsWriteTheStreamBytes(c.make(), c.name);
    for (std::uint8_t kind = 0; kind <= Protocol::StructureState::tower; ++kind) {
        ExpectWindowsWriteTheStreamBytes(StructureOfKind(kind), "structure of kind " + std::to_string(kind));
        Protocol::StructureConstruction built;
        built.state = StructureOfKind(kind);
        built.owner = Id(0x50);
        ExpectWindowsWriteTheStreamBytes(built, "structure construction of kind " + std::to_string(kind));
    }
    Protocol::NewMobileEntity entity;
    entity.state = EdgePaths();
    entity.owner = Id(0x60);
    entity.type = Protocol::ConstName{3};
    ExpectWindowsWriteTheStreamBytes(entity, "new mobile entity");
}

TEST(DirectForms, SeededRandomPathsWriteAndReadAsTheStreamPath)
{
    // Random lengths of code from cell to cell, invalid cells and odd layers: the wide coders meet
    // every mixture of lengths within their vectors.
    std::mt19937 random(20261217u);
    for (int round = 0; round < 40; ++round) {
        Protocol::MobileState s = OwnersState(1 + round % 4, 0, 0, 1);
        for (Protocol::MobileTask& task : s.ownerPart.Get<1>().tasks) {
            task.cells.SetSize(random() % 400);
            for (Protocol::LCellIdI& cell : task.cells) {
                const unsigned bits = 1 + random() % 29;
                cell = Grid::LCellIdI{static_cast<std::uint32_t>(random()) >> (32 - bits),
                                      static_cast<std::int32_t>(random() % 48) - 24};
                if (random() % 50 == 0)
                    cell = Grid::LCellIdI::Invalid;
            }
        }
        const std::string name = "round " + std::to_string(round);
        ExpectWindowsWriteTheStreamBytes(s, name);
        for (bool exportSize : {false, true}) {
            const Bytes bytes = StreamBytes(s, exportSize);
            EXPECT_TRUE(ExpectBothReadersAgree<Protocol::MobileState>(
                bytes, exportSize ? inStream : static_cast<Size>(bytes.size()), name));
        }
    }
}

TEST(DirectForms, ReadersAgreeOnEveryCutAndDamagedByte)
{
    ExpectReadersAgreeOnDamage(OwnersState(2, 40, 100, 1), "two paths");
    ExpectReadersAgreeOnDamage(OwnersState(1, 48, 0x3FF0, 1), "a path across a code length");
    Protocol::MobileState edges = EdgePaths();
    edges.ownerPart.Get<1>().tasks.SetSize(1); // the damage loop is quadratic: a shorter table row
    FillPath(edges.ownerPart.Get<1>().tasks[0].cells, 40, 50, 1);
    edges.ownerPart.Get<1>().tasks[0].cells[17] = Grid::LCellIdI::Invalid;
    ExpectReadersAgreeOnDamage(edges, "producer, container and an invalid cell");
    ExpectReadersAgreeOnDamage(StructureOfKind(Protocol::StructureState::mine), "mine");
    ExpectReadersAgreeOnDamage(StructureOfKind(Protocol::StructureState::tower), "tower");
}

TEST(DirectForms, AKeptMessageReadsLaterStatesOverEarlierOnesAsAFreshOne)
{
    // The steady state of a receiver: one message read again and again, with other counts too.
    // A row whose bytes do not read back is refused alike by kept and fresh messages.
    Protocol::MobileState kept = OwnersState(16, 256, 0, 1);
    for (const MobileCase& c : mobileCases) {
        const Bytes bytes = StreamBytes(c.make(), false);
        MemReadStream in(bytes.data(), bytes.data() + bytes.size());
        const bool keptRead = kept.Deserialize(in, static_cast<Size>(bytes.size()));
        Protocol::MobileState fresh;
        const bool freshRead = WireTest::Read(fresh, bytes, static_cast<Size>(bytes.size()));
        EXPECT_EQ(keptRead, freshRead) << c.name;
        if (c.readsBack) {
            EXPECT_TRUE(keptRead) << c.name;
        }
        if (keptRead && freshRead) {
            EXPECT_EQ(in.GetRemaining(), 0u) << c.name;
            EXPECT_EQ(StreamBytes(kept, false), StreamBytes(fresh, false)) << c.name;
            EXPECT_EQ(StreamBytes(kept, false), bytes) << c.name;
        }
    }
}

TEST(DirectForms, ACellWithoutACodeFailsTheWriteAsTheStreamPathDoes)
{
    // The stream path writes the cells before it and reports false; a window writes the same.
    for (std::uint32_t at : {0u, 5u, 40u, 199u}) {
        Protocol::MobileState s = OwnersState(1, 200, 100, 1);
        s.ownerPart.Get<1>().tasks[0].cells[at] = Grid::LCellIdI{0x20000000, 0};
        bool ok = true;
        const Bytes reference = StreamBytes(s, false, &ok);
        EXPECT_FALSE(ok) << at;
        Bytes block(4096, 0);
        MemWriteStream out(block.data(), block.data() + block.size());
        EXPECT_FALSE(s.Serialize(out, false)) << at;
        EXPECT_EQ(Bytes(block.data(), out.Cursor()), reference) << at;
        ByteStream scratch(1);
        EXPECT_FALSE(s.Serialize(scratch, false)) << at;
        EXPECT_EQ(Bytes(scratch.Begin(), scratch.Begin() + scratch.Used()), reference) << at;
    }
}

TEST(DirectForms, ALayerFarAboveTheGridKeepsItsLowByte)
{
    // The sending code keeps layers within the grid; one far above it wraps in the byte rather
    // than overflow the layer's arithmetic (which the undefined-behaviour sanitizer reports).
    for (const std::int32_t height : {INT_MAX, INT_MAX - 3, 0x7FFFFFF0}) {
        const Protocol::LCellIdI cell(Grid::LCellIdI{5, height});
        const auto layer = static_cast<std::uint8_t>(static_cast<std::uint32_t>(height) + 16u);
        StreamOnlyWriter out;
        ASSERT_TRUE(cell.Serialize(out, true)) << height;
        EXPECT_EQ(out.Content(), (Bytes{layer, 5})) << height;
        Protocol::NetArray<Protocol::LCellIdI, 64> run;
        run.SetSize(1);
        run[0] = cell;
        StreamOnlyWriter runOut;
        ASSERT_TRUE(run.Serialize(runOut, true)) << height;
        EXPECT_EQ(runOut.Content(), (Bytes{1, layer, 5})) << height;
    }
}

} // namespace
