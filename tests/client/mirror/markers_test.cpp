// The client's markers: ages, expiry, re-indexing, the two world-event rules and their reports
// to the server, ghosts, and the refusal of markers the server may not send.
#include "mirrorFixture.h"

#include "shared/protocol/channels.h"

namespace {

using MirrorTest::Cell;
using MirrorTest::NewID;
using Objects::Marker;
using Severity = Logging::Severity;

constexpr std::uint32_t createChannel = Protocol::Receive::CreateMarker::id;
constexpr std::uint32_t deleteChannel = Protocol::Receive::DestroyMarker::id;

// The store under test is the client's shared one, the same that removals and spawns reach.
// Markers would leak from test to test if the base fixture did not flush the mirror in its
// constructor and its destructor.
class MarkerMirrorTest : public MirrorTest::MirrorFixture {
protected:
    Client::MarkerStore& store = Client::Markers();

    /// A marker of kind at the cell made in round made (the current round 10,0 unless given).
    TUniqueID Make(std::int32_t kind, const Cell& at, RoundNumber made, RoundNumber current = RoundNumber{10, 0},
                   std::uint8_t type = Objects::TypeCode::Generator, std::uint8_t tool = 0,
                   const TUniqueID& owner = TUniqueID{})
    {
        const TUniqueID id = NewID();
        // EXPECT_TRUE instead of ASSERT_TRUE, since the fatal form needs a void function and Make
        // returns the id. The reference is a fresh id that the caller does not get, so a test that
        // looks a marker up by a chosen reference calls Create itself.
        EXPECT_TRUE(store.Create(id, kind, at, made, NewID(), owner, type, tool, current));
        return id;
    }
    /// Puts a structure count into the centre column of the cell's layer.
    static void StructureAt(const Cell& at)
    {
        // Layers count from -16 but the stack's array from 0: height 0 is index 16 and height 2 is
        // index 18. Just the count is set, with no structure entity behind it, so the expiry rule
        // is tested on voxel data alone.
        Grid::world[Grid::LowColumns(at).cell[0]][at.height + 16].structureCount = 1;
    }
};

TEST_F(MarkerMirrorTest, AgeCountsRoundsAndSubRoundsAlike)
{
    // Sub-rounds add to the age like whole rounds: made in 5,0 and seen in 8,1 gives 3 + 1 = 4.
    const struct {
        RoundNumber made, current;
        std::int32_t age;
    } cases[] = {
        {{10, 0}, {10, 0}, 0},
        {{5, 0}, {8, 0}, 3},
        {{5, 0}, {8, 1}, 4},
    };
    for (const auto& c : cases) {
        const TUniqueID id = Make(Marker::EntityDeath, Cell{9, 0}, c.made, c.current);
        Client::MirrorMarker* m = store.Find(id);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->age, c.age);
        // Updating for the same round must leave the age as it was, because it follows from the
        // two rounds and is not counted up per call.
        store.UpdateAge(*m, c.current);
        EXPECT_EQ(m->age, c.age);
        ASSERT_TRUE(m->ghost);
        // The ghost carries the age as negative health, so a marker of age 4 has a ghost with
        // health -4.
        EXPECT_EQ(m->ghost->health, -c.age);
    }
}

TEST_F(MarkerMirrorTest, HostileContactOutdatesOnlyAfterOneRoundUnderAStructure)
{
    const Cell at{400, 0};
    const TUniqueID id = Make(Marker::HostileContact, at, RoundNumber{9, 0});
    StructureAt(at);
    // The age limit of 10 is far off in both sweeps, so the structure count alone can outdate this
    // marker. At age 1 it is still spared.
    store.ExpireOutdated(10, RoundNumber{10, 0}); // age 1
    EXPECT_TRUE(store.outdated.empty());
    store.ExpireOutdated(10, RoundNumber{11, 0}); // age 2
    ASSERT_EQ(store.outdated.size(), 1u);
    EXPECT_EQ(store.outdated[0].record.id, id);
    EXPECT_EQ(store.markers.size(), 1u); // the caller deletes what the list names

    // With the structure gone, the same sweep for the same round names nothing: the list is built
    // anew by the call and an earlier verdict is not remembered.
    Grid::world[Grid::LowColumns(at).cell[0]][at.height + 16].structureCount = 0;
    store.ExpireOutdated(10, RoundNumber{11, 0});
    EXPECT_TRUE(store.outdated.empty());
}

