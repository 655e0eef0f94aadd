// The server's world-event hooks without sockets: who hears of which event on which channel with
// which code, the time stamps, the explosions and their random draws, and the Nexus-port goal.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include "shared/objects/assembly.h"
#include "shared/objects/structures.h"
#include "shared/objects/trajectory.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/sphereVolume.h"
#include "support/objects/recordingWorldEvents.h"
#include "worldEventsScene.h"

namespace {

using Objects::RemovalType;
using WorldEventsTest::Decode;
using WorldEventsTest::Delivery;
namespace Send = Protocol::Send;

// Drives a world-event distributor directly and checks, client by client, what lands in a
// recording outlet: the receiving peer, the channel and the decoded fields or raw bytes. The
// fixture seats four clients: ada owns the units, bob is the one listed seer, carol sees nothing
// and the last has no faction. Sight of a unit comes from the scene's seers, while sight of a
// blast comes from the voxel counts in a faction's own sight, so a test sets the two separately.
// Deliveries and log lines pile up, so a test clears the deliveries before each action it judges
// alone.
constexpr GridSetup<5>::CellIdI here{3000, 2};

/// The float text of the log lines.
std::string F(float value)
{
    // The expected log texts are built with this conversion, so that they match to the digit. The
    // returned std::string copies the characters while the temporary they belong to is still
    // alive.
    return StringTemplate<char>::FromFloat(value).c_str();
}

/// A vehicle whose hit test the test decides: it accepts from the acceptOn-th call on (0: never)
/// and keeps every target it was asked about; its attack range is the test's.
class ProbeVehicle : public Objects::Vehicle {
public:
    using Vehicle::Vehicle;
    using Vehicle::CanHitCell;
    // The target is stored before the count is compared, so the current call counts: with acceptOn
    // 2 the first call is refused and the second accepted. The elevation is written on a refusal
    // too. Its 0.25 turns up again as the value of the rough trajectory message.
    bool CanHitCell(const GridSetup<5>::CellIdI&, const Objects::TrajectoryEndpoint& target, float& elevation) override
    {
        asked.push_back(target);
        elevation = 0.25f;
        return acceptOn != 0 && static_cast<int>(asked.size()) >= acceptOn;
    }
    float GetAttackRange() const override { return range; }

    int acceptOn = 1;
    float range = 4.0f;
    std::vector<Objects::TrajectoryEndpoint> asked;
};

class WorldEvents : public WorldEventsTest::Scene {
protected:
    WorldEvents()
    {
        // Units and probes belong to ada unless a test names another faction, so this client gets
        // the owner's view of them. The spectator is seated without a faction and hears of units
        // although it is not among the seers.
        owner = Seat(ada);
        seer = Seat(bob);
        blind = Seat(carol);
        spectator = Seat(nullptr);
        seeing.seers = {bob.get()};
    }

    std::shared_ptr<Objects::Vehicle> Unit(const char* tool = "Radar", const std::shared_ptr<Objects::Faction>& f = nullptr)
    {
        // Assembly is given a default id, and a generated one replaces it afterwards, so two units
        // of one test are told apart.
        auto v = Objects::AssembleVehicle(f ? f : ada, TUniqueID{}, here, "Heavy Base", tool);
        TUniqueID::Generate(v->id);
        return v;
    }
    std::shared_ptr<ProbeVehicle> Probe(const GridSetup<5>::CellIdI& at)
    {
        const auto& parts = Parts();
        // Built directly instead of through AssembleVehicle, because the object itself must be a
        // ProbeVehicle for its overrides to be called. UpdateSystem follows SetLocation: the
        // seeded trajectory test reads the launch origin out of system, which has to match the
        // cell.
        auto v = std::make_shared<ProbeVehicle>(ada, at, &parts.heavyBase, &parts.cannon);
        v->SetLocation(at);
        TUniqueID::Generate(v->id);
        v->UpdateSystem();
        return v;
    }
    /// The one removal code client received, or nothing.
    std::optional<int> RemovalCode(const std::shared_ptr<Network::Client>& client) const
    {
        // No delivery gives nullopt, which keeps silence apart from the valid code 0. The count
        // and the channel are checked without stopping the test, so a surplus message is reported
        // and the first one is still decoded.
        const std::vector<Delivery> got = outlet.To(PeerOf(client));
        if (got.empty())
            return std::nullopt;
        EXPECT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].channel, Send::DestroyEntity::id);
        return Decode<Protocol::DestroyEntity>(got[0]).removalType.value;
    }
    /// An explosion at the surface of cell here.
    static Math::TVec3<float> Centre()
    {
        // The cell's direction scaled to the radius of its layer: 40 + 0.7 x 2 = 41.4, where the 2
        // is the height of here. Moving here to another layer means changing this factor as well.
        return Grid::Setup<5>::grid.GetCell(here.stackID).position * (40.0f + 0.7f * 2.0f);
    }
    /// A shot of attacker at Centre(), one second in flight.
    static Objects::AttackDescription ShotAtCentre(const std::shared_ptr<Objects::WorldEntity>& attacker)
    {
        Objects::AttackDescription attack;
        attack.attacker = attacker;
        attack.target = Centre();
        attack.flightTime = 1.0f;
        return attack;
    }
    /// Lets faction see one voxel of the sphere around Centre() with radius.
    static void SeeVoxelOfBlast(Objects::Faction& faction, float radius)
    {
        // Takes the first stack of the volume whose layer range is not empty and gives its lowest
        // layer a count of 1, which is enough to see the blast. The radius must be the one Explode
        // uses, or the voxel may lie outside the blast under test.
        const Math::TVec3<float> c = Centre();
        std::vector<Objects::FineVolumeStack> volume;
        Objects::GetSphereVolume(Objects::Sphere{c.x, c.y, c.z, radius}, volume);
        for (const auto& v : volume)
            if (v.fromLayer < v.toLayer) {
                faction.sight->visibility.stacks[v.stack].entries[v.fromLayer].count = 1;
                return;
            }
        FAIL() << "the blast covers no voxel";
    }
    void Explode(const Objects::AttackDescription& attack, bool doomsday)
    {
        // Radius 2 and time 4 are fixed here, and other tests lean on both: their spheres repeat
        // the radius, and the seeded trajectory expects its launch at 4 minus the flight time.
        distributor.SignalExplosion(attack, Centre(), 2.0f, true, doomsday, 4.0f);
    }

    Game::WorldEventDistributor distributor;
    std::shared_ptr<Network::Client> owner, seer, blind, spectator;
};

