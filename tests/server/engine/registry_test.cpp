// Evolver registry: the two instances under their names after registering twice, the active
// evolver, and the animation time of a new evolver.
#include <gtest/gtest.h>

#include "server/engine/evolver.h"

namespace {

TEST(EvolverRegistry, TwoNamesAfterRegisteringTwice)
{
    Evolver::RegisterEvolvers();
    Evolver::RegisterEvolvers();
    auto& registry = Evolver::Registry();
    EXPECT_EQ(registry.Count(), 2u);
    Evolver::Abstract* core = nullptr;
    Evolver::Abstract* kelmite = nullptr;
    ASSERT_TRUE(registry.Query(StringTemplate<char>("Core v1.0"), core));
    ASSERT_TRUE(registry.Query(StringTemplate<char>("Kelmite v1.0"), kelmite));
    EXPECT_EQ(core, &Evolver::CoreInstance());
    EXPECT_EQ(kelmite, &Evolver::KelmiteInstance());
}

TEST(EvolverRegistry, KelmiteIsTheActiveEvolverAndNewOnesAnimateOneSecond)
{
    Evolver::active = &Evolver::KelmiteInstance();
    EXPECT_EQ(Evolver::active->name, StringTemplate<char>("Kelmite v1.0"));
    Evolver::Core fresh;
    Evolver::Kelmite freshKelmite;
    EXPECT_EQ(fresh.animationTime, 1.0f);
    EXPECT_EQ(freshKelmite.animationTime, 1.0f);
    EXPECT_EQ(fresh.name, StringTemplate<char>("Core v1.0"));
}

} // namespace
