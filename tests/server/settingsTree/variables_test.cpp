// variables_test.cpp - the settings classes one by one against a recording round journal: what a
// text does to the bound value, its text form, the hook and the journal; the base's recording
// rules, paths and folder walk; the settings with their own text rules, with a fake AI process.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "include/string/cli/variables.h"
#include "include/string/conversion.h"
#include "server/settingsTree/settingsTree.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/program/compose.h"
#include "server/journal/events.h"
#include "server/journal/round.h"
#include "shared/objects/components.h"
#include "support/objects/objectStatics.h"
#include "support/server/serverFixture.h"

namespace {

using Reflection::Persistence;
using Text = StringTemplate<char>;

using ServerTest::S;

/// A fresh program interpreter with the focus in /Test, an empty journal and a counting hook.
class SettingsVariables : public ServerTest::ServerFixture {
protected:
    // CreateFolder also moves the focus into the new folder, so settings created in a test land in
    // /Test and their journal keys start with "Test/". It must follow the reset, which would
    // otherwise discard the folder.
    void SetUp() override
    {
        ServerFixture::SetUp();
        CLI::ResetInterpreter();
        CLI::GetInterpreter().CreateFolder("/Test");
        Journal::Round::ClearRound();
        // The planet settings are global, and the colour test writes to them; they start from
        // default values here and are put back in TearDown.
        Grid::planet = Grid::TPlanetSettings{};
    }
    void TearDown() override
    {
        Journal::Round::ClearRound();
        CLI::ResetInterpreter();
        // A test's hooks capture its local variables by reference, so they must not stay installed
        // once the test has returned.
        Server::hooks() = Server::Hooks{};
        Grid::planet = Grid::TPlanetSettings{};
        ServerFixture::TearDown();
    }

    /// The journal's UpdateVariable events as "path=value".
    static std::vector<std::string> Journaled()
    {
        std::vector<std::string> out;
        const auto& events = Journal::Round::current().globalEvents;
        // The list holds events of several kinds; the cast picks out the variable updates and
        // passes over the rest, keeping their order.
        for (std::uint64_t i = 0; i < events.Count(); ++i)
            if (const auto* update = dynamic_cast<const Journal::Round::UpdateVariable*>(events[i].get()))
                out.push_back(S(update->key) + "=" + S(update->value));
        return out;
    }
    /// Counts hook calls of setting.
    void Count(Reflection::Variable::Base& setting)
    {
        // Replaces a hook set earlier on the same setting. Since it captures the fixture, the
        // counter is shared by all settings counted in one test.
        setting.onChange = [this](Reflection::Variable::Base&) { ++hooks; };
    }

    // Runs on through a whole test and is not reset between settings, so most checks compare a
    // difference and not the total.
    int hooks = 0;
};

/// One text given to a setting: accepted?, the value text after, did the hook run?
struct Step {
    const char* text;
    bool accepted;
    // Also checked for a refused text, where it must be the value held before. Steps build on each
    // other, so their order matters.
    const char* after;
    // False together with an accepted text means that the result, perhaps after clamping, equals
    // the value already held.
    bool changed;
};

/// Runs the steps on setting (class 2, so a change is journaled too) and checks each.
void RunSteps(Reflection::Variable::Base& setting, const std::vector<Step>& steps, int& hooks)
{
    // The caller's counter comes in by reference, so the hook's increments are visible here
    // between the two readings.
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string("text '") + step.text + "'");
        const int hooksBefore = hooks;
        const auto eventsBefore = Journal::Round::current().globalEvents.Count();
        EXPECT_EQ(setting.FromString(step.text), step.accepted);
        EXPECT_EQ(S(setting.ToString()), step.after);
        EXPECT_EQ(hooks - hooksBefore, step.changed ? 1 : 0);
        const auto journaled = Journal::Round::current().globalEvents.Count() - eventsBefore;
        // The journal gets one event for an effective change, and only above ConfigOnly. A
        // ConfigOnly setting would run its hook and still expect zero events here.
        EXPECT_EQ(journaled, step.changed && setting.GetPersistence() > Persistence::ConfigOnly ? 1u : 0u);
    }
}