TEST_F(WorldEvents, RemovalCodesPerViewer)
{
    // Stands for no message at all. It has to be a number outside the codes, since 0 is itself a
    // code that viewers receive.
    constexpr int none = -1;
    struct Case {
        RemovalType type;
        int owner, seer, blind, spectator;
    };
    // In each row the spectator gets what the owner gets, and the blind client gets nothing. The
    // seer is told 3 for both explosions and a plain 0 for the rest, so a controlled explosion
    // reads 2 to the owner but 3 to bob, and a change of ownership reads 6 to the owner but 0 to
    // bob.
    const Case cases[] = {
        {RemovalType::EnteredStorage, none, 0, none, none},
        {RemovalType::ControlledExplosion, 2, 3, none, 2},
        {RemovalType::UncontrolledExplosion, 3, 3, none, 3},
        {RemovalType::ChangingOwnership, 6, 0, none, 6},
        {RemovalType::Vanished, 0, 0, none, 0},
        {RemovalType::BeingReplaced, 1, 0, none, 1},
        {RemovalType::DestroyedInStorage, 5, 0, none, 5},
    };
    const auto unit = Unit();
    for (const Case& c : cases) {
        SCOPED_TRACE(Objects::RemovalTypeToString(c.type).c_str());
        outlet.deliveries.clear();
        distributor.SignalRemoval(unit, c.type, 1.5f);
        EXPECT_EQ(RemovalCode(owner).value_or(none), c.owner);
        EXPECT_EQ(RemovalCode(seer).value_or(none), c.seer);
        EXPECT_EQ(RemovalCode(blind).value_or(none), c.blind);
        EXPECT_EQ(RemovalCode(spectator).value_or(none), c.spectator);
    }
    // The owner and the spectator are skipped with access true and sendToSelf false.
    EXPECT_EQ(LoggedContaining(" reported NOT seeing removal of " + std::string(unit->GetName().c_str()) +
                               " (t=EnteredStorage, access=true, sendToSelf=false) at time " + F(1.5f)),
              2);
    // The one refusal without access is carol's: she has a peer, so it is the lack of sight that
    // stops the message. The type name in the text keeps the lines of the other rows out of the
    // count.
    EXPECT_EQ(LoggedContaining("(t=EnteredStorage, access=false, sendToSelf=false) at time " + F(1.5f) + " - hasPeer=true"), 1);
}

TEST_F(WorldEvents, AUnitLeavingStorageSendsOnlyItsStateToOwnerAndSpectators)
{
    const auto unit = Unit();
    // The flag picks the message: true sends the bare state of a unit these clients already know,
    // false introduces it as a new entity. bob gets neither although he sees the unit, because
    // this hook serves the owner's side alone.
    distributor.SignalNewMobileEntityToOwner(unit, true, 0.5f);
    for (const auto& c : {owner, spectator})
        EXPECT_EQ(Channels(c), std::vector<std::uint32_t>{Send::MobileState::id});
    for (const auto& c : {seer, blind})
        EXPECT_TRUE(Channels(c).empty());

    outlet.deliveries.clear();
    distributor.SignalNewMobileEntityToOwner(unit, false, 0.5f);
    for (const auto& c : {owner, spectator})
        EXPECT_EQ(Channels(c), std::vector<std::uint32_t>{Send::NewMobileEntity::id});
    EXPECT_TRUE(Channels(seer).empty());
}