TEST_F(MarkerMirrorTest, AVehicleStoreGhostLooksTwoLayersUp)
{
    const Cell at{410, 0};
    // Age 5 is past the one-round grace and below the limit of 10, so the result depends on where
    // the structure stands. One at height 2 alone leaves the marker; with a second added at height
    // 1, while the first stays, the marker is outdated.
    Make(Marker::HostileContact, at, RoundNumber{5, 0}, RoundNumber{10, 0}, Objects::TypeCode::VehicleStore);
    StructureAt(Cell{at.stackID, at.height + 2});
    store.ExpireOutdated(10, RoundNumber{10, 0});
    EXPECT_TRUE(store.outdated.empty());
    StructureAt(Cell{at.stackID, at.height + 1});
    store.ExpireOutdated(10, RoundNumber{10, 0});
    EXPECT_EQ(store.outdated.size(), 1u);
}

TEST_F(MarkerMirrorTest, EntityDeathStaysAtTheMaximumAgeAndGoesOneRoundLater)
{
    for (const std::int32_t maxAge : {10, 100}) {
        store.Clear();
        // The marker is 999 rounds old at creation. Create accepts that because its own bound,
        // Client::maxAge, is apart from the limit given to the sweep. ExpireOutdated works the age
        // out again from the round it gets: with limit 10, round 11 gives 11 - 1 = 10 and keeps
        // the marker, round 12 gives 11 and outdates it.
        const TUniqueID id = Make(Marker::EntityDeath, Cell{20, 0}, RoundNumber{1, 0}, RoundNumber{1000, 0});
        store.ExpireOutdated(maxAge, RoundNumber{1u + static_cast<std::uint32_t>(maxAge), 0});
        EXPECT_TRUE(store.outdated.empty()) << maxAge;
        log.records.clear();
        store.ExpireOutdated(maxAge, RoundNumber{2u + static_cast<std::uint32_t>(maxAge), 0});
        ASSERT_EQ(store.outdated.size(), 1u) << maxAge;
        EXPECT_EQ(store.outdated[0].record.id, id);
        const std::string name = store.outdated[0].Name().c_str();
        EXPECT_EQ(Logged(Severity::Debug, "Marker " + name + " considered outdated after " +
                                              std::to_string(maxAge + 1) + " round(s)"),
                  1);
    }
}

TEST_F(MarkerMirrorTest, DestroyingTheFirstOfThreeKeepsTheOthersReachable)
{
    TUniqueID ids[3];
    TUniqueID refs[3];
    for (int i = 0; i < 3; ++i) {
        ids[i] = NewID();
        refs[i] = NewID();
        ASSERT_TRUE(store.Create(ids[i], Marker::HostileContact, Cell{static_cast<std::uint32_t>(30 + i), 0},
                                 RoundNumber{10, 0}, refs[i], TUniqueID{}, Objects::TypeCode::Generator, 0,
                                 RoundNumber{10, 0}));
    }
    ASSERT_EQ(store.ghostStructures.size(), 3u);
    ASSERT_TRUE(store.Destroy(ids[0]));
    ASSERT_EQ(store.markers.size(), 2u);
    for (int i = 1; i < 3; ++i) {
        // Both maps hold positions in the markers vector. Erasing position 0 moves ids[1] from 1
        // to 0 and ids[2] from 2 to 1, so Destroy must rewrite both maps, or a lookup would return
        // the neighbour or run past the end.
        EXPECT_EQ(store.idMap.at(ids[i]), static_cast<std::uint64_t>(i - 1));
        EXPECT_EQ(store.referenceIDMap.at(refs[i]), static_cast<std::uint64_t>(i - 1));
        EXPECT_EQ(store.Find(ids[i])->record.referenceEntity, refs[i]);
        EXPECT_EQ(store.FindByReference(refs[i])->record.id, ids[i]);
    }
    EXPECT_FALSE(store.Find(ids[0]));
    EXPECT_FALSE(store.FindByReference(refs[0]));
    EXPECT_EQ(store.ghostStructures.size(), 2u);
}

