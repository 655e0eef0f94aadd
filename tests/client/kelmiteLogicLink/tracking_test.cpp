// The logic link's picture of objects and markers, told to a recording logic peer: new units
// and structures, states and motions, hangars, removals, ghost and control markers, and the
// breaks in the server's stream, which are logged and ignored.
#include <algorithm>
#include <string>

#include "../mirror/mirrorFixture.h"
#include "linkFixture.h"
#include "shared/sphereGrid/cell_links.h"
#include "support/objects/testEntity.h"

namespace {

using namespace LogicTest;
using Cell = Grid::LCellIdI;
using Kind = KP::GameObjectID;

// The two bytes set here make the ids easy to find in the log, which prints the bytes in hex:
// Id(1) reads '010000ab' and Id(20) reads '140000ab'.
TUniqueID Id(unsigned char k)
{
    TUniqueID id;
    id.bytes[0] = k;
    id.bytes[3] = 0xAB;
    return id;
}

// Packs a cell the way the peer's messages carry it: the stack's centre index above the low eight
// bits, the height plus 16 in them. Height 2 gives 18 and height -1 gives 15, so heights from -16
// up stay non-negative; a lower one would wrap and spill into the stack bits.
std::uint32_t Code(const Cell& c)
{
    return Grid::CentreOf(c.stackID) << 8 | static_cast<std::uint32_t>(c.height + 16);
}

// StaticsInPlace comes first in the base list, so it is built before LinkFixture and the
// constructor body, which reads the catalogue and prototypes, and is torn down last.
class TrackingTest : private MirrorTest::StaticsInPlace, public LinkFixture {
protected:
    TrackingTest()
    {
        // The marker store is shared by the whole process, so it is emptied before and after each
        // test; a marker left behind would otherwise show up in the next one.
        Client::Markers().Clear();
        chassis = Objects::Component::GetCatalogue().vehicleBases[0];
        tool = Objects::Component::GetCatalogue().turrets[0];
        structure = Objects::StructurePrototypes()[0];
    }
    ~TrackingTest() override { Client::Markers().Clear(); }

    /// Opens the link with a ready peer that has forgotten its transfer.
    void OpenWithPeer()
    {
        // A fatal assertion only leaves this function, so callers wrap the call in
        // ASSERT_NO_FATAL_FAILURE; without that a test would go on with a null peer.
        ASSERT_TRUE(Open());
        // The session's faction is the one Vehicle() puts in as owner, which is why those vehicles
        // arrive with own set to 1.
        link.BeginSession(faction, 1);
        peer = Ready();
        peer->Forget();
    }
    // With stored set, the state also names a container, Id(99), and that is what makes the link
    // treat the unit as being in a hangar. The cell is filled in either way.
    Protocol::NewMobileEntity Vehicle(const TUniqueID& id, const Cell& at, bool stored = false) const
    {
        Protocol::NewMobileEntity m;
        m.state.state.id.value = id;
        m.state.state.location = at;
        m.owner.value = faction;
        m.tool.value = static_cast<Protocol::ConstName>(tool->id);
        m.type.value = static_cast<Protocol::ConstName>(chassis->id);
        if (stored)
            m.state.ownerPart.Select<1>().container.Select<1>() = Id(99);
        return m;
    }
    static Protocol::MobileState State(const TUniqueID& id, const Cell& at, bool stored = false)
    {
        Protocol::MobileState s;
        s.state.id.value = id;
        s.state.location = at;
        if (stored)
            s.ownerPart.Select<1>().container.Select<1>() = Id(99);
        return s;
    }
    /// Waits for count packages, then answers them (channels and payloads) and forgets them.
    std::vector<Peer::Package> Take(std::size_t count)
    {
        // A timeout is not fatal here, so the result may be shorter than count. Tests therefore
        // compare the channel list with ASSERT before they index into it. Surplus packages are
        // returned too and make that comparison fail.
        EXPECT_TRUE(Wait([&] { return peer->Count() >= count; })) << "expected " << count;
        auto got = peer->Received();
        peer->Forget();
        return got;
    }
    /// Nothing reached the peer since the last look: a core terrain type sent now arrives alone
    /// (the connection keeps the order).
    bool NothingSent()
    {
        // This message acts as a sentinel. If something had been sent earlier, it would be first
        // in the list or alone in it, and the comparison below would fail in both cases.
        link.SetCoreTerrainType(5);
        const auto got = Take(1);
        return ChannelsOf(got) == std::vector<std::uint32_t>{KP::Channel::coreTerrainType};
    }
    static std::vector<std::uint32_t> ChannelsOf(const std::vector<Peer::Package>& packages)
    {
        // Keeps arrival order, so one comparison checks the number of packages, their kinds and
        // their sequence.
        std::vector<std::uint32_t> out;
        for (const auto& p : packages)
            out.push_back(p.channel);
        return out;
    }
    static KP::GameObject Object(const Peer::Package& p)
    {
        KP::GameObject o;
        EXPECT_TRUE(Peer::Decode(p, o));
        return o;
    }
    // A removal's payload is the bare id, while an announcement carries the whole object; hence
    // two decoders.
    static KP::GameObjectID ObjectId(const Peer::Package& p)
    {
        KP::GameObjectID o;
        EXPECT_TRUE(Peer::Decode(p, o));
        return o;
    }

