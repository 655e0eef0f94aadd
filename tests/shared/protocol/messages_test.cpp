// The entity, structure and world-event messages: golden bytes at the top of a package, the sizes
// the protocol fixes, the public and full-detail forms, and the round trip of every class.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>

#include "include/interface/byte_stream.h"
#include "include/net/channel.h"
#include "shared/protocol/entity_state.h"
#include "shared/protocol/world_delta.h"
#include "shared/protocol/world_events.h"
#include "tests/shared/protocol/message_bytes.h"

namespace {

using WireTest::Bytes;
using WireTest::inStream;

using WireTest::Concat;
using WireTest::Id;
using WireTest::IdBytes;
using WireTest::TopOfPackage;

// Gives the bytes in the order the machine stores them, copied with memcpy because reading a float
// through a pointer to another type is not allowed in general.
Bytes FloatBytes(float f)
{
    Bytes b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

// Most messages here are checked by size, and two by their exact bytes. TopOfPackage adds the
// round trip in both forms, so a wrong size and a lost member both show up.
TEST(WorldEventMessages, SizesAtTheTopOfAPackage)
{
    Protocol::MobileEntityMotion motion;
    motion.id = Id(1);
    motion.from = Grid::LCellIdI{10, 0};
    motion.to = Grid::LCellIdI{63, 0};
    motion.duration = 0.75f;
    Protocol::MobileEntityMotion motionBack;
    const Bytes motionBytes = TopOfPackage(motion, motionBack);
    // 5 bytes of timestamp (flag and time), 16 of id, two cells of 2 bytes each and 4 of duration
    // make 29. A cell is its layer plus 16, then its number, which fits in one byte up to 63; so
    // (10, 0) becomes {16, 10}.
    EXPECT_EQ(motionBytes.size(), 29u);
    EXPECT_EQ(motionBytes, Concat({{0, 0, 0, 0, 0}, IdBytes(1), {16, 10}, {16, 63}, FloatBytes(0.75f)}));
    EXPECT_EQ(motionBack.to.cell, (Grid::LCellIdI{63, 0}));
    // Numbers from 0x400000 up need four bytes, so each cell takes 5 instead of 2 and the message
    // grows from 29 to 35. The layers 15 and -16 are the two ends of the range and take one byte
    // like the others.
    motion.from = Grid::LCellIdI{0x400000, 15};
    motion.to = Grid::LCellIdI{0x400001, -16};
    EXPECT_EQ(WireTest::Write(motion, false).size(), 35u) << "the longest motion";

    Protocol::EntityTurretRotation turn;
    turn.direction = Math::TVec3<float>{0, 0, 1};
    Protocol::EntityTurretRotation turnBack;
    EXPECT_EQ(TopOfPackage(turn, turnBack).size(), 37u);

    Protocol::PreciseAttackTrajectory precise;
    precise.flag = true;
    Protocol::PreciseAttackTrajectory preciseBack;
    EXPECT_EQ(TopOfPackage(precise, preciseBack).size(), 42u);
    EXPECT_TRUE(preciseBack.flag.value);

    Protocol::VagueAttackTrajectory vague;
    vague.weapon = Protocol::ConstName{5};
    Protocol::VagueAttackTrajectory vagueBack;
    EXPECT_EQ(TopOfPackage(vague, vagueBack).size(), 42u);

    Protocol::Explosion explosion;
    Protocol::Explosion explosionBack;
    EXPECT_EQ(TopOfPackage(explosion, explosionBack).size(), 22u);

    Protocol::DestroyEntity removal;
    removal.timestamp.flag = true;
    removal.id = Id(7);
    removal.removalType = 6;
    Protocol::DestroyEntity removalBack;
    // The set flag is the leading 1, the unset time gives four zeros, and the removal type follows
    // the id: 5 + 16 + 1 = 22 bytes.
    EXPECT_EQ(TopOfPackage(removal, removalBack), Concat({{1, 0, 0, 0, 0}, IdBytes(7), {6}}));

    Protocol::ChangeEntityOwner owner;
    Protocol::ChangeEntityOwner ownerBack;
    EXPECT_EQ(TopOfPackage(owner, ownerBack).size(), 32u);
}

// The window is not set here, so the -1 on the wire comes from the message's own default.
TEST(WorldEventMessages, APhaseWithoutTimeLimitCarriesMinusOne)
{
    Protocol::PhaseChange phase;
    phase.phase = 2;
    phase.round = RoundNumber{12, 1};
    Protocol::PhaseChange back;
    // Both parts of the round number take four bytes with the lowest first: 12 is 12, 0, 0, 0.
    // With the phase byte and the float this makes 1 + 8 + 4 = 13.
    EXPECT_EQ(TopOfPackage(phase, back), Concat({{2, 12, 0, 0, 0, 1, 0, 0, 0}, FloatBytes(-1.0f)}));
    EXPECT_EQ(back.window.value, -1.0f);
    EXPECT_FALSE(WireTest::Read(back, Bytes(14, 0), 14)) << "one byte more than a phase change";
}

// A single member of variable length needs no count when the payload size is known, because what
// the fixed members leave over must belong to it.
TEST(WorldEventMessages, ControlMessageAndResourceUpdateLeaveTheirVariableMemberUncounted)
{
    Protocol::ControlMessage line;
    line.text = "abc";
    line.severity = 3;
    line.kind = 2;
    Protocol::ControlMessage lineBack;
    // Of the 5 bytes, the last two are severity and kind, which leaves 3 for the text although no
    // length is written.
    EXPECT_EQ(TopOfPackage(line, lineBack), (Bytes{'a', 'b', 'c', 3, 2}));
    EXPECT_EQ(lineBack.text, "abc");

    Protocol::ResourceUpdate update;
    update.timestamp.time = 2.0f;
    update.resource = Protocol::ConstName{4};
    update.coverage.SetSize(3);
    // Each element has its own cell and coverage, (100, 0), (101, 10) and (102, 20), so a reader
    // that slips by a byte cannot get them right by chance.
    for (std::uint32_t i = 0; i < 3; ++i)
        update.coverage[i] = Grid::TCellResourceCoverage{100 + i, static_cast<std::uint8_t>(i * 10)};
    Protocol::ResourceUpdate updateBack;
    const Bytes bytes = TopOfPackage(update, updateBack);
    // 5 bytes of timestamp, 1 of resource and 3 elements of 5 bytes: 21. The reader goes the other
    // way, (21 - 6) / 5 = 3 elements. The slice below shows the first element starting right after
    // the resource byte, with no count between them.
    ASSERT_EQ(bytes.size(), 21u);
    EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.begin() + 11), (Bytes{4, 100, 0, 0, 0, 0}));
    ASSERT_EQ(updateBack.coverage.Count(), 3u);
    EXPECT_EQ(updateBack.coverage[2], (Grid::TCellResourceCoverage{102, 20}));
}

