// Configuration report: the lines for each setting's values, in order, and the lines that
// appear only under a condition.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "server/program/configurationReport.h"
#include "support/server/serverFixture.h"

namespace {

// Turns the lines of Server::ConfigurationReport into standard strings, so the tests can compare
// them whole. The report is built from the global settings and rule values as they stand at the
// call, so a test changes those first and then asks for the report. One test pins the complete
// report for the initial settings, the next changes settings case by case and looks for single
// lines, and the last checks how a line reaches the log.
std::vector<std::string> Report()
{
    std::vector<std::string> out;
    for (const auto& line : Server::ConfigurationReport())
        out.emplace_back(line.c_str());
    return out;
}

// Matches whole lines only, leading blank included, so a line that merely starts with the text
// does not count.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

using ReportTest = ServerTest::ServerFixture;

TEST_F(ReportTest, InitialSettings)
{
    // Compares the full list, so a missing, extra or moved line fails as well as a changed word. A
    // new setting with a line of its own has to be added here at its place in the report.
    EXPECT_EQ(Report(), (std::vector<std::string>{
                            "AI is configured as follows:",
                            " -Disabled",
                            "This game is configured as follows:",
                            " -Factions: Spectator, Regular, Kelmite, Hybrid",
                            " -Liquids: Expanding.",
                            " -Goal: None.",
                            " -Open: Players can join any time. Game is endless.",
                            " -No Nexus-Bases: Nexus bases will not be created",
                            " -Doomsday weapons: Doomsday explosions are made visible to all factions",
                            " -No Round Timer: Rounds end when all players requested so.",
                            " -No Survival Conditions: Factions live forever (although their vehicles/structures might not).",
                            " -Flexibility: New factions are given vehicles, but no structures.",
                            " -Ammo: New vehicles using standard ammo are given full ammo.",
                            " -Expose Vehicle Initiative: Vehicle initiative is exposed to hostile factions.",
                            " -EMP Zones: Vehicles enterting residual EMP fields will suffer extensive EMP damage.",
                            " -Auto-saves will be created every 10 round(s).",
                            " -Auto-saves will be created when all quit.",
                        }));
}

TEST_F(ReportTest, EachSettingsLine)
{
    struct Case {
        // Gets both value sets by reference and changes only what its case is about.
        std::function<void(Settings::Values&, Objects::RuleValues&)> set;
        std::vector<std::string> present;
        // Lines that must disappear. This catches a report that adds the new line but keeps the
        // old one, such as a timer of 30 seconds next to " -No Round Timer".
        std::vector<std::string> absent;
    };
    using V = Settings::Values;
    using R = Objects::RuleValues;
    // The rows cover unusual values too. The faction setting is a bit mask, so two flags give
    // "Regular, Hybrid" and 0 leaves the bare label with its trailing blank. A goal outside the
    // enumeration prints neither of the two goal lines, while a doomsday value outside it prints a
    // placeholder. A round timer of 0 means no timer, and saving every 0 rounds drops that line
    // instead of printing a zero.
    const Case cases[] = {
        {[](V& v, R&) { v.enableAI = true, v.threatEstimationFactor = 2.5f; },
         {" -Nexus-AI enabled", " -ThreatEstimationFactor=2.5"}, {" -Disabled"}},
        {[](V& v, R&) { v.supportedFactions = Settings::regularFactions | Settings::hybridFactions; },
         {" -Factions: Regular, Hybrid"}, {}},
        {[](V& v, R&) { v.supportedFactions = 0; }, {" -Factions: "}, {}},
        {[](V& v, R&) { v.simulateLiquids = false; }, {" -Liquids: Static."}, {}},
        {[](V& v, R&) { v.gameGoal = Settings::GameGoal::ConquerNexus; },
         {" -Goal: Connect and enable 2+ Nexus Ports."}, {" -Goal: None."}},
        {[](V& v, R&) { v.gameGoal = static_cast<Settings::GameGoal>(2); }, {},
         {" -Goal: None.", " -Goal: Connect and enable 2+ Nexus Ports."}},
        {[](V& v, R&) { v.closedGame = true; },
         {" -Closed: Joining will be restricted to first round and access tokens. Game can be won."}, {}},
        {[](V& v, R&) { v.haveBases = true; },
         {" -Nexus-Bases: Nexus bases will be randomly created during world creation"}, {}},
        {[](V&, R& r) { r.doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Conceal; },
         {" -Doomsday weapons: Treated like normal weapons (must be in sensor range to see)"}, {}},
        {[](V&, R& r) { r.doomsdayWeapons = RuntimeConfig::DoomsdayWeapons::Disallow; },
         {" -Doomsday weapons: Forbidden to fire (can still be built, however)"}, {}},
        {[](V&, R& r) { r.doomsdayWeapons = static_cast<RuntimeConfig::DoomsdayWeapons>(7); },
         {" -Doomsday weapons: <Invalid Enumeration Value>"}, {}},
        {[](V& v, R&) { v.roundTimer = 30; }, {" -Round Timer: Rounds beyond the first may last at most 30 seconds."},
         {" -No Round Timer: Rounds end when all players requested so."}},
        {[](V& v, R&) { v.roundTimer = 0; }, {" -No Round Timer: Rounds end when all players requested so."}, {}},
        {[](V& v, R&) { v.basesRequired = true; },
         {" -Bases Required: Factions that do not meet the station requirements die after five rounds."}, {}},
        {[](V& v, R&) { v.startBases = true; }, {" -Bases: New factions are given minimal bases."}, {}},
        {[](V& v, R&) { v.newVehiclesHaveFullAmmo = false; }, {" -No Ammo: New vehicles have zero ammo."}, {}},
        {[](V&, R& r) { r.exposeActionLeftToHostileFactions = false; },
         {" -Private Vehicle Action: Vehicle movement is not exposed to hostile factions."}, {}},
        {[](V& v, R&) { v.empZones = false; }, {" -No EMP Zones: The entire planet is freely accessible."}, {}},
        {[](V& v, R&) { v.saveEveryNRounds = 0, v.saveWhenAllQuit = false; }, {},
         {" -Auto-saves will be created every 0 round(s).", " -Auto-saves will be created when all quit."}},
    };
    // Numbers the cases from 0 for the failure messages: "case 3" is the row with static liquids.
    int i = 0;
    for (const Case& c : cases) {
        // Back to the initial settings, so each case differs from them only by its own change and
        // the rows can be reordered freely.
        ResetState();
        c.set(Settings::GetValues(), Objects::GetRuleValues());
        // Taken once per case, after the change, and used for both lists.
        const auto lines = Report();
        for (const auto& p : c.present)
            EXPECT_TRUE(Has(lines, p)) << "case " << i << ": " << p;
        for (const auto& a : c.absent)
            EXPECT_FALSE(Has(lines, a)) << "case " << i << ": " << a;
        ++i;
    }
}

TEST_F(ReportTest, ReportLinesGoToTheLogOnlyAsUncommon)
{
    Server::ReportLine("AI is configured as follows:");
    const auto records = Records();
    // One record in all means the line is not repeated under a second severity. It is an ASSERT
    // because records[0] is read next.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, "Uncommon");
    // The text arrives unchanged, with nothing put before or after it.
    EXPECT_EQ(records[0].text, "AI is configured as follows:");
}

} // namespace