    // Chassis and tool are borrowed from the component catalogue, and the structure shares
    // ownership of its prototype. The peer stays null until OpenWithPeer, so Take and NothingSent
    // must not be used before it.
    const Objects::Component::VehicleBase* chassis = nullptr;
    const Objects::Component::Turret* tool = nullptr;
    std::shared_ptr<Objects::Structure> structure;
    std::unique_ptr<Peer> peer;
};

TEST_F(TrackingTest, AVehicleIsToldWithItsNameAndFollowedThroughStatesAndMotions)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPeer());
    const Cell at{100, 2};
    link.Handle(Vehicle(Id(1), at));
    auto got = Take(1);
    ASSERT_EQ(ChannelsOf(got), std::vector<std::uint32_t>{KP::Channel::gameObject});
    KP::GameObject o = Object(got[0]);
    EXPECT_EQ(o.id.location, Code(at));
    EXPECT_EQ(o.id.kind, Kind::vehicle);
    EXPECT_EQ(o.id.ghost, 0);
    EXPECT_EQ(o.height, 1);
    EXPECT_EQ(o.coversCoarseCell, 1);
    EXPECT_EQ(o.own, 1);
    EXPECT_EQ(o.round, 10u);
    EXPECT_EQ(StringTemplate<char>(o.name), Objects::Component::CombinedTypeName(chassis, tool));

    // A state whose cell did not change still withdraws and tells the object again.
    link.Handle(State(Id(1), at));
    // A move is told as a withdrawal followed by a fresh announcement, in that order. The same
    // pair comes even when the cell is unchanged.
    got = Take(2);
    ASSERT_EQ(ChannelsOf(got), (std::vector<std::uint32_t>{KP::Channel::objectRemoved, KP::Channel::gameObject}));
    EXPECT_EQ(ObjectId(got[0]), o.id);
    EXPECT_EQ(Object(got[1]).id, o.id);
    // A state without location changes nothing.
    link.Handle(State(Id(1), Cell::Invalid));
    // A motion moves it to its target.
    Protocol::MobileEntityMotion motion;
    motion.id.value = Id(1);
    motion.from = at;
    motion.to = Cell{101, 3};
    link.Handle(motion);
    // The exact list of two also proves that the state without a location sent nothing, since its
    // packages would have come first.
    got = Take(2);
    ASSERT_EQ(ChannelsOf(got), (std::vector<std::uint32_t>{KP::Channel::objectRemoved, KP::Channel::gameObject}));
    // The withdrawal must name the cell the peer was last told, not the new one, or the peer could
    // not match it to the object it holds.
    EXPECT_EQ(ObjectId(got[0]).location, Code(at));
    EXPECT_EQ(Object(got[1]).id.location, Code(Cell{101, 3}));
    EXPECT_EQ(Object(got[1]).round, 10u) << "the round of its announcement";
    EXPECT_EQ(CountLogged(log, "Registering animated motion of entity '010000ab' to 101[h=3]"), 1u);

    // Destroyed: withdrawn on 14.
    link.Destroy(Id(1));
    got = Take(1);
    ASSERT_EQ(ChannelsOf(got), std::vector<std::uint32_t>{KP::Channel::objectRemoved});
    // The last told cell is now the motion's target, so the motion must have updated the tracked
    // object and not just the message.
    EXPECT_EQ(ObjectId(got[0]).location, Code(Cell{101, 3}));
    EXPECT_EQ(link.gameObjects.Count(), 0u);
}