// With two texts in one message the payload size could not tell where the first one ends, so each
// has a length byte in front: 1 + 15 and 1 + 9, with two bytes after them, 28 in total.
TEST(WorldEventMessages, GameProgressTextsKeepTheirLengths)
{
    Protocol::GameProgress progress;
    progress.summary = "2 factions left";
    progress.status = "Game Over";
    progress.over = true;
    Protocol::GameProgress back;
    const Bytes bytes = TopOfPackage(progress, back);
    EXPECT_EQ(bytes.size(), 1 + 15 + 1 + 9 + 2u);
    EXPECT_EQ(back.status, "Game Over");
    EXPECT_TRUE(back.over.value);
}

// The part every receiver gets. The location is left unset and so goes out as the invalid cell.
// Health 64 is the smallest value that needs two bytes, which makes the code length visible in the
// expected bytes.
Protocol::EntityState PublicState()
{
    Protocol::EntityState s;
    s.timestamp.time = 0.5f;
    s.id = Id(0x10);
    s.health = 64u;
    s.empDamageLevel = 3u;
    return s;
}

// Without a selected owner part the message has a single 0 in its place, so a receiver that is not
// the owner can tell that the detail is absent.
TEST(EntityStateMessages, AHostileFactionSeesThePublicPartOnly)
{
    Protocol::MobileState hostile;
    hostile.state = PublicState();
    Protocol::MobileState back;
    const Bytes bytes = TopOfPackage(hostile, back);
    // In order: timestamp, id, the single byte 0xFF of an invalid location, health 64 as 0x40
    // 0x40, the EMP level and the state flags.
    const Bytes common = Concat({{0}, FloatBytes(0.5f), IdBytes(0x10), {0xFF}, {0x40, 0x40}, {3}, {0}});
    EXPECT_EQ(bytes, Concat({common, {0}, {0}, FloatBytes(0), FloatBytes(0)}))
        << "flags 0, owner part one byte 0, action values 0";
    EXPECT_EQ(back.state.health.value, 64u);
    EXPECT_FALSE(back.ownerPart.IsSet());
}

