// animationScene.h - the frame of the replay's tests: the client's log and state (ClientFixture),
// the grids and the object model built once per test program as the client's start-up builds
// them, an empty replay state and clear voxel stores before and after each test, and the messages
// the tests feed in.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>

#include "client/components/animation/primitive.h"
#include "client/components/animation/schedule.h"
#include "client/components/animation/sequencer.h"
#include "client/components/animation/traces.h"
#include "shared/objects/components.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/vehicle.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/startup.h"
#include "shared/sphereGrid/world_data.h"
#include "support/client/clientFixture.h"

namespace AnimationTest {

using Cell = GridSetup<5>::CellIdI;
using Vec = Math::TVec3<float>;

/// The grids and the object model, once per process (start-up's steps 10).
inline void EnsureWorld()
{
    static const bool built = [] {
        Grid::Create0();
        Objects::ClearComponentLists(); // the catalogue's lists are appended to by every set-up
        Objects::InitStatics();
        return true;
    }();
    (void)built;
}

/// An id whose first byte is b (its log text starts with those two hex digits).
inline TUniqueID Id(unsigned char b)
{
    TUniqueID id;
    id.bytes[0] = b;
    id.bytes[15] = 0x5A;
    return id;
}

inline Protocol::Timestamp Stamp(float t)
{
    Protocol::Timestamp s;
    s.flag.value = false;
    s.time.value = t;
    return s;
}

inline Protocol::WorldDelta Delta(float t, unsigned char family = 3)
{
    Protocol::WorldDelta d;
    d.timestamp = Stamp(t);
    d.family.value = family;
    d.types.SetSize(2);
    d.factions.SetSize(1);
    return d;
}

inline Protocol::MobileState State(const TUniqueID& id, float t, float movementLeft = 0.0f)
{
    Protocol::MobileState s;
    s.state.timestamp = Stamp(t);
    s.state.id.value = id;
    s.movementActionLeft.value = movementLeft;
    return s;
}

inline Protocol::MobileEntityMotion Motion(const TUniqueID& id, float t, float d, const Cell& from, const Cell& to)
{
    Protocol::MobileEntityMotion m;
    m.timestamp = Stamp(t);
    m.id.value = id;
    m.from = from;
    m.to = to;
    m.duration.value = d;
    return m;
}

inline Protocol::PreciseAttackTrajectory Precise(const TUniqueID& attacker, float t, float flight)
{
    Protocol::PreciseAttackTrajectory a;
    a.timestamp = Stamp(t);
    a.flightTime.value = flight;
    a.attacker.value = attacker;
    a.angle.value = 0.25f;
    a.target.value = Vec{1.0f, 2.0f, 3.0f};
    a.flag.value = true;
    return a;
}

inline Protocol::VagueAttackTrajectory Vague(std::uint8_t turretType, float t, float flight)
{
    Protocol::VagueAttackTrajectory a;
    a.timestamp = Stamp(t);
    a.flightTime.value = flight;
    a.launch.value = Vec{40.0f, 0.0f, 0.0f};
    a.weapon.value = static_cast<Protocol::ConstName>(turretType);
    a.weaponValue.value = 12.0f;
    a.value.value = 0.5f;
    a.target.value = Vec{0.0f, 40.0f, 0.0f};
    return a;
}

inline Protocol::EntityTurretRotation Rotation(const TUniqueID& id, float t, float d)
{
    Protocol::EntityTurretRotation r;
    r.timestamp = Stamp(t);
    r.duration.value = d;
    r.id.value = id;
    r.direction.value = Vec{0.0f, 0.0f, 1.0f};
    return r;
}

inline Protocol::Explosion Blast(float t)
{
    Protocol::Explosion e;
    e.timestamp = Stamp(t);
    e.position.value = Vec{0.0f, 41.0f, 0.0f};
    e.radius.value = 2.5f;
    e.flag.value = true;
    return e;
}

inline Protocol::DestroyEntity Destroy(const TUniqueID& id, float t, unsigned char type)
{
    Protocol::DestroyEntity d;
    d.timestamp = Stamp(t);
    d.id.value = id;
    d.removalType.value = type;
    return d;
}

/// The client's log and state, the world built, an empty replay and clear voxel stores.
class AnimationScene : public ClientTest::ClientFixture {
protected:
    static void SetUpTestSuite() { EnsureWorld(); }
    void SetUp() override
    {
        ClientFixture::SetUp();
        // The client's shutdown, which other tests of this program run, empties the catalogue's
        // lists; the records stay.
        if (Objects::Component::GetCatalogue().turrets.IsEmpty())
            Objects::InitComponentCatalogue();
        Animation::ResetSequencer();
        Grid::PrepareStores();
    }
    void TearDown() override
    {
        Animation::ResetSequencer();
        Grid::PrepareStores();
        ClientFixture::TearDown();
    }

    /// A live hoverbase cannon of a faction of its own at location, in no grid.
    static std::shared_ptr<Objects::Vehicle> MakeVehicle(const Cell& at)
    {
        auto& parts = Objects::Component::GetCatalogue();
        auto owner = std::make_shared<Objects::Faction>(TUniqueID{}, "owner");
        auto v = std::make_shared<Objects::Vehicle>(owner, at, &parts.hoverbase, &parts.cannon);
        v->health = v->GetMaxHealth();
        return v;
    }
    /// How many log records of severity hold text exactly.
    int Count(const std::string& severity, const std::string& text) const
    {
        int n = 0;
        for (const auto& r : Records())
            n += r.severity == severity && r.text == text;
        return n;
    }
    /// Whether a record of severity starts with prefix.
    bool Logged(const std::string& severity, const std::string& prefix) const
    {
        for (const auto& r : Records())
            if (r.severity == severity && r.text.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

} // namespace AnimationTest
