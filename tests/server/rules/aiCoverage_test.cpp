// The Nexus defence: what a pass weighs (hemispheres, terrain work), when a port is looked at
// (AI switch, owner, interval), what it builds without bases (vehicles until the need is met)
// and with bases (damage, finished products, one job per idle plant, the first pole only), and
// the neighbourhood the vehicles are placed in.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "server/rules/aiCoverage.h"
#include "server/rules/baseValue.h"
#include "server/program/mainLoop.h"
#include "server/settings/startupState.h"
#include "shared/grid/base_grid.h"
#include "shared/objects/idMap.h"
#include "shared/objects/placementGrid.h"
#include "shared/rules/choices.h"
#include "tests/server/journal/journalScene.h"

namespace {

using Cell = GridSetup<5>::CellIdI;
using JournalTest::Records;
using Objects::Component::Turret;

// Fixed start of the shared random source. Tests can replay the draws from it, and a state still
// equal to it afterwards shows that nothing was drawn.
constexpr std::uint32_t seed = 20261216;

// Gives each test a world with known settings, random state and round, in which Nexus ports,
// plants and hostile units are placed round a flagged pole. One call of ProcessAICoverage is then
// judged by the journal, the recorded text lines and the plants' queues.
class AICoverage : public JournalTest::JournalScene {
protected:
    AICoverage() : choicesScope(choices)
    {
        Settings::Values& v = Settings::GetValues();
        v.enableAI = true;
        v.vehicleTurrets = {&Parts().cannon, &Parts().artillery, &Parts().radar};
        // Defence starts from this value, so a threat level up to 100 needs no vehicle unless
        // something else raises the demand or lowers the defence.
        Game::baseValue = 100.0f;
        Server::randomState = seed;
        RuntimeConfig::round.store(RoundNumber{});
        // Collected in ascending order, so flagged[0] is the pole the tests mostly use and
        // flagged[1] the next one. at(0) throws if no corner is flagged, instead of letting a test
        // run on a meaningless cell.
        for (std::uint32_t p = 0; p < 12; ++p)
            if (BaseGrid::isolatedCorner[p])
                flagged.push_back(p);
        pole = flagged.at(0);
    }
    ~AICoverage() override
    {
        // The base value and the round are globals that outlive the fixture, so they are put back
        // for the tests that follow.
        Game::baseValue = 1.0f;
        RuntimeConfig::round.store(RoundNumber{});
    }

    static const GridSetup<5>& Coarse() { return Grid::Setup<5>::grid; }
    static std::uint32_t Beside(std::uint32_t cell, std::uint32_t k = 0)
    {
        // k must stay below the cell's neighbour count. A pole has five neighbours, so 0 to 4 are
        // usable there; giving each unit or plant its own k keeps them on separate cells.
        return Coarse().GetCell(cell).neighbors.cell[k];
    }
    /// What an entity on cell counts at the pole (its hemisphere weight).
    static float Weight(std::uint32_t p, std::uint32_t cell)
    {
        const auto& a = Coarse().GetCell(p).position;
        const auto& b = Coarse().GetCell(cell).position;
        // The dot product is the cosine of the angle between the two cells: 1 on the pole itself,
        // falling to 0 at a right angle. The far hemisphere would be negative and is cut to 0.
        return std::max(0.0f, a.x * b.x + a.y * b.y + a.z * b.z);
    }

