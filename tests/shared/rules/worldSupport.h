// worldSupport.h - the frame of the server world's tests: the server's insertion and sight
// installed, a Nexus and two server factions (the owner "ada" and the onlooker "bob", whose eye
// sees the cells around stack 5000), and one trace that the sight rules, the hooks and the
// traced entities write in call order, each hook with the entity's state at that moment.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/objects/idMap.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/placementGrid.h"
#include "shared/objects/structures.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/testEntity.h"
#include "support/objects/twoFactions.h"

namespace WorldTest {

/// The trace of the running test.
inline std::vector<std::string>& Trace()
{
    static std::vector<std::string> trace;
    return trace;
}

inline std::string Name(const Objects::Faction* f)
{
    return f ? std::string(f->name.c_str()) : std::string("<none>");
}

/// Where an entity is listed and booked.
enum class Listed { None, Structures, Vehicles, Stored };

/// What the lifecycle tables compare after every arrow.
struct State {
    bool inserted = false;
    bool inGrid = false;
    bool registered = false;
    Listed list = Listed::None;
    Listed book = Listed::None; ///< Structures, Vehicles (activeMobiles) or Stored (storedMobiles)
    bool holdsSlot = false;     ///< its placement table slot holds it
    std::int32_t health = 0;

    bool operator==(const State&) const = default;
};

inline bool Holds(const std::vector<std::weak_ptr<Objects::WorldEntity>>& book, const Objects::WorldEntity* e)
{
    return std::any_of(book.begin(), book.end(), [e](const auto& w) { return w.lock().get() == e; });
}

template <class T> bool Lists(const std::vector<std::shared_ptr<T>>& list, const Objects::WorldEntity* e)
{
    return std::any_of(list.begin(), list.end(), [e](const auto& x) { return x.get() == e; });
}

inline State Observe(const Objects::WorldEntity& e)
{
    State s;
    s.inserted = e.isInserted;
    s.inGrid = e.isInsertedIntoGrid;
    s.registered = Objects::idMap.Get(e.id).get() == &e;
    if (Lists(Objects::structures, &e))
        s.list = Listed::Structures;
    else if (Lists(Objects::vehicles, &e))
        s.list = Listed::Vehicles;
    else if (Lists(Objects::storedMobileEntities, &e))
        s.list = Listed::Stored;
    if (e.owner) {
        if (Holds(e.owner->structures, &e))
            s.book = Listed::Structures;
        else if (Holds(e.owner->activeMobiles, &e))
            s.book = Listed::Vehicles;
        else if (Holds(e.owner->storedMobiles, &e))
            s.book = Listed::Stored;
    }
    if (e.location.stackID < GridSetup<5>::CellCount && e.location.height >= -16 && e.location.height <= 15)
        s.holdsSlot = Objects::GetStructure(e.location).get() == &e || Objects::GetVehicle(e.location).get() == &e;
    s.health = e.health;
    return s;
}

/// A hook call with the entity's state when it came.
struct HookSeen {
    std::string hook;
    State state;
    bool compoundsOutdated = false;
    bool enabled = false; ///< a working structure's flag at the hook
};

/// The recording sink, also writing the trace and the state at each hook.
class TraceEvents : public ObjectsTest::RecordingWorldEvents {
public:
    void SignalNewStructureToOwner(const Objects::EntityRef& s, float time) override
    {
        See("SignalNewStructureToOwner", *s);
        RecordingWorldEvents::SignalNewStructureToOwner(s, time);
    }
    void SignalNewMobileEntityToOwner(const Objects::EntityRef& u, bool wasRegistered, float time) override
    {
        See("SignalNewMobileEntityToOwner", *u);
        RecordingWorldEvents::SignalNewMobileEntityToOwner(u, wasRegistered, time);
    }
    void SignalRemoval(const Objects::EntityRef& e, Objects::RemovalType type, float time) override
    {
        See("SignalRemoval " + std::to_string(static_cast<int>(type)), *e);
        RecordingWorldEvents::SignalRemoval(e, type, time);
    }
    void SignalAppearanceToHostileFaction(const Objects::FactionRef& f, const Objects::EntityRef& e,
                                          float time) override
    {
        Trace().push_back("Appearance " + Name(f.get()));
        RecordingWorldEvents::SignalAppearanceToHostileFaction(f, e, time);
    }
    void SignalDisappearanceToHostileFaction(const Objects::FactionRef& f, const Objects::EntityRef& e,
                                             float time) override
    {
        Trace().push_back("Disappearance " + Name(f.get()));
        RecordingWorldEvents::SignalDisappearanceToHostileFaction(f, e, time);
    }