TEST(EntityStateMessages, TheOwnersDetailWithTasksAndProduction)
{
    Protocol::MobileState own;
    own.state = PublicState();
    own.flags = Protocol::MobileState::automated;
    own.attackActionLeft = 1.0f;
    // Select<1> switches the owner part on and returns it. The reference points into own, so later
    // changes through part reach own but not the copy taken below.
    Protocol::MyMobileEntity& part = own.ownerPart.Select<1>();
    part.constructionRoundCounter = 9;
    // Copied before any task is added, so that the same message can be checked first with an empty
    // owner part and then with a full one.
    Protocol::MobileState none = own;
    Protocol::MobileState back;
    // The two action values take the last 8 bytes, so the 7 before them start 15 from the end. The
    // round counter is two bytes wide, 9 and 0, which is why six values fill seven bytes.
    const Bytes empty = TopOfPackage(none, back);
    // before the two action values: automated, present, counter 9, no tasks, container or production
    EXPECT_EQ(Bytes(empty.end() - 15, empty.end() - 8), (Bytes{1, 1, 9, 0, 0, 0, 0}));

    part.tasks.SetSize(1);
    Protocol::MobileTask& task = part.tasks[0];
    task.type = 3;
    task.name = "move";
    // A new task already has the mark for no job; it is written as two bytes 0xFF, so it cannot be
    // confused with a job that has 0 rounds left.
    EXPECT_EQ(task.roundsToJobCompletion.value, Protocol::MobileTask::noJob);
    EXPECT_EQ(WireTest::Write(task, false),
              (Bytes{3, 0, 0, 0, 4, 'm', 'o', 'v', 'e', 0xFF, 0xFF, 0, 0, 0, 0})) << "a task without a job";
    part.container.Select<1>() = Id(0x30);
    Protocol::ProducerState& producer = part.production.Select<1>();
    producer.queue.SetSize(1);
    producer.queue[0].names.SetSize(2);
    producer.queue[0].names[0] = Protocol::ConstName{17};
    producer.queue[0].names[1] = Protocol::ConstName{4};
    producer.queue[0].id = Id(0x40);
    producer.productionDone = 250u;
    // back still holds the message read before, without tasks or production, so this read must
    // also put in place everything that was absent then.
    const Bytes full = TopOfPackage(own, back);
    ASSERT_TRUE(back.ownerPart.IsSet());
    const Protocol::MyMobileEntity& got = back.ownerPart.Get<1>();
    ASSERT_EQ(got.tasks.Count(), 1u);
    EXPECT_EQ(got.tasks[0].name, "move");
    EXPECT_EQ(got.container.Get<1>().value, Id(0x30));
    ASSERT_EQ(got.production.Get<1>().queue.Count(), 1u);
    EXPECT_EQ(got.production.Get<1>().queue[0].names[1], Protocol::ConstName{4});
    // The gathering point was not set, and the round trip has to keep it invalid instead of
    // turning it into cell 0.
    EXPECT_EQ(got.production.Get<1>().gatheringPoint.cell, Grid::LCellIdI::Invalid);
    // Stops one short of the full size, so every proper beginning of the message is tried, the
    // empty one included. Read as a stream, no size announces the loss; each member has to notice
    // by itself that its bytes run out.
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        Protocol::MobileState shortBack;
        EXPECT_FALSE(WireTest::Read(shortBack, Bytes(full.begin(), full.begin() + cut), inStream)) << cut;
    }
}

