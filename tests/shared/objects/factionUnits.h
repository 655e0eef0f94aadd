// factionUnits.h - world entities of the kinds the faction code tells apart (structure, tower,
// mobile unit with a tool), a recording stand-in for the world's insertion and removal, and a
// fixture that leaves the faction list and the Nexus faction as it found them.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/objects/insertRemove.h"
#include "support/objects/objectsFixture.h"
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

/// One call into the world's insertion or removal.
struct WorldCall {
    std::string what;                           ///< "Remove", "InsertMobile", "InsertStructure"
    std::shared_ptr<Objects::WorldEntity> entity; ///< the entity
    Objects::RemovalType type = Objects::RemovalType::Vanished; ///< removals
    float time = 0.0f;                          ///< the time on entry
    bool flagA = false;                         ///< notInGrid / keepHealth / rebuildCompoundNow
    bool flagB = false;                         ///< ignoreIndestructible / keepHealth
    std::shared_ptr<Objects::Faction> owner;    ///< the entity's owner at the call
};

/// Records insertions and removals; a removal takes the entity out of its owner's books, as the
/// real one does, so walks over the books see the change.
class RecordingWorld : public Objects::InsertRemove {
public:
    RecordingWorld() : scope(*this) {}

    void Remove(const std::shared_ptr<Objects::WorldEntity>& e, Objects::RemovalType type, float& time,
                bool notInGrid, bool ignoreIndestructible) override
    {
        calls.push_back({"Remove", e, type, time, notInGrid, ignoreIndestructible, e->owner});
        if (e->owner) {
            if (e->IsMobile())
                e->owner->RegisterActiveMobileLoss(e);
            else if (e->IsStructure())
                e->owner->RegisterStructureLoss(e);
        }
        time += 0.001f;
    }
    void InsertConstructedMobile(const std::shared_ptr<Objects::WorldEntity>& e, float& time, bool keepHealth) override
    {
        calls.push_back({"InsertMobile", e, {}, time, keepHealth, false, e->owner});
    }
    void InsertConstructedStructure(const std::shared_ptr<Objects::WorldEntity>& e, float& time, bool rebuildNow,
                                    bool keepHealth) override
    {
        calls.push_back({"InsertStructure", e, {}, time, rebuildNow, keepHealth, e->owner});
    }

    std::vector<WorldCall> calls; ///< in order

private:
    Objects::ScopedInsertRemove scope; ///< installed for the recorder's lifetime
};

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