TEST_F(MarkerMirrorTest, AnOwnUnitBlownUpLeavesOneReportedMarkerThatAnOwnStructureClears)
{
    const Cell at{700, 1};
    const Client::EntityPtr v = Vehicle(me, at, true);
    float time = 0.0f;
    // The test does not call the store itself: the removal reaches the installed event sink, which
    // creates the marker and sends the package.
    Objects::Remove(v, Objects::RemovalType::UncontrolledExplosion, time, false, false);
    EXPECT_EQ(Sent(createChannel), 1);
    ASSERT_EQ(store.markers.size(), 1u);
    const Client::MirrorMarker& m = store.markers[0];
    EXPECT_EQ(m.record.kind, Marker::EntityDeath);
    EXPECT_EQ(m.record.location, at);
    EXPECT_EQ(m.record.referenceEntity, v->id);
    EXPECT_EQ(m.record.referenceOwner, me->id);
    EXPECT_EQ(m.record.referenceType[0], Chassis().id);
    EXPECT_EQ(m.record.referenceType[1], Tool().id);
    EXPECT_EQ(Logged(Severity::Debug, "Created friendly loss marker for " + std::string(v->GetName().c_str())), 1);

    // What was sent is the marker the client keeps.
    Protocol::Marker sent;
    ASSERT_TRUE(DeserializeFromMemory(sent, net.sent[0].payload.data(),
                                      static_cast<ISerializable::serial_size_t>(net.sent[0].payload.size()), false));
    EXPECT_EQ(sent.id.value, m.record.id);
    EXPECT_EQ(sent.reference.state, Protocol::Marker::entityDeath);

    // Copied because m refers to an element of store.markers, which the spawn below removes;
    // reading through m after that would be a dangling access.
    const TUniqueID markerID = m.record.id;
    ASSERT_TRUE(Client::SpawnStructure(me, NewID(), at, Objects::TypeCode::Generator, true, true));
    EXPECT_TRUE(store.markers.empty());
    ASSERT_EQ(Sent(deleteChannel), 1);
    // A deletion carries the bare 16 bytes of the id. It is the last package because the creation
    // was sent before it.
    EXPECT_EQ(net.sent.back().payload, std::vector<std::uint8_t>(markerID.bytes, markerID.bytes + 16));
}

TEST_F(MarkerMirrorTest, OtherRemovalsOfOwnUnitsMakeNoMarker)
{
    for (const Objects::RemovalType type :
         {Objects::RemovalType::ControlledExplosion, Objects::RemovalType::Vanished,
          Objects::RemovalType::ChangingOwnership}) {
        const Client::EntityPtr v = Vehicle(me, Cell{710, 0}, true);
        float time = 0.0f;
        Objects::Remove(v, type, time, false, false);
    }
    EXPECT_TRUE(store.markers.empty());
    EXPECT_TRUE(net.sent.empty());
}

TEST_F(MarkerMirrorTest, AForeignUnitVanishingTwiceGivesOneContactThatItsReturnDeletes)
{
    const Cell at{720, 0};
    const TUniqueID id = NewID();
    const Client::EntityPtr v = Vehicle(them, at, false, id);
    float time = 0.0f;
    Objects::Remove(v, Objects::RemovalType::Vanished, time, false, false);
    // Signals the sink directly, past Objects::Remove, as the unit is already gone. The marker
    // that refers to this id must prevent a second marker and a second package.
    sink.SignalRemoval(v, Objects::RemovalType::Vanished, time); // told once more without a return
    ASSERT_EQ(store.markers.size(), 1u);
    EXPECT_EQ(store.markers[0].record.kind, Marker::HostileContact);
    EXPECT_EQ(Sent(createChannel), 1);
    ASSERT_EQ(store.ghostMobiles.size(), 1u);
    EXPECT_FALSE(store.ghostMobiles[0]->isOwnedByMe);

    // The name is read now because the return of the unit deletes the marker that yields it.
    const std::string markerName = store.markers[0].Name().c_str();
    const Client::EntityPtr back = Vehicle(them, at, false, id);
    ASSERT_TRUE(back);
    EXPECT_TRUE(store.markers.empty());
    EXPECT_TRUE(store.ghostMobiles.empty());
    EXPECT_EQ(Sent(deleteChannel), 1);
    EXPECT_EQ(Logged(Severity::Debug, "Deleting marker " + markerName + " since original reappeared"), 1);
}