// ---------------------------------------------------------------- base

TEST_F(SettingsVariables, TheBaseRecordsOnlyEffectiveChangesAndJournalsFromClassTwo)
{
    bool saved = false;
    bool configOnly = false;
    // The setting is bound to the local variable, not to a copy of it; the direct write to saved
    // further down relies on that.
    const auto a = Reflection::CreateBool("saved", saved, Persistence::SavedConfigWins);
    const auto b = Reflection::CreateBool("configOnly", configOnly, Persistence::ConfigOnly);
    Count(*a);
    Count(*b);

    EXPECT_TRUE(a->FromString("false")); // the value already held
    EXPECT_EQ(hooks, 0);
    EXPECT_TRUE(Journaled().empty());

    EXPECT_TRUE(b->FromString("true")); // class 1: the hook, no journal event
    EXPECT_EQ(hooks, 1);
    EXPECT_TRUE(Journaled().empty());
    EXPECT_EQ(S(b->GetRecordedText()), "true");

    // Fixes "false" as the baseline. The direct write then makes the text differ, the first
    // RecordIfChanged records and journals it, and the second finds nothing new. So there is one
    // event, and the hook count goes from 1 to 2.
    a->CaptureRecordedText();
    saved = true; // a program write bypassing FromString
    a->RecordIfChanged();
    a->RecordIfChanged();
    EXPECT_EQ(Journaled(), (std::vector<std::string>{"Test/saved=true"}));
    EXPECT_EQ(hooks, 2);

    EXPECT_EQ(a->GetProtection(), static_cast<std::uint32_t>(CLI::NoUnset));
    // A fixed setting adds NoModify to the NoUnset that the others carry.
    bool fixed = false;
    EXPECT_EQ(Reflection::CreateBool("fixed", fixed, Persistence::SavedFixed)->GetProtection(),
              static_cast<std::uint32_t>(CLI::NoUnset | CLI::NoModify));
}

TEST_F(SettingsVariables, PathsWalkOrderAndAttachments)
{
    CLI::Interpreter& cli = CLI::GetInterpreter();
    // All three settings share this variable; only their names and places matter here.
    int x = 0;
    const auto first = Reflection::CreateInt32("first", x, 0, 9, Persistence::SavedWins);
    // A plain interpreter variable, not a setting: the walk must pass over it.
    cli.AddVariable(std::make_shared<CLI::IntVariable>("plain", 1));
    cli.CreateFolder("Sub");
    Reflection::CreateInt32("inner", x, 0, 9, Persistence::SavedWins);
    // Without this step back, "second" would be created in Sub and not in Test.
    cli.LeaveFolder();
    Reflection::CreateInt32("second", x, 0, 9, Persistence::SavedWins);

    std::vector<std::string> visited;
    Reflection::ForEachVariable(*cli.GetRoot(), [&](const std::shared_ptr<Reflection::Variable::Base>& v) {
        visited.push_back(S(v->GetPath()));
    });
    // A folder's own settings come before those of its subfolders, so "second" is visited ahead of
    // "inner" although it was created later.
    EXPECT_EQ(visited, (std::vector<std::string>{"Test/first", "Test/second", "Test/Sub/inner"}));

    cli.RemoveFolder(cli.FindFolder("/Test"));
    EXPECT_EQ(S(first->GetPath()), "first");

    CLI::Folder folder(nullptr, "f");
    // The folder has no attachment yet, so the lookup gives null.
    EXPECT_FALSE(Reflection::AttachmentOf<Reflection::Variable::PersistenceAttachment>(folder));
    // A file reference is also a persistence attachment, so asking for the base type finds this
    // same object, while asking for the unrelated faction type still finds nothing.
    folder.attachment = std::make_shared<Reflection::Variable::FileReferenceAttachment>(nullptr, "config/planets");
    const auto persistence = Reflection::AttachmentOf<Reflection::Variable::PersistenceAttachment>(folder);
    EXPECT_EQ(persistence.get(), folder.attachment.get());
    EXPECT_FALSE(Reflection::AttachmentOf<Reflection::Variable::FactionAttachment>(folder));
}

