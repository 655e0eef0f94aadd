// fuzz_sight_pool.h - faction sights kept from input to input by the fuzz targets.
//
// A faction's sight is megabytes (its known world and its sight counters), and under the
// sanitizers allocating a fresh one costs most of an input's time: every new block is new pages,
// faulted in and cleared. The targets therefore hand the sights of the factions an input leaves
// behind to this pool, and the next faction that needs one gets one of them, put back into the
// state of a new sight first, so every input still starts from the same world.
#pragma once

#include <memory>
#include <vector>

#include "shared/objects/faction.h"
#include "shared/rules/sight.h"
#include "shared/sphereGrid/world_data.h"

class FuzzSightPool {
public:
    /// Keeps the sight of a faction that is done with it (nothing for an empty pointer).
    void Give(std::unique_ptr<Objects::FactionSight> sight)
    {
        if (sight)
            spare.push_back(std::move(sight));
    }
    /// Takes the faction's sight, if it has one.
    void TakeFrom(Objects::Faction& faction) { Give(std::move(faction.sight)); }
    /// Gives the faction a sight in the state of a new one, unless it has one.
    void Equip(Objects::Faction& faction) { Equip(faction, nullptr); }
    /// Equip, then the sight's known world becomes a copy of known (as a factory that resets a
    /// new sight's known world makes it); a kept sight's is copied once, not blanked first.
    void Equip(Objects::Faction& faction, const Grid::WorldData& known) { Equip(faction, &known); }

private:
    void Equip(Objects::Faction& faction, const Grid::WorldData* known)
    {
        if (faction.sight)
            return;
        if (spare.empty()) {
            faction.CreateSight();
            if (known)
                faction.sight->knownWorld.CopyFrom(*known);
            return;
        }
        std::unique_ptr<Objects::FactionSight> sight = std::move(spare.back());
        spare.pop_back();
        sight->knownWorld.CopyFrom(known ? *known : Blank());
        sight->visibility.Clear();
        sight->seeingReferences.Clear();
        sight->gainedVisualAt.Clear();
        sight->lostVisualAt.Clear();
        faction.sight = std::move(sight);
    }

    /// The known world of a new sight.
    static const Grid::WorldData& Blank()
    {
        static const Grid::WorldData blank;
        return blank;
    }

    std::vector<std::unique_ptr<Objects::FactionSight>> spare;
};

/// The server's sight rules, equipping factions from a pool.
class FuzzPooledSight : public Rules::ServerSight {
public:
    explicit FuzzPooledSight(FuzzSightPool& pool) : pool(pool) {}
    void EquipFaction(Objects::Faction& faction) override { pool.Equip(faction); }

private:
    FuzzSightPool& pool;
};
