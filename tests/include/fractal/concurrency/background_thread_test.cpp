// The background refinement thread without any GL library: a stand-in driver answers the
// texture uploads and counts the context checks (one per step). Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include "include/fractal/surface/background.h"
#include "include/fractal/surface/kernel.h"
#include "include/fractal/surface/texture.h"
#include "include/general/system.h"
#include "support/fractal/planet_body.h"
#include "support/fractal/subdivision.h"
#include "support/gl/fake_driver.h"

namespace {

using namespace Fractal;
namespace Sub = Fractal::BackgroundSubDiv;
using FractalTest::PlanetBody;

std::atomic<int> contextChecks{0};
std::vector<SurfaceSegment*> updated; // written by the callback on the thread, read when it is idle
int clearActiveAfter = -1;            // the callback clears `active` after this many updates

void Record(SurfaceSegment* s)
{
    updated.push_back(s);
    if (static_cast<int>(updated.size()) == clearActiveAfter)
        Sub::active.store(false);
}

void ResetSubsystem()
{
    FractalTest::ResetSubdivision();
    updated.clear();
    clearActiveAfter = -1;
}

int ThreadsOfTheProcess()
{
    int n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

class FractalThread : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetSubsystem();
        // Every step checks for a current context once: the count of checks counts the steps.
        Engine::GL::Calls().GetCurrentContext = [] {
            contextChecks.fetch_add(1);
            return reinterpret_cast<EGLContext>(0x1);
        };
        contextChecks.store(0);
    }

    void TearDown() override { ResetSubsystem(); }

    /// The test body with every root's edges merged, as an owner prepares it.
    std::unique_ptr<PlanetBody> MergedBody()
    {
        auto t = std::make_unique<PlanetBody>(4);
        for (auto& root : t->roots)
            Kernel::mergeEdges(*root, t->body.params, t->full.map);
        return t;
    }

    /// One request and its completion; returns the steps the thread took.
    int Exchange(std::uint32_t token = 7)
    {
        contextChecks.store(0);
        Sub::Request(token);
        EXPECT_EQ(Sub::AwaitCompletion(), token);
        return contextChecks.load();
    }

    GLTest::FakeDriver driver;
};

TEST_F(FractalThread, StartsWithTheFirstRequestStopsPromptlyAndRestarts)
{
    EXPECT_FALSE(Sub::IsRunning());
    const int before = ThreadsOfTheProcess();
    std::unique_ptr<PlanetBody> t = MergedBody();
    Sub::work_list().Append(t->roots[0].get());
    // active is clear: answered at once, without a step.
    EXPECT_EQ(Exchange(0xC0FFEE), 0);
    EXPECT_TRUE(Sub::IsRunning());
    // A sanitizer's runtime may start a thread of its own meanwhile: count from the running state.
    const int running = ThreadsOfTheProcess();
    EXPECT_GT(running, before);
    EXPECT_EQ(Sub::work_list().Count(), 1u);
    EXPECT_EQ(Sub::production, nullptr);

    const auto start = std::chrono::steady_clock::now();
    Sub::Stop();
    // The token wakes the thread: no wait runs out first.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_FALSE(Sub::IsRunning());
    EXPECT_EQ(ThreadsOfTheProcess(), running - 1);
    EXPECT_FALSE(System::shuttingDown.load()); // stopped by the subsystem's own flag

    EXPECT_EQ(Exchange(3), 0); // the next request starts it again
    EXPECT_TRUE(Sub::IsRunning());
    Sub::Stop();
    EXPECT_EQ(ThreadsOfTheProcess(), running - 1);
}

TEST_F(FractalThread, AnEmptyWorkListIsAnsweredAfterOneStep)
{
    Sub::active.store(true);
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(Sub::phase, 0u);
    EXPECT_EQ(Sub::production, nullptr);
}