// ---------------------------------------------------------------- typed

TEST_F(SettingsVariables, TypedSettingsParseClampAndRecord)
{
    int small = 0;
    const auto int32 = Reflection::CreateInt32("int32", small, -16, 15, Persistence::SavedConfigWins);
    Count(*int32);
    // Numbers outside the range are accepted and clamped: 20 becomes 15 and -100 becomes -16. Text
    // that is no whole number is refused. The last step clamps -20 to the -16 already held, so it
    // is accepted without a hook call or journal event.
    RunSteps(*int32,
             {{"20", true, "15", true}, {"-100", true, "-16", true}, {"0x0A", true, "10", true},
              {"1.5", false, "10", false}, {"", false, "10", false}, {"+7", true, "7", true},
              {"99999999999", true, "15", true}, {"-99999999999", true, "-16", true}, {"-20", true, "-16", false}},
             hooks);
    EXPECT_EQ(S(int32->GetRangeText()), "[-16,15]");
    EXPECT_EQ(S(int32->GetTypeText()), "Int32");

    int timer = -1;
    // The upper bound is the largest int, so clamping has to happen before the number is narrowed.
    // Cut to 32 bits, 99999999999 would be 1215752191, which lies inside the range and would pass
    // unnoticed.
    const auto wide = Reflection::CreateInt32("roundTimer", timer, -1, 2147483647, Persistence::SavedConfigWins);
    EXPECT_TRUE(wide->FromString("99999999999"));
    EXPECT_EQ(timer, 2147483647);

    unsigned int count = 5;
    const auto uint32 = Reflection::CreateUInt32("uint32", count, 1, 1000000, Persistence::SavedWins);
    Count(*uint32);
    // For an unsigned setting a minus sign is refused and not clamped, whereas 0 parses and is
    // raised to the lower bound 1.
    RunSteps(*uint32,
             {{"-1", false, "5", false}, {"0", true, "1", true}, {"99999999999", true, "1000000", true},
              {"0x10", true, "16", true}, {"abc", false, "16", false}},
             hooks);
    EXPECT_EQ(S(uint32->GetTypeText()), "UInt32");

    unsigned char levels = 12;
    const auto uint8 = Reflection::CreateUInt8("uint8", levels, Persistence::SavedFixed);
    Count(*uint8);
    // 40 fits a byte and is clamped to 32; 300 does not fit a byte and is refused. The setting is
    // SavedFixed, yet FromString still writes it: the write protection binds the console's
    // SetVariable, not this call.
    RunSteps(*uint8, {{"300", false, "12", false}, {"0", true, "1", true}, {"40", true, "32", true}}, hooks);
    EXPECT_EQ(S(uint8->GetRangeText()), "[1,32]");
    // A value held outside the range reads back as it is (Resources/Energy/max holds 0).
    unsigned char none = 0;
    const auto below = Reflection::CreateUInt8("below", none, Persistence::SavedFixed);
    Count(*below);
    // The same text gives two results. While the value is 0, "0" matches it and nothing is
    // clamped; after the 2, "0" is a new value and is raised to 1.
    RunSteps(*below, {{"0", true, "0", false}, {"2", true, "2", true}, {"0", true, "1", true}}, hooks);

    bool flag = false;
    const auto boolean = Reflection::CreateBool("bool", flag, Persistence::SavedWins);
    Count(*boolean);
    // Words are taken in any case, and toggle inverts the held value, so its result depends on the
    // step before it.
    RunSteps(*boolean,
             {{"On", true, "true", true}, {"toggle", true, "false", true}, {"maybe", false, "false", false},
              {"", false, "false", false}},
             hooks);
    EXPECT_EQ(S(boolean->GetRangeText()), "[false,true]");

    float factor = 1.0f;
    const auto float32 = Reflection::CreateFloat32("float32", factor, 0.0f, 10.0f, Persistence::SavedWins);
    Count(*float32);
    // Infinities parse and are clamped to the bounds. The exponent form is accepted, but a decimal
    // point needs a digit on both sides, so ".5" and "5." are refused.
    RunSteps(*float32,
             {{"inf", true, "10", true}, {"-inf", true, "0", true}, {"1e1", true, "10", true},
              {".5", false, "10", false}, {"5.", false, "10", false}, {"2.5", true, "2.5", true}},
             hooks);
    EXPECT_EQ(S(float32->GetRangeText()), "[0,10]");
}