    std::shared_ptr<Objects::NexusPort> AddPort(std::uint32_t at, const std::shared_ptr<Objects::Faction>& owner)
    {
        // The cast relies on the port prototype making a port. The new object joins the world only
        // through InsertConstructed, not through Instantiate.
        auto port = std::static_pointer_cast<Objects::NexusPort>(
            Objects::NexusPort::Prototype()->Instantiate(owner, Cell{at, 0}, 0.0f));
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(port), time, false, true);
        return port;
    }
    std::shared_ptr<Objects::Vehicle> AddUnit(const std::shared_ptr<Objects::Faction>& owner, const Turret& tool,
                                              std::uint32_t at)
    {
        auto v = std::make_shared<Objects::Vehicle>(owner, Cell{at, 0}, &Parts().heavyBase, &tool);
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(v), time, false, true);
        return v;
    }
    std::shared_ptr<Objects::VehiclePlant> AddPlant(std::uint32_t at)
    {
        auto plant = std::static_pointer_cast<Objects::VehiclePlant>(
            Objects::VehiclePlant::Prototype()->Instantiate(Objects::Faction::nexus, Cell{at, 0}, 0.0f));
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(plant), time, false, true);
        return plant;
    }
    /// A Nexus hovertank queued at the plant, paid by paid.
    static void QueueHovertank(Objects::VehiclePlant& plant, std::int32_t paid)
    {
        auto unit = std::make_shared<Objects::Vehicle>(Objects::Faction::nexus, plant.location, &Parts().hoverbase,
                                                       &Parts().cannon);
        // A failed ASSERT leaves just this helper, which is why it returns void; the calling test
        // would go on. Progress is set directly afterwards, so no production rounds have to be
        // run.
        ASSERT_NE(plant.EnqueueProductionOf(unit, UINT64_MAX), nullptr);
        plant.productionDone = paid;
    }
    /// The threat level factor that makes the threat of cost at cell reach t at the pole.
    void ThreatLevel(float t, float cost, std::uint32_t cell) const
    {
        // Solves t = factor * threat * threat * 0.001 for the factor. With a weighted threat of
        // 200 the square term is 40, so t = 292 needs a factor of 7.3. The cell must have a weight
        // above 0 at the pole, or this divides by zero, and the result holds for a single hostile.
        const float threat = Weight(pole, cell) * cost;
        Settings::GetValues().threatEstimationFactor = t / (threat * threat * 0.001f);
    }

    /// The vehicles the pass recorded, in order.
    static std::vector<std::shared_ptr<Journal::Round::CreateEntity>> Spawned()
    {
        // The strand keeps its events until the round is cleared, so after several passes the list
        // covers all of them. Tests either clear the round or compare with an earlier count.
        std::vector<std::shared_ptr<Journal::Round::CreateEntity>> out;
        const auto& events = Journal::Round::GetFactionStrand(*Objects::Faction::nexus).events;
        for (std::uint64_t i = 0; i < events.Count(); ++i)
            if (auto e = std::dynamic_pointer_cast<Journal::Round::CreateEntity>(events[i]))
                out.push_back(e);
        return out;
    }
    static int Lines(const std::string& prefix)
    {
        int n = 0;
        // Searching backwards from position 0 can match only at the start of the text, so a prefix
        // found further inside a line is not counted. Clearing Records() starts the count afresh.
        for (const std::string& t : Texts())
            n += t.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }
    static std::vector<std::string> StrandKinds(const Objects::WorldEntity& e)
    {
        return JournalTest::Kinds(Journal::Round::GetEntityStrand(e));
    }

    // Declared before choicesScope, which is constructed from it. Members are built in this order
    // and destroyed in reverse, so the scope does not outlive the rules it refers to.
    Rules::ServerChoices choices;
    Objects::ScopedChoiceRules choicesScope;
    std::vector<std::uint32_t> flagged;
    std::uint32_t pole = 0;
};

TEST_F(AICoverage, TheNeighbourhoodHoldsEveryCellWithinThreeStepsOnceStartFirst)
{
    const std::uint32_t inner = 5000;
    // Ring k holds 5k cells round a pole and 6k round an ordinary cell, which gives 31 and 37
    // cells for three rings with the start included.
    for (const auto& [start, expected] : {std::pair{pole, 1u + 5 + 10 + 15}, std::pair{inner, 1u + 6 + 12 + 18}}) {
        Game::CollectCellNeighbourhood(start);
        const std::vector<std::uint32_t> list = Game::CellNeighbourhood();
        EXPECT_EQ(list.size(), expected) << start;
        EXPECT_EQ(std::set<std::uint32_t>(list.begin(), list.end()).size(), list.size()) << start;
        const auto& n = Coarse().GetCell(start).neighbors;
        // Stops the test before list[1 + k] could read past the end. The direct neighbours must
        // follow the start in the grid's own order, not just appear somewhere.
        ASSERT_GT(list.size(), n.count);
        EXPECT_EQ(list[0], start);
        for (std::uint8_t k = 0; k < n.count; ++k)
            EXPECT_EQ(list[1 + k], n.cell[k]) << start;
    }
}