TEST_F(FractalThread, OneRequestRefinesAQueuedRootThroughEveryPhase)
{
    std::unique_ptr<PlanetBody> t = MergedBody();
    SurfaceSegment& root = *t->roots[5];
    Sub::work_list().Append(&root);
    Sub::update_callback = &Record;
    Sub::active.store(true);
    // Thirteen steps and the one that finds the list empty; each of the four texture uploads
    // checks the context once more.
    EXPECT_EQ(Exchange(), 13 + 1 + 4);
    EXPECT_EQ(Sub::phase, 0u);
    EXPECT_EQ(Sub::production, &root);
    EXPECT_TRUE(Sub::work_list().IsEmpty());
    ASSERT_NE(root.flags & TSurfaceSegment::HasChildren, 0u);
    ASSERT_EQ(updated.size(), 4u);
    const std::uint32_t T = Kernel::TextureSide(t->body.params);
    for (int i = 0; i < 4; ++i) {
        SurfaceSegment* c = root.Child(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(updated[i], c) << i;
        EXPECT_NE(c->flags & TBaseSurfaceSegment::HasData, 0u) << i;
        EXPECT_EQ(c->flags & (TSurfaceSegment::TextureDirty | TSurfaceSegment::VBODirty), 0u) << i;
        EXPECT_NE(c->texture.Handle(), 0u) << i;
        EXPECT_EQ(c->texture.width, static_cast<std::int32_t>(T)) << i;
        EXPECT_EQ(c->texture.height, static_cast<std::int32_t>(T)) << i;
    }
    // The corner children merged their inner edges with the middle one; their outer edges wait
    // for the neighbouring roots' children, so only the middle child is complete and, at level 2,
    // got its final pass.
    const std::uint32_t inner[3] = {TSurfaceSegment::EdgeMerged1, TSurfaceSegment::EdgeMerged2,
                                    TSurfaceSegment::EdgeMerged0};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(root.Child(i)->flags & 0xEu, inner[i]) << i;
        EXPECT_EQ(root.Child(i)->flags & TSurfaceSegment::Degenerated, 0u) << i;
    }
    EXPECT_EQ(root.c3->flags & 0xEu, 0xEu);
    EXPECT_EQ(root.c3->level, 2);
    EXPECT_NE(root.c3->flags & TSurfaceSegment::Degenerated, 0u);
}

TEST_F(FractalThread, APoppedSegmentThatHasChildrenCostsOneStep)
{
    std::unique_ptr<PlanetBody> t = MergedBody();
    SurfaceSegment& root = *t->roots[2];
    Sub::work_list().Append(&root);
    Sub::active.store(true);
    Exchange();
    ASSERT_NE(root.flags & TSurfaceSegment::HasChildren, 0u);
    SurfaceSegment* const c0 = root.c0;
    Sub::work_list().Append(&root);
    EXPECT_EQ(Exchange(), 1);
    EXPECT_EQ(Sub::phase, 0u);
    EXPECT_EQ(Sub::production, nullptr);
    EXPECT_EQ(root.c0, c0);
}

TEST_F(FractalThread, ASegmentLimitThatWouldBePassedDropsTheWholeList)
{
    // Seven live segments that claim children already, so a pop costs one step and no work.
    const std::int64_t live = SurfaceSegment::LiveCount();
    std::vector<std::unique_ptr<SurfaceSegment>> segments;
    for (int i = 0; i < 7 - live; ++i) {
        segments.push_back(std::make_unique<SurfaceSegment>(5, 0, nullptr, nullptr, 0));
        segments.back()->flags |= TSurfaceSegment::HasChildren;
    }
    ASSERT_EQ(SurfaceSegment::LiveCount(), 7);
    Sub::active.store(true);
    struct Row {
        std::uint32_t limit;
        int steps;
    };
    for (const Row r : {Row{10, 1}, Row{11, 3}, Row{0, 3}}) {
        for (int i = 0; i < 3; ++i)
            Sub::work_list().Append(segments[i].get());
        Sub::segment_limit = r.limit;
        EXPECT_EQ(Exchange(), r.steps) << "limit " << r.limit;
        EXPECT_TRUE(Sub::work_list().IsEmpty()) << "limit " << r.limit;
        EXPECT_EQ(SurfaceSegment::LiveCount(), 7);
    }
}

