// worldHandlerScene.h - the world messages' handlers over a session link that never connects: its
// session flags and hooks are the test's to set, its handlers are called directly.
#pragma once

#include <atomic>

#include "client/components/network/clock.h"
#include "client/components/network/discovery.h"
#include "client/components/network/gameLink.h"
#include "client/components/session/worldHandlers.h"

namespace ClientTest {

struct WorldHandlerScene {
    WorldHandlerScene() : discovery(quit), link(clock, discovery, quit), handlers(link) { handlers.Install(); }
    std::atomic<bool> quit{false};
    Network::SystemClock clock;
    Network::Discovery discovery;
    Network::GameLink link;
    Network::WorldHandlers handlers;
};

} // namespace ClientTest
