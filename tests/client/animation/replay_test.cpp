// A round recorded from the built server (tests/data/client/recordedRound.qvrr: a new faction
// joins, moves a Terraformer and plays one round; recorded by tests/server/e2e/recordedRound_test)
// replayed through the primitives to the end: each mirrored entity stands where the round left it
// and has the health of its last state, the grids, lists and registry agree, and the own sight is
// held once per own entity in the world.
#include <unordered_map>

#include "client/components/animation/applyState.h"
#include "client/components/animation/driver.h"
#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "client/mirror/gridMirror.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/placementGrid.h"
#include "shared/protocol/channels.h"
#include "support/session/roundRecording.h"
#include "tests/client/mirror/mirrorFixture.h"

namespace {

using MirrorTest::Cell;
namespace S = Protocol::Send;

template <class T> bool Decode(const SessionTest::RecordedMessage& m, T& out)
{
    return DeserializeFromMemory(out, m.payload.data(), static_cast<ISerializable::serial_size_t>(m.payload.size()),
                                 false);
}

/// What the round's messages last said of an entity: its state's health, and its place from its
/// state or its last motion (a state need not carry a location).
struct LastState {
    Cell location = Grid::LCellIdI::Invalid;
    std::int32_t health = 0;
};

class RecordedReplay : public MirrorTest::MirrorFixture {
protected:
    ~RecordedReplay() override
    {
        Animation::ResetReplay();
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    }

    std::shared_ptr<Objects::Faction> OwnerOf(const TUniqueID& id)
    {
        if (id == me->id)
            return me;
        return Client::GetOrCreateFaction(id, Client::plainFaction);
    }
    void Note(const Protocol::EntityState& s)
    {
        LastState& last = states[s.id.value];
        if (s.location.cell != Grid::LCellIdI::Invalid)
            last.location = s.location.cell;
        last.health = static_cast<std::int32_t>(s.health.value);
    }
    /// A command-phase event outside a replay takes effect now; one during a replay waits for
    /// its end; an event of the round is scheduled.
    template <class Message> void Timed(Message& message, bool commandPhase)
    {
        if (!commandPhase) {
            Animation::Schedule(message);
            return;
        }
        Animation::Queue& queue = Animation::AllDone() ? Animation::pending() : Animation::postAnimation();
        const std::uint64_t before = Animation::pending().Count();
        Animation::Scheduled s = Animation::Schedule(message);
        if (s.primitive && &queue == &Animation::postAnimation() && Animation::pending().Count() > before) {
            Animation::postAnimation().Append(Animation::pending().Last());
            Animation::pending().Erase(Animation::pending().Count() - 1);
        }
    }

    template <class Message> void TimedFrom(const SessionTest::RecordedMessage& m)
    {
        Message x;
        ASSERT_TRUE(Decode(m, x));
        Timed(x, x.timestamp.flag.value);
    }

    template <class State> void StateFrom(const SessionTest::RecordedMessage& m)
    {
        State x;
        ASSERT_TRUE(Decode(m, x));
        Note(x.state);
        Timed(x, x.state.timestamp.flag.value);
    }