TEST_F(FractalThread, ClearingActiveMidRefinementResumesAtTheNextPhase)
{
    std::unique_ptr<PlanetBody> t = MergedBody();
    SurfaceSegment& root = *t->roots[9];
    Sub::work_list().Append(&root);
    Sub::update_callback = &Record;
    clearActiveAfter = 1; // right after c0's update (phase 9)
    Sub::active.store(true);
    Exchange();
    EXPECT_FALSE(Sub::active.load());
    EXPECT_EQ(Sub::phase, 10u);
    EXPECT_EQ(Sub::production, &root);
    EXPECT_EQ(root.flags & TSurfaceSegment::HasChildren, 0u);
    ASSERT_EQ(updated.size(), 1u);
    SurfaceSegment* const children[4] = {root.c0, root.c1, root.c2, root.c3};
    EXPECT_EQ(updated[0], children[0]);

    Sub::active.store(true);
    Exchange();
    EXPECT_EQ(Sub::phase, 0u);
    EXPECT_NE(root.flags & TSurfaceSegment::HasChildren, 0u);
    ASSERT_EQ(updated.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(root.Child(i), children[i]) << i; // the same children, not made again
        EXPECT_EQ(updated[i], children[i]) << i;
    }
}

TEST_F(FractalThread, DeletingTheProductionSegmentStartsTheNextRequestAfresh)
{
    std::unique_ptr<PlanetBody> t = MergedBody();
    Sub::work_list().Append(t->roots[1].get());
    Sub::update_callback = &Record;
    clearActiveAfter = 2;
    Sub::active.store(true);
    Exchange();
    EXPECT_EQ(Sub::phase, 11u);
    t.reset(); // the owner deletes its body while the thread is idle
    EXPECT_EQ(Sub::production, nullptr);
    Sub::active.store(true);
    EXPECT_EQ(Exchange(), 1); // phase back to 0, and the list is empty
    EXPECT_EQ(Sub::phase, 0u);
}

TEST_F(FractalThread, AnUploadTheDriverRefusesEndsTheRunAndTheNextRunRetriesIt)
{
    std::unique_ptr<PlanetBody> t = MergedBody();
    SurfaceSegment& root = *t->roots[11];
    Sub::work_list().Append(&root);
    Sub::active.store(true);
    const auto names = Engine::GL::Calls().GenTextures;
    Engine::GL::Calls().GenTextures = [](GLsizei n, GLuint* out) {
        for (GLsizei i = 0; i < n; ++i)
            out[i] = 0; // "OpenGL refused to create texture handle"
    };
    Exchange(); // answered although the step threw
    EXPECT_FALSE(Sub::active.load());
    EXPECT_EQ(Sub::phase, 9u);
    EXPECT_EQ(Sub::production, &root);
    EXPECT_EQ(root.c0->texture.Handle(), 0u);
    EXPECT_NE(root.c0->flags & TSurfaceSegment::TextureDirty, 0u);

    Engine::GL::Calls().GenTextures = names;
    Sub::active.store(true);
    Exchange();
    EXPECT_NE(root.flags & TSurfaceSegment::HasChildren, 0u);
    EXPECT_NE(root.c0->texture.Handle(), 0u);
}

TEST_F(FractalThread, ATextureOnlyUpdateWaitsForTheRefreshAndFiftyOfItsSteps)
{
    std::unique_ptr<PlanetBody> t = MergedBody();
    SurfaceSegment& root = *t->roots[0];
    root.createChildren();
    SurfaceSegment& c = *root.c1;
    c.build();
    c.flags = (c.flags & ~TSurfaceSegment::VBODirty) | TSurfaceSegment::TextureDirty;
    Sub::update_callback = &Record;
    for (int i = 0; i < 100; ++i)
        Sub::UpdateSegment(c); // no refresh asked for: the old texture stays
    EXPECT_EQ(c.texture.Handle(), 0u);
    EXPECT_EQ(c.texture_countdown, 50);
    Sub::texture_refresh = true;
    for (int i = 0; i < 49; ++i)
        Sub::UpdateSegment(c);
    EXPECT_EQ(c.texture.Handle(), 0u);
    EXPECT_EQ(c.texture_countdown, 1);
    EXPECT_TRUE(Sub::texture_refresh);
    Sub::UpdateSegment(c);
    EXPECT_NE(c.texture.Handle(), 0u);
    EXPECT_EQ(c.texture_countdown, 50);
    EXPECT_FALSE(Sub::texture_refresh);
    EXPECT_EQ(c.flags & TSurfaceSegment::TextureDirty, 0u);
    EXPECT_TRUE(updated.empty()); // the callback hears of vertex rebuilds only
    // Neither flag: nothing to do, whatever the refresh flag says.
    Sub::texture_refresh = true;
    Sub::UpdateSegment(c);
    EXPECT_TRUE(Sub::texture_refresh);
}

} // namespace
