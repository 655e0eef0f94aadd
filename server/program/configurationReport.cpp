// configurationReport.cpp - the configuration report.
#include "server/program/configurationReport.h"

#include "server/settingsTree/customSettings.h"
#include "server/settings/settings.h"
#include "shared/objects/ruleValues.h"
#include "shared/runtimeConfig/logging.h"

namespace Server {

// Builds a readable list of the game's settings, one string per line, from the server's settings
// and the shared rule values. Nothing is logged here; ReportLine writes a single text it is given.
// The order of lines is fixed but their number is not: with AI off, a known goal and no auto-saves
// there are 15, and AI plus both auto-save lines make 18. Callers should therefore not address
// lines by position.
std::vector<StringTemplate<char>> ConfigurationReport()
{
    using A = StringTemplate<char>;
    const Settings::Values& v = Settings::GetValues();
    const Objects::RuleValues& rules = Objects::GetRuleValues();
    std::vector<A> lines;
    lines.emplace_back("AI is configured as follows:");
    // The factor is listed only while the AI is on, so its absence goes together with the
    // "Disabled" line.
    if (v.enableAI) {
        lines.emplace_back(" -Nexus-AI enabled");
        lines.push_back(A(" -ThreatEstimationFactor=") + A::FromFloat(v.threatEstimationFactor));
    } else {
        lines.emplace_back(" -Disabled");
    }
    lines.emplace_back("This game is configured as follows:");
    lines.push_back(A(" -Factions: ") + Reflection::DescribeSupportedFactions());
    lines.emplace_back(v.simulateLiquids ? " -Liquids: Expanding." : " -Liquids: Static.");
    // There is no final else: a goal other than these two adds no line at all, unlike the weapons
    // switch below, which reports an unknown value.
    if (v.gameGoal == Settings::GameGoal::None)
        lines.emplace_back(" -Goal: None.");
    else if (v.gameGoal == Settings::GameGoal::ConquerNexus)
        lines.emplace_back(" -Goal: Connect and enable 2+ Nexus Ports.");
    lines.emplace_back(v.closedGame ? " -Closed: Joining will be restricted to first round and access tokens. Game can be won."
                                    : " -Open: Players can join any time. Game is endless.");
    lines.emplace_back(v.haveBases ? " -Nexus-Bases: Nexus bases will be randomly created during world creation"
                                   : " -No Nexus-Bases: Nexus bases will not be created");
    // Read from the rule values, not from the server's settings as most lines are; the vehicle
    // initiative line further down shares that source.
    switch (rules.doomsdayWeapons) {
    case RuntimeConfig::DoomsdayWeapons::Expose:
        lines.emplace_back(" -Doomsday weapons: Doomsday explosions are made visible to all factions");
        break;
    case RuntimeConfig::DoomsdayWeapons::Conceal:
        lines.emplace_back(" -Doomsday weapons: Treated like normal weapons (must be in sensor range to see)");
        break;
    case RuntimeConfig::DoomsdayWeapons::Disallow:
        lines.emplace_back(" -Doomsday weapons: Forbidden to fire (can still be built, however)");
        break;
    // Keeps a value outside the enumeration visible in the report instead of dropping the line.
    default:
        lines.emplace_back(" -Doomsday weapons: <Invalid Enumeration Value>");
        break;
    }
    // Zero means no limit. A timer of 90 yields "may last at most 90 seconds."
    if (v.roundTimer > 0)
        lines.push_back(A(" -Round Timer: Rounds beyond the first may last at most ") + A(static_cast<int>(v.roundTimer)) +
                        " seconds.");
    else
        lines.emplace_back(" -No Round Timer: Rounds end when all players requested so.");
    lines.emplace_back(v.basesRequired
                           ? " -Bases Required: Factions that do not meet the station requirements die after five rounds."
                           : " -No Survival Conditions: Factions live forever (although their vehicles/structures might not).");
    lines.emplace_back(v.startBases ? " -Bases: New factions are given minimal bases."
                                    : " -Flexibility: New factions are given vehicles, but no structures.");
    lines.emplace_back(v.newVehiclesHaveFullAmmo ? " -Ammo: New vehicles using standard ammo are given full ammo."
                                                 : " -No Ammo: New vehicles have zero ammo.");
    lines.emplace_back(rules.exposeActionLeftToHostileFactions
                           ? " -Expose Vehicle Initiative: Vehicle initiative is exposed to hostile factions."
                           : " -Private Vehicle Action: Vehicle movement is not exposed to hostile factions.");
    lines.emplace_back(v.empZones ? " -EMP Zones: Vehicles enterting residual EMP fields will suffer extensive EMP damage."
                                  : " -No EMP Zones: The entire planet is freely accessible.");
    // Independent of the next test: the report can show both auto-save lines, one or none. Zero
    // rounds means no periodic saves and leaves this line out.
    if (v.saveEveryNRounds > 0)
        lines.push_back(A(" -Auto-saves will be created every ") + A(static_cast<int>(v.saveEveryNRounds)) + " round(s).");
    if (v.saveWhenAllQuit)
        lines.emplace_back(" -Auto-saves will be created when all quit.");
    return lines;
}

// The two nulls leave the record without connection and entity. Together with severity Uncommon
// this matches the class of records that logForward.h assigns to the remote consoles, so lowering
// the severity would take the report out of that class.
void ReportLine(const StringTemplate<char>& text)
{
    Logging::Write({Logging::Severity::Uncommon, 0}, text, nullptr, nullptr);
}

} // namespace Server