TEST_F(MarkerMirrorTest, AGhostWithoutOwnerCountsAsOwnOnlyForADeath)
{
    const TUniqueID death = Make(Marker::EntityDeath, Cell{50, 0}, RoundNumber{8, 0}, RoundNumber{10, 0},
                                 Chassis().id, Tool().id);
    const TUniqueID contact = Make(Marker::HostileContact, Cell{51, 0}, RoundNumber{8, 0}, RoundNumber{10, 0},
                                   Chassis().id, Tool().id);
    // With no owner known, the kind decides: the ghost of a death counts as own, that of a hostile
    // contact as foreign.
    for (const auto& [id, own] : {std::pair{death, true}, std::pair{contact, false}}) {
        const Client::MirrorMarker* m = store.Find(id);
        ASSERT_TRUE(m && m->ghost);
        EXPECT_FALSE(m->ghost->owner);
        EXPECT_EQ(m->ghost->isOwnedByMe, own);
        EXPECT_EQ(m->ghost->id, m->record.referenceEntity);
        EXPECT_EQ(m->ghost->health, -2);
        EXPECT_TRUE(m->ghost->IsVehicle());
        EXPECT_FALSE(m->ghost->isInserted);
    }
    EXPECT_EQ(store.ghostMobiles.size(), 2u);
    // A ghost has the id of the entity it stands for, so it must stay out of the object model's id
    // map and lists; there it would clash with the original when that comes back.
    EXPECT_EQ(Objects::idMap.Count(), 0u);
    EXPECT_TRUE(Objects::vehicles.empty());

    // A known owner decides by its own flag.
    const auto other = Client::GetOrCreateFaction(NewID(), Client::plainFaction);
    // Without an owner this death would give an own ghost; the flag of the known faction takes
    // precedence.
    const TUniqueID owned = Make(Marker::EntityDeath, Cell{52, 0}, RoundNumber{10, 0}, RoundNumber{10, 0},
                                 Chassis().id, Tool().id, other->id);
    EXPECT_EQ(store.Find(owned)->ghost->owner, other);
    EXPECT_FALSE(store.Find(owned)->ghost->isOwnedByMe);
}

TEST_F(MarkerMirrorTest, AStructureCodeWithoutPrototypeKeepsTheMarkerWithoutGhost)
{
    // With tool 0, Make's default, the type is read as a structure code. A missing prototype costs
    // the ghost but not the marker, so code that uses a marker's ghost has to test it for null
    // first.
    Make(Marker::HostileContact, Cell{53, 0}, RoundNumber{10, 0}, RoundNumber{10, 0}, 49);
    ASSERT_EQ(store.markers.size(), 1u);
    EXPECT_FALSE(store.markers[0].ghost);
    EXPECT_EQ(Logged(Severity::NonFatalError, "Unable to create ghost for type #49"), 1);
}