TEST_F(SettingsVariables, NumbersPast32BitsClampAlikeInBothNotations)
{
    int every = 10;
    const auto int32 = Reflection::CreateInt32("saveEveryNRounds", every, -1, 100, Persistence::ConfigOnly);
    unsigned int bandwidth = 5;
    const auto uint32 = Reflection::CreateUInt32("uplinkBandwidth", bandwidth, 1, 1000000, Persistence::SavedWins);
    unsigned char levels = 12;
    const auto uint8 = Reflection::CreateUInt8("max", levels, Persistence::SavedFixed);
    // Built directly and not added to the interpreter. The 5 is its index in the rule values' unit
    // limits.
    Reflection::Variable::UnitLimit limit("Tank", 5);
    // The rows hold plain pointers, so the settings above must outlive the table. The large texts
    // are chosen so that cutting them to 32 bits would give a believable wrong value: 0x100000005
    // would become 5, inside [-1,100], where 100 is expected. For the byte setting, 0x100000010
    // would become 16 but must be refused, while plain 0x10 is accepted.
    const struct {
        Reflection::Variable::Base* setting;
        const char* text;
        bool accepted;
        const char* shown; ///< the value afterwards
    } cases[] = {
        {int32.get(), "0x7FFFFFFFF", true, "100"},  {int32.get(), "99999999999", true, "100"},
        {int32.get(), "-0x7FFFFFFFF", true, "-1"},  {int32.get(), "-99999999999", true, "-1"},
        {int32.get(), "0x100000005", true, "100"},  {int32.get(), "0xFFFFFFFFFFFFFFFFFFFF", true, "100"},
        {uint32.get(), "0x100000000", true, "1000000"}, {uint32.get(), "4294967296", true, "1000000"},
        {uint8.get(), "0x100000010", false, "12"},  {uint8.get(), "4294967312", false, "12"},
        {uint8.get(), "0x10", true, "16"},
        {&limit, "0x7FFFFFFFF", true, "65535"},     {&limit, "0", true, "0"},
        {&limit, "0x100000010", true, "65535"},     {&limit, "99999999999", true, "65535"},
        {&limit, "-0x10", false, "65535"},
    };
    // The rows run in order on shared settings. The limit goes from 65535 to 0 and back to 65535,
    // which shows that the later row really wrote its value.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(S(c.setting->GetName())) + " " + c.text);
        EXPECT_EQ(c.setting->FromString(c.text), c.accepted);
        EXPECT_EQ(S(c.setting->ToString()), c.shown);
    }
}