// Follows one unit between the two collections: storedObjects holds it silently while it is in a
// container, gameObjects holds it while the peer knows of it.
TEST_F(TrackingTest, HangarsHideAndShowOwnUnits)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPeer());
    // Stored when announced: kept silently.
    link.Handle(Vehicle(Id(2), Cell{200, 0}, true));
    link.Handle(State(Id(2), Cell{200, 0}, true));
    EXPECT_TRUE(NothingSent());
    // The second stored state found the unit already there: the count stays at one and no check-in
    // is announced.
    EXPECT_EQ(link.storedObjects.Count(), 1u);
    // Checked out: on 12 at its new cell.
    link.Handle(State(Id(2), Cell{201, 1}));
    // Only an announcement arrives, with no withdrawal before it, because the peer was never told
    // of the stored unit.
    auto got = Take(1);
    ASSERT_EQ(ChannelsOf(got), std::vector<std::uint32_t>{KP::Channel::gameObject});
    EXPECT_EQ(Object(got[0]).id.location, Code(Cell{201, 1}));
    EXPECT_EQ(link.gameObjects.Count(), 1u);
    EXPECT_EQ(CountLogged(log, "Checked out entity '020000ab' to 201[h=1]"), 1u);
    // Checked in: withdrawn on 14.
    link.Handle(State(Id(2), Cell{201, 1}, true));
    got = Take(1);
    ASSERT_EQ(ChannelsOf(got), std::vector<std::uint32_t>{KP::Channel::objectRemoved});
    EXPECT_EQ(ObjectId(got[0]).location, Code(Cell{201, 1}));
    EXPECT_EQ(link.storedObjects.Count(), 1u);
    // Destroying a stored unit sends nothing; an unknown id only logs.
    link.Destroy(Id(2));
    link.Destroy(Id(3));
    // One look covers both calls: the stored unit was already withdrawn at check-in, and the
    // unknown id has nothing to withdraw.
    EXPECT_TRUE(NothingSent());
    EXPECT_EQ(link.storedObjects.Count(), 0u);
    EXPECT_EQ(CountLogged(log, "KelmiteLogicLink: Unable to destroy entity 030000ab: Not known"), 1u);
}

TEST_F(TrackingTest, AStructureCarriesItsPrototypesHeightAndItsStatesMoveIt)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPeer());
    Protocol::StructureConstruction s;
    s.state.state.id.value = Id(4);
    // A height below zero checks the offset in the location code: -1 becomes 15 in the low byte.
    s.state.state.location = Cell{300, -1};
    // An owner other than the session's faction, so the object must arrive with own set to 0.
    s.owner.value = Id(77);
    s.type.value = static_cast<Protocol::ConstName>(structure->GetTypeCode());
    link.Handle(s);
    auto got = Take(1);
    ASSERT_EQ(ChannelsOf(got), std::vector<std::uint32_t>{KP::Channel::gameObject});
    const KP::GameObject o = Object(got[0]);
    EXPECT_EQ(o.id.kind, Kind::structure);
    EXPECT_EQ(o.height, structure->GetHeight());
    EXPECT_EQ(o.own, 0);
    EXPECT_EQ(StringTemplate<char>(o.name), structure->GetTypeName());
    EXPECT_EQ(o.id.location, Code(Cell{300, -1}));
    // Passes the construction's own inner state back as an update, so the cell is the same and the
    // pair of withdrawal and announcement is still expected.
    link.Handle(s.state.state);
    got = Take(2);
    EXPECT_EQ(ChannelsOf(got), (std::vector<std::uint32_t>{KP::Channel::objectRemoved, KP::Channel::gameObject}));
}