/// An owner's state whose tasks carry focus and path cells of every code length and layer edge,
/// a container and a producer queue: the bytes a state message has always had.
Protocol::MobileState OwnerStateWithPaths()
{
    // Shared by the golden bytes and by the message that is read over, so both start from the same
    // values. Numbers such as 0x0102 have two different bytes, which makes their order on the wire
    // visible.
    Protocol::MobileState own;
    own.state = PublicState();
    own.state.location = Grid::LCellIdI{70000, -3};
    own.state.flags = Protocol::EntityState::sleeping;
    own.flags = Protocol::MobileState::automated;
    own.attackActionLeft = 1.0f;
    own.movementActionLeft = 0.25f;
    Protocol::MyMobileEntity& part = own.ownerPart.Select<1>();
    part.constructionRoundCounter = 0x0102;
    part.tasks.SetSize(2);
    Protocol::MobileTask& task = part.tasks[0];
    task.type = 2;
    task.parameter = 5;
    task.jobFlags = 3;
    // Two focus cells are made but just the first is set; the other keeps its invalid default and
    // must be written as such.
    task.focus.SetSize(2);
    task.focus[0] = Grid::LCellIdI{64, 0};
    task.name = "go";
    task.roundsToJobCompletion = 0x0304;
    task.resourceCostLeft = 0x0506;
    // The pairs lie on both sides of each change in code length: up to 63 one byte, up to 0x3FFF
    // two, up to 0x3FFFFF three and up to 0x1FFFFFFF four. The top two bits of the first byte hold
    // the number of bytes that follow it. Layer -17 is one below the lowest that can be written.
    const Grid::LCellIdI path[] = {{0, -16},      {63, 15},       {64, -17},       {0x3FFF, 0},
                                   {0x4000, 1},   {0x3FFFFF, -1}, {0x400000, 2},   {0x1FFFFFFF, -2},
                                   Grid::LCellIdI::Invalid};
    task.cells.SetSize(std::size(path));
    for (std::size_t i = 0; i < std::size(path); ++i)
        task.cells[i] = path[i];
    task.product = Protocol::ConstName{7};
    part.container.Select<1>() = Id(0x30);
    Protocol::ProducerState& producer = part.production.Select<1>();
    producer.queue.SetSize(1);
    producer.queue[0].names.SetSize(2);
    producer.queue[0].names[0] = Protocol::ConstName{17};
    producer.queue[0].names[1] = Protocol::ConstName{4};
    producer.queue[0].id = Id(0x40);
    producer.productionDone = 250u;
    producer.gatheringPoint = Grid::LCellIdI{5, 0};
    return own;
}