TEST_F(SettingsVariables, EnumerationsTakeExactNamesAndShowOutsideValuesByTheirClass)
{
    Settings::WorldDiscovery discovery = Settings::WorldDiscovery::None;
    const auto mode = Reflection::CreateEnum("worldDiscovery", discovery, Persistence::SavedFixed);
    Count(*mode);
    // Names must match exactly: another case or a leading blank is refused, unlike in the turret
    // list, which trims blanks. Giving the held name again is accepted but is no change.
    RunSteps(*mode,
             {{"Oceans", true, "Oceans", true}, {"oceans", false, "Oceans", false}, {" Oceans", false, "Oceans", false},
              {"Oceans", true, "Oceans", false}},
             hooks);
    EXPECT_EQ(S(mode->GetTypeText()), "WorldDiscovery");
    EXPECT_EQ(S(mode->GetRangeText()), "None, Oceans, Liquids, FullTerrain");
    // Written past the setting, since no accepted text could produce it. ToString must cope with a
    // value that has no name.
    discovery = static_cast<Settings::WorldDiscovery>(7);
    EXPECT_EQ(S(mode->ToString()), "<Invalid Enumeration Value>");

    // Contents are held as a plain number, and this form shows a value outside its names as
    // "Unknown", not as the invalid-value text above.
    std::uint32_t content = 99;
    const auto core = Reflection::CreateEnum("innerCoreType", content, Persistence::SavedFixed);
    EXPECT_EQ(S(core->ToString()), "Unknown");
    EXPECT_EQ(S(core->GetTypeText()), "Content");
    EXPECT_EQ(S(core->GetRangeText()),
              "Unknown, Granite, Earth, Grass, Rock, Sand, Snow, Foundation, Road, Lava, Kelmite, Water, Clear");

    // The default is kept apart from the value: a direct write leaves it alone, and only
    // AdoptAsDefault takes the present value over.
    content = 1;
    EXPECT_EQ(S(core->GetDefaultText()), "Unknown");
    core->AdoptAsDefault();
    EXPECT_EQ(S(core->GetDefaultText()), "Granite");

    int height = 5;
    const auto typed = Reflection::CreateInt32("snowHeight", height, -16, 15, Persistence::SavedFixed);
    EXPECT_TRUE(typed->FromString("7"));
    // The default stays at the 5 the variable held when the setting was created, although the
    // value is now 7.
    EXPECT_EQ(S(typed->GetDefaultText()), "5");
    typed->AdoptAsDefault();
    EXPECT_EQ(S(typed->GetDefaultText()), "7");
}

TEST_F(SettingsVariables, NoiseSettingsAreFourFixedSettingsWithTheirRanges)
{
    Grid::TPlanetConfig config;
    const std::shared_ptr<CLI::Folder> folder = CLI::GetInterpreter().GetRoot()->GetOrCreateFolder("Noise");
    Reflection::CreateNoiseSettings(config, folder);
    // The settings go into the folder passed in, and the interpreter's focus must stay where it
    // was.
    EXPECT_EQ(S(CLI::GetInterpreter().GetFocus()->GetName()), "Test");
    const std::pair<const char*, const char*> expected[] = {
        {"baseHeight", "[-16,15]"}, {"noiseHeightScale", "[0,10]"}, {"frequency", "[0,10]"}, {"dampening", "[0,10]"}};
    ASSERT_EQ(folder->variables.Count(), 4u);
    // Checked by index, so the order of creation is part of what is tested.
    for (std::uint64_t i = 0; i < 4; ++i) {
        const auto v = std::dynamic_pointer_cast<Reflection::Variable::Base>(folder->variables[i]);
        ASSERT_TRUE(v);
        EXPECT_EQ(S(v->GetName()), expected[i].first);
        EXPECT_EQ(S(v->GetRangeText()), expected[i].second);
        EXPECT_EQ(v->GetPersistence(), Persistence::SavedFixed);
    }
    // 20 is clamped to the upper bound 10 and reaches the bound field of config, although the
    // setting is fixed for the console.
    EXPECT_TRUE(folder->variables.Query("dampening")->FromString("20"));
    EXPECT_EQ(config.dampening, 10);
}

// ---------------------------------------------------------------- special

TEST_F(SettingsVariables, SupportedFactionsLogUnknownNamesAndRecordOnlyANewSet)
{
    Reflection::Variable::SupportedFactions setting("supportedFactions");
    Count(setting);
    struct Case {
        const char* text;
        const char* shown;
        int warnings;
        const char* warned; ///< the last warning's quoted name
        bool changed;
    } cases[] = {
        {"Regular, Kelmite", "Regular, Kelmite", 0, nullptr, true},
        {"Regular,,Hybrid", "Regular, Hybrid", 1, "", true},
        {"regular", "", 1, "regular", true},
        {"", "", 0, nullptr, false},
        {"Spectator, Hybrid", "Spectator, Hybrid", 0, nullptr, true},
        {"Hybrid, Spectator", "Spectator, Hybrid", 0, nullptr, false},
    };
    // The log keeps growing during the test, so each case checks how many warnings were added
    // since the one before.
    std::size_t warningsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int hooksBefore = hooks;
        EXPECT_TRUE(setting.FromString(c.text));
        EXPECT_EQ(S(setting.ToString()), c.shown);
        EXPECT_EQ(hooks - hooksBefore, c.changed ? 1 : 0);
        const auto warnings = TextsOf("NonFatalError");
        // ASSERT, because the check below reads the last warning, which must exist.
        ASSERT_EQ(warnings.size() - warningsBefore, static_cast<std::size_t>(c.warnings));
        if (c.warned) {
            EXPECT_EQ(warnings.back(), std::string("Warning: Unsupported faction type for this build: '") + c.warned +
                                           "'. Ignoring");
        }
        warningsBefore = warnings.size();
    }
}

