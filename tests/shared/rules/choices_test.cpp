// Tests of the server's choices: a plant's deploy cells and the deployment by a pick, a store's
// checkout cells, a unit's cells for digging, clearing above and repairing with the jobs its
// picks create, and the refusals (a pick off the list, another layer, an empty entity).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "shared/objects/jobs.h"
#include "shared/objects/production.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structures.h"
#include "shared/rules/choices.h"
#include "support/objects/logCapture.h"
#include "support/objects/recordingWorld.h"
#include "tests/shared/objects/routeScene.h"

// A namespace of its own: the suite compiles its files in batches.
namespace ChoicesCases {

namespace {

using Objects::Cell;
using Objects::Choice;
using Objects::ChoiceList;
using Objects::WorldEntity;
using Voxel = Grid::CellStack::CompactCell;

class Choices : public ObjectsTest::RouteScene {
protected:
    Choices()
    {
        FlatDisc(centre, 3, 0);
        owner->CreateSight();
        Know();
        Objects::GetRuleValues().unitLimitEnabled = false;
    }
    ~Choices() override
    {
        owner->structures.clear();
        them->structures.clear();
    }

    /// The owner knows the live terrain.
    void Know() { owner->sight->knownWorld.CopyFrom(Grid::world); }
    static Cell Next(const Cell& at, int k = 0) { return Cell{Beside(at.stackID, k), at.height}; }
    template <class T> std::shared_ptr<T> Build(const std::shared_ptr<Objects::Faction>& by, const Cell& at)
    {
        auto s = std::make_shared<T>(by, at);
        s->health = s->GetMaxHealth();
        Objects::InsertIntoGrid(Objects::structureGrid, at, std::shared_ptr<Objects::Structure>(s));
        by->structures.push_back(s);
        return s;
    }
    ChoiceList Offered(const std::shared_ptr<WorldEntity>& e, std::uint16_t mode,
                       const std::shared_ptr<WorldEntity>& deployWhat = nullptr)
    {
        ChoiceList list{Choice{Cell{1, 1}, 9}}; // emptied first
        Objects::GetChoices(e, deployWhat, mode, list);
        return list;
    }
    bool Pick(const std::shared_ptr<WorldEntity>& e, const Cell& cell, std::uint16_t mode,
              const std::shared_ptr<WorldEntity>& deployWhat = nullptr)
    {
        return Objects::ProcessChoiceIntersection(e, cell, mode, deployWhat);
    }

    std::shared_ptr<Objects::Faction> them = std::make_shared<Objects::Faction>(TUniqueID{}, "them");
    Rules::ServerChoices rules;
    Objects::ScopedChoiceRules install{rules};
    ObjectsTest::ScopedRecordingWorld world;
    ObjectsTest::LogCapture log;
};

TEST_F(Choices, AFinishedProductIsDeployedOnAPickedDeployCellInAnyMode)
{
    const auto plant = Build<Objects::VehiclePlant>(owner, Cell{centre, 0});
    auto v = std::make_shared<Objects::Vehicle>(owner, plant->location, &Parts().hoverbase, &Parts().cannon);
    ASSERT_NE(plant->EnqueueProductionOf(v, 0), nullptr);

    // One unit short: no deploy cells, and a plant offers nothing else.
    plant->productionDone = v->GetCost() - 1;
    EXPECT_TRUE(Offered(plant, 0).empty());
    EXPECT_FALSE(Pick(plant, Next(plant->location), 0));

    plant->productionDone = v->GetCost();
    ChoiceList expected;
    Objects::CollectDeployCells(*plant, &Parts().hoverbase, expected);
    ASSERT_FALSE(expected.empty());
    const ChoiceList offered = Offered(plant, 3, v); // deployWhat and the mode do not matter
    ASSERT_EQ(offered.size(), expected.size());
    for (std::size_t k = 0; k < offered.size(); ++k) {
        EXPECT_EQ(offered[k].cell, expected[k].cell);
        EXPECT_EQ(offered[k].flag, 0u);
    }

    // The right cell on another layer is refused; the cell itself deploys the unit.
    const Cell cell = offered[0].cell;
    EXPECT_FALSE(Pick(plant, Cell{cell.stackID, cell.height + 1}, 3));
    EXPECT_EQ(plant->queue.Count(), 1u);
    EXPECT_TRUE(Pick(plant, cell, 3));
    EXPECT_TRUE(plant->queue.IsEmpty());
    EXPECT_EQ(v->location, cell);
    EXPECT_EQ(v->health, v->GetMaxHealth());
    ASSERT_EQ(world.Whats(), std::vector<std::string>{"InsertMobile"});
    EXPECT_EQ(world.calls[0].entity, v);
}

TEST_F(Choices, AnEmptyEntityIsRefused)
{
    EXPECT_TRUE(Offered(nullptr, 7).empty());
    EXPECT_FALSE(Pick(nullptr, Cell{centre, 0}, 7));
    EXPECT_FALSE(Pick(nullptr, Cell{centre, 0}, 0, Make(Cell{centre, 0}, Parts().hoverbase, Parts().cannon)));
}

TEST_F(Choices, ClearingAboveOffersTheCellsOverTheUnitUpToTheTopLayer)
{
    // Terrain at layer 15 of the first neighbour; the unit at layer `at` looks one layer up.
    Centre(Beside(centre, 0), 15) = Voxel{0, Voxel::Granite, 0};
    Know();
    struct Case {
        int at;
        std::size_t offered;
    } const cases[] = {{14, 1}, {15, 0}}; // layer 16 counts as clear
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const auto unit = Make(Cell{centre, c.at}, Parts().hoverbase, Parts().terraformer);
        const ChoiceList list = Offered(unit, Rules::ChoiceMode::ClearAbove);
        ASSERT_EQ(list.size(), c.offered);
        if (c.offered) {
            EXPECT_EQ(list[0].cell, (Cell{Beside(centre, 0), c.at + 1}));
        }
    }
    // Terrain right above the unit is the only choice.
    Centre(centre, 2) = Voxel{0, Voxel::Granite, 0};
    Know();
    const auto unit = Make(Cell{centre, 1}, Parts().hoverbase, Parts().terraformer);
    const ChoiceList list = Offered(unit, Rules::ChoiceMode::ClearAbove);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cell, (Cell{centre, 2}));
}