TEST_F(AICoverage, WithTheAIOffNothingHappensNotEvenTheThreatLines)
{
    AddPort(pole, Objects::Faction::nexus);
    // A terraformer next to the pole would call for a vehicle, so the switch alone accounts for
    // the silence.
    AddUnit(ada, Parts().terraformer, Beside(pole));
    Settings::GetValues().enableAI = false;
    Game::ProcessAICoverage();
    EXPECT_EQ(Lines("Threat level for "), 0);
    EXPECT_TRUE(Spawned().empty());
    EXPECT_EQ(Server::randomState, seed);

    // The round commit of the program runs the pass.
    Settings::GetValues().enableAI = true;
    Server::ProgramLoopServices().ProcessAICoverage();
    // The records were not cleared, so a count of one also confirms that the first pass wrote no
    // threat line.
    EXPECT_EQ(Lines("Threat level for "), 1);
    EXPECT_EQ(Spawned().size(), 1u);
}

TEST_F(AICoverage, PolesWithoutAPortAreSkipped)
{
    AddUnit(ada, Parts().terraformer, Beside(pole));
    // Drops what adding the unit may have recorded, since the check below expects no text
    // whatsoever from either mode.
    Records().clear();
    for (bool bases : {false, true}) {
        Settings::GetValues().haveBases = bases;
        Game::ProcessAICoverage();
    }
    EXPECT_EQ(Texts(), std::vector<std::string>{});
    EXPECT_TRUE(Spawned().empty());

    // A port on one flagged pole: only that one is looked at.
    Settings::GetValues().haveBases = false;
    const auto port = AddPort(flagged.at(1), Objects::Faction::nexus);
    Game::ProcessAICoverage();
    EXPECT_EQ(Lines("Threat level for " + std::string(port->GetName().c_str()) + " considered "), 1);
    EXPECT_EQ(Lines("Threat level for "), 1);
}

TEST_F(AICoverage, AHostileAtThePolesAntipodeAddsNothing)
{
    // Unlike Weight this is not cut at 0. With the cut, all corners beyond a right angle would
    // look alike and the antipode could not be picked out.
    const auto dot = [this](std::uint32_t c) {
        const auto& a = Coarse().GetCell(pole).position;
        const auto& b = Coarse().GetCell(c).position;
        return a.x * b.x + a.y * b.y + a.z * b.z;
    };
    std::uint32_t antipode = 0;
    for (std::uint32_t c = 1; c < 12; ++c)
        if (dot(c) < dot(antipode))
            antipode = c;
    ASSERT_LT(dot(antipode), -0.99f);
    const auto port = AddPort(pole, Objects::Faction::nexus);
    AddUnit(ada, Parts().emp, antipode);
    Game::baseValue = 0.0f; // any threat would ask for a vehicle
    Game::ProcessAICoverage();
    EXPECT_EQ(Lines("Threat level for " + std::string(port->GetName().c_str()) + " considered 0"), 1)
        << ::testing::PrintToString(Texts());
    EXPECT_TRUE(Spawned().empty());
}

