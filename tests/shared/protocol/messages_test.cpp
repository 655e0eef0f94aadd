// The entity, structure and world-event messages: golden bytes at the top of a package, the sizes
// the protocol fixes, the public and full-detail forms, and the round trip of every class.
#include <gtest/gtest.h>

#include <cstring>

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

Bytes FloatBytes(float f)
{
    Bytes b(4);
    std::memcpy(b.data(), &f, 4);
    return b;
}

TEST(WorldEventMessages, SizesAtTheTopOfAPackage)
{
    Protocol::MobileEntityMotion motion;
    motion.id = Id(1);
    motion.from = Grid::LCellIdI{10, 0};
    motion.to = Grid::LCellIdI{63, 0};
    motion.duration = 0.75f;
    Protocol::MobileEntityMotion motionBack;
    const Bytes motionBytes = TopOfPackage(motion, motionBack);
    EXPECT_EQ(motionBytes.size(), 29u);
    EXPECT_EQ(motionBytes, Concat({{0, 0, 0, 0, 0}, IdBytes(1), {16, 10}, {16, 63}, FloatBytes(0.75f)}));
    EXPECT_EQ(motionBack.to.cell, (Grid::LCellIdI{63, 0}));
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
    EXPECT_EQ(TopOfPackage(removal, removalBack), Concat({{1, 0, 0, 0, 0}, IdBytes(7), {6}}));

    Protocol::ChangeEntityOwner owner;
    Protocol::ChangeEntityOwner ownerBack;
    EXPECT_EQ(TopOfPackage(owner, ownerBack).size(), 32u);
}

TEST(WorldEventMessages, APhaseWithoutTimeLimitCarriesMinusOne)
{
    Protocol::PhaseChange phase;
    phase.phase = 2;
    phase.round = RoundNumber{12, 1};
    Protocol::PhaseChange back;
    EXPECT_EQ(TopOfPackage(phase, back), Concat({{2, 12, 0, 0, 0, 1, 0, 0, 0}, FloatBytes(-1.0f)}));
    EXPECT_EQ(back.window.value, -1.0f);
    EXPECT_FALSE(WireTest::Read(back, Bytes(14, 0), 14)) << "one byte more than a phase change";
}

TEST(WorldEventMessages, ControlMessageAndResourceUpdateLeaveTheirVariableMemberUncounted)
{
    Protocol::ControlMessage line;
    line.text = "abc";
    line.severity = 3;
    line.kind = 2;
    Protocol::ControlMessage lineBack;
    EXPECT_EQ(TopOfPackage(line, lineBack), (Bytes{'a', 'b', 'c', 3, 2}));
    EXPECT_EQ(lineBack.text, "abc");

    Protocol::ResourceUpdate update;
    update.timestamp.time = 2.0f;
    update.resource = Protocol::ConstName{4};
    update.coverage.SetSize(3);
    for (std::uint32_t i = 0; i < 3; ++i)
        update.coverage[i] = Grid::TCellResourceCoverage{100 + i, static_cast<std::uint8_t>(i * 10)};
    Protocol::ResourceUpdate updateBack;
    const Bytes bytes = TopOfPackage(update, updateBack);
    ASSERT_EQ(bytes.size(), 21u);
    EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.begin() + 11), (Bytes{4, 100, 0, 0, 0, 0}));
    ASSERT_EQ(updateBack.coverage.Count(), 3u);
    EXPECT_EQ(updateBack.coverage[2], (Grid::TCellResourceCoverage{102, 20}));
}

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

Protocol::EntityState PublicState()
{
    Protocol::EntityState s;
    s.timestamp.time = 0.5f;
    s.id = Id(0x10);
    s.health = 64u;
    s.empDamageLevel = 3u;
    return s;
}

TEST(EntityStateMessages, AHostileFactionSeesThePublicPartOnly)
{
    Protocol::MobileState hostile;
    hostile.state = PublicState();
    Protocol::MobileState back;
    const Bytes bytes = TopOfPackage(hostile, back);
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
    Protocol::MyMobileEntity& part = own.ownerPart.Select<1>();
    part.constructionRoundCounter = 9;
    Protocol::MobileState none = own;
    Protocol::MobileState back;
    const Bytes empty = TopOfPackage(none, back);
    // before the two action values: automated, present, counter 9, no tasks, container or production
    EXPECT_EQ(Bytes(empty.end() - 15, empty.end() - 8), (Bytes{1, 1, 9, 0, 0, 0, 0}));

    part.tasks.SetSize(1);
    Protocol::MobileTask& task = part.tasks[0];
    task.type = 3;
    task.name = "move";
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
    const Bytes full = TopOfPackage(own, back);
    ASSERT_TRUE(back.ownerPart.IsSet());
    const Protocol::MyMobileEntity& got = back.ownerPart.Get<1>();
    ASSERT_EQ(got.tasks.Count(), 1u);
    EXPECT_EQ(got.tasks[0].name, "move");
    EXPECT_EQ(got.container.Get<1>().value, Id(0x30));
    ASSERT_EQ(got.production.Get<1>().queue.Count(), 1u);
    EXPECT_EQ(got.production.Get<1>().queue[0].names[1], Protocol::ConstName{4});
    EXPECT_EQ(got.production.Get<1>().gatheringPoint.cell, Grid::LCellIdI::Invalid);
    for (std::size_t cut = 0; cut < full.size(); ++cut) {
        Protocol::MobileState shortBack;
        EXPECT_FALSE(WireTest::Read(shortBack, Bytes(full.begin(), full.begin() + cut), inStream)) << cut;
    }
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
    EXPECT_EQ(Bytes(bytes.end() - 8, bytes.end()), (Bytes{0x04, 5, 1, 3, 0xF9, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(back.kind.state, 3);
    EXPECT_EQ(back.kind.Get<3>().value, -7);

    Protocol::StructureState forOthers;
    forOthers.state = PublicState();
    forOthers.enabled = 1;
    const Bytes publicBytes = TopOfPackage(forOthers, back);
    EXPECT_EQ(Bytes(publicBytes.end() - 3, publicBytes.end()), (Bytes{0, 1, 0})) << "no resources, state 0";
}

TEST(EntityStateMessages, NewEntitiesCarryOwnerAndTypes)
{
    Protocol::NewMobileEntity unit;
    unit.state.state = PublicState();
    unit.owner = Id(0x50);
    unit.tool = Protocol::ConstName{2};
    unit.type = Protocol::ConstName{17};
    Protocol::NewMobileEntity unitBack;
    const Bytes unitBytes = TopOfPackage(unit, unitBack);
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
    EXPECT_EQ(delta.Get().Count(), 8u);
    EXPECT_EQ(delta.Get()[5], 0xA8);
}

} // namespace