TEST_F(MarkerMirrorTest, MarkersTheServerMayNotSendAreRefusedAndChangeNothing)
{
    const TUniqueID taken = Make(Marker::Visited, Cell{60, 0}, RoundNumber{10, 0});
    log.records.clear();
    // The current round equals Client::maxAge, so a marker made in round 0 has exactly that age
    // and is refused, while the rows made now have age 0. That leaves each row a single reason to
    // fail.
    const RoundNumber now{static_cast<std::uint32_t>(Client::maxAge), 0};
    const struct {
        const char* what;
        TUniqueID id;
        std::int32_t kind;
        Cell at;
        RoundNumber made;
        std::uint8_t type, tool;
    } cases[] = {
        {"duplicate id", taken, Marker::Visited, Cell{61, 0}, now, 0, 0},
        {"unknown kind", NewID(), 4, Cell{61, 0}, now, 0, 0},
        {"aged too long", NewID(), Marker::EntityDeath, Cell{61, 0}, RoundNumber{0, 0}, 0, 0},
        {"unknown chassis", NewID(), Marker::EntityDeath, Cell{61, 0}, now, 250, Tool().id},
        {"unknown tool", NewID(), Marker::HostileContact, Cell{61, 0}, now, Chassis().id, 250},
        {"invalid cell", NewID(), Marker::Visited, Cell{10892, 0}, now, 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(store.Create(c.id, c.kind, c.at, c.made, NewID(), TUniqueID{}, c.type, c.tool, now)) << c.what;
    EXPECT_EQ(Logged(Severity::NonFatalError), static_cast<int>(std::size(cases)));
    EXPECT_EQ(store.markers.size(), 1u);
    EXPECT_EQ(store.idMap.size(), 1u);
    // Empty although the marker made first was given a reference id: a Visited marker is not
    // entered in the reference map.
    EXPECT_TRUE(store.referenceIDMap.empty());
    EXPECT_TRUE(store.ghostMobiles.empty());

    Protocol::Marker noKind; // reference state 0
    noKind.id = NewID();
    noKind.location = Cell{62, 0};
    EXPECT_FALSE(store.Create(noKind, now));
    EXPECT_FALSE(store.Destroy(NewID()));
    EXPECT_EQ(store.markers.size(), 1u);
}

TEST_F(MarkerMirrorTest, AMarkerOfALaterRoundIsKeptAgedFromZero)
{
    const struct {
        const char* what;
        RoundNumber made;
        RoundNumber next; ///< a round after it
        std::int32_t ageThen;
    } cases[] = {
        {"later round", RoundNumber{11, 0}, RoundNumber{13, 0}, 2},
        {"later sub-round", RoundNumber{10, 1}, RoundNumber{10, 2}, 1},
    };
    const RoundNumber now{10, 0};
    for (const auto& c : cases) {
        const TUniqueID id = NewID();
        ASSERT_TRUE(store.Create(id, Marker::Visited, Cell{61, 0}, c.made, NewID(), TUniqueID{}, 0, 0, now))
            << c.what;
        Client::MirrorMarker* m = store.Find(id);
        ASSERT_TRUE(m) << c.what;
        // The record keeps the later round although the age is held at 0. Later ages count from
        // that round: made in 11,0 and seen in 13,0 gives 2, where counting from the current round
        // 10,0 would give 3.
        EXPECT_EQ(m->record.round.round, c.made.round) << c.what;
        EXPECT_EQ(m->record.round.subRound, c.made.subRound) << c.what;
        EXPECT_EQ(m->age, 0) << c.what;
        store.UpdateAge(*m, now);
        EXPECT_EQ(m->age, 0) << c.what;
        store.UpdateAge(*m, c.next);
        EXPECT_EQ(m->age, c.ageThen) << c.what;
        EXPECT_TRUE(store.Destroy(id)) << c.what;
    }
    EXPECT_EQ(Logged(Severity::NonFatalError), 0);
}

TEST_F(MarkerMirrorTest, AMessageCarriesKindAndReferenceIntoTheStore)
{
    Protocol::Marker message;
    message.id = NewID();
    message.location = Cell{63, 2};
    message.round = RoundNumber{7, 0};
    // Select<2> makes the hostile-contact alternative the active one and returns a reference into
    // the message, so the lines below fill the message itself. The store takes the marker's kind
    // from this choice.
    Protocol::MarkerReferenceEntity& r = message.reference.Select<2>();
    r.entity = NewID();
    r.firstType = static_cast<Protocol::ConstName>(Chassis().id);
    r.secondType = static_cast<Protocol::ConstName>(Tool().id);
    ASSERT_TRUE(store.Create(message, RoundNumber{10, 0}));
    const Client::MirrorMarker* m = store.Find(message.id.value);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->record.kind, Marker::HostileContact);
    EXPECT_EQ(m->age, 3);
    EXPECT_EQ(store.FindByReference(r.entity.value), m);
    ASSERT_TRUE(m->ghost);
    EXPECT_EQ(m->ghost->location, message.location);
}

TEST_F(MarkerMirrorTest, TheFlushEmptiesTheStore)
{
    Make(Marker::HostileContact, Cell{64, 0}, RoundNumber{10, 0});
    // The flush has to clear the vector, the id map and the ghosts together; an entry left in the
    // map would name a position that no longer exists.
    Client::FlushMirror();
    EXPECT_TRUE(store.markers.empty());
    EXPECT_TRUE(store.idMap.empty());
    EXPECT_TRUE(store.ghostStructures.empty());
}

} // namespace