TEST_F(SettingsVariables, TheSwitchesTakeWholeWords)
{
    Reflection::Variable::NexusAIEnabled ai("enableAI");
    Reflection::Variable::UnitLimitEnabled limits("Enabled");
    EXPECT_EQ(S(ai.GetTypeText()), "bool");
    EXPECT_EQ(S(limits.GetTypeText()), "bool");
    // The default text belongs to the setting's class and is not read from the present value,
    // which may be false.
    EXPECT_EQ(S(ai.GetDefaultText()), "true");
    // Both casts are needed: the braced list takes a single element type, and the two classes
    // differ.
    for (Reflection::Variable::Base* setting : {static_cast<Reflection::Variable::Base*>(&ai),
                                                static_cast<Reflection::Variable::Base*>(&limits)}) {
        SCOPED_TRACE(S(setting->GetName()));
        Count(*setting);
        // The value lives in global settings and may start either way, so the first step's
        // expected change is worked out from it: "Enabled" is a change only if the switch was off.
        const bool start = setting->ToString() == "true";
        // The "1" before "TOGGLE" sets the switch to true, so the toggle must give false.
        // Shortened or similar words such as "y" and "truth" are refused.
        RunSteps(*setting,
                 {{"Enabled", true, "true", !start}, {"off", true, "false", true}, {"1", true, "true", true},
                  {"TOGGLE", true, "false", true}, {"y", false, "false", false}, {"", false, "false", false},
                  {"truth", false, "false", false}},
                 hooks);
        EXPECT_EQ(S(setting->GetRangeText()), "[false,true]");
    }
}

TEST_F(SettingsVariables, TheAISwitchStartsAndStopsTheProcessOnlyWhileTheSessionIsOnline)
{
    std::vector<std::string> calls;
    // Stands in for the real process start and notes whether it was handed the Nexus faction's
    // token.
    Server::hooks().startAI = [&](const CryptographicID& token) {
        calls.push_back(token == Objects::Faction::nexus->accessToken ? "start nexus" : "start other");
    };
    Server::hooks().stopAI = [&] { calls.push_back("stop"); };
    // The faction and its token must exist before the switch is turned on with the session online,
    // as the start hook above reads both.
    Objects::Faction::CreateNexus();
    CryptographicID::Generate(Objects::Faction::nexus->accessToken);
    const auto ai = std::make_shared<Reflection::Variable::NexusAIEnabled>("enableAI");
    // Placing it in the focused folder gives it the path Test/enableAI, which the journal check
    // expects.
    CLI::GetInterpreter().AddVariable(ai);

    EXPECT_TRUE(ai->FromString("on")); // offline: only the switch, journaled
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(Journaled(), (std::vector<std::string>{"Test/enableAI=true"}));
    EXPECT_TRUE(ai->FromString("off"));

    // From here on the session is online, so a change of the switch now reaches the hooks.
    Network::InstallChannels();
    Server::sessionPort = 0;
    ASSERT_TRUE(Network::StartServer(Network::StartFailure::Logged));
    EXPECT_TRUE(ai->FromString("on"));
    EXPECT_TRUE(ai->FromString("yes")); // no change, no second start
    EXPECT_TRUE(ai->FromString("off"));
    Network::sessionServer().EndService();
    // Checked after the service has ended. The two changes made offline and the repeated "yes"
    // must have left no entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"start nexus", "stop"}));
    // The access token is a secret: its text form must not appear in any logged line.
    for (const std::string& line : Texts())
        EXPECT_EQ(line.find(Bin2Str<32>(Objects::Faction::nexus->accessToken.bytes).c_str()), std::string::npos);
    // The faction is global, so it is released here for the sake of later tests, after the last
    // line that reads it.
    Objects::Faction::nexus.reset();
}

