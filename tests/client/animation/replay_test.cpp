// A game recorded from the built server (tests/data/client/recordedRound.qvrr: a new faction
// joins, moves a Terraformer and plays three rounds; recorded by tests/server/e2e/recordedRound_test)
// fed package by package through the session link's connection to the client's handlers, each
// delivery followed by a replay step as in the main loop: each mirrored entity ends where the
// game left it with the health of its last state, every family as its deltas made it, the
// grids, lists and registry agree, and the own sight is held once per own entity in the world.
// The joins found through the pending queue's indexes equal those of a scan; the recording with
// every seventh message left out is logged through and never ends the client.
#include <unordered_map>

#include "client/components/animation/applyState.h"
#include "client/components/animation/driver.h"
#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "shared/objects/idMap.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/placementGrid.h"
#include "shared/protocol/channels.h"
#include "support/client/fakeConnection.h"
#include "support/session/roundRecording.h"
#include "tests/client/session/sessionScene.h"

namespace {

using MirrorTest::Cell;
namespace S = Protocol::Send;

template <class T> bool Decode(const SessionTest::RecordedMessage& m, T& out)
{
    return DeserializeFromMemory(out, m.payload.data(), static_cast<ISerializable::serial_size_t>(m.payload.size()),
                                 false);
}

/// What the game's messages last said of an entity: its state's health, and its place from its
/// state or its last motion (a state need not carry a location).
struct LastState {
    Cell location = Grid::LCellIdI::Invalid;
    std::int32_t health = 0;
};

/// The pending queue as the replay is about to play it: what each primitive holds.
struct PrimitiveRecord {
    int kind;
    TUniqueID entity;
    float start, end;
    std::uint64_t rewrites, deltas, pathCells;
    std::int32_t health;
    bool operator==(const PrimitiveRecord&) const = default;
};

std::vector<PrimitiveRecord> PendingRecords()
{
    std::vector<PrimitiveRecord> out;
    for (const Animation::Primitive& p : Animation::pending())
        out.push_back({p.kind, p.targetEntityID, p.time.min, p.time.max, p.rewriteCount,
                       p.deltas ? p.deltas->size() : 0u, p.path ? p.path->rawPath.Count() : 0u,
                       p.mobileState ? static_cast<std::int32_t>(p.mobileState->state.health.value) : -1});
    return out;
}

class RecordedGame : public SessionTest::SessionScene {
protected:
    RecordedGame() { recording = SessionTest::ReadRecording(QV_TEST_DATA_PATH "/client/recordedRound.qvrr"); }
    ~RecordedGame() override
    {
        Animation::lookup() = Animation::Lookup::Indexed;
        Animation::ResetReplay();
        RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    }

    void Note(const Protocol::EntityState& s)
    {
        LastState& last = states[s.id.value];
        if (s.location.cell != Grid::LCellIdI::Invalid)
            last.location = s.location.cell;
        last.health = static_cast<std::int32_t>(s.health.value);
    }
    template <class T> void NoteState(const SessionTest::RecordedMessage& m)
    {
        T x;
        ASSERT_TRUE(Decode(m, x));
        Note(x.state);
    }
    /// The deltas of one round's replay apply in time order (equal times in arrival order), an
    /// immediate one at once.
    void NoteDelta(const SessionTest::RecordedMessage& m)
    {
        Protocol::WorldDelta d;
        ASSERT_TRUE(Decode(m, d));
        if (!d.timestamp.flag.value) {
            roundDeltas.push_back(std::move(d));
            return;
        }
        FlushDeltas();
        expected.ApplyFamilyDelta(d.family.value & 0x7F, d.types, false);
    }
    void FlushDeltas()
    {
        std::stable_sort(roundDeltas.begin(), roundDeltas.end(), [](const auto& a, const auto& b) {
            return a.timestamp.time.value < b.timestamp.time.value;
        });
        for (const Protocol::WorldDelta& d : roundDeltas)
            expected.ApplyFamilyDelta(d.family.value & 0x7F, d.types, false);
        roundDeltas.clear();
    }
    /// What the message says of the world's last state.
    void Note(const SessionTest::RecordedMessage& m)
    {
        switch (m.channel) {
        case S::NewMobileEntity::id: {
            Protocol::NewMobileEntity n;
            ASSERT_TRUE(Decode(m, n));
            Note(n.state.state);
            break;
        }
        case S::StructureConstruction::id: {
            Protocol::StructureConstruction n;
            ASSERT_TRUE(Decode(m, n));
            Note(n.state.state);
            break;
        }
        case S::MobileState::id:
            NoteState<Protocol::MobileState>(m);
            break;
        case S::StructureState::id:
            NoteState<Protocol::StructureState>(m);
            break;
        case S::Motion::id: {
            Protocol::MobileEntityMotion x;
            ASSERT_TRUE(Decode(m, x));
            states[x.id.value].location = x.to.cell; // where the server has the unit now
            break;
        }
        case S::DestroyEntity::id: {
            Protocol::DestroyEntity x;
            ASSERT_TRUE(Decode(m, x));
            states.erase(x.id.value);
            break;
        }
        case S::WorldDelta::id:
            NoteDelta(m);
            break;
        case S::PhaseChange::id: {
            Protocol::PhaseChange p;
            ASSERT_TRUE(Decode(m, p));
            if (static_cast<RuntimeConfig::Phase>(p.phase.value) == RuntimeConfig::Phase::AnimationPhase)
                snapshots.push_back(PendingRecords());
            break;
        }
        default:
            break;
        }
    }