TEST(EntityStateMessages, AnOwnersStateWithPathsKeepsItsBytes)
{
    const Protocol::MobileState own = OwnerStateWithPaths();
    // A cell starts with its layer plus 16, and the number follows with the highest byte first:
    // 0x4000 takes three bytes, so the mark 0x80 goes in front and gives 0x80, 0x40, 0x00. An
    // invalid cell is the lone byte 0xFF, with no layer. Rounds and cost are plain two-byte
    // values, lowest byte first.
    const Bytes firstTask = {2, 5, 3,                                 // type, parameter, job flags
                             2, 16, 0x40, 0x40, 0xFF,                 // focus: (64, 0), invalid
                             2, 'g', 'o', 0x04, 0x03, 0x06, 0x05,     // name, rounds, cost
                             9,                                       // nine path cells:
                             0, 0,                                    // (0, -16)
                             31, 63,                                  // (63, 15)
                             0, 0x40, 0x40,                           // (64, -17): below the lowest layer
                             16, 0x7F, 0xFF,                          // (0x3FFF, 0)
                             17, 0x80, 0x40, 0x00,                    // (0x4000, 1)
                             15, 0xBF, 0xFF, 0xFF,                    // (0x3FFFFF, -1)
                             18, 0xC0, 0x40, 0x00, 0x00,              // (0x400000, 2)
                             14, 0xDF, 0xFF, 0xFF, 0xFF,              // (0x1FFFFFFF, -2)
                             0xFF,                                    // invalid
                             7};                                      // product
    // A task with nothing set: the two 0xFF are the mark for no job, and focus, name and path are
    // each just a count of 0.
    const Bytes secondTask = {0, 0, 0, 0, 0, 0xFF, 0xFF, 0, 0, 0, 0};
    // Location 70000 is 0x11170, a three-byte code: 0x81, 0x11, 0x70, after layer -3 + 16 = 13.
    // The progress of the production is a fixed four bytes, unlike health, whose length depends on
    // its value.
    const Bytes expected =
        Concat({{0}, FloatBytes(0.5f), IdBytes(0x10), {13, 0x81, 0x11, 0x70}, {0x40, 0x40}, {3}, {2}, // common part
                {1}, {1}, {2, 1}, {2}, firstTask, secondTask,                                          // owner part
                {1}, IdBytes(0x30), {1}, {1}, {2, 17, 4}, IdBytes(0x40), {250, 0, 0, 0}, {16, 5},       // container, producer
                FloatBytes(1.0f), FloatBytes(0.25f)});
    Protocol::MobileState back;
    EXPECT_EQ(TopOfPackage(own, back), expected);
    EXPECT_EQ(WireTest::Write(own, true), expected) << "every member delimits itself";

    // A receiver that keeps its message reads a later state over an earlier one with other
    // counts, and ends with exactly what a fresh message reads.
    Protocol::MobileState kept = OwnerStateWithPaths();
    // Makes the kept message larger than the one about to be read: 5 tasks against 2, and 300
    // cells against none in the second. Whatever the read failed to shrink or clear would appear
    // when it is written again.
    kept.ownerPart.Get<1>().tasks.SetSize(5);
    kept.ownerPart.Get<1>().tasks[1].cells.SetSize(300);
    ASSERT_TRUE(WireTest::Read(kept, expected, static_cast<ISerializable::serial_size_t>(expected.size())));
    EXPECT_EQ(WireTest::Write(kept, false), expected);
    const Protocol::MobileTask& read = kept.ownerPart.Get<1>().tasks[0];
    ASSERT_EQ(read.cells.Count(), std::size_t{9});
    // Layers are clamped when written, so this cell does not come back as it was set. Writing it
    // again still gives the same bytes.
    EXPECT_EQ(read.cells[2].cell, (Grid::LCellIdI{64, -16})) << "a layer below the lowest reads as the lowest";
    EXPECT_EQ(read.cells[7].cell, (Grid::LCellIdI{0x1FFFFFFF, -2}));
    EXPECT_EQ(read.cells[8].cell, Grid::LCellIdI::Invalid);
    EXPECT_EQ(read.focus[1].cell, Grid::LCellIdI::Invalid);

    // Every cut of the message is refused, and so is a path whose count claims more cells than
    // follow, or a cell code that reaches past the end.
    for (std::size_t cut = 0; cut < expected.size(); ++cut) {
        // A new message for each cut, so that no attempt can profit from members an earlier one
        // filled.
        Protocol::MobileState shortBack;
        EXPECT_FALSE(WireTest::Read(shortBack, Bytes(expected.begin(), expected.begin() + cut), inStream)) << cut;
    }
}

// 0x1FFFFFFF is the highest cell number with a code, and 0x20000000 is the next one. Writing stops
// there and reports failure; the count 3 and the first cell are already in the stream, so a caller
// has to heed the result and not the bytes.
TEST(EntityStateMessages, APathCellWithoutACodeIsNotWritten)
{
    Protocol::MobileTask task;
    task.cells.SetSize(3);
    task.cells[0] = Grid::LCellIdI{1, 0};
    task.cells[1] = Grid::LCellIdI{0x20000000, 0};
    ByteStream out;
    EXPECT_FALSE(task.cells.Serialize(out, true));
    EXPECT_EQ(Bytes(out.Begin(), out.Begin() + out.Used()), (Bytes{3, 16, 1})) << "the cells before it, as ever";
}

/// FNV-1a of a byte run: a long message's bytes pinned in one number.
std::uint64_t Fnv1a(const Bytes& bytes)
{
    // The xor comes before the multiplication, which is what makes it the 1a variant. The product
    // wraps at 64 bits, as unsigned arithmetic does by definition.
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : bytes)
        h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// Covers long paths, where writing many cells at once could differ from writing them one by one. A
// hash tells that some byte changed but not which; the shorter message with paths above is the one
// to look at then.
TEST(EntityStateMessages, ALongStateOfSixteenPathsKeepsItsBytes)
{
    Protocol::MobileState s;
    s.state.location = Grid::LCellIdI{5000, 2};
    s.state.health = 250u;
    Protocol::MyMobileEntity& own = s.ownerPart.Select<1>();
    own.tasks.SetSize(16);
    for (std::uint32_t t = 0; t < 16; ++t) {
        Protocol::MobileTask& task = own.tasks[t];
        task.type = 2;
        task.name = "Move along path";
        task.roundsToJobCompletion = 3;
        task.cells.SetSize(256);
        // The numbers run from 0 to 15 * 300 + 255 * 1031 = 267405, so codes of one, two and three
        // bytes all occur, and the layers go through the whole range from -16 to 15.
        for (std::uint32_t c = 0; c < 256; ++c)
            task.cells[c] = Grid::LCellIdI{t * 300 + c * 1031, static_cast<std::int32_t>(c % 32) - 16};
    }
    Protocol::MobileState back;
    const Bytes bytes = TopOfPackage(s, back);
    // 43 bytes lie outside the tasks, and each of the 16 tasks has 27 besides its cells, 432
    // together. The 4096 cells take 4 bytes each, less 227 for numbers below 0x4000 and one more
    // for cell 0: 16156. The sum is 16631.
    EXPECT_EQ(bytes.size(), std::size_t{16631});
    EXPECT_EQ(Fnv1a(bytes), 8193947557086738367ull);
}

