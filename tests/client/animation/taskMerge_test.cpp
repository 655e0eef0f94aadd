// The merge of a received task with the client's own version of it: one table of (server task,
// local task, unit location) -> (merged foci and route, route calls), and the job comparison.
#include <vector>

#include "client/components/animation/taskMerge.h"
#include "client/mirror/placeholderJobs.h"
#include "tests/client/animation/animationScene.h"

namespace {

using namespace AnimationTest;
using Animation::Task;

// Builds pairs of tasks from short lists of column numbers, hands them to Animation::Mergeable and
// Animation::Merge, and reads the results back as the same kind of list. Every number is shifted
// by 200 on its way into a cell and shifted back by Foci and Route, so the tables can speak of
// columns 0 to 9. The fixture puts a recording stub in place of the task router. The stub adds no
// nodes, so an expected route holds just what Merge itself kept or copied, and the calls it would
// have made to extend it show up as a list of modes.
Cell C(std::uint32_t k)
{
    return Cell{200 + k, 0};
}

/// A move task through foci, with a route through path (empty: none).
void Fill(Task& t, const std::vector<std::uint32_t>& foci, const std::vector<std::uint32_t>& path)
{
    // Foci and nodes are appended, never replaced, so the task passed in must be freshly made or
    // the lists grow.
    t.type = Task::Move;
    t.name = "Move To";
    for (std::uint32_t f : foci) {
        Task::Focus focus;
        focus.cell = C(f);
        t.focus.Append(focus);
    }
    for (std::uint32_t p : path)
        t.path.Append(Objects::PathNode{C(p), 1});
}

std::vector<std::uint32_t> Foci(const Task& t)
{
    std::vector<std::uint32_t> out;
    // Only the column comes back; a merge that changed a cell's height would not show here.
    for (std::uint64_t i = 0; i < t.focus.Count(); ++i)
        out.push_back(t.focus[i].cell.stackID - 200);
    return out;
}

std::vector<std::uint32_t> Route(const Task& t)
{
    std::vector<std::uint32_t> out;
    for (std::uint64_t i = 0; i < t.path.Count(); ++i)
        out.push_back(t.path[i].cell.stackID - 200);
    return out;
}

class TaskMergeTest : public AnimationScene {
protected:
    void SetUp() override
    {
        AnimationScene::SetUp();
        // The stub reports success and leaves the task as it is, so Merge carries on as if the
        // route had been found.
        Animation::taskRouter() = [this](Task&, const Cell&, Objects::MobileEntity&, std::int32_t mode) {
            modes.push_back(mode);
            return true;
        };
    }
    void TearDown() override
    {
        // The stub captures this fixture, so it must be gone before the fixture is destroyed.
        Animation::taskRouter() = nullptr;
        AnimationScene::TearDown();
    }
    std::vector<std::int32_t> modes;
};

// One case: the two inputs, the column the unit stands on, and what must come out.
struct MergeRow {
    const char* what;
    std::vector<std::uint32_t> serverFoci, serverPath, localFoci, localPath;
    std::uint32_t location;
    std::vector<std::uint32_t> foci, path; ///< the merged task
    std::vector<std::int32_t> routes;       ///< the route modes called, in order
};

TEST_F(TaskMergeTest, MergedTaskAndRouteCallsFollowTheTable)
{
    // In the second row the last shared focus is 3, so the local path 0 to 3 stays; modes 4 and 0
    // are then requested, and the stub adds nothing for focus 5. In the third row the unit stands
    // on 2, so nodes 0 and 1 are cut off.
    const std::vector<MergeRow> rows = {
        {"identical foci keep the local task unrouted", {1, 3}, {}, {1, 3}, {0, 1, 2, 3}, 0, {1, 3}, {0, 1, 2, 3}, {}},
        {"one more focus: local path to the last shared focus, the new one extended, then kept",
         {1, 3, 5}, {}, {1, 3}, {0, 1, 2, 3}, 0, {1, 3, 5}, {0, 1, 2, 3}, {4, 0}},
        {"fewer foci, same last, unit on the path: the path from the unit on",
         {3, 5}, {}, {1, 3, 5}, {0, 1, 2, 3, 4, 5}, 2, {3, 5}, {2, 3, 4, 5}, {0}},
        {"fewer foci, same last, unit on no node: the server task routed anew",
         {3, 5}, {9}, {1, 3, 5}, {0, 1, 2, 3, 4, 5}, 7, {3, 5}, {9}, {1}},
        {"the local path never reaches the shared focus: the server task routed anew",
         {1, 3}, {8}, {1}, {0, 2}, 0, {1, 3}, {8}, {1}},
        {"same first focus, a local focus skipped: the route to the first, the rest extended", {3, 5}, {}, {3, 4, 5},
         {3, 4, 5}, 9, {3, 5}, {3}, {4, 0}},
    };
    for (const MergeRow& row : rows) {
        SCOPED_TRACE(row.what);
        // The stub keeps appending to one list; without this a row would also see the calls of the
        // rows before it.
        modes.clear();
        std::shared_ptr<Objects::MobileEntity> v = MakeVehicle(C(row.location));
        Task server, local, out;
        Fill(server, row.serverFoci, row.serverPath);
        Fill(local, row.localFoci, row.localPath);
        // Merge is meant for pairs that pass this comparison, so a row that fails it stops the
        // test here.
        ASSERT_TRUE(Animation::Mergeable(server, local));
        Cell pos = v->location;
        Animation::Merge(v, pos, server, local, out);
        EXPECT_EQ(Foci(out), row.foci);
        EXPECT_EQ(Route(out), row.path);
        EXPECT_EQ(modes, row.routes);
        EXPECT_EQ(out.type, Task::Move);
        EXPECT_EQ(std::string(out.name.c_str()), "Move To");
    }
}

TEST_F(TaskMergeTest, MergeableComparesNamesModesFociAndJobs)
{
    auto vehicle = MakeVehicle(C(0));
    // Each call makes a new job object, so two jobs with the same cells can match by content but
    // not by pointer.
    auto pathJob = [&](std::vector<std::uint32_t> cells) {
        auto job = std::make_shared<Client::DummyPathJob>(*vehicle);
        for (std::uint32_t c : cells)
            job->path.Append(C(c));
        return job;
    };
    struct Row {
        const char* what;
        std::vector<std::uint32_t> serverFoci, localFoci, localPath;
        std::shared_ptr<Objects::VehicleJob::BaseJob> serverJob, localJob;
        bool mergeable;
    };
    // One equal end is enough: {2, 4} and {1, 4} share the last focus, {1, 5} and {1, 4} the
    // first. Where there are foci, the local task must also have a route; two tasks without foci
    // merge even with none.
    const std::vector<Row> rows = {
        {"equal last foci", {2, 4}, {1, 4}, {1}, nullptr, nullptr, true},
        {"equal first foci", {1, 5}, {1, 4}, {1}, nullptr, nullptr, true},
        {"neither end equal", {2, 5}, {1, 4}, {1}, nullptr, nullptr, false},
        {"no local route to keep", {1}, {1}, {}, nullptr, nullptr, false},
        {"server foci, none locally", {1}, {}, {}, nullptr, nullptr, false},
        {"no foci on either side", {}, {}, {}, nullptr, nullptr, true},
        {"path placeholders with equal cells", {1}, {1}, {1}, pathJob({3, 4}), pathJob({3, 4}), true},
        {"path placeholders with different cells", {1}, {1}, {1}, pathJob({3, 4}), pathJob({3, 5}), false},
        {"a path placeholder and a plain one", {1}, {1}, {1}, pathJob({3}), std::make_shared<Client::DummyJob>(), false},
        {"a job on one side only", {1}, {1}, {1}, std::make_shared<Client::DummyJob>(), nullptr, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Task server, local;
        Fill(server, row.serverFoci, {});
        Fill(local, row.localFoci, row.localPath);
        server.job = row.serverJob;
        local.job = row.localJob;
        EXPECT_EQ(Animation::Mergeable(server, local), row.mergeable);
    }
    Task a, b;
    // Equal foci and a local route would let these two merge, so each check below fails for its
    // one difference.
    Fill(a, {1}, {});
    Fill(b, {1}, {1});
    b.name = "Attack Position";
    EXPECT_FALSE(Animation::Mergeable(a, b)) << "names differ";
    // Puts the name back so that the subtype is the single difference left.
    b.name = a.name;
    b.subtype = 3;
    EXPECT_FALSE(Animation::Mergeable(a, b)) << "modes differ";
}

} // namespace