TEST_F(WorldEvents, AppearanceAndDisappearanceInACommandPhaseAreImmediate)
{
    const auto unit = Unit();
    for (const auto phase : {RuntimeConfig::Phase::CommandPhase, RuntimeConfig::Phase::MovementPhase}) {
        // The flag expected in both time stamps. In the command phase the messages are marked as
        // immediate, and in the movement phase they are unmarked and the log names the time 2.5
        // instead.
        const bool now = phase == RuntimeConfig::Phase::CommandPhase;
        SCOPED_TRACE(now ? "command phase" : "movement phase");
        RuntimeConfig::phase.store(phase);
        outlet.deliveries.clear();
        distributor.SignalAppearanceToHostileFaction(bob, unit, 2.5f);
        distributor.SignalDisappearanceToHostileFaction(bob, unit, 2.5f);
        const std::vector<Delivery> got = outlet.To(PeerOf(seer));
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].channel, Send::NewMobileEntity::id);
        EXPECT_EQ(Decode<Protocol::NewMobileEntity>(got[0]).state.state.timestamp.flag.value, now);
        EXPECT_EQ(got[1].channel, Send::DestroyEntity::id);
        EXPECT_EQ(Decode<Protocol::DestroyEntity>(got[1]).timestamp.flag.value, now);
        EXPECT_EQ(outlet.deliveries.size(), 2u); // nobody else
        const std::string when = now ? "(now)" : " at time=" + F(2.5f);
        // The loop clears the deliveries but not the log. The counts still come to 1 in both
        // rounds because the phase changes the end of the text.
        EXPECT_EQ(Logged("Signalling appearance " + when), 1);
        EXPECT_EQ(Logged("Signalling disappearance " + when), 1);
    }
    // A structure appears as a construction, in the public view.
    auto s = std::make_shared<Objects::Connector>(ada, here);
    outlet.deliveries.clear();
    distributor.SignalAppearanceToHostileFaction(bob, s, 0.0f);
    EXPECT_EQ(Channels(seer), std::vector<std::uint32_t>{Send::StructureConstruction::id});
}

TEST_F(WorldEvents, TurretRotationsAndAttacksUseTheEntitysOwnClock)
{
    const auto unit = Unit("Cannon");
    // Neither hook is passed a time, so 3.25 can reach the messages only from the unit. The 0.5
    // given to the rotation and the one second of flight of the shot must not shift it: the attack
    // is stamped 3.25, not 4.25.
    unit->time = 3.25f;
    distributor.SignalTurretRotation(unit, Math::TVec3<float>{0, 0, 1}, 0.5f);
    distributor.SignalAttack(ShotAtCentre(unit));
    for (float t : seeing.askedTimes)
        EXPECT_EQ(t, 3.25f);
    const std::vector<Delivery> got = outlet.To(PeerOf(seer));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(Decode<Protocol::EntityTurretRotation>(got[0]).timestamp.time.value, 3.25f);
    EXPECT_EQ(Decode<Protocol::PreciseAttackTrajectory>(got[1]).timestamp.time.value, 3.25f);
    EXPECT_FALSE(Decode<Protocol::PreciseAttackTrajectory>(got[1]).timestamp.flag.value);
    EXPECT_EQ(Channels(owner), (std::vector<std::uint32_t>{Send::TurretRotation::id, Send::PreciseAttack::id}));
    EXPECT_TRUE(Channels(blind).empty());
    EXPECT_EQ(Logged("Commencing attack at t=" + F(3.25f)), 1);
}

TEST_F(WorldEvents, MotionReachesTheClientsThatSeeTheUnit)
{
    const auto unit = Unit();
    distributor.SignalMotion(unit, here, GridSetup<5>::CellIdI{3001, 2}, 1.0f, 0.5f);
    for (const auto& c : {owner, seer, spectator})
        EXPECT_EQ(Channels(c), std::vector<std::uint32_t>{Send::Motion::id});
    EXPECT_TRUE(Channels(blind).empty());
    // A null unit is logged and the call returns normally. The other hooks get the same check in
    // the test of empty arguments.
    distributor.SignalMotion(nullptr, here, here, 1.0f, 0.5f);
    EXPECT_EQ(Logged("Trying to move null"), 1);
}

TEST_F(WorldEvents, ADoomsdayBlastReachesEveryoneWhenExposedAndOnlyItsSeersWhenConcealed)
{
    // bob alone is given a voxel, so ada and carol can hear of the first blast only through the
    // doomsday rule. Once the rule is Conceal, the same blast falls back to ordinary sight and
    // they drop out. With no attacker in the description, the blast message is the only one sent.
    SeeVoxelOfBlast(*bob, 2.0f);
    Explode({}, true);
    for (const auto& c : {owner, seer, blind, spectator})
        EXPECT_EQ(Channels(c), std::vector<std::uint32_t>{Send::Explosion::id});

    outlet.deliveries.clear();
    Objects::GetRuleValues().doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Conceal;
    Explode({}, true);
    for (const auto& c : {seer, spectator})
        EXPECT_EQ(Channels(c), std::vector<std::uint32_t>{Send::Explosion::id});
    for (const auto& c : {owner, blind})
        EXPECT_TRUE(Channels(c).empty());
}

