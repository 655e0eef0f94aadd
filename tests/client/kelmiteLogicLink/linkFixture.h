// linkFixture.h - the frame of the logic link's tests: the grids and stores in place, every
// voxel {0, Clear, 0}, round 10,0 current, the log caught, and a link serving on a free loopback
// port (no program launched) with helpers to greet it from scripted logic peers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "client/components/kelmiteLogicLink/kelmiteLogicLink.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/world_data.h"
#include "support/kelmiteLogic/scriptedLogicPeer.h"
#include "support/objects/grids.h"
#include "support/objects/logCapture.h"

namespace LogicTest {

using Peer = ScriptedLogicPeer;
namespace KP = KelmiteProtocol;

inline void ClearWorld()
{
    for (std::uint32_t c = 0; c < Grid::fineCellCount; ++c)
        Grid::world[c] = Grid::CellStack();
}

struct GridsInPlace {
    GridsInPlace()
    {
        ObjectsTest::EnsureBothGrids();
        Grid::PrepareStores();
        ClearWorld();
    }
};

class LinkFixture : public ::testing::Test, private GridsInPlace {
protected:
    LinkFixture()
    {
        RuntimeConfig::round.store(RoundNumber{10, 0});
        for (int i = 0; i < 16; ++i)
            faction.bytes[i] = static_cast<unsigned char>(0xA0 + i);
        link.Configure(StringW(u""), false, 0);
    }
    ~LinkFixture() override
    {
        link.Shutdown();
        ClearWorld();
        RuntimeConfig::round.store(RoundNumber{});
    }

    /// Opens the service; false when it did not open.
    bool Open()
    {
        link.Create();
        return link.IsOnline() && link.boundLogicPort != 0;
    }
    void Step() { link.Resolve(); }
    bool Wait(const std::function<bool()>& pred, int ms = 5000)
    {
        return LogicTest::WaitFor(pred, [this] { Step(); }, ms);
    }
    /// A peer connected to the link.
    std::unique_ptr<Peer> Connected()
    {
        auto peer = std::make_unique<Peer>();
        EXPECT_TRUE(peer->Connect(link.boundLogicPort));
        return peer;
    }
    /// Waits until peer holds count packages on channel.
    bool Arrived(Peer& peer, std::uint32_t channel, std::size_t count = 1, int ms = 5000)
    {
        return Wait([&] { return peer.On(channel).size() >= count; }, ms);
    }
    /// A peer that has greeted and received the whole transfer (its begin-session message).
    std::unique_ptr<Peer> Ready()
    {
        auto peer = Connected();
        peer->Greet();
        EXPECT_TRUE(Arrived(*peer, KP::Channel::beginSession));
        return peer;
    }
    /// The channels of everything peer received, in order.
    static std::vector<std::uint32_t> Channels(const Peer& peer)
    {
        std::vector<std::uint32_t> out;
        for (const Peer::Package& p : peer.Received())
            out.push_back(p.channel);
        return out;
    }

    ObjectsTest::LogCapture log;
    TUniqueID faction;
    KelmiteLogicLink link;
};

} // namespace LogicTest
