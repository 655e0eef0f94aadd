// twoFactions.h - the faction set most scenes start from: a fresh Nexus with its sight and the
// two server factions "ada" and "bob", the only entries of the faction list.
#pragma once

#include <memory>

#include "shared/objects/faction.h"

namespace ObjectsTest {

struct TwoFactions {
    std::shared_ptr<Objects::Faction> savedNexus; ///< the Nexus before, for the scene's teardown
    std::shared_ptr<Objects::Faction> ada;
    std::shared_ptr<Objects::Faction> bob;
};

/// Replaces the faction list by ada and bob and makes a fresh Nexus (with sight).
inline TwoFactions MakeTwoFactions()
{
    TwoFactions made;
    made.savedNexus = Objects::Faction::nexus;
    Objects::factions.clear();
    Objects::Faction::CreateNexus();
    Objects::Faction::nexus->CreateSight();
    made.ada = Objects::Faction::CreateServerFaction(TUniqueID{}, "ada");
    made.bob = Objects::Faction::CreateServerFaction(TUniqueID{}, "bob");
    Objects::factions.push_back(made.ada);
    Objects::factions.push_back(made.bob);
    return made;
}

} // namespace ObjectsTest