TEST_F(TrackingTest, GhostAndControlMarkersAreToldAndTheirRemovalsReachEveryPeer)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPeer());
    // Nothing is taken from this peer until the end, so its list then holds everything it ever
    // received. That is how the test shows it got the removals but neither announcement.
    auto greenhorn = Connected(); // never greets: level 0
    const RoundNumber made{8, 0};
    Client::MarkerStore& store = Client::Markers();
    // The marker is made in round 8 while the last argument is round 10, so the check on the
    // ghost's round can tell the two apart.
    ASSERT_TRUE(store.Create(Id(10), Objects::Marker::HostileContact, Cell{400, 0}, made, Id(11), Id(77), chassis->id,
                             tool->id, RoundNumber{10, 0}));
    link.AddMarker(Id(10));
    auto got = Take(1);
    ASSERT_EQ(ChannelsOf(got), std::vector<std::uint32_t>{KP::Channel::gameObject});
    const KP::GameObject ghost = Object(got[0]);
    EXPECT_EQ(ghost.id.ghost, 1);
    EXPECT_EQ(ghost.id.kind, Kind::vehicle);
    EXPECT_EQ(ghost.round, 8u) << "the marker's round";
    EXPECT_EQ(ghost.id.location, Code(Cell{400, 0}));

    ASSERT_TRUE(store.Create(Id(12), Objects::Marker::ControlMarker, Cell{401, 4}, made, {}, {}, 0, 0, RoundNumber{10, 0}));
    // Create takes no control value or code, so they are written into the newest record, and this
    // must happen before AddMarker reads it.
    store.markers.back().record.controlValue = 0.5f;
    store.markers.back().record.controlCode = 7;
    link.AddMarker(Id(12));
    got = Take(1);
    ASSERT_EQ(ChannelsOf(got), std::vector<std::uint32_t>{KP::Channel::controlMarker});
    KP::ControlMarker control;
    ASSERT_TRUE(Peer::Decode(got[0], control));
    EXPECT_EQ(control.location, Code(Cell{401, 4}));
    EXPECT_FLOAT_EQ(control.floatValue, 0.5f);
    EXPECT_EQ(control.byteValue, 7);
    EXPECT_EQ(control.round, 8u);

    // A Visited marker, and a ghost marker without a ghost, tell nothing.
    ASSERT_TRUE(store.Create(Id(13), Objects::Marker::Visited, Cell{402, 0}, made, {}, {}, 0, 0, RoundNumber{10, 0}));
    link.AddMarker(Id(13));
    ASSERT_TRUE(store.Create(Id(14), Objects::Marker::EntityDeath, Cell{403, 0}, made, Id(15), Id(77), 0, 0,
                             RoundNumber{10, 0}));
    link.AddMarker(Id(14));
    link.AddMarker(Id(16)); // not in the store
    // Covers all three AddMarker calls above, and also empties the peer's list so that only the
    // removals follow.
    EXPECT_TRUE(NothingSent());

    // The removals reach the peer that never greeted as well.
    link.RemoveMarker(Id(10));
    link.RemoveMarker(Id(12));
    link.RemoveMarker(Id(13)); // nothing told of it: nothing to withdraw
    for (Peer* p : {peer.get(), greenhorn.get()}) {
        ASSERT_TRUE(Wait([&] { return p->Count() >= 2; }));
        const auto packages = p->Received();
        ASSERT_EQ(ChannelsOf(packages), (std::vector<std::uint32_t>{KP::Channel::objectRemoved, KP::Channel::markerRemoved}));
        // The withdrawal repeats the full id that was announced, ghost flag included, so it cannot
        // be mistaken for a real object in the same cell.
        EXPECT_EQ(ObjectId(packages[0]), ghost.id);
        KP::MarkerRemoved where;
        ASSERT_TRUE(Peer::Decode(packages[1], where));
        // A control marker is withdrawn by its location code; the message does not carry the
        // marker's id.
        EXPECT_EQ(where.value, Code(Cell{401, 4}));
    }
    EXPECT_EQ(link.ghostObjects.Count() + link.controlMarkers.Count(), 0u);
}

