// Structure links: made on completion, refused across factions, a Nexus Port's capture and
// release, the generator's core link, broken on removal and re-checked on environment changes.
#include <gtest/gtest.h>

#include "economyFixture.h"

namespace {

using namespace EconomyTest;

// Puts structures on neighbouring cells and follows their links through completion, removal and
// environment checks. Build completes a structure, so links form by themselves; Place leaves the
// neighbour list for the test to fill by hand. A link is an entry in the lists of both structures,
// held weakly, so the tests look at both ends and at expired entries. The connected and
// disconnected lists and the log show who was told and in which order.
class StructureLinks : public EconomyFixture {};

// Looks from one side only, so a full link needs this check in both directions.
bool Holds(const Structure& s, const std::shared_ptr<Structure>& other)
{
    return s.IsConnectedTo(other.get());
}

TEST_F(StructureLinks, OwnNeighboursOneLayerApartLinkWhenTheSecondCompletesAndForeignOnesDoNot)
{
    const auto first = Build<MineralContainer>(me, {site, 0});
    EXPECT_TRUE(first->neighbors.empty());
    const auto foreign = Build<MineralContainer>(them, {Beside(1), 0});
    // Stands in layer 1 while the first is in layer 0: one layer of difference still links.
    const auto second = Build<Link>(me, {Beside(0), 1});

    ASSERT_EQ(second->neighbors.size(), 1u);
    EXPECT_TRUE(Holds(*second, first));
    EXPECT_TRUE(Holds(*first, second));
    EXPECT_TRUE(foreign->neighbors.empty());
    EXPECT_FALSE(Holds(*first, foreign));
    // The structure that completes is named first, the one it found second.
    EXPECT_EQ(Lines("Connection established between "),
              (std::vector<std::string>{"Connection established between " + std::string(second->GetName().c_str()) +
                                        " and " + first->GetName().c_str()}));
    ASSERT_EQ(second->connected.size(), 1u);
    EXPECT_EQ(second->connected[0].lock(), first);

    // The footprint was counted in the true world: the centre's foundation voxel holds a body.
    EXPECT_EQ(Ground({site, 0}, -1).structureCount, 2);
}

TEST_F(StructureLinks, AForeignNexusPortLinksWhileItHasNoNeighboursOrItsFirstNeighbourIsOurs)
{
    struct Case {
        const char* name;
        int firstNeighbour; ///< -1: none, 0: ours, 1: theirs
        bool links;
    };
    for (const Case c : {Case{"alone", -1, true}, Case{"first neighbour ours", 0, true},
                         Case{"first neighbour theirs", 1, false}}) {
        SCOPED_TRACE(c.name);
        // Every case uses the same cells, so the structures of the case before have to go first.
        structureGrid.Clear();
        const auto port = Place<NexusPort>(Faction::nexus, {site, 0});
        std::shared_ptr<Link> held;
        if (c.firstNeighbour >= 0) {
            held = Place<Link>(c.firstNeighbour == 0 ? me : them, {Beside(3), 0});
            // Entered by hand on both sides, which fixes the port's first neighbour without
            // passing through the rule under test.
            port->neighbors.push_back(held);
            held->neighbors.push_back(port);
        }
        const auto mine = Build<Link>(me, {Beside(0), 0});
        EXPECT_EQ(Holds(*mine, port), c.links);
        EXPECT_EQ(Holds(*port, mine), c.links);
        // Linking also captures: the port changes to our side, disabled and with its countdown at
        // 10. A refused link leaves it with the Nexus.
        EXPECT_EQ(port->owner, c.links ? me : Faction::nexus);
        if (c.links) {
            EXPECT_EQ(port->controlCountdown, 10);
            EXPECT_FALSE(port->isEnabled);
        }
    }
}

TEST_F(StructureLinks, AGeneratorTakesOnlyACoreInItsOwnLayer)
{
    const auto lowCore = Build<ReactorCore>(me, {site, 0});
    const auto generator = Build<Generator>(me, {Beside(0), 1});
    // The core one layer below is an ordinary neighbour, but linkedCore stays empty. Being linked
    // and being the generator's core are separate things.
    EXPECT_TRUE(Holds(*generator, lowCore));
    EXPECT_TRUE(generator->linkedCore.expired());

    // Completed after the generator and in its layer 1, this core must be taken up by the
    // generator already standing there.
    const auto core = Build<ReactorCore>(me, {Beside(1), 1});
    EXPECT_EQ(generator->linkedCore.lock(), core);
}

TEST_F(StructureLinks, RemovingAStructureWithThreeNeighboursBreaksEveryLinkFromTheNeighbourSide)
{
    const auto centre = Build<MineralContainer>(me, {site, 0});
    std::vector<std::shared_ptr<Link>> around;
    for (int k = 0; k < 3; ++k)
        around.push_back(Build<Link>(me, {Beside(2 * k), 0})); // not beside each other
    ASSERT_EQ(centre->neighbors.size(), 3u);
    // Marks the end of the log so far, so that lines written while building are not counted.
    const std::size_t before = log.records.size();

    centre->OnRemoval(RemovalType::UncontrolledExplosion, t);

    EXPECT_TRUE(centre->neighbors.empty());
    std::vector<std::string> lost;
    for (std::size_t i = before; i < log.records.size(); ++i)
        if (log.records[i].text.rfind("Connection lost between ", 0) == 0)
            lost.push_back(log.records[i].text);
    ASSERT_EQ(lost.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        // Here the neighbour comes first and the removed structure second, because each neighbour
        // breaks the link from its own side. The lines follow the order in which the neighbours
        // were built.
        EXPECT_EQ(lost[k], "Connection lost between " + std::string(around[k]->GetName().c_str()) + " and " +
                               centre->GetName().c_str());
        EXPECT_TRUE(around[k]->neighbors.empty());
        ASSERT_EQ(around[k]->disconnected.size(), 1u);
        EXPECT_EQ(around[k]->disconnected[0].lock(), centre);
    }
    EXPECT_EQ(Ground({site, 0}, -1).structureCount, 0); // the footprint was subtracted
    const std::vector<std::string> texts = log.Texts();
    // The first line after the mark: unregistering is logged before any link is broken.
    EXPECT_EQ(texts[before], "Unregistering...");
}

TEST_F(StructureLinks, TheLastNeighbourOfACapturedPortGoneReturnsItDisabledToTheNexus)
{
    const auto port = Place<NexusPort>(Faction::nexus, {site, 0});
    const auto mine = Build<MineralContainer>(me, {Beside(0), 0});
    // The rest makes sense only for a captured port, so the test stops if the capture failed.
    ASSERT_EQ(port->owner, me);
    // Enabling the port raises our acquiring count to 1, which gives the release below something
    // to take back.
    EXPECT_TRUE(port->SetEnabled(true, t, {.force = Force::Yes, .signalStructure = SignalStructure::Yes}));
    EXPECT_EQ(me->nexusPortsAcquiring, 1u);

    // This is the port's one neighbour, so its removal leaves the port's list empty and triggers
    // the release.
    mine->OnRemoval(RemovalType::UncontrolledExplosion, t);

    EXPECT_FALSE(port->isEnabled);
    EXPECT_EQ(port->owner, Faction::nexus);
    EXPECT_EQ(me->nexusPortsAcquiring, 0u);
    EXPECT_EQ(me->nexusPortsControlled, 0u);
    EXPECT_EQ(Lines("Lost control").size(), 1u);
}

TEST_F(StructureLinks, AnEnvironmentCheckDropsExpiredAndRefusedLinksAndKeepsTheRest)
{
    const auto s = Place<Link>(me, {site, 0});
    const auto refusing = Place<Link>(me, {Beside(0), 0});
    const auto keeping = Place<Link>(me, {Beside(1), 0});
    const auto fresh = Place<Link>(me, {Beside(2), 0});
    {
        // The structure dies at the end of this block, which leaves an expired entry at index 0 of
        // the list.
        auto gone = std::make_shared<Link>(me, Cell{Beside(3), 0});
        s->neighbors.push_back(gone);
    }
    // The list is now expired, refusing, keeping. The structure called fresh is nearby but not yet
    // linked.
    for (const auto& n : {refusing, keeping}) {
        s->neighbors.push_back(n);
        n->neighbors.push_back(s);
    }
    // Set after the link was entered, so the check meets an existing link that is no longer
    // accepted.
    refusing->accept = false;
    NearbyStructures nearby;
    // Collected before the check, which finds its possible new neighbours in this list.
    CollectNearbyStructures(me.get(), false, s->location, nearby);
    const std::size_t before = log.records.size();

    s->SignalEnvironmentChange(nearby, t);

    // Of the three old entries just keeping is left and moves up to index 0; fresh is added behind
    // it.
    ASSERT_EQ(s->neighbors.size(), 2u);
    EXPECT_EQ(s->neighbors[0].lock(), keeping);
    EXPECT_EQ(s->neighbors[1].lock(), fresh);
    EXPECT_TRUE(refusing->neighbors.empty());
    EXPECT_TRUE(Holds(*fresh, s));
    ASSERT_EQ(s->disconnected.size(), 1u);
    EXPECT_EQ(s->disconnected[0].lock(), refusing);
    // Both ends of a refused link are told, each about the other.
    ASSERT_EQ(refusing->disconnected.size(), 1u);
    EXPECT_EQ(refusing->disconnected[0].lock(), s);
    EXPECT_TRUE(keeping->disconnected.empty());

    const std::string name = s->GetName().c_str();
    std::vector<std::string> texts;
    for (std::size_t i = before; i < log.records.size(); ++i)
        texts.push_back(log.records[i].text);
    // The order matters: new links are made first, then the old entries are gone through, the
    // expired #0 before the refused one.
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Connection established between " + name + " and " + fresh->GetName().c_str(),
                         "SignalEnvironmentChange(): Removing lost neighbor connection #0",
                         "Connection lost between " + name + " and " + refusing->GetName().c_str()}));
    // The second new line is the one about the expired entry, which is reported as an error but
    // does not stop the check.
    EXPECT_EQ(log.records[before + 1].type.severity, Logging::Severity::NonFatalError);
}

TEST_F(StructureLinks, ExpiredEntriesAreLoggedWhenTheStructureLeaves)
{
    const auto s = Place<Link>(me, {site, 0});
    {
        auto gone = std::make_shared<Link>(me, Cell{Beside(3), 0});
        s->neighbors.push_back(gone);
    }
    // Called directly and not through a removal. An expired entry has no other side to tell, so it
    // is logged with its index and dropped.
    s->DisconnectFromNeighborhood(t);
    EXPECT_TRUE(s->neighbors.empty());
    EXPECT_EQ(Lines("DisconnectFromNeighborhood(): Lost neighbor connection #0").size(), 1u);
}

} // namespace