/// The receivers of an explosion as the sink found them before its walk could stop early: the
/// whole volume, then each faction of ForEachFaction whose sight covers a voxel of it (its
/// client's peer), then the spectators.
std::vector<const TCP::Peer*> ReceiversByTheWholeVolume(const Objects::Sphere& sphere)
{
    // This walks every voxel without an early end, which makes it slow but a plain reference for
    // the distributor's result. It reads the live faction list, client table and sights, so it has
    // to be called in the same state as the explosion it is compared with.
    std::vector<Objects::FineVolumeStack> volume;
    Objects::GetSphereVolume(sphere, volume);
    std::vector<const TCP::Peer*> receivers;
    Objects::ForEachFaction([&](const std::shared_ptr<Objects::Faction>& f) {
        if (!f->sight)
            return;
        // The upper layer is exclusive and the range is cut to the 32 entries of a stack: a range
        // from -2 to 3 reads layers 0, 1 and 2. A single entry with a count above 0 is enough.
        bool sees = false;
        for (const auto& v : volume)
            for (std::int32_t l = std::max(0, v.fromLayer); l < std::min(v.toLayer, 32); ++l)
                sees = sees || f->sight->visibility.stacks[v.stack].entries[l].count > 0;
        // The client is looked up only for a faction that sees the blast, and a seeing faction
        // without a client adds nothing. The raw pointers serve for comparing identities and are
        // not dereferenced.
        if (const auto client = sees ? Network::FindClient(f) : nullptr)
            receivers.push_back(client->peer.lock().get());
    });
    for (const auto& spectator : Network::Spectators())
        receivers.push_back(spectator->peer.lock().get());
    return receivers;
}

TEST_F(WorldEvents, AnExplosionReachesItsSeersInFactionOrderWhicheverVoxelTheySee)
{
    // Each faction sees one voxel of the blast (the first hit cell, one in the middle, the last)
    // or none: the receivers and their order are the whole volume's, also when the walk may end
    // before the volume does.
    const Math::TVec3<float> c = Centre();
    // The same centre and radius that Explode passes on. If they differed, the reference would
    // describe another volume than the blast.
    const Objects::Sphere sphere{c.x, c.y, c.z, 2.0f};
    std::vector<Objects::FineVolumeStack> volume;
    Objects::GetSphereVolume(sphere, volume);
    std::vector<Objects::FineVolumeStack> hit;
    for (const auto& v : volume)
        if (v.fromLayer < v.toLayer)
            hit.push_back(v);
    // Keeps the three positions apart: with four cells last is 3 and middle is 3 / 2 = 1, so the
    // indices 0, 1 and 3 are different cells.
    ASSERT_GT(hit.size(), 3u);
    constexpr int none = -1;
    const int last = static_cast<int>(hit.size()) - 1;
    const int middle = last / 2;
    struct Case {
        int ada, bob, carol; // the index of the hit cell each sees, or none
    };
    for (const Case& k : {Case{0, 0, 0}, Case{last, none, 0}, Case{none, middle, last}, Case{last, last, none},
                          Case{none, none, none}, Case{middle, 0, middle}}) {
        SCOPED_TRACE("ada " + std::to_string(k.ada) + ", bob " + std::to_string(k.bob) + ", carol " +
                     std::to_string(k.carol));
        // Remembers each changed entry with its former count. Each faction has its own sight, so
        // two of them given the same index still change different entries.
        std::vector<std::pair<Grid::VisibilityState::CellStack::Entry*, std::int16_t>> written;
        for (const auto& [f, at] : {std::pair{ada, k.ada}, std::pair{bob, k.bob}, std::pair{carol, k.carol}}) {
            if (at == none)
                continue;
            auto& entry = f->sight->visibility.stacks[hit[at].stack].entries[hit[at].fromLayer];
            written.emplace_back(&entry, entry.count);
            entry.count = 1;
        }
        outlet.deliveries.clear();
        Explode({}, false);
        std::vector<const TCP::Peer*> got;
        for (const Delivery& d : outlet.deliveries) {
            EXPECT_EQ(d.channel, Send::Explosion::id);
            got.push_back(d.peer);
        }
        // Comparing the vectors checks the order as well as the set of receivers, so finding a
        // later faction's voxel first must not move its client forward.
        EXPECT_EQ(got, ReceiversByTheWholeVolume(sphere));
        // Puts the counts back before the next case. Otherwise a voxel from an earlier case would
        // stay visible, and a faction marked none would still receive the blast.
        for (const auto& [entry, count] : written)
            entry->count = count;
    }
}

