// A refinement step needs a current GL context on the thread that runs it.
#include <gtest/gtest.h>

#include "include/fractal/surface/background.h"
#include "support/fractal/planet_body.h"
#include "support/fractal/subdivision.h"

namespace {

using FractalStepDeathTest = ::testing::Test;

TEST(FractalStepDeathTest, AStepWithoutACurrentContextEndsTheProgram)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FractalTest::ResetSubdivision();
    // Even a step that would find nothing to do checks first.
    EXPECT_DEATH(Fractal::Body::processStep(), "\\[eglGetCurrentContext\\(\\) != 0\\] evaluates to false");
    FractalTest::PlanetBody t(4);
    Fractal::BackgroundSubDiv::work_list().Append(t.roots[0].get());
    EXPECT_DEATH(Fractal::Body::processStep(), "\\[eglGetCurrentContext\\(\\) != 0\\] evaluates to false");
    FractalTest::ResetSubdivision();
}

} // namespace
