// factionUnits.h - world entities of the kinds the faction code tells apart (structure, tower,
// mobile unit with a tool), the recording world under its short name, and a
// fixture that leaves the faction list and the Nexus faction as it found them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/objects/faction.h"
#include "support/objects/objectsFixture.h"
#include "support/objects/recordingWorld.h"
#include "support/objects/testEntity.h"

namespace FactionTest {

/// A test entity that says which kind it is; a mobile one carries a tool id.
class Unit : public ObjectsTest::TestEntity, public Objects::IToolCarrier {
public:
    enum class Kind { Structure, Tower, Mobile, Other };

    Unit(const std::shared_ptr<Objects::Faction>& owner, Kind k) : TestEntity(owner, {5, 0}), kind(k) {}

    bool IsStructure() const override { return kind == Kind::Structure || kind == Kind::Tower; }
    bool IsTower() const override { return kind == Kind::Tower; }
    bool IsMobile() const override { return kind == Kind::Mobile; }
    bool IsIndestructible() const override { return indestructible; }
    std::uint8_t GetToolID() const override { return toolID; }

    Kind kind;
    std::uint8_t toolID = 4;      ///< GetToolID
    bool indestructible = false; ///< IsIndestructible
};

inline std::shared_ptr<Unit> MakeUnit(const std::shared_ptr<Objects::Faction>& owner, Unit::Kind kind,
                                      std::uint8_t typeCodeOrTool = 0)
{
    auto u = std::make_shared<Unit>(owner, kind);
    if (kind == Unit::Kind::Mobile)
        u->toolID = typeCodeOrTool;
    else if (typeCodeOrTool != 0)
        u->typeCode = typeCodeOrTool;
    return u;
}

/// The recording world, installed for its lifetime.
using RecordingWorld = ObjectsTest::ScopedRecordingWorld;

/// The object-model frame with an empty faction list and no Nexus faction before and after.
class FactionFixture : public ObjectsTest::ObjectsFixture {
protected:
    FactionFixture()
    {
        Objects::factions.clear();
        Objects::Faction::nexus.reset();
    }
    ~FactionFixture() override
    {
        Objects::factions.clear();
        Objects::Faction::nexus.reset();
    }

    /// A listed faction with the given first id byte.
    static std::shared_ptr<Objects::Faction> AddFaction(unsigned char first, const char* name = "")
    {
        TUniqueID id;
        id.bytes[0] = first;
        auto f = std::make_shared<Objects::Faction>(id, name);
        Objects::factions.push_back(f);
        return f;
    }

    /// Books a structure or tower with its owner, as the insertion does.
    static void Book(const std::shared_ptr<Unit>& u)
    {
        if (u->IsMobile()) {
            u->owner->RegisterActiveMobileGain(u);
            return;
        }
        u->owner->structures.push_back(u);
        if (u->IsTower())
            u->owner->towers.push_back(u);
    }
};

} // namespace FactionTest