TEST_F(WorldEvents, AnExplosionFindsItsSeersAfterEveryChangeOfTheFactionsTheirClientsAndSights)
{
    // The blast keeps the factions that have a client from one call to the next: after each
    // change of the faction list, the Nexus, the client table or a sight, its receivers are
    // still the whole volume's. Every faction sees the blast, so each one a step adds or takes
    // away shows.
    const Math::TVec3<float> c = Centre();
    const Objects::Sphere sphere{c.x, c.y, c.z, 2.0f};
    const auto dave = Objects::Faction::CreateServerFaction(TUniqueID{}, "dave");
    const auto erin = Objects::Faction::CreateServerFaction(TUniqueID{}, "erin");
    const auto otherNexus = Objects::Faction::CreateServerFaction(TUniqueID{}, "nexus2");
    const std::shared_ptr<Objects::Faction> nexus = Objects::Faction::nexus;
    ASSERT_TRUE(nexus && nexus->sight);
    // With a voxel of the blast visible to all seven, a missing or surplus receiver can come only
    // from the list, the Nexus, the client table or a removed sight, which are what the steps
    // change.
    for (const auto& f : {nexus, ada, bob, carol, dave, erin, otherNexus})
        SeeVoxelOfBlast(*f, 2.0f);
    std::unique_ptr<Objects::FactionSight> takenSight;
    // Gives the position of a faction in the list so that a step can change the entry in place. It
    // must still be listed: once erin has taken carol's place, a search for carol would fail,
    // while bob's own entry can still be found and emptied.
    auto Listed = [](const std::shared_ptr<Objects::Faction>& f) {
        const auto at = std::find_if(Objects::factions.begin(), Objects::factions.end(),
                                     [&](const std::weak_ptr<Objects::Faction>& e) { return e.lock() == f; });
        EXPECT_NE(at, Objects::factions.end());
        return at;
    };
    struct Step {
        const char* change;
        std::function<void()> make;
    };
    // The steps build on one another and nothing is undone between them, so their order matters:
    // the sight has to be taken before it is given back, and dave has a client before he is
    // listed. Replacing or emptying an entry leaves the length of the list unchanged, so a kept
    // result that watched the length alone would go stale here.
    const Step steps[] = {
        {"none", [] {}},
        {"a faction's client leaves the table", [&] { Network::clientByFaction().Unset(bob); }},
        {"it comes back on another peer", [&] { Seat(bob); }},
        {"unlisted factions get clients", [&] {
             for (const auto& f : {dave, erin, otherNexus})
                 Seat(f);
         }},
        {"one of them is listed", [&] { Objects::factions.push_back(dave); }},
        {"another takes a listed one's place", [&] { *Listed(carol) = erin; }},
        {"a listed entry is emptied in place", [&] { Listed(bob)->reset(); }},
        {"the Nexus gets a client", [&] { Seat(nexus); }},
        {"a faction with a client becomes the Nexus", [&] { Objects::Faction::nexus = otherNexus; }},
        {"a faction loses its sight", [&] { takenSight = std::move(ada->sight); }},
        {"and gets it back", [&] { ada->sight = std::move(takenSight); }},
        {"the client table is cleared", [] { Network::ClearClientTable(); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.change);
        step.make();
        outlet.deliveries.clear();
        Explode({}, false);
        std::vector<const TCP::Peer*> got;
        for (const Delivery& d : outlet.deliveries)
            got.push_back(d.peer);
        EXPECT_EQ(got, ReceiversByTheWholeVolume(sphere));
    }
    // The Nexus is shared state that one step replaced, so the former one is put back before the
    // test ends.
    Objects::Faction::nexus = nexus;
    for (const auto& f : {dave, erin, otherNexus})
        f->sight->seeingReferences.Clear();
}

TEST_F(WorldEvents, InsideAWakeBatchTheHooksSendWhatTheySendWithoutOne)
{
    // Inside a batch each client's peer is looked up once and kept by the batch: the messages,
    // their receivers and their order stay those of the lookups per message.
    const auto unit = Unit("Cannon");
    SeeVoxelOfBlast(*bob, 2.0f);
    // The same six calls run once without a batch and once within one. Their arguments are fixed,
    // so the bytes can be compared too, and the blast has no attacker, so it brings no rough
    // trajectory with it.
    auto play = [&] {
        distributor.SignalMotion(unit, here, GridSetup<5>::CellIdI{3001, 2}, 1.0f, 0.5f);
        distributor.SignalTurretRotation(unit, Math::TVec3<float>{0, 0, 1}, 0.5f);
        distributor.SignalAttack(ShotAtCentre(unit));
        Explode({}, false);
        distributor.SignalRemoval(unit, RemovalType::Vanished, 2.0f);
        distributor.SignalMotion(unit, here, GridSetup<5>::CellIdI{3001, 2}, 2.0f, 0.5f);
    };
    play();
    const std::vector<Delivery> alone = outlet.deliveries;
    // Guards against comparing two nearly empty records. The two motions alone give 6 messages,
    // the removal 3 and the blast 2, which already makes 11.
    ASSERT_GT(alone.size(), 10u);
    outlet.deliveries.clear();
    {
        TCP::WakeBatch batch;
        play();
    }
    // Stops the test on a difference in length, since the loop below indexes both records up to
    // the first one's size.
    ASSERT_EQ(outlet.deliveries.size(), alone.size());
    for (std::size_t i = 0; i < alone.size(); ++i) {
        EXPECT_EQ(outlet.deliveries[i].peer, alone[i].peer) << "message " << i;
        EXPECT_EQ(outlet.deliveries[i].channel, alone[i].channel) << "message " << i;
        EXPECT_EQ(outlet.deliveries[i].bytes, alone[i].bytes) << "message " << i;
    }

    // A peer the batch looked up lives until the batch ends, and is gone after it.
    std::weak_ptr<TCP::Peer> watched = seer->peer;
    {
        TCP::WakeBatch batch;
        // This motion makes the batch look up bob's peer. It has to come before the erase: a peer
        // that was not looked up by then would have nothing left to keep it alive.
        distributor.SignalMotion(unit, here, here, 3.0f, 0.5f);
        peers.erase(std::find(peers.begin(), peers.end(), watched.lock()));
        EXPECT_FALSE(watched.expired());
        outlet.deliveries.clear();
        distributor.SignalMotion(unit, here, here, 3.5f, 0.5f);
        EXPECT_EQ(Channels(seer), std::vector<std::uint32_t>{Send::Motion::id});
    }
    EXPECT_TRUE(watched.expired());
    outlet.deliveries.clear();
    // With bob's peer gone, his client is still seated and he still sees the unit, so the hook
    // meets a client whose peer cannot be locked and has to pass over it.
    distributor.SignalMotion(unit, here, here, 4.0f, 0.5f);
    for (const Delivery& d : outlet.deliveries)
        EXPECT_NE(d.peer, nullptr);
    EXPECT_EQ(outlet.deliveries.size(), 2u); // the owner and the spectator
}

TEST_F(WorldEvents, AnExplosionNobodySeesSendsNothingAndDrawsNothing)
{
    // Spectators receive an explosion without seeing any voxel, so they must go for nobody to be
    // left. bob is still a seer of the shooter, which does not make him a receiver of the blast.
    Network::Spectators().clear();
    Objects::AttackDescription attack;
    attack.attacker = Probe(here);
    Server::randomState = 77;
    Explode(attack, false);
    EXPECT_TRUE(outlet.deliveries.empty());
    EXPECT_EQ(Server::randomState, 77u);
}

TEST_F(WorldEvents, ASeededRoughTrajectoryIsByteExact)
{
    seeing.seers.clear(); // bob sees the blast, not the shooter
    SeeVoxelOfBlast(*bob, 2.0f);
    const auto probe = Probe(here);
    probe->acceptOn = 2; // the second launch point is taken
    Objects::AttackDescription attack;
    attack.attacker = probe;
    attack.target = Centre();
    attack.flightTime = 1.5f;
    // Set apart from the probe's 0.25 on purpose of the comparison below: the rough message
    // carries the elevation from the accepted hit test, not this angle.
    attack.launchAngle = 0.75f;

    Server::randomState = 20261216;
    Explode(attack, false);

    // The same draws, by the rule: three steps per point, z then y then x, around the launch point.
    std::uint32_t state = 20261216;
    // Steps the state once and maps 15 of its bits to the range from -1 to 1: 0 gives -1 and 32767
    // gives 1. The arithmetic has to stay in unsigned 32 bits, where it wraps as the server's
    // state does.
    auto draw = [&state] {
        state = state * 1103515245u + 12345u;
        return static_cast<float>((state >> 16) & 0x7FFF) * 2.0f / 32767.0f - 1.0f;
    };
    // The first launch point is refused by the probe, but its three draws are spent all the same.
    for (int i = 0; i < 3; ++i)
        draw();
    // Declarators in one declaration are evaluated from left to right, which fixes the order z, y,
    // x. Written as arguments of a call, the draws could come in another order.
    const float uz = draw(), uy = draw(), ux = draw();
    const Math::TVec3<float> origin{probe->system.m[3][0], probe->system.m[3][1], probe->system.m[3][2]};
    float mount = 0.0f;
    probe->GetTurret(mount);
    const Math::TVec3<float> launch = origin + Grid::Setup<5>::grid.GetCell(here.stackID).position * mount;
    // The scatter grows with the attack range: 0.2 x 4 = 0.8, so each axis moves the launch point
    // by at most 0.8.
    const float s = 0.2f * probe->range;
    Protocol::VagueAttackTrajectory expected;
    expected.timestamp.flag = false;
    // The launch lies the flight time before the blast: 4 - 1.5 = 2.5.
    expected.timestamp.time = 4.0f - 1.5f;
    expected.flightTime = 1.5f;
    expected.launch = Math::TVec3<float>{launch.x + s * ux, launch.y + s * uy, launch.z + s * uz};
    expected.weapon = static_cast<Protocol::ConstName>(Parts().cannon.id);
    expected.weaponValue = probe->range;
    expected.value = 0.25f;
    expected.target = attack.target;
    std::vector<unsigned char> bytes(expected.GetSerialSize(false));
    ASSERT_TRUE(SerializeToMemory(expected, bytes.data(), bytes.size(), false, nullptr));

    const std::vector<Delivery> got = outlet.To(PeerOf(seer));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].channel, Send::VagueAttack::id);
    EXPECT_EQ(got[0].bytes, bytes);
    EXPECT_EQ(got[1].channel, Send::Explosion::id);
    // Equal states show that exactly six draws were made, three for each of the two points, and
    // that sending the messages drew nothing more.
    EXPECT_EQ(Server::randomState, state);
    // The spectator sees the shooter: the blast alone.
    EXPECT_EQ(Channels(spectator), std::vector<std::uint32_t>{Send::Explosion::id});
}

