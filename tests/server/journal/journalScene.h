// journalScene.h - the frame of the journal's tests: the server's insertion and sight over the
// recording hooks, a Nexus and two server factions ("ada" orders, "bob" looks on) that know the
// terrain, flat ground (rock below layer 0, open from layer 0 up), an empty journal and session
// tables, default settings, and the game log caught with the connection of each record.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/sessionState/networkState.h"
#include "server/sessionState/empZones.h"
#include "server/journal/recorders.h"
#include "server/journal/round.h"
#include "include/string/cli/interpreter.h"
#include "server/settings/settings.h"
#include "shared/objects/components.h"
#include "shared/objects/compound.h"
#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/production.h"
#include "shared/objects/structures.h"
#include "shared/objects/vehicle.h"
#include "shared/rules/combat.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"
#include "shared/sphereGrid/grid_setups.h"
#include "shared/sphereGrid/world_data.h"
#include "support/objects/grids.h"
#include "support/objects/objectStatics.h"
#include "support/objects/objectsFixture.h"
#include "tests/shared/rules/serverScene.h"

namespace JournalTest {

using Cell = GridSetup<5>::CellIdI;

/// One record as the forwarding hook saw it.
struct Record {
    Logging::MessageType type;
    bool withConnection = false;
    bool withEntity = false;
    std::string text;
};

/// The records of the running test.
inline std::vector<Record>& Records()
{
    static std::vector<Record> records;
    return records;
}

inline void Catch(const Logging::IConnection* connection, const Logging::MessageType& type,
                  const Logging::IEntity* entity, const StringTemplate<char>& text)
{
    Records().push_back({type, connection != nullptr, entity != nullptr, text.c_str()});
}

/// The kind names of an entity strand, in order.
inline std::vector<std::string> Kinds(const Journal::Round::EntityStrand& strand)
{
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < strand.Count(); ++i)
        out.push_back(strand[i]->GetKindName());
    return out;
}

/// The same for faction events and global events.
template <class T> std::vector<std::string> Kinds(const Journal::Round::EventStorage<T>& events)
{
    std::vector<std::string> out;
    for (std::uint64_t i = 0; i < events.Count(); ++i)
        out.push_back(events[i]->GetKindName());
    return out;
}

class JournalScene : public ServerSceneTest::ServerScene {
protected:
    JournalScene() : combatScope(combat)
    {
        for (const auto& f : {ada, bob})
            f->sight->knownWorld.CopyFrom(Grid::world);
        Settings::GetValues() = Settings::Values{};
        Journal::Round::ClearRound();
        Journal::Round::kelmiteFactionsOnline = 0;
        Network::ClearClientTable();
        Network::ClearTokenTable();
        Game::ResetEmpZones();
        Records().clear();
        Logging::SetForwardHook(&Catch);
    }
    ~JournalScene() override
    {
        Logging::SetForwardHook(nullptr);
        Journal::Round::ClearRound();
        Network::ClearClientTable();
        Network::ClearTokenTable();
        Game::ResetEmpZones();
        Settings::GetValues() = Settings::Values{};
        Records().clear();
    }

    static Cell Near(std::uint32_t k) { return Cell{Grid::Setup<5>::grid.cells[site].neighbors.cell[k], 0}; }

    /// A vehicle of ada's with a terraformer at the site, in the world.
    std::shared_ptr<Objects::Vehicle> AddVehicle(const Cell& at = Cell{site, 0})
    {
        auto v = std::make_shared<Objects::Vehicle>(ada, at, &Parts().heavyBase, &Parts().terraformer);
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::MobileEntity>(v), time, false, true);
        return v;
    }
    /// A structure of class T of ada's at the cell, in the world, with the compounds rebuilt.
    template <class T> std::shared_ptr<T> AddStructure(const Cell& at)
    {
        auto s = std::static_pointer_cast<T>(T::Prototype()->Instantiate(ada, at, 0.0f));
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(s), time, true, true);
        return s;
    }
    /// A tower of tool of ada's at the cell, in the world.
    std::shared_ptr<Objects::Tower> AddTower(const Objects::Component::Turret& tool, const Cell& at)
    {
        auto t = std::make_shared<Objects::Tower>(ada, at, tool);
        float time = 0.0f;
        Objects::InsertConstructed(std::shared_ptr<Objects::Structure>(t), time, true, true);
        return t;
    }

    /// n hovertank items queued at the end of the plant's queue, unlimited; their ids in order.
    std::vector<TUniqueID> Queue(Objects::VehiclePlant& plant, std::uint64_t n)
    {
        std::vector<TUniqueID> ids;
        for (std::uint64_t k = 0; k < n; ++k) {
            auto v = std::make_shared<Objects::Vehicle>(ada, plant.location, &Parts().hoverbase, &Parts().cannon);
            Objects::MobileEntityProducer::WorkItem* item = plant.EnqueueProductionOf(v, UINT64_MAX);
            EXPECT_NE(item, nullptr);
            if (item)
                ids.push_back(item->id);
        }
        return ids;
    }

    /// The texts of the caught records.
    static std::vector<std::string> Texts()
    {
        std::vector<std::string> out;
        for (const Record& r : Records())
            out.push_back(r.text);
        return out;
    }
    /// The first caught record with exactly this text, or null.
    static const Record* Find(const std::string& text)
    {
        for (const Record& r : Records())
            if (r.text == text)
                return &r;
        return nullptr;
    }

    Rules::ServerCombat combat;
    Objects::ScopedCombatRules combatScope;
};

} // namespace JournalTest