TEST_F(SettingsVariables, VehicleTurretsAndUnitLimits)
{
    // Turret names are looked up in the component catalogue, so it must exist before the first
    // text is given.
    ObjectsTest::EnsureObjectStatics();
    Reflection::Variable::NexusVehicleTurrets turrets("vehicleTurrets");
    Count(turrets);
    RunSteps(turrets,
             {{" Cannon , Radar ", true, "Cannon,Radar", true},
              {"Cannon,Missile Launcher", false, "Cannon,Radar", false},
              {"cannon", false, "Cannon,Radar", false},
              {"Radar,Radar,Cannon", true, "Radar,Radar,Cannon", true},
              {"", true, "", true}},
             hooks);
    EXPECT_EQ(S(turrets.GetRangeText()), "{Radar,Cannon,Artillery,EMP,Bomb,Terraformer,Surveyor,Mechanic}*");
    EXPECT_TRUE(turrets.FromString("Radar,Radar,Cannon"));
    // The repeated Radar counts, so the list has three entries and not two.
    EXPECT_EQ(Settings::GetValues().vehicleTurrets.size(), 3u);

    Reflection::Variable::UnitLimit limit("Tank", 5);
    Count(limit);
    EXPECT_EQ(S(limit.GetTypeText()), "Count16");
    EXPECT_EQ(S(limit.GetDefaultText()), "0");
    // The limit is a 16-bit count: 70000 is clamped to 65535, but a negative number is refused and
    // not raised to 0.
    RunSteps(limit,
             {{"70000", true, "65535", true}, {"-1", false, "65535", false}, {"ten", false, "65535", false},
              {"0x10", true, "16", true}},
             hooks);
    EXPECT_EQ(Objects::GetRuleValues().unitLimits[5], 16);
    limit.AdoptAsDefault();
    EXPECT_EQ(S(limit.GetDefaultText()), "16");
    // The text "1" is fine in itself; it is the index 62 that makes the setting refuse it.
    Reflection::Variable::UnitLimit outside("Nothing", 62);
    EXPECT_FALSE(outside.FromString("1"));

    Reflection::Variable::StringVar text("Type", "LushGreen", Persistence::SavedFixed);
    Count(text);
    // Text is kept as given, with blanks at either end and doubled ones inside; nothing is
    // trimmed.
    RunSteps(text, {{"", true, "", true}, {"  two  blanks ", true, "  two  blanks ", true}}, hooks);
}

TEST_F(SettingsVariables, TheAppearanceColourFollowsAContent)
{
    // A known starting value, so the 0.7 below can only come from the call.
    Grid::planet.shared.colour[0] = 0.0f;
    Reflection::UpdateAppearanceColour(Grid::CellStack::CompactCell::Water);
    EXPECT_FLOAT_EQ(Grid::planet.shared.colour[0], 0.7f);
    EXPECT_FLOAT_EQ(Grid::planet.shared.colour[1], 0.8f);
    EXPECT_FLOAT_EQ(Grid::planet.shared.colour[2], 1.0f);
    // A second content must replace all three channels. The 1.2 shows that they are not limited to
    // 1.
    Reflection::UpdateAppearanceColour(Grid::CellStack::CompactCell::Kelmite);
    EXPECT_FLOAT_EQ(Grid::planet.shared.colour[0], 0.6f);
    EXPECT_FLOAT_EQ(Grid::planet.shared.colour[1], 0.5f);
    EXPECT_FLOAT_EQ(Grid::planet.shared.colour[2], 1.2f);
}

} // namespace