TEST_F(AICoverage, TerrainWorkBesideAPoleAsksForDefenceAboveTheBaseValue)
{
    // The threat of each unit is far below the base value; only terrain work next to the pole
    // (w^64 above 0.2) asks for vehicles, until defence reaches base value + 20: one vehicle of
    // at least 50 does.
    std::uint32_t far = 0;
    // Starts behind the twelve corner cells, so 0 can mean "none found". At a weight of 0.93 the
    // 64th power is about 0.01, far below the 0.2 that counts as next to the pole; the limit
    // itself lies at a weight near 0.975.
    for (std::uint32_t c = 12; c < GridSetup<5>::CellCount && !far; ++c)
        if (Weight(pole, c) > 0.9f && Weight(pole, c) < 0.93f)
            far = c;
    ASSERT_NE(far, 0u);
    const struct {
        const Turret* tool;
        std::uint32_t cell;
        std::size_t vehicles;
    } cases[] = {
        {&Parts().terraformer, Beside(pole), 1},
        {&Parts().terraformer, far, 0},
        {&Parts().cannon, Beside(pole), 0},
    };
    AddPort(pole, Objects::Faction::nexus);
    for (const auto& c : cases) {
        auto unit = AddUnit(ada, *c.tool, c.cell);
        Journal::Round::ClearRound();
        Game::ProcessAICoverage();
        EXPECT_EQ(Spawned().size(), c.vehicles) << c.tool->name.c_str() << " at " << c.cell;
        // The next case starts from the same world: the unit and what it called up go.
        std::vector<std::shared_ptr<Objects::WorldEntity>> gone = Objects::vehicles;
        // Iterates over a copy of the list, so taking vehicles out of the world cannot disturb the
        // loop.
        for (const auto& v : gone) {
            float time = 0.0f;
            Objects::Remove(v, Objects::RemovalType::Vanished, time, false, false);
        }
    }
}

TEST_F(AICoverage, SpawningStopsOnceDefenceReachesTheThreatLevelEachVehicleJournalled)
{
    const auto port = AddPort(pole, Objects::Faction::nexus);
    const std::uint32_t hostile = Beside(pole);
    const auto emp = AddUnit(ada, Parts().emp, hostile);
    // Defence starts at 100, so 192 remain to be covered by weighted vehicle cost.
    const float t = 292.0f; // about three and a half vehicles above the base value
    ThreatLevel(t, static_cast<float>(emp->GetCost()), hostile);

    Game::ProcessAICoverage();
    const auto spawned = Spawned();
    ASSERT_GE(spawned.size(), 3u);
    EXPECT_EQ(Lines("Spawning nexus unit near " + std::string(port->GetName().c_str())),
              static_cast<int>(spawned.size()));

    // Each vehicle carries the tool drawn for it from the shared source, stands where it is
    // recorded, and the last one lifted defence from below the threat level to it.
    std::uint32_t state = seed;
    float defence = Game::baseValue, before = 0.0f;
    // The hostile's cell is entered beforehand, so a vehicle placed on top of it fails the same
    // check as two vehicles sharing a cell.
    std::set<std::uint32_t> cells{hostile};
    for (const auto& e : spawned) {
        // Replays one step of the shared generator. The 15 bits taken from the state are scaled to
        // 0, 1 or 2: 10922 * 3 is 32766 and gives index 0, while 10923 * 3 is 32769 and gives
        // index 1.
        state = state * 1103515245u + 12345u;
        const Turret* drawn = Settings::GetValues().vehicleTurrets[(((state >> 16) & 0x7FFFu) * 3u) >> 15];
        EXPECT_EQ(e->descriptor.first, Parts().hoverbase.name);
        EXPECT_EQ(e->descriptor.second, drawn->name);
        const auto vehicle = std::dynamic_pointer_cast<Objects::Vehicle>(Objects::GetVehicle(e->location));
        ASSERT_TRUE(vehicle);
        EXPECT_EQ(vehicle->id, e->id);
        EXPECT_EQ(vehicle->owner, Objects::Faction::nexus);
        EXPECT_EQ(vehicle->turret, drawn);
        EXPECT_TRUE(cells.insert(e->location.stackID).second) << "two units on one cell";
        // Keeps the defence as it was ahead of the current vehicle. After the loop it is the value
        // before the last one, which must still lie below t, or one vehicle too many was made.
        before = defence;
        defence += Weight(pole, e->location.stackID) * static_cast<float>(vehicle->GetCost());
    }
    // Equal states mean exactly one draw per vehicle and no other use of the shared source.
    EXPECT_EQ(Server::randomState, state);
    EXPECT_LT(before, t);
    EXPECT_GE(defence, t);
    EXPECT_EQ(port->lastReinforcementRound, 0);
    EXPECT_EQ(port->lastReinforcementSubRound, 0);
}

