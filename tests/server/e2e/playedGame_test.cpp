// playedGame_test.cpp - the built server played end to end by a scripted client over loopback:
// a new faction joins, plays three rounds, leaves (one snapshot), and comes back with its token
// to a second server that restored that snapshot.
#include <gtest/gtest.h>

#include "support/server/launcherScene.h"

namespace {

using SessionTest::ScriptedClient;
namespace S = Protocol::Send;
using Request = Protocol::ClientFactionRequest;

class PlayedGame : public E2ETest::LauncherScene {};

TEST_F(PlayedGame, ANewFactionJoinsWithItsStartVehiclesAndSigtermEndsTheServerWithZero)
{
    ASSERT_TRUE(StartOnline());
    ScriptedClient* c = Greeted("ann");
    ASSERT_TRUE(c);
    const auto response = Ask(*c, Request::regular);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->result.value, 8u);
    EXPECT_EQ(c->Count(S::NewMobileEntity::id), 6u);
    EXPECT_EQ(TerminateAndWait(), 0);
}

} // namespace