    std::vector<HookSeen> seen; ///< the insertion and removal hooks, in order

private:
    void See(const std::string& hook, const Objects::WorldEntity& e)
    {
        Trace().push_back(hook);
        const auto* working = dynamic_cast<const Objects::WorkingStructure*>(&e);
        seen.push_back({hook, Observe(e), Objects::compoundsOutdated, working && working->isEnabled});
    }
};

/// The server's sight, writing the calls the insertion and removal make into the trace.
class TraceSight : public Rules::ServerSight {
public:
    void AddVisibilitySphere(Objects::Faction& f, const Objects::Sphere& sphere, float& time, bool process,
                             Objects::SeenList* seen) override
    {
        Trace().push_back("AddSphere " + Name(&f));
        ServerSight::AddVisibilitySphere(f, sphere, time, process, seen);
    }
    void RemoveVisibilitySphere(Objects::Faction& f, const Objects::Sphere& sphere, std::int32_t layer, float& time,
                                bool process) override
    {
        Trace().push_back("RemoveSphere " + Name(&f));
        ServerSight::RemoveVisibilitySphere(f, sphere, layer, time, process);
    }
    void CheckGridVisibility(Objects::Faction& f, const std::shared_ptr<Objects::WorldEntity>& e,
                             float& time) override
    {
        Trace().push_back("Check " + Name(&f));
        ServerSight::CheckGridVisibility(f, e, time);
    }
    void SignalDisappearance(Objects::Faction& f, const std::shared_ptr<Objects::WorldEntity>& e, float& time,
                             bool forced, bool signal) override
    {
        Trace().push_back("Lose " + Name(&f) + (forced ? " forced" : "") + (signal ? " signal" : ""));
        ServerSight::SignalDisappearance(f, e, time, forced, signal);
    }
};

/// A structure of class Base whose completion and removal write the trace.
template <class Base> class Traced : public Base {
public:
    using Base::Base;
    float OnConstructionFinished(float time) override
    {
        Trace().push_back("OnConstructionFinished");
        return Base::OnConstructionFinished(time);
    }
    void OnRemoval(Objects::RemovalType type, float& time) override
    {
        Trace().push_back("OnRemoval " + std::to_string(static_cast<int>(type)));
        Base::OnRemoval(type, time);
    }
};

/// The same for a working structure, whose control update (run when it is switched on with
/// signalling) writes the trace too.
template <class Base> class TracedWorking : public Traced<Base> {
public:
    using Traced<Base>::Traced;
    void UpdateControl() override
    {
        Trace().push_back("UpdateControl");
        Base::UpdateControl();
    }
};

using TracedConnector = Traced<Objects::Connector>;
using TracedCore = TracedWorking<Objects::ReactorCore>; ///< two layers high, switched on when placed
using TracedPort = TracedWorking<Objects::NexusPort>;   ///< indestructible

/// A vehicle stand-in: a test entity that answers as a vehicle, traced like the structures.
class TracedUnit : public ObjectsTest::TestEntity {
public:
    using TestEntity::TestEntity;
    bool IsMobile() const override { return true; }
    bool IsVehicle() const override { return true; }
    float OnConstructionFinished(float time) override
    {
        Trace().push_back("OnConstructionFinished");
        return TestEntity::OnConstructionFinished(time);
    }
    void OnRemoval(Objects::RemovalType type, float& time) override
    {
        Trace().push_back("OnRemoval " + std::to_string(static_cast<int>(type)));
        TestEntity::OnRemoval(type, time);
    }
};

/// The frame (see the file comment).
class WorldFixture : public ObjectsTest::ObjectsFixture {
protected:
    static constexpr std::uint32_t seenStack = 5000; ///< bob's eye sees this stack
    static constexpr std::uint32_t farStack = 100;   ///< nobody sees this one

    static void SetUpTestSuite()
    {
        ObjectsTest::EnsureBothGrids();
        Grid::PrepareStores();
    }

    WorldFixture() : worldScope(world), sightScope(sight), eventScope(traced)
    {
        auto made = ObjectsTest::MakeTwoFactions();
        savedNexus = made.savedNexus;
        ada = made.ada;
        bob = made.bob;
        eye = ObjectsTest::MakeTestEntity(bob, {Beside(seenStack), 0});
        eye->sightRange = 3.0f;
        float t = 0.0f;
        eye->RegisterSensory(eye->location, t, true, nullptr);
        Objects::compoundsOutdated = false;
        Trace().clear();
    }
    ~WorldFixture() override
    {
        Objects::FlushScene();
        Objects::factions.clear();
        Objects::Faction::nexus = savedNexus;
        Objects::compoundsOutdated = false;
        Trace().clear();
    }

    static std::uint32_t Beside(std::uint32_t stack) { return Grid::Setup<5>::grid.cells[stack].neighbors.cell[0]; }

    template <class T> std::shared_ptr<T> Make(const Objects::Cell& at, std::shared_ptr<Objects::Faction> owner = {})
    {
        return std::make_shared<T>(owner ? owner : ada, at);
    }

    /// The trace since the last call, which empties it.
    static std::vector<std::string> TakeTrace()
    {
        std::vector<std::string> out;
        out.swap(Trace());
        return out;
    }

    Rules::ServerWorld world;
    Objects::ScopedWorld worldScope;
    TraceSight sight;
    Objects::ScopedSightRules sightScope;
    TraceEvents traced;
    Objects::ScopedWorldEvents eventScope;
    std::shared_ptr<Objects::Faction> savedNexus;
    std::shared_ptr<Objects::Faction> ada;
    std::shared_ptr<Objects::Faction> bob;
    std::shared_ptr<ObjectsTest::TestEntity> eye;
};

} // namespace WorldTest