TEST_F(AICoverage, ACapturedPortIsNotReinforced)
{
    const auto port = AddPort(pole, ada);
    AddUnit(bob, Parts().terraformer, Beside(pole));
    Game::ProcessAICoverage();
    EXPECT_EQ(Lines("Threat level for "), 0);
    EXPECT_TRUE(Spawned().empty());
    // The value of a port that has not been reinforced. It lies 16 rounds before round 0, so the
    // waiting time does not hold back a first look.
    EXPECT_EQ(port->lastReinforcementRound, -16);
}

TEST_F(AICoverage, APortWaitsFiveSubRoundsBetweenReinforcements)
{
    const auto port = AddPort(pole, Objects::Faction::nexus);
    AddUnit(ada, Parts().terraformer, Beside(pole));
    // A round has 1 + extraRounds sub-rounds, and the wait is the round difference times that
    // number plus the sub-round difference. In the last row this is 2 * 3 - 2 = 4, one short of
    // the five needed.
    const struct {
        std::uint32_t extraRounds;
        RoundNumber last, now;
        bool looked;
    } cases[] = {
        {0, {10, 0}, {14, 0}, false}, {0, {10, 0}, {15, 0}, true},
        {2, {10, 1}, {11, 2}, false}, // 3 - 1 + 2 = 4 sub-rounds
        {2, {10, 1}, {12, 0}, true},  // 6 - 1 = 5
        {2, {10, 2}, {12, 1}, true},  // 6 - 2 + 1 = 5
        {2, {10, 2}, {12, 0}, false},
    };
    for (const auto& c : cases) {
        Settings::GetValues().extraKelmiteRounds = c.extraRounds;
        port->lastReinforcementRound = static_cast<std::int32_t>(c.last.round);
        port->lastReinforcementSubRound = static_cast<std::int32_t>(c.last.subRound);
        RuntimeConfig::round.store(c.now);
        Records().clear();
        // The journal is not cleared between the cases, so only growth of the list shows that this
        // pass made a vehicle.
        const std::size_t before = Spawned().size();
        Game::ProcessAICoverage();
        EXPECT_EQ(Lines("Threat level for "), c.looked ? 1 : 0) << c.now.round << "," << c.now.subRound;
        if (Spawned().size() > before) { // a reinforcement stamps the port with the round
            EXPECT_EQ(port->lastReinforcementRound, static_cast<std::int32_t>(c.now.round));
            EXPECT_EQ(port->lastReinforcementSubRound, static_cast<std::int32_t>(c.now.subRound));
        }
    }
    EXPECT_EQ(Spawned().size(), 1u); // the first look; afterwards the vehicle covers the terrain work
}

TEST_F(AICoverage, AnEmptyToolListBuildsNothingAndSaysSoOnce)
{
    const auto port = AddPort(pole, Objects::Faction::nexus);
    AddUnit(ada, Parts().terraformer, Beside(pole));
    const auto plant = AddPlant(Beside(pole, 2));
    Settings::GetValues().vehicleTurrets.clear();
    for (bool bases : {false, true}) {
        Settings::GetValues().haveBases = bases;
        // Makes the port due again, so the waiting time cannot be the reason for a quiet second
        // pass.
        port->lastReinforcementRound = -16;
        Records().clear();
        Game::ProcessAICoverage();
        EXPECT_EQ(Lines("No tools in /Rules/Nexus/vehicleTurrets for Nexus vehicles"), 1) << bases;
    }
    EXPECT_TRUE(Spawned().empty());
    EXPECT_TRUE(plant->queue.IsEmpty());
    // With no tool to choose from, the pass must not draw from the shared source either, or later
    // draws would shift.
    EXPECT_EQ(Server::randomState, seed);
}

