// Tests of player control: the thinning of long routes and the raising of buried targets, the
// orders DirectEntity sends leg by leg or whole, the 64-waypoint limit of an order, the four
// conditions of a new round, the round request and marker touch on the wire, and the opening
// of player control once per round.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "client/components/control/playerControl.h"
#include "shared/kelmite/kelmiteFaction.h"
#include "shared/objects/marker.h"
#include "shared/objects/routeSearch.h"
#include "shared/protocol/channels.h"
#include "tests/client/control/controlScene.h"

namespace {

using ControlTest::Cell;
using ControlTest::Decode;
using ControlTest::Waypoints;
using Voxel = Grid::CellStack::CompactCell;

class PlayerControlTest : public ControlTest::ControlScene {
protected:
    PlayerControlTest()
    {
        // Paved ground is cheap and every other ground dear, so a goal on other ground is
        // reached only after the search has popped everything cheaper: far past 2000 entries.
        chassis = Parts().hoverbase;
        chassis.movementCost[0] = 1;
        chassis.movementCost[1] = 1;
        chassis.movementCost[2] = 1;
        chassis.movementCost[3] = 1000;
        FlatDisc(centre, 8, 0);
    }
    std::shared_ptr<Objects::Vehicle> Unit(const Cell& at) { return Make(at, chassis, Parts().cannon); }

    /// Paved ground up to layer -1 on every stack of the planet.
    static void PavedPlanet()
    {
        for (std::uint32_t s = 0; s < GridSetup<5>::CellCount; ++s)
            FlatStack(s, 0, Voxel::Road);
    }
    /// A goal ring stacks away from the centre whose centre column stands on granite.
    static Cell DearGoal(int ring)
    {
        const std::uint32_t s = Rings(centre, ring)[static_cast<std::size_t>(ring)].front();
        Centre(s, -1).content = Voxel::Granite;
        return Cell{s, 0};
    }