TEST_F(WorldEvents, AShooterEveryReceiverSeesStillDrawsItsRoughFlightAndSendsOnlyTheBlast)
{
    // bob sees the blast and the shooter, the spectator sees everything: nobody gets the rough
    // flight, yet it is traced as for a receiver that needed it (promise 4).
    SeeVoxelOfBlast(*bob, 2.0f);
    const auto probe = Probe(here);
    probe->acceptOn = 2;
    Objects::AttackDescription attack;
    attack.attacker = probe;
    attack.target = Centre();
    attack.flightTime = 1.5f;
    Server::randomState = 4242;
    Explode(attack, false);
    std::uint32_t state = 4242;
    for (int i = 0; i < 6; ++i) // two launch points of three draws
        state = state * 1103515245u + 12345u;
    EXPECT_EQ(Server::randomState, state);
    // Two receivers get the blast, yet the probe is asked just twice, once refused and once
    // accepted, so the flight is traced once for the blast and not once per receiver.
    EXPECT_EQ(probe->asked.size(), 2u);
    EXPECT_EQ(Channels(seer), std::vector<std::uint32_t>{Send::Explosion::id});
    EXPECT_EQ(Channels(spectator), std::vector<std::uint32_t>{Send::Explosion::id});
    // Owning the shooter does not help ada: she sees no voxel of the blast, so she hears nothing
    // of it.
    EXPECT_TRUE(Channels(owner).empty());
    EXPECT_TRUE(Channels(blind).empty());
    for (const Delivery& d : outlet.deliveries)
        EXPECT_EQ(d.channel, Send::Explosion::id);
}