TEST_F(AICoverage, TwoPortsOnAPoleOrAFourthOnTheFlaggedPolesAreFatal)
{
    // The child process then runs the test again from its start instead of forking the present
    // state, so everything up to the death statement has to be repeatable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AddPort(pole, Objects::Faction::nexus);
    // Listed only: the grid holds one structure per cell.
    const auto twin = std::make_shared<Objects::NexusPort>(Objects::Faction::nexus, Cell{pole, 1});
    Objects::structures.push_back(twin);
    EXPECT_DEATH(Game::ProcessAICoverage(), "\\[!ports\\[portIn\\]\\] evaluates to false");
    // The fatal pass ran in the child, so the parent's list still holds the twin and has to be
    // cleaned up here.
    Objects::structures.pop_back();
    for (std::size_t k = 1; k < flagged.size(); ++k)
        AddPort(flagged[k], Objects::Faction::nexus);
    // The ports on the flagged poles take places 0 to 2, and the twin asks for place 3. The count
    // is checked before the occupied pole, so this message appears and not the earlier one.
    Objects::structures.push_back(twin);
    EXPECT_DEATH(Game::ProcessAICoverage(), "\\(portAt\\)<\\(BaseGrid::IsolatedCornerCount\\) \\(with portAt='3'");
    Objects::structures.pop_back();
}

class AICoverageWithBases : public AICoverage {
protected:
    AICoverageWithBases() { Settings::GetValues().haveBases = true; }
};

TEST_F(AICoverageWithBases, ADamagedBaseStructureLowersDefenceByItsCost)
{
    AddPort(pole, Objects::Faction::nexus);
    const auto plant = AddPlant(Beside(pole, 1));
    const std::uint32_t hostile = Beside(pole);
    const auto unit = AddUnit(ada, Parts().cannon, hostile);
    const float cost = static_cast<float>(plant->GetCost());
    // Undamaged, the plant leaves defence at the base value, above the first threat level. One
    // missing health point lowers defence by the plant's cost, and levels one below and one above
    // that result show where a job starts to be queued.
    const struct {
        bool damaged;
        float threatLevel;
        std::uint64_t jobs;
    } cases[] = {
        {false, Game::baseValue - cost + 1.0f, 0},
        {true, Game::baseValue - cost - 1.0f, 0},
        {true, Game::baseValue - cost + 1.0f, 1},
    };
    for (const auto& c : cases) {
        // A job left from the previous case would make the plant busy and hide whether this case
        // queues one.
        plant->queue.Clear();
        plant->health = plant->GetMaxHealth() - (c.damaged ? 1 : 0);
        ThreatLevel(c.threatLevel, static_cast<float>(unit->GetCost()), hostile);
        Game::ProcessAICoverage();
        EXPECT_EQ(plant->queue.Count(), c.jobs) << c.damaged << " " << c.threatLevel;
    }
}

TEST_F(AICoverageWithBases, IdlePlantsGetOneHoverbaseJobPerMissingBusyPlant)
{
    AddPort(pole, Objects::Faction::nexus);
    const auto busy = AddPlant(Beside(pole, 1));
    const auto first = AddPlant(Beside(pole, 2));
    const auto second = AddPlant(Beside(pole, 3));
    QueueHovertank(*busy, 0);
    const std::uint32_t hostile = Beside(pole);
    const auto unit = AddUnit(ada, Parts().emp, hostile);
    ThreatLevel(1.0e6f, static_cast<float>(unit->GetCost()), hostile); // never met
    // Taken before the pass, because with bases each plant draws the tool from its own random
    // state.
    std::uint32_t states[] = {first->randomState, second->randomState};

    Game::ProcessAICoverage();
    EXPECT_EQ(busy->queue.Count(), 1u);
    EXPECT_TRUE(StrandKinds(*busy).empty());
    EXPECT_EQ(Lines("Enqueueing vehicle production job due to high threat level"), 2);
    int k = 0;
    for (const auto& plant : {first, second}) {
        ASSERT_EQ(plant->queue.Count(), 1u);
        EXPECT_EQ(StrandKinds(*plant), std::vector<std::string>{"NewEntityProduction"});
        const auto queued = std::dynamic_pointer_cast<Objects::Vehicle>(plant->queue[0].entity);
        ASSERT_TRUE(queued);
        std::uint32_t& state = states[k++];
        state = state * 1103515245u + 12345u;
        EXPECT_EQ(queued->chassis, &Parts().hoverbase);
        EXPECT_EQ(queued->turret, Settings::GetValues().vehicleTurrets[(((state >> 16) & 0x7FFFu) * 3u) >> 15]);
        EXPECT_EQ(queued->owner, Objects::Faction::nexus);
    }
    // The shared source stays untouched here, in contrast to vehicles spawned without bases.
    EXPECT_EQ(Server::randomState, seed);

    // Every plant busy: no further job, however high the threat.
    Game::ProcessAICoverage();
    EXPECT_EQ(Lines("Enqueueing vehicle production job due to high threat level"), 2);
}

