// serverRules.cpp - the server's rules, installed together.
#include "shared/rules/serverRules.h"

#include "shared/objects/choice.h"
#include "shared/objects/combatRules.h"
#include "shared/objects/insertRemove.h"
#include "shared/objects/jobRules.h"
#include "shared/objects/sightRules.h"
#include "shared/rules/choices.h"
#include "shared/rules/combat.h"
#include "shared/rules/jobs.h"
#include "shared/rules/sight.h"
#include "shared/rules/world.h"

namespace Rules {

void InstallServerRules()
{
    // The server's factions see with the server's rules; the shared defaults see only their own.
    static ServerSight sight;
    Objects::InstallSightRules(&sight);
    // Entities enter and leave the server's world by the server's steps.
    static ServerWorld world;
    Objects::InstallWorld(&world);
    // Shots end in the server's explosions; idle shooters pick targets by its rules.
    static ServerCombat combat;
    Objects::InstallCombatRules(&combat);
    // Offered cells and the players' picks among them follow the server's rules.
    static ServerChoices choices;
    Objects::InstallChoiceRules(&choices);
    // Jobs do their work by the server's rules.
    static ServerJobs jobs;
    Objects::InstallJobRules(&jobs);
}

} // namespace Rules