TEST_F(WorldEvents, ALongRangeShooterOnTheTopLayerNeverAsksForALayerOutsideTheStack)
{
    seeing.seers.clear();
    SeeVoxelOfBlast(*bob, 2.0f);
    const auto probe = Probe(GridSetup<5>::CellIdI{here.stackID, 15});
    probe->acceptOn = 0; // every point refused: the search stops after 1000
    // Scatters each axis by up to 0.2 x 400 = 80, about twice the radius of the surface, so many
    // points lie far above layer 15.
    probe->range = 400.0f;
    Objects::AttackDescription attack;
    attack.attacker = probe;
    attack.flightTime = 1.0f;
    Server::randomState = 5;
    Explode(attack, false);
    ASSERT_EQ(probe->asked.size(), 1000u);
    bool farOut = false;
    for (const auto& t : probe->asked) {
        // The cell's height has to stay within the 32 layers, while the radius of the same target
        // keeps its true value. That is why the radius can show that a point lay above the top
        // layer.
        EXPECT_GE(t.cell.height, -16);
        EXPECT_LE(t.cell.height, 15);
        farOut = farOut || Objects::Trajectory::LayerOfRadius(t.radius) > 15;
    }
    EXPECT_TRUE(farOut); // the clamp was needed
    // Running out of attempts does not drop the message: bob still gets a rough flight, and it
    // comes before the blast.
    EXPECT_EQ(Channels(seer), (std::vector<std::uint32_t>{Send::VagueAttack::id, Send::Explosion::id}));
}

TEST_F(WorldEvents, RequiredNexusPortCount)
{
    struct Case {
        bool empZones;
        std::uint32_t maxFactions, required;
    };
    // Without the zones the count stays 2 even for nine factions. With them it steps from 2 to 3
    // between six and seven factions and does not grow further, as the case of 20 shows.
    for (const Case c : {Case{false, 9, 2}, Case{true, 0, 2}, Case{true, 6, 2}, Case{true, 7, 3}, Case{true, 20, 3}}) {
        Settings::GetValues().empZones = c.empZones;
        Objects::GetWorldValues().maxFactionCount = c.maxFactions;
        EXPECT_EQ(Game::GetRequiredNexusPortCount(), c.required) << c.empZones << " " << c.maxFactions;
    }
}