TEST(EntityStateMessages, ANexusPortCarriesItsCountdownForItsOwnerOnly)
{
    Protocol::StructureState forOwner;
    forOwner.state = PublicState();
    forOwner.stored.amounts.amount[2] = 5;
    forOwner.enabled = 1;
    forOwner.kind.Select<Protocol::StructureState::nexusPort>() = -7;
    Protocol::StructureState back;
    const Bytes bytes = TopOfPackage(forOwner, back);
    // Resources are a mask of those present followed by their amounts: bit 2 gives 0x04, then the
    // 5. After enabled comes the kind, 3, and the countdown -7 as four bytes in two's complement,
    // lowest first.
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{0x04, 5, 1, 3, 0xF9, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(back.kind.state, 3);
    EXPECT_EQ(back.kind.Get<3>().value, -7);

    Protocol::StructureState forOthers;
    forOthers.state = PublicState();
    forOthers.enabled = 1;
    // back still holds the nexus port from above. Its kind has to return to state 0 on this read,
    // or writing it again would give other bytes.
    const Bytes publicBytes = TopOfPackage(forOthers, back);
    EXPECT_EQ(Bytes(publicBytes.end() - 3, publicBytes.end()), (Bytes{0, 1, 0})) << "no resources, state 0";
}

// The members a new entity adds come after its complete state, so they can be checked from the end
// without knowing how long the state is.
TEST(EntityStateMessages, NewEntitiesCarryOwnerAndTypes)
{
    Protocol::NewMobileEntity unit;
    unit.state.state = PublicState();
    unit.owner = Id(0x50);
    unit.tool = Protocol::ConstName{2};
    unit.type = Protocol::ConstName{17};
    Protocol::NewMobileEntity unitBack;
    const Bytes unitBytes = TopOfPackage(unit, unitBack);
    // The last 18 bytes are the owner's id and one byte each for tool and type, in that order.
    EXPECT_EQ(Bytes(unitBytes.end() - 18, unitBytes.end()), Concat({IdBytes(0x50), {2, 17}}));

    Protocol::StructureConstruction building;
    building.state.kind.Select<Protocol::StructureState::tower>().targets.SetSize(2);
    building.owner = Id(0x60);
    building.type = Protocol::ConstName{33};
    Protocol::StructureConstruction buildingBack;
    const Bytes buildingBytes = TopOfPackage(building, buildingBack);
    EXPECT_EQ(buildingBytes.back(), 33);
    EXPECT_EQ(buildingBack.state.kind.Get<4>().targets.Count(), 2u);
}

// The message is filled through Ref and then sealed into bytes that can be sent to several peers.
// The order matters: Seal writes what the message holds at that moment.
TEST(SealedMessages, OneSerialForManyPeersHoldsTheEmbeddedForm)
{
    TCP::Serial<Protocol::StructureState> state;
    state.Ref().state = PublicState();
    state.Ref().kind.Select<Protocol::StructureState::mine>().operational = true;
    state.Seal();
    const Bytes expected = WireTest::Write(state.Message(), false);
    EXPECT_EQ(Bytes(state.Get().pointer(), state.Get().pointer() + state.Get().Count()), expected);

    TCP::Serial<Protocol::WorldDelta> delta;
    delta.Ref().family = 40 | Protocol::lastOfSequence;
    delta.Seal();
    // An empty delta is 5 bytes of timestamp, the family byte at index 5 and one byte for each of
    // the two empty run lists.
    EXPECT_EQ(delta.Get().Count(), 8u);
    EXPECT_EQ(delta.Get()[5], 0xA8);
}

} // namespace