TEST_F(Choices, DiggingOffersTheUnitsKnownWallsAndItsPickMakesTheJob)
{
    Centre(Beside(centre, 2), 0) = Voxel{0, Voxel::Granite, 0};
    Know();
    const auto digger = Make(Cell{centre, 0}, Parts().hoverbase, Parts().terraformer);
    const ChoiceList list = Offered(digger, Rules::ChoiceMode::DigHorizontal);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cell, (Cell{Beside(centre, 2), 0}));
    EXPECT_EQ(list[0].flag, 1u);
    ASSERT_NE(digger->GetWorkRate(Objects::VehicleJob::WorkKind::Digging), 0);
    EXPECT_TRUE(Pick(digger, list[0].cell, Rules::ChoiceMode::DigHorizontal));
    ASSERT_EQ(digger->myTasks.Count(), 1u);
    ASSERT_TRUE(digger->myTasks[0].job);
    EXPECT_EQ(digger->myTasks[0].job->GetKind(), Objects::VehicleJob::Kind::DigHorizontal);

    // A unit that cannot dig is offered the wall but its pick is refused.
    const auto gunner = Make(Cell{centre, 0}, Parts().hoverbase, Parts().cannon);
    ASSERT_EQ(gunner->GetWorkRate(Objects::VehicleJob::WorkKind::Digging), 0);
    EXPECT_EQ(Offered(gunner, Rules::ChoiceMode::DigHorizontal).size(), 1u);
    EXPECT_FALSE(Pick(gunner, list[0].cell, Rules::ChoiceMode::DigHorizontal));
    EXPECT_TRUE(gunner->myTasks.IsEmpty());
}

TEST_F(Choices, ADamagedHostileStructureBesideARepairUnitIsOfferedAndTheJobMade)
{
    const auto mechanic = Make(Cell{centre, 0}, Parts().hoverbase, Parts().mechanic);
    const auto hostile = Build<Objects::Connector>(them, Next(mechanic->location, 1));
    EXPECT_TRUE(Offered(mechanic, Rules::ChoiceMode::Repair).empty()); // undamaged
    hostile->health -= 1;
    const ChoiceList list = Offered(mechanic, Rules::ChoiceMode::Repair);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].cell, hostile->location);
    EXPECT_EQ(list[0].flag, 1u);

    // Another layer of the same stack and another mode are refused; the pick makes the job.
    EXPECT_FALSE(Pick(mechanic, Cell{hostile->location.stackID, 1}, Rules::ChoiceMode::Repair));
    EXPECT_FALSE(Pick(mechanic, hostile->location, 3));
    EXPECT_TRUE(mechanic->myTasks.IsEmpty());
    EXPECT_TRUE(Pick(mechanic, hostile->location, Rules::ChoiceMode::Repair));
    ASSERT_EQ(mechanic->myTasks.Count(), 1u);
    ASSERT_TRUE(mechanic->myTasks[0].job);
    EXPECT_EQ(mechanic->myTasks[0].job->GetKind(), Objects::VehicleJob::Kind::RepairJob);
}

TEST_F(Choices, AUnitOffersNothingInOtherModes)
{
    Centre(Beside(centre, 2), 0) = Voxel{0, Voxel::Granite, 0};
    Know();
    const auto unit = Make(Cell{centre, 0}, Parts().hoverbase, Parts().terraformer);
    for (std::uint16_t mode : {0, 3, 4, 8, 12}) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(Offered(unit, mode).empty());
        EXPECT_FALSE(Pick(unit, Cell{Beside(centre, 2), 0}, mode));
    }
    EXPECT_TRUE(unit->myTasks.IsEmpty());
}

} // namespace

} // namespace ChoicesCases
