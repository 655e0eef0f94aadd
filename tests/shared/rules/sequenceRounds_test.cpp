// Sequence, construction and self-detonation jobs played by whole rounds of the test round
// driver, so the task execution runs their tasks: a wall's three tasks, a bridge along its layer,
// a waiting construction completed when the sequence moves on, and a failed self-detonation.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "support/objects/grids.h"
#include "support/objects/roundDriver.h"
#include "tests/shared/rules/jobScene.h"

namespace JobTest {
namespace {

using G = Grid::Content;

class SequenceRounds : public JobScene {
protected:
    SequenceRounds()
    {
        Know();
        AddStore<MineralContainer>(Cell{Near(Near(s, 3), 3), 0}, Minerals, 400);
    }
    static std::uint32_t Ahead(std::uint32_t stack, int k)
    {
        for (int i = 0; i < k; ++i)
            stack = Near(stack, 0);
        return stack;
    }
    /// Plays rounds until done answers true, at most limit; the rounds played.
    int PlayUntil(const std::function<bool()>& done, int limit = 40)
    {
        for (int round = 1; round <= limit; ++round) {
            driver.RunRound(static_cast<float>(round), static_cast<float>(round) + 1.0f);
            EXPECT_FALSE(driver.exhausted);
            Know();
            if (done())
                return round;
        }
        ADD_FAILURE() << "not done after " << limit << " rounds";
        return limit;
    }
    struct Motion {
        Cell from;
        Cell to;
    };
    /// The recorded motions, in order.
    std::vector<Motion> Motions() const
    {
        std::vector<Motion> out;
        for (const auto& r : events.records)
            if (r.hook == "SignalMotion")
                out.push_back({r.from, r.to});
        return out;
    }

    ObjectsTest::RoundDriver driver;
};

TEST_F(SequenceRounds, AWallsThreeTasksLayTwoFoundationBlocksAndMoveTheVehicleOn)
{
    auto v = Worker(Cell{s, 0});
    Cell goal{Ahead(s, 3), 0};
    ASSERT_TRUE(v->DirectTo(11, ArrayRef<Cell>(&goal, 1), false, true));
    events.records.clear();
    PlayUntil([&] { return !v->HasTasks(); });

    // Up onto the block laid in its own cell, then down onto the next cell of the route, which
    // blocks the cell left one layer higher: the wall is two Foundation blocks high.
    const std::vector<Motion> moves = Motions();
    ASSERT_GE(moves.size(), 2u);
    EXPECT_EQ(moves[0].from, (Cell{s, 0}));
    EXPECT_EQ(moves[0].to, (Cell{s, 1}));
    EXPECT_EQ(moves[1].from, (Cell{s, 1}));
    EXPECT_EQ(moves[1].to.height, 0);
    EXPECT_TRUE(ObjectsTest::CoarseAdjacent(s, moves[1].to.stackID));
    EXPECT_EQ(V(Centre(s), 0).content, G::Foundation);
    EXPECT_EQ(V(Centre(s), 1).content, G::Foundation);
    EXPECT_EQ(V(Centre(s), 2).content, G::Clear);
    // Every cell climbed on the way holds the same wall.
    for (const Motion& m : moves)
        if (m.to.stackID == m.from.stackID && m.to.height == m.from.height + 1) {
            SCOPED_TRACE(m.from.ToString().c_str());
            EXPECT_EQ(V(Centre(m.from.stackID), m.from.height).content, G::Foundation);
            EXPECT_EQ(V(Centre(m.from.stackID), m.from.height + 1).content, G::Foundation);
        }
}

TEST_F(SequenceRounds, ABridgeStaysOnItsLayerAllTheWay)
{
    auto v = Worker(Cell{s, 0});
    Cell goal{Ahead(s, 3), 3}; // a waypoint above the ground: the bridge keeps the start's layer
    ASSERT_TRUE(v->DirectTo(13, ArrayRef<Cell>(&goal, 1), false, true));
    events.records.clear();
    PlayUntil([&] { return !v->HasTasks(); });
    EXPECT_EQ(v->location, (Cell{goal.stackID, 0}));
    const std::vector<Motion> moves = Motions();
    ASSERT_FALSE(moves.empty());
    for (const Motion& m : moves) {
        EXPECT_EQ(m.from.height, 0);
        EXPECT_EQ(m.to.height, 0);
        EXPECT_TRUE(Grid::world.IsPaved(Cell{m.from.stackID, -1})) << m.from.ToString().c_str();
    }
    EXPECT_TRUE(Grid::world.IsPaved(Cell{goal.stackID, -1}));
}

TEST_F(SequenceRounds, AWaitingConstructionIsCompletedWhenTheSequenceMovesOn)
{
    auto v = Worker(Cell{s, 0});
    auto build = std::make_shared<Construct>(*v, GetStructurePrototype(TypeCode::MineralContainer));
    ASSERT_NE(build->completionMode, 1); // an on-move job: built when the vehicle leaves the site
    ASSERT_TRUE(v->RegisterNewJob(build, std::nullopt));
    Cell goal{Ahead(s, 3), 0};
    ASSERT_TRUE(v->DirectTo(10, ArrayRef<Cell>(&goal, 1), false, true));
    events.records.clear();
    PlayUntil([&] { return !v->HasTasks(); });

    // The road sequence found the construction waiting for the vehicle to leave: it built no
    // road there but drove on, and leaving the site completed the construction.
    const std::shared_ptr<Structure> built = GetStructure(Cell{s, 0});
    ASSERT_TRUE(built);
    EXPECT_EQ(built->GetTypeCode(), TypeCode::MineralContainer);
    EXPECT_EQ(v->onMoveJob, nullptr);
    EXPECT_FALSE(Grid::world.IsPaved(Cell{s, -1}));
    const std::vector<Motion> moves = Motions();
    ASSERT_FALSE(moves.empty());
    EXPECT_EQ(moves[0].from, (Cell{s, 0}));
    EXPECT_TRUE(Grid::world.IsPaved(Cell{moves[0].to.stackID, -1}));
    EXPECT_EQ(v->location.stackID, goal.stackID);
    const auto texts = log.Texts();
    const auto completing = std::find(texts.begin(), texts.end(),
                                      "Completing on-move job '" + std::string(build->GetName().c_str()) + "' at t=1.2");
    EXPECT_NE(completing, texts.end());
}

TEST_F(SequenceRounds, ASelfDetonationWithNobodyInItsFocusDropsEveryTask)
{
    auto v = Worker(Cell{s, 0}, &Parts().bomb);
    auto blast = std::make_shared<SelfDetonate>(*v, 'x');
    ASSERT_TRUE(v->RegisterNewJob(blast, Cell{Near(s), 0}));
    Cell to{Ahead(s, 3), 0};
    ASSERT_TRUE(v->PlotCourse(ArrayRef<Cell>(&to, 1), false));
    ASSERT_EQ(v->myTasks.Count(), 2u);
    PlayUntil([&] { return !v->HasTasks(); }, 1);
    EXPECT_TRUE(Says("Unable to continue '" + std::string(blast->GetName().c_str()) + "' (Self is empty)."));
    EXPECT_TRUE(Says("Terminal failure. Remaining tasks dropped."));
    EXPECT_TRUE(v->isInserted);
    EXPECT_EQ(v->location, (Cell{s, 0})); // the move queued behind it went with it
}

} // namespace
} // namespace JobTest
