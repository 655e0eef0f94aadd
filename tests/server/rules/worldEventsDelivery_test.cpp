// The world-event hooks as a main-loop pass runs them: inside a wake batch, with no outlet, to
// clients on real loopback connections, where each event is logged once for its receivers' fan-out
// slots. Who gets which message, in which order, also when the session's client list or what a
// faction sees changes in the middle of the pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <vector>

#include "server/rules/worldEvents.h"
#include "shared/objects/assembly.h"
#include "shared/objects/vehicle.h"
#include "support/server/sessionScene.h"

namespace {

using SessionTest::ScriptedClient;
using SessionTest::WaitUntil;
namespace Send = Protocol::Send;

class WorldEventDelivery : public SessionTest::SessionScene {
protected:
    WorldEventDelivery() : seeingScope(seeing)
    {
        carol = Objects::Faction::CreateServerFaction(TUniqueID{}, "carol");
        Objects::factions.push_back(carol);
        seeing.seers = {bob.get()};
        Join(ada, &owner);
        seerClient = Join(bob, &seer);
        Join(carol, &blind);
        Join(nullptr, &spectator);
        unit = Objects::AssembleVehicle(ada, TUniqueID{}, GridSetup<5>::CellIdI{3000, 2}, "Heavy Base", "Cannon");
        TUniqueID::Generate(unit->id);
    }
    ~WorldEventDelivery() override
    {
        if (carol && carol->sight)
            carol->sight->seeingReferences.Clear();
    }

    /// The world events c received (the session's own messages left out), as (channel, the
    /// motion's start or -1).
    static std::vector<std::pair<std::uint32_t, float>> Events(const ScriptedClient& c)
    {
        std::vector<std::pair<std::uint32_t, float>> out;
        for (const ScriptedClient::Message& m : c.Messages()) {
            if (m.channel != Send::Motion::id && m.channel != Send::TurretRotation::id &&
                m.channel != Send::PreciseAttack::id)
                continue;
            float start = -1.0f;
            if (m.channel == Send::Motion::id && m.object)
                start = static_cast<const Protocol::MobileEntityMotion&>(*m.object).timestamp.time.value;
            out.emplace_back(m.channel, start);
        }
        return out;
    }
    /// Events(c) once it got count of them.
    static std::vector<std::pair<std::uint32_t, float>> Got(const ScriptedClient& c, std::size_t count)
    {
        EXPECT_TRUE(WaitUntil([&] { return Events(c).size() >= count; }, 10000)) << Events(c).size() << " of " << count;
        return Events(c);
    }

    SessionTest::ListedSeers seeing;
    Objects::ScopedSightRules seeingScope;
    std::shared_ptr<Objects::Faction> carol;
    std::shared_ptr<Objects::Vehicle> unit;
    std::shared_ptr<Network::Client> seerClient;
    ScriptedClient* owner = nullptr;
    ScriptedClient* seer = nullptr;
    ScriptedClient* blind = nullptr;
    ScriptedClient* spectator = nullptr;
    Game::WorldEventDistributor hooks;
};

TEST_F(WorldEventDelivery, InAPassEachClientGetsWhatItSeesInOrderAsTheListAndTheSightChange)
{
    Objects::AttackDescription shot;
    shot.attacker = unit;
    shot.flightTime = 1.0f;
    const GridSetup<5>::CellIdI at = unit->location;
    {
        TCP::WakeBatch pass;
        hooks.SignalMotion(unit, at, at, 1.0f, 0.5f);
        hooks.SignalTurretRotation(unit, Math::TVec3<float>{0, 0, 1}, 0.5f);
        hooks.SignalAttack(shot);
        hooks.SignalMotion(unit, at, at, 2.0f, 0.5f);
        // The seer's client leaves the list and carol's faction starts to see the unit.
        auto& clients = Network::Clients();
        clients.erase(std::find(clients.begin(), clients.end(), seerClient));
        seeing.seers = {bob.get(), carol.get()};
        hooks.SignalMotion(unit, at, at, 3.0f, 0.5f);
        hooks.SignalTurretRotation(unit, Math::TVec3<float>{0, 1, 0}, 0.5f);
    }
    using Seen = std::vector<std::pair<std::uint32_t, float>>;
    const Seen all{{Send::Motion::id, 1.0f},        {Send::TurretRotation::id, -1.0f}, {Send::PreciseAttack::id, -1.0f},
                   {Send::Motion::id, 2.0f},        {Send::Motion::id, 3.0f},          {Send::TurretRotation::id, -1.0f}};
    EXPECT_EQ(Got(*owner, all.size()), all);
    EXPECT_EQ(Got(*spectator, all.size()), all);
    EXPECT_EQ(Got(*seer, 4), Seen(all.begin(), all.begin() + 4));
    EXPECT_EQ(Got(*blind, 2), Seen(all.begin() + 4, all.end()));
    PumpFor(80); // nothing more arrives
    EXPECT_EQ(Events(*seer).size(), 4u);
    EXPECT_EQ(Events(*blind).size(), 2u);
    EXPECT_EQ(Events(*owner).size(), all.size());
}

} // namespace