    Objects::Component::VehicleBase chassis;
};

TEST_F(PlayerControlTest, ALongRouteGoesOutAsEveryFifthNodeThenItsLastNode)
{
    PavedPlanet();
    const struct {
        int ring;
        std::vector<std::uint64_t> nodes; // counted from 1
    } cases[] = {{12, {5, 10, 12}}, {10, {5, 10}}};
    for (const auto& c : cases) {
        net.sent.clear();
        const Cell goal = DearGoal(c.ring);
        auto v = Unit(Cell{centre, 0});
        Objects::RoutePath path;
        bool longRoute = false;
        ASSERT_TRUE(Objects::AppendBestPath(v, v->location, goal, path, false, longRoute));
        ASSERT_TRUE(longRoute) << "ring " << c.ring;
        ASSERT_EQ(path.Count(), static_cast<std::uint64_t>(c.ring));

        EXPECT_TRUE(Control::MoveVehicleTo(v, v->location, goal));
        const auto orders = Orders();
        ASSERT_EQ(orders.size(), 1u);
        std::vector<Cell> expected;
        for (std::uint64_t n : c.nodes)
            expected.push_back(path[n - 1].cell);
        EXPECT_EQ(Waypoints(orders[0]), expected) << "ring " << c.ring;
        EXPECT_EQ(orders[0].mode.value, 0);
        EXPECT_EQ(orders[0].flags.value, 0);
        EXPECT_EQ(orders[0].id.value, v->id);
        Centre(goal.stackID, -1).content = Voxel::Road;
    }
    const std::vector<std::string> common = Logged(Logging::Severity::Common);
    EXPECT_EQ(std::count(common.begin(), common.end(), "Splitting long path into parts"), 2);
}

TEST_F(PlayerControlTest, AShortRouteGoesOutAsItsGoalAndTheOwnCellSendsNothing)
{
    const Cell goal{Rings(centre, 3)[3].front(), 0};
    auto v = Unit(Cell{centre, 0});
    EXPECT_TRUE(Control::MoveVehicleTo(v, v->location, v->location));
    EXPECT_TRUE(net.sent.empty());

    EXPECT_TRUE(Control::MoveVehicleTo(v, v->location, goal));
    const auto orders = Orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(Waypoints(orders[0]), std::vector<Cell>{goal});
    EXPECT_TRUE(Logged(Logging::Severity::Common).empty());
}

TEST_F(PlayerControlTest, ABuriedTargetIsRaisedUntilRoutedAndLayer15FailsAtOnce)
{
    const std::uint32_t s = Rings(centre, 2)[2].front();
    auto v = Unit(Cell{centre, 0});
    // Layers -3 to -1 are ground: the route goes to the first clear layer above.
    EXPECT_TRUE(Control::MoveVehicleTo(v, v->location, Cell{s, -3}));
    auto orders = Orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(Waypoints(orders[0]), (std::vector<Cell>{Cell{s, 0}}));

    // A stack solid to the top: layer 15 cannot be raised.
    net.sent.clear();
    FlatStack(s, 16);
    EXPECT_FALSE(Control::MoveVehicleTo(v, v->location, Cell{s, 15}));
    EXPECT_TRUE(net.sent.empty());
    EXPECT_EQ(Logged(Logging::Severity::NonFatalError),
              std::vector<std::string>{"Unable to find route to designated destination"});
    // A clear target no route reaches is not raised either.
    log.records.clear();
    EXPECT_FALSE(Control::MoveVehicleTo(v, v->location, Cell{Rings(centre, 10)[10].front(), 3}));
    EXPECT_EQ(Logged(Logging::Severity::NonFatalError).size(), 1u);
    EXPECT_TRUE(net.sent.empty());
}

/// A corridor of stacks, each touching only the one before and the one after it, grown from a
/// stack beside the disc without touching the disc again.
std::vector<std::uint32_t> Corridor(const std::set<std::uint32_t>& disc, std::uint32_t first, std::size_t length)
{
    std::vector<std::uint32_t> path{first};
    std::set<std::uint32_t> used(disc.begin(), disc.end());
    used.insert(first);
    std::vector<std::uint8_t> tried{0};
    auto touchesOnly = [&](std::uint32_t x, std::uint32_t tail) {
        for (std::uint8_t k = 0; k < Grid::CoarseNeighbors(x).count; ++k) {
            const std::uint32_t n = Grid::CoarseNeighbors(x).cell[k];
            if (n != tail && used.count(n))
                return false;
        }
        return true;
    };
    while (!path.empty() && path.size() < length) {
        const std::uint32_t tail = path.back();
        const BaseGrid::TNeighbors& around = Grid::CoarseNeighbors(tail);
        bool grown = false;
        while (tried.back() < around.count) {
            const std::uint32_t x = around.cell[(tried.back() + path.size()) % around.count];
            ++tried.back();
            if (!used.count(x) && touchesOnly(x, tail)) {
                path.push_back(x);
                used.insert(x);
                tried.push_back(0);
                grown = true;
                break;
            }
        }
        if (!grown) {
            used.erase(tail);
            path.pop_back();
            tried.pop_back();
        }
    }
    return path;
}

TEST_F(PlayerControlTest, ARouteOfMoreThan64WaypointsIsRefusedWithNothingSent)
{
    // A disc of more than 2000 cells (so the search counts as long) and a corridor out of it.
    const auto rings = Rings(centre, 27);
    std::set<std::uint32_t> disc;
    for (int r = 0; r <= 26; ++r)
        disc.insert(rings[static_cast<std::size_t>(r)].begin(), rings[static_cast<std::size_t>(r)].end());
    const std::vector<std::uint32_t> corridor = Corridor(disc, rings[27].front(), 380);
    ASSERT_EQ(corridor.size(), 380u);
    for (std::uint32_t s = 0; s < GridSetup<5>::CellCount; ++s)
        UnknownStack(s);
    for (std::uint32_t s : disc)
        FlatStack(s, 0, Voxel::Road);
    for (std::uint32_t s : corridor)
        FlatStack(s, 0, Voxel::Road);

    auto v = Unit(Cell{centre, 0});
    const Cell goal{corridor.back(), 0};
    Objects::RoutePath path;
    bool longRoute = false;
    ASSERT_TRUE(Objects::AppendBestPath(v, v->location, goal, path, false, longRoute));
    ASSERT_TRUE(longRoute);
    ASSERT_GE(path.Count(), 400u); // 80 waypoints

    EXPECT_FALSE(Control::MoveVehicleTo(v, v->location, goal));
    EXPECT_TRUE(net.sent.empty());
    ASSERT_EQ(Logged(Logging::Severity::NonFatalError).size(), 1u);

    // The same limit holds for an order sent whole.
    const std::vector<Cell> many(65, goal);
    EXPECT_FALSE(Control::DirectEntity(v, many, true, false, 0));
    EXPECT_TRUE(net.sent.empty());
    EXPECT_TRUE(Control::DirectEntity(v, std::vector<Cell>(64, goal), true, false, 0));
    EXPECT_EQ(net.sent.size(), 1u);
}

TEST_F(PlayerControlTest, DirectEntitySendsFlaggedOrdersWholeAndPlainOnesLegByLeg)
{
    auto v = Unit(Cell{centre, 0});
    const auto rings = Rings(centre, 3);
    const Cell a{rings[2][0], 0};
    const Cell b{rings[2][3], 0};
    const Cell c{rings[3][1], 0};
    const std::vector<Cell> three{a, b, c};

    EXPECT_FALSE(Control::DirectEntity(nullptr, three, true, false, 0));
    EXPECT_TRUE(net.sent.empty());

    const struct {
        bool detailed;
        bool leftClick;
        std::uint16_t mode;
        std::uint8_t flags;
    } whole[] = {{true, false, 0, 2}, {false, true, 8, 1}};
    for (const auto& w : whole) {
        net.sent.clear();
        EXPECT_TRUE(Control::DirectEntity(v, three, w.detailed, w.leftClick, w.mode));
        const auto orders = Orders();
        ASSERT_EQ(orders.size(), 1u);
        EXPECT_EQ(Waypoints(orders[0]), three);
        EXPECT_EQ(orders[0].mode.value, w.mode);
        EXPECT_EQ(orders[0].flags.value, w.flags);
    }

    // One order per leg; the second leg starts where the first ended (a to a sends nothing).
    const struct {
        std::vector<Cell> legs;
        std::vector<Cell> sent;
    } plain[] = {{three, three}, {{a, a, b}, {a, b}}};
    for (const auto& p : plain) {
        net.sent.clear();
        EXPECT_TRUE(Control::DirectEntity(v, p.legs, false, false, 0));
        std::vector<Cell> sent;
        for (const auto& o : Orders()) {
            ASSERT_EQ(o.cells.Count(), 1u);
            EXPECT_EQ(o.flags.value, 0);
            sent.push_back(o.cells[0]);
        }
        EXPECT_EQ(sent, p.sent);
    }

    // A failing second leg leaves the first sent.
    net.sent.clear();
    UnknownStack(b.stackID);
    EXPECT_FALSE(Control::DirectEntity(v, three, false, false, 0));
    const auto orders = Orders();
    ASSERT_EQ(orders.size(), 1u);
    EXPECT_EQ(Waypoints(orders[0]), std::vector<Cell>{a});
}

TEST_F(PlayerControlTest, ANewRoundMayBeRequestedOnlyWhenAllFourConditionsHold)
{
    using RuntimeConfig::Phase;
    auto kelmites = std::make_shared<Kelmites::Faction>("swarm");
    bool animationDone = true;
    Client::hooks().animationDone = [&] { return animationDone; };
    const struct {
        const char* name;
        bool connected;
        Phase phase;
        bool kelmite;
        bool answerPending;
        bool animationDone;
        bool expected;
    } cases[] = {
        {"all hold", true, Phase::CommandPhase, false, false, true, true},
        {"disconnected", false, Phase::CommandPhase, false, false, true, false},
        {"animation phase", true, Phase::AnimationPhase, false, false, true, false},
        {"movement phase", true, Phase::MovementPhase, false, false, true, false},
        {"Kelmite sub-round, player", true, Phase::KelmiteCommandPhase, false, false, true, false},
        {"Kelmite sub-round, Kelmite mode", true, Phase::KelmiteCommandPhase, true, false, true, true},
        {"Kelmite mode, logic not answered", true, Phase::CommandPhase, true, true, true, false},
        {"player, logic not answered", true, Phase::CommandPhase, false, true, true, true},
        {"primitive pending", true, Phase::CommandPhase, false, false, false, false},
    };
    for (const auto& c : cases) {
        net.connected = c.connected;
        RuntimeConfig::phase.store(c.phase);
        net.faction = c.kelmite ? std::static_pointer_cast<Objects::Faction>(kelmites) : owner;
        net.answerPending = c.answerPending;
        animationDone = c.animationDone;
        EXPECT_EQ(Control::CanRequestNewRound(), c.expected) << c.name;
    }
    // An empty hook means no animation runs.
    Client::hooks().animationDone = nullptr;
    net.connected = true;
    net.faction = owner;
    RuntimeConfig::phase.store(Phase::CommandPhase);
    EXPECT_TRUE(Control::CanRequestNewRound());
    Client::InstallNet(nullptr);
    EXPECT_FALSE(Control::CanRequestNewRound());
    Client::InstallNet(&net);
}

TEST_F(PlayerControlTest, TheAutomaticRequestIsTheAIsOnceAPhaseWhenARequestIsAllowed)
{
    net.connected = true;
    net.faction = owner;
    RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    const struct {
        const char* name;
        bool ai;
        bool requestedBefore;
        bool connected;
        bool sent;
    } cases[] = {
        {"the AI", true, false, true, true},
        {"a player", false, false, true, false},
        {"already requested", true, true, true, false},
        {"a request not allowed", true, false, false, false},
    };
    for (const auto& c : cases) {
        net.sent.clear();
        Control::ClearRoundRequest();
        if (c.requestedBefore)
            Control::RequestNewRound();
        net.sent.clear();
        net.connected = c.connected;
        Control::RequestNewRoundIfAutomatic(c.ai);
        EXPECT_EQ(net.sent.size(), c.sent ? 1u : 0u) << c.name;
        EXPECT_EQ(Control::State().roundRequested, c.sent || c.requestedBefore) << c.name;
    }
    // A new command phase clears the request.
    Control::ClearRoundRequest();
    EXPECT_FALSE(Control::State().roundRequested);
}

TEST_F(PlayerControlTest, TheRoundRequestAndAMarkerTouchGoOutOnTheirChannels)
{
    RuntimeConfig::round.store(RoundNumber{7, 2});
    Control::RequestNewRound();
    Objects::Marker marker;
    TUniqueID::Generate(marker.id);
    marker.kind = Objects::Marker::Visited;
    Control::TouchMarker(marker);

    ASSERT_EQ(net.sent.size(), 2u);
    EXPECT_EQ(net.sent[0].channel, 28u);
    EXPECT_TRUE(net.sent[0].payload.empty());
    EXPECT_EQ(net.sent[1].channel, 44u);
    const auto touched = Decode<Protocol::TouchedMarker>(net.sent[1].payload);
    EXPECT_EQ(touched.id.value, marker.id);
    EXPECT_EQ(touched.round.value.round, 7u);
    EXPECT_EQ(touched.round.value.subRound, 2u);
    EXPECT_EQ(marker.round.round, 7u);
    EXPECT_EQ(marker.round.subRound, 2u);
    EXPECT_EQ(Logged(Logging::Severity::Common), std::vector<std::string>{"Requested new round"});
}

TEST_F(PlayerControlTest, TheGameBegunSignalThenTheCommandPhaseOpenPlayerControlOnce)
{
    int automated = 0;
    Client::hooks().automateOwnVehicles = [&] { ++automated; };
    RuntimeConfig::round.store(RoundNumber{3, 0});
    RuntimeConfig::phase.store(RuntimeConfig::Phase::AnimationPhase);
    Control::BeginPlayerControlIfReady(); // the game has not begun
    net.gameBegun = true;
    Control::BeginPlayerControlIfReady(); // the signal during the animation phase
    EXPECT_EQ(automated, 0);

    RuntimeConfig::phase.store(RuntimeConfig::Phase::CommandPhase);
    Control::BeginPlayerControlIfReady(); // the phase change
    Control::BeginPlayerControlIfReady(); // a second caller in the same round
    EXPECT_EQ(automated, 1);
    EXPECT_EQ(Logged(Logging::Severity::Debug),
              (std::vector<std::string>{"OnPlayerControlBegin(3,0)", "OnPlayerControlBegin(3,0) already ran for this round"}));
    EXPECT_TRUE(net.logicRequests.empty()); // not in Kelmite mode

    // A pending animation holds it back; the next sub-round opens it again, in Kelmite mode
    // with a request to the logic program.
    bool done = false;
    Client::hooks().animationDone = [&] { return done; };
    net.faction = std::make_shared<Kelmites::Faction>("swarm");
    RuntimeConfig::round.store(RoundNumber{3, 1});
    RuntimeConfig::phase.store(RuntimeConfig::Phase::KelmiteCommandPhase);
    Control::BeginPlayerControlIfReady();
    EXPECT_EQ(automated, 1);
    done = true;
    Control::BeginPlayerControlIfReady();
    EXPECT_EQ(automated, 2);
    ASSERT_EQ(net.logicRequests.size(), 1u);
    EXPECT_EQ(net.logicRequests[0].subRound, 1u);
    EXPECT_FALSE(net.reexecutions[0]);
}

} // namespace