TEST_F(AICoverageWithBases, FinishedProductsLeaveTheirPlantsAndAStalledPlantStaysBusy)
{
    AddPort(pole, Objects::Faction::nexus);
    const auto done = AddPlant(Beside(pole, 1));
    const auto stalled = AddPlant(Beside(pole, 3));
    QueueHovertank(*done, 1000);
    QueueHovertank(*stalled, 0);
    stalled->productionRate = 0; // never finishes what it has not been paid
    // Read now because the queue entry is gone once the product has left the plant.
    const TUniqueID product = done->queue[0].entity->id;

    Game::ProcessAICoverage(); // no threat: nothing new is queued
    EXPECT_TRUE(done->queue.IsEmpty());
    const auto unit = Objects::GetEntity(product);
    ASSERT_TRUE(unit);
    EXPECT_TRUE(unit->isInserted);
    const auto& strand = Journal::Round::GetEntityStrand(*done);
    ASSERT_EQ(JournalTest::Kinds(strand), std::vector<std::string>{"ChoiceIntersection"});
    // Casting to a reference throws if the event is of another kind, and the check of the kinds
    // above ensures there is an element to look at.
    const auto& choice = dynamic_cast<const Journal::Round::ChoiceIntersection&>(*strand[0]);
    EXPECT_EQ(choice.entityID, product);
    EXPECT_EQ(choice.directMode, 0);
    EXPECT_TRUE(choice.location == unit->location);
    EXPECT_EQ(stalled->queue.Count(), 1u);
    EXPECT_TRUE(StrandKinds(*stalled).empty());
}

TEST_F(AICoverageWithBases, ANexusPlantProducingForAnotherFactionIsFatal)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    AddPort(pole, Objects::Faction::nexus);
    const auto plant = AddPlant(Beside(pole, 1));
    // The queue itself accepts a vehicle of another faction; it is the defence pass that insists
    // on the Nexus as owner of what its plants make.
    auto foreign = std::make_shared<Objects::Vehicle>(ada, plant->location, &Parts().hoverbase, &Parts().cannon);
    ASSERT_NE(plant->EnqueueProductionOf(foreign, UINT64_MAX), nullptr);
    EXPECT_DEATH(Game::ProcessAICoverage(),
                 "\\[plant->queue.first\\(\\).producing->owner == Objects::Faction::nexus\\] evaluates to false");
}

TEST_F(AICoverageWithBases, OnlyTheFirstQualifyingPoleIsHandledInARound)
{
    ASSERT_GE(flagged.size(), 2u);
    std::vector<std::shared_ptr<Objects::VehiclePlant>> plants;
    // Both poles get the same port, plant and hostile, so only their order can decide which one is
    // handled.
    for (std::uint32_t p : {flagged[0], flagged[1]}) {
        AddPort(p, Objects::Faction::nexus);
        plants.push_back(AddPlant(Beside(p, 1)));
        AddUnit(ada, Parts().emp, Beside(p));
    }
    Settings::GetValues().threatEstimationFactor = 100.0f;
    Game::ProcessAICoverage();
    EXPECT_EQ(Lines("Threat level for "), 1);
    EXPECT_EQ(plants[0]->queue.Count(), 1u);
    EXPECT_TRUE(plants[1]->queue.IsEmpty());

    // Without bases each port is looked at.
    Settings::GetValues().haveBases = false;
    // The count starts again at zero. The round has not moved on, so the first port being looked
    // at once more also shows that queueing a plant job did not start its waiting time.
    Records().clear();
    Game::ProcessAICoverage();
    EXPECT_EQ(Lines("Threat level for "), 2);
}

} // namespace