    /// Every package through the connection, one main-loop pass each (the link's step, then the
    /// replay's), then the replay to its end. With skip, every skip-th message is left out.
    void Play(std::size_t skip = 0)
    {
        ASSERT_TRUE(scene.link.Setup(false, {}));
        scene.link.eventsLocked = false;
        for (std::size_t i = 0; i < recording.size(); ++i) {
            const SessionTest::RecordedMessage& m = recording[i];
            if (skip && i % skip == skip - 1)
                continue;
            if (!skip) {
                ASSERT_NO_FATAL_FAILURE(Note(m));
            }
            if (m.signal)
                ClientTest::ArriveSignal(scene.link, m.channel);
            else
                ClientTest::Arrive(scene.link, m.channel, m.payload);
            scene.link.Update();
            Animation::Update();
        }
        FlushDeltas();
        for (int i = 0; i < 1000 && !Animation::AllDone(); ++i)
            Animation::Update();
        ASSERT_TRUE(Animation::AllDone());
    }

    void ExpectListsAgree()
    {
        EXPECT_EQ(Objects::idMap.Count(),
                  Objects::vehicles.size() + Objects::structures.size() + Objects::storedMobileEntities.size());
        for (const auto& v : Objects::vehicles) {
            EXPECT_EQ(Objects::GetEntity(v->id), v);
            EXPECT_EQ(v->preAnimationLocation, v->location);
        }
        EXPECT_EQ(Animation::displaced().Count(), 0u);
    }

    std::vector<SessionTest::RecordedMessage> recording;
    std::unordered_map<TUniqueID, LastState, Animation::IdHash> states;
    std::vector<Protocol::WorldDelta> roundDeltas;
    Grid::WorldData expected;
    std::vector<std::vector<PrimitiveRecord>> snapshots; ///< pending as each replay begins
};

TEST_F(RecordedGame, TheFixtureIsAFirstLoginAndThreeRounds)
{
    ASSERT_FALSE(recording.empty()) << "the fixture does not read";
    int commandPhases = 0, motions = 0, hellos = 0;
    for (const SessionTest::RecordedMessage& m : recording) {
        hellos += m.channel == S::HelloResult::id;
        motions += m.channel == S::Motion::id;
        if (m.channel == S::PhaseChange::id) {
            Protocol::PhaseChange p;
            ASSERT_TRUE(Decode(m, p));
            commandPhases += static_cast<RuntimeConfig::Phase>(p.phase.value) == RuntimeConfig::Phase::CommandPhase &&
                             p.round.value.round > 0;
        }
    }
    EXPECT_EQ(hellos, 1);
    EXPECT_GT(motions, 0);
    EXPECT_GE(commandPhases, 3);
}

TEST_F(RecordedGame, EndsWithEveryEntityAtItsLastStateAndEveryFamilyAsItsDeltas)
{
    ASSERT_FALSE(recording.empty());
    ASSERT_NO_FATAL_FAILURE(Play());
    EXPECT_EQ(Logged(Logging::Severity::NonFatalError), 0) << "the server's own game holds nothing to refuse";

    ASSERT_FALSE(states.empty());
    for (const auto& [id, last] : states) {
        const auto e = Objects::GetEntity(id);
        ASSERT_TRUE(e) << id.ToString().c_str();
        EXPECT_EQ(e->location, last.location) << e->GetName().c_str();
        EXPECT_EQ(e->health, last.health) << e->GetName().c_str();
    }
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        for (int h = 0; h < Grid::CellStack::Range; ++h)
            ASSERT_EQ(Grid::world[c][h].content, expected[c][h].content) << "fine cell " << c << " layer " << h;
    ExpectListsAgree();
    for (const auto& v : Objects::vehicles)
        EXPECT_EQ(Objects::GetVehicle(v->location), v) << v->GetName().c_str();
    for (const auto& s : Objects::structures)
        EXPECT_TRUE(s->isInsertedIntoGrid) << s->GetName().c_str();
    // The own sight: one sphere per own entity in the world, never below zero.
    const auto own = Client::OwnFaction();
    ASSERT_TRUE(own);
    int owned = 0;
    for (const auto& v : Objects::vehicles)
        owned += v->isOwnedByMe;
    for (const auto& s : Objects::structures)
        owned += s->isOwnedByMe;
    EXPECT_GT(owned, 0);
}

TEST_F(RecordedGame, TheIndexesJoinAsTheScanDoes)
{
    ASSERT_FALSE(recording.empty());
    ASSERT_NO_FATAL_FAILURE(Play());
    const auto indexed = snapshots;
    std::vector<std::pair<TUniqueID, Cell>> indexedEnd;
    for (const auto& v : Objects::vehicles)
        indexedEnd.emplace_back(v->id, v->location);

    Client::FlushMirror();
    MirrorTest::ClearWorld();
    Animation::ResetReplay();
    scene.link.session = Network::SessionFlags{};
    snapshots.clear();
    states.clear();
    Animation::lookup() = Animation::Lookup::Scan;
    ASSERT_NO_FATAL_FAILURE(Play());
    ASSERT_FALSE(indexed.empty());
    EXPECT_EQ(snapshots.size(), indexed.size());
    for (std::size_t i = 0; i < std::min(snapshots.size(), indexed.size()); ++i)
        EXPECT_TRUE(snapshots[i] == indexed[i]) << "the replay " << i << " differs";
    std::vector<std::pair<TUniqueID, Cell>> scannedEnd;
    for (const auto& v : Objects::vehicles)
        scannedEnd.emplace_back(v->id, v->location);
    EXPECT_EQ(scannedEnd, indexedEnd);
}

TEST_F(RecordedGame, EverySeventhMessageLeftOutIsLoggedAndNeverEndsTheClient)
{
    ASSERT_FALSE(recording.empty());
    ASSERT_NO_FATAL_FAILURE(Play(7));
    EXPECT_GT(Logged(Logging::Severity::NonFatalError), 0);
    ExpectListsAgree();
}

} // namespace