TEST_F(TrackingTest, BreaksInTheServersStreamAreLoggedAndIgnored)
{
    ASSERT_NO_FATAL_FAILURE(OpenWithPeer());
    // Counts all records so far, whatever their severity; the loop at the end starts from here and
    // looks only at what this test caused.
    const std::size_t errorsBefore = log.records.size();
    // Unknown ids in a state, a motion and a check-in.
    link.Handle(State(Id(20), Cell{10, 0}));
    Protocol::MobileEntityMotion motion;
    motion.id.value = Id(21);
    motion.to = Cell{11, 0};
    link.Handle(motion);
    link.Handle(State(Id(22), Cell{12, 0}, true));
    // Unknown components and prototypes; a prototype that is no mobile unit; no cell.
    Protocol::NewMobileEntity badChassis = Vehicle(Id(23), Cell{13, 0});
    badChassis.type.value = static_cast<Protocol::ConstName>(250);
    link.Handle(badChassis);
    Protocol::NewMobileEntity badTool = Vehicle(Id(24), Cell{13, 0});
    badTool.tool.value = static_cast<Protocol::ConstName>(250);
    link.Handle(badTool);
    Protocol::NewMobileEntity notMobile = Vehicle(Id(25), Cell{13, 0});
    // Without a tool the type is looked up as a prototype instead of a chassis. A structure's code
    // is then found but fails the mobile check, while 250 below is not found at all.
    notMobile.tool.value = Protocol::ConstName::None;
    notMobile.type.value = static_cast<Protocol::ConstName>(structure->GetTypeCode());
    link.Handle(notMobile);
    Protocol::NewMobileEntity unknownType = notMobile;
    unknownType.type.value = static_cast<Protocol::ConstName>(250);
    link.Handle(unknownType);
    link.Handle(Vehicle(Id(26), Cell{20000, 0}));
    Protocol::StructureConstruction s;
    s.state.state.id.value = Id(27);
    s.state.state.location = Cell{14, 0};
    s.type.value = static_cast<Protocol::ConstName>(250);
    link.Handle(s);
    // A ghost that is neither vehicle nor structure.
    Client::MarkerStore& store = Client::Markers();
    ASSERT_TRUE(store.Create(Id(28), Objects::Marker::HostileContact, Cell{15, 0}, RoundNumber{9, 0}, Id(29), Id(77),
                             chassis->id, tool->id, RoundNumber{10, 0}));
    // Replaces the vehicle ghost that Create made with a test entity, to reach the branch for
    // unsupported types.
    store.markers.back().ghost = std::make_shared<ObjectsTest::TestEntity>(nullptr, Cell{15, 0});
    link.AddMarker(Id(28));

    EXPECT_TRUE(NothingSent());
    EXPECT_EQ(link.gameObjects.Count() + link.storedObjects.Count() + link.ghostObjects.Count(), 0u);
    // Each text must appear exactly once, so every bad message is caught by its own check. The ids
    // are in hex: Id(20) is 14 and Id(21) is 15.
    for (const char* text : {"Unable to find game object by id (for motion): 140000ab",
                             "Unable to find game object by id (for animated motion): 150000ab",
                             "gameObjects.QueryAndUnset(state.entityState.id,obj)",
                             "b (with (int)mobile.baseName.value='250') evaluates to NULL",
                             "t (with (int)mobile.turretName.value='250') evaluates to NULL",
                             "e->IsMobile() (with e->GetTypeName()='",
                             "e (with (int)mobile.baseName.value='250') evaluates to false",
                             "which is no cell",
                             "e (with (int)struc.typeName.value='250') evaluates to false",
                             "Cannot transfer object data to kelmite logic client. Unsupported type "})
        EXPECT_EQ(CountLogged(log, text), 1u) << text;
    for (std::size_t i = errorsBefore; i < log.records.size(); ++i) {
        const ObjectsTest::LoggedRecord& r = log.records[i];
        // Skips the motion notices and the records that begin with the link's own prefix; all
        // others must be non-fatal errors.
        if (r.text.find("Registering") == std::string::npos && r.text.find("KelmiteLogic") != 0) {
            EXPECT_EQ(r.type.severity, Logging::Severity::NonFatalError) << r.text;
        }
    }
}

// First sends messages before Open, when they must leave no trace, then repeats some of them on an
// open link to show that the same input is otherwise kept.
TEST_F(TrackingTest, AnInactiveLinkTracksNothing)
{
    link.Handle(Vehicle(Id(30), Cell{1, 0}));
    Protocol::StructureConstruction s;
    s.state.state.id.value = Id(31);
    s.state.state.location = Cell{2, 0};
    s.type.value = static_cast<Protocol::ConstName>(structure->GetTypeCode());
    link.Handle(s);
    link.Destroy(Id(32));
    // The marker really is in the store, so the empty count below comes from the link being
    // inactive and not from a failed lookup.
    ASSERT_TRUE(Client::Markers().Create(Id(33), Objects::Marker::ControlMarker, Cell{3, 0}, RoundNumber{9, 0}, {}, {}, 0,
                                         0, RoundNumber{10, 0}));
    link.AddMarker(Id(33));
    EXPECT_EQ(link.gameObjects.Count() + link.controlMarkers.Count(), 0u);
    // An inactive link leaves Destroy before the lookup, so even the complaint about an unknown id
    // is absent.
    EXPECT_EQ(CountLogged(log, "Unable to destroy"), 0u);
    // Shutdown forgets what an active link held.
    ASSERT_TRUE(Open());
    link.Handle(Vehicle(Id(30), Cell{1, 0}));
    link.AddMarker(Id(33));
    // One vehicle and one control marker. No peer is connected here, so tracking does not depend
    // on someone listening.
    EXPECT_EQ(link.gameObjects.Count() + link.controlMarkers.Count(), 2u);
    link.Shutdown();
    EXPECT_EQ(link.gameObjects.Count() + link.controlMarkers.Count(), 0u);
}

} // namespace