TEST_F(WorldEvents, ReachingTheNexusPortGoalEndsTheGameOnce)
{
    Settings::GetValues().gameGoal = Settings::GameGoal::ConquerNexus;
    // Without the zones two ports are required, so bob's 1 falls short and his 2 reaches the goal.
    // Short of it, only bob is told of his progress and the phase stays as it was.
    Settings::GetValues().empZones = false;
    bob->nexusPortsControlled = 1;
    distributor.CheckNexusPortGoal(bob);
    EXPECT_EQ(RuntimeConfig::phase.load(), RuntimeConfig::Phase::CommandPhase);
    ASSERT_EQ(Channels(seer), std::vector<std::uint32_t>{Send::GameProgress::id});
    EXPECT_FALSE(Decode<Protocol::GameProgress>(outlet.To(PeerOf(seer))[0]).over.value);
    EXPECT_TRUE(Channels(owner).empty());

    outlet.deliveries.clear();
    bob->nexusPortsControlled = 2;
    distributor.CheckNexusPortGoal(bob);
    EXPECT_EQ(RuntimeConfig::phase.load(), RuntimeConfig::Phase::EndOfGame);
    EXPECT_EQ(Game::winningFaction, bob);
    for (const auto& c : {owner, seer, blind, spectator}) {
        const std::vector<Delivery> got = outlet.To(PeerOf(c));
        ASSERT_EQ(got.size(), 1u);
        const auto progress = Decode<Protocol::GameProgress>(got[0]);
        EXPECT_TRUE(progress.over.value);
        // The game-over message goes to all four clients, but its designated flag is set for the
        // winner alone.
        EXPECT_EQ(progress.designated.value, c == seer);
        EXPECT_EQ(std::string(progress.status.c_str()), "Game Over");
    }
    outlet.deliveries.clear();
    // Five ports would be well past the goal, but the game has already ended: the check sends
    // nothing and bob stays the winner.
    ada->nexusPortsControlled = 5;
    distributor.CheckNexusPortGoal(ada);
    EXPECT_TRUE(outlet.deliveries.empty());
    EXPECT_EQ(Game::winningFaction, bob);
}

TEST_F(WorldEvents, OnlyAConstructionRateMakesATerraformer)
{
    // Must match the logged text letter by letter, its spelling included.
    Settings::GetValues().basesRequired = true;
    const std::string text = "Recognized as terraformer. Reevaluating survivial conditions";
    // A copy, so that clearing the work rates leaves the shared part untouched for the other
    // tests. It is static because the vehicle is given its address and must not outlive it.
    static Objects::Component::Turret digger = Parts().terraformer;
    std::fill(std::begin(digger.workRate), std::end(digger.workRate), 0);
    digger.workRate[Objects::WorkDigging] = 10;
    auto onlyDigging = std::make_shared<Objects::Vehicle>(ada, here, &Parts().heavyBase, &digger);
    distributor.SignalNewMobileEntityToOwner(onlyDigging, false, 0.0f);
    EXPECT_EQ(Logged(text), 0);
    EXPECT_FALSE(ada->hasTerraformer);

    // A countdown already running shows the outcome of the check: ada now has a terraformer but
    // lacks the mineral production, so the countdown stays at 3 and is not called off.
    ada->deathCountdown = 3;
    distributor.SignalNewMobileEntityToOwner(Unit("Terraformer"), false, 0.0f);
    EXPECT_EQ(Logged(text), 1);
    EXPECT_TRUE(ada->hasTerraformer);
    EXPECT_EQ(LoggedContaining("Nope: Lacking endless mineral production facility ("), 1);
    EXPECT_EQ(ada->deathCountdown, 3);
}

TEST_F(WorldEvents, EmptyArgumentsAreLoggedAndSendNothing)
{
    distributor.SignalAppearanceToHostileFaction(bob, nullptr, 0.0f);
    distributor.SignalDisappearanceToHostileFaction(bob, nullptr, 0.0f);
    distributor.SignalRemoval(nullptr, RemovalType::Vanished, 0.0f);
    distributor.SignalTurretRotation(nullptr, Math::TVec3<float>{0, 0, 1}, 0.5f);
    distributor.SignalAttack({});
    for (const char* text : {"Trying to show null", "Trying to hide null", "Trying to remove null",
                             "Trying to let null attack", "NULL attempting attack"})
        EXPECT_EQ(Logged(text), 1) << text;
    EXPECT_TRUE(outlet.deliveries.empty());
}

TEST_F(WorldEvents, AClientWithoutAPeerIsSkippedAndTheRemovalSaysSo)
{
    // Seats a second spectator without a peer. It passes the sight check as a spectator does, so
    // the log reports access as true and the missing peer as the reason nothing was sent.
    Seat(nullptr, false);
    const auto unit = Unit();
    distributor.SignalRemoval(unit, RemovalType::Vanished, 0.0f);
    EXPECT_EQ(LoggedContaining("(t=Vanished, access=true, sendToSelf=true) at time " + F(0.0f) + " - hasPeer=false"), 1);
    EXPECT_EQ(outlet.deliveries.size(), 3u); // owner, seer, the first spectator
}

TEST_F(WorldEvents, TheSharedHooksReachTheInstalledSink)
{
    // The hook names the shared code calls stay the sink's; a recorder in its place sees them.
    ObjectsTest::ScopedRecordingWorldEvents recorder;
    // These calls go through the shared functions and not through the fixture's distributor, so
    // the recorder notes them in call order and the outlet stays empty.
    Objects::CheckNexusPortGoal(bob);
    Objects::SignalRemoval(Unit(), RemovalType::Vanished, 0.0f);
    EXPECT_EQ(recorder.Hooks(), (std::vector<std::string>{"CheckNexusPortGoal", "SignalRemoval"}));
    EXPECT_TRUE(outlet.deliveries.empty());
}

} // namespace