    /// The message as the client's handlers take it in (the parts this replay needs).
    void Receive(const SessionTest::RecordedMessage& m)
    {
        switch (m.channel) {
        case S::FactionID::id: {
            Protocol::FactionID f;
            ASSERT_TRUE(Decode(m, f));
            me->id = f.faction.value;
            Client::SetOwnFaction(me);
            break;
        }
        case S::PhaseChange::id: {
            Protocol::PhaseChange p;
            ASSERT_TRUE(Decode(m, p));
            const auto phase = static_cast<RuntimeConfig::Phase>(p.phase.value);
            RuntimeConfig::phase.store(phase);
            if (phase == RuntimeConfig::Phase::AnimationPhase) {
                Animation::clock() = 0.0f;
                if (p.window.value > 0.0f)
                    Animation::timeWindow() = p.window.value;
                for (const auto& v : Objects::vehicles)
                    v->preAnimationLocation = v->location;
            }
            break;
        }
        case S::NewMobileEntity::id: {
            Protocol::NewMobileEntity n;
            ASSERT_TRUE(Decode(m, n));
            const auto owner = OwnerOf(n.owner.value);
            const bool commandPhase = n.state.state.timestamp.flag.value;
            const auto e = Client::SpawnMobileEntity(owner, n.state.state.id.value, n.state.state.location,
                                                     static_cast<std::uint8_t>(n.type.value),
                                                     static_cast<std::uint8_t>(n.tool.value), commandPhase,
                                                     owner == me);
            ASSERT_TRUE(e);
            Note(n.state.state);
            if (commandPhase) {
                auto v = std::dynamic_pointer_cast<Objects::MobileEntity>(e);
                Animation::ApplyState(v, n.state, true, false);
            } else {
                Animation::Schedule(n, e);
                Animation::Schedule(n.state);
            }
            break;
        }
        case S::StructureConstruction::id: {
            Protocol::StructureConstruction n;
            ASSERT_TRUE(Decode(m, n));
            const auto owner = OwnerOf(n.owner.value);
            const bool commandPhase = n.state.state.timestamp.flag.value;
            const auto e = Client::SpawnStructure(owner, n.state.state.id.value, n.state.state.location,
                                                  static_cast<std::uint8_t>(n.type.value), commandPhase, owner == me);
            ASSERT_TRUE(e);
            Note(n.state.state);
            if (commandPhase) {
                auto s = std::dynamic_pointer_cast<Objects::Structure>(e);
                Animation::UpdateState(s, n.state);
            } else {
                Animation::Schedule(n, e);
                Animation::Schedule(n.state);
            }
            break;
        }
        case S::MobileState::id:
            StateFrom<Protocol::MobileState>(m);
            break;
        case S::StructureState::id:
            StateFrom<Protocol::StructureState>(m);
            break;
        case S::Motion::id: {
            Protocol::MobileEntityMotion x;
            ASSERT_TRUE(Decode(m, x));
            states[x.id.value].location = x.to.cell; // where the server has the unit now
            Timed(x, x.timestamp.flag.value);
            break;
        }
        case S::DestroyEntity::id: {
            Protocol::DestroyEntity x;
            ASSERT_TRUE(Decode(m, x));
            states.erase(x.id.value);
            Timed(x, x.timestamp.flag.value);
            break;
        }
        case S::WorldDelta::id: {
            Protocol::WorldDelta x;
            ASSERT_TRUE(Decode(m, x));
            if (x.timestamp.flag.value)
                EXPECT_TRUE(Grid::world.TryApplyFamilyDelta(x.family.value & 0x7F, x.types, true));
            else
                Animation::Schedule(x);
            break;
        }
        case S::PreciseAttack::id:
            TimedFrom<Protocol::PreciseAttackTrajectory>(m);
            break;
        case S::Explosion::id:
            TimedFrom<Protocol::Explosion>(m);
            break;
        case S::TurretRotation::id:
            TimedFrom<Protocol::EntityTurretRotation>(m);
            break;
        default:
            break; // the session's other messages change nothing the replay shows
        }
    }

    std::unordered_map<TUniqueID, LastState, Animation::IdHash> states;
};

TEST_F(RecordedReplay, TheRoundReplayedLeavesEveryEntityAtItsLastState)
{
    const auto recording = SessionTest::ReadRecording(QV_TEST_DATA_PATH "/client/recordedRound.qvrr");
    ASSERT_FALSE(recording.empty()) << "the fixture does not read";
    std::size_t motions = 0;
    for (const SessionTest::RecordedMessage& m : recording) {
        motions += m.channel == S::Motion::id;
        Receive(m);
        Animation::Update(); // the main loop's last step after every delivery
    }
    EXPECT_GT(motions, 0u);
    for (int i = 0; i < 1000 && !Animation::AllDone(); ++i)
        Animation::Update();
    ASSERT_TRUE(Animation::AllDone());
    EXPECT_EQ(Logged(Logging::Severity::NonFatalError), 0) << "the server's own round holds nothing to refuse";

    // Every entity at its last state.
    ASSERT_FALSE(states.empty());
    for (const auto& [id, last] : states) {
        const auto e = Objects::GetEntity(id);
        ASSERT_TRUE(e) << id.ToString().c_str();
        EXPECT_EQ(e->location, last.location) << e->GetName().c_str();
        EXPECT_EQ(e->health, last.health) << e->GetName().c_str();
    }
    // Lists, grids and registry agree; nothing is left lifted.
    EXPECT_EQ(Objects::idMap.Count(),
              Objects::vehicles.size() + Objects::structures.size() + Objects::storedMobileEntities.size());
    for (const auto& v : Objects::vehicles) {
        EXPECT_EQ(v->preAnimationLocation, v->location);
        EXPECT_EQ(Objects::GetVehicle(v->location), v) << v->GetName().c_str();
    }
    for (const auto& s : Objects::structures)
        EXPECT_TRUE(s->isInsertedIntoGrid) << s->GetName().c_str();
    EXPECT_EQ(Animation::displaced().Count(), 0u);
    // The own sight: one sphere per own entity in the world, never below zero.
    int own = 0;
    for (const auto& v : Objects::vehicles)
        own += v->isOwnedByMe;
    for (const auto& s : Objects::structures)
        own += s->isOwnedByMe;
    EXPECT_GT(own, 0);
    EXPECT_EQ(me->SpheresHeld(), own);
    EXPECT_GE(me->FewestHeld(), 0);
}

} // namespace
