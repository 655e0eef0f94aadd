// settings.cpp - the settings values, the bound variables and the stand-in set-up of the tree.
#include "server/settings/settings.h"

#include "server/components/reflection/attachments.h"
#include "server/journal/recorders.h"
#include "server/settings/consoleOutput.h"

#include "include/container/array.h"
#include "include/except/assert.h"
#include "include/string/cli/builtins.h"
#include "include/string/conversion.h"
#include "shared/objects/components.h"
#include "shared/objects/ruleValues.h"

namespace Settings {

Values& GetValues()
{
    static Values values;
    return values;
}

namespace {

struct FactionKind {
    std::uint32_t flag;
    const char* name;
};
constexpr FactionKind factionKinds[] = {
    {spectatorFactions, "Spectator"},
    {regularFactions, "Regular"},
    {kelmiteFactions, "Kelmite"},
    {hybridFactions, "Hybrid"},
};

} // namespace

StringTemplate<char> DescribeSupportedFactions()
{
    StringTemplate<char> text;
    for (const FactionKind& kind : factionKinds)
        if (GetValues().supportedFactions & kind.flag)
            text = text.Length() > 0 ? text + ", " + kind.name : StringTemplate<char>(kind.name);
    return text;
}

} // namespace Settings

namespace Reflection {

namespace Variable {

namespace {

std::uint32_t ProtectionOf(Persistence persistence)
{
    return persistence == Persistence::SavedFixed ? CLI::NoUnset | CLI::NoModify : CLI::NoUnset;
}

} // namespace

Base::Base(const StringTemplate<char>& name, const StringTemplate<char>& typeText, Persistence persistence)
    : CLI::Variable(name, typeText, 1, ProtectionOf(persistence)), persistence(persistence),
      folder(CLI::GetInterpreter().GetFocus())
{
}

StringTemplate<char> Base::GetPath() const
{
    const std::shared_ptr<CLI::Folder> at = folder.lock();
    return at ? at->GetPath() + "/" + GetName() : GetName();
}

void Base::RecordChange()
{
    if (onChange)
        onChange();
    if (persistence >= Persistence::SavedConfigWins)
        Journal::Round::LogUpdateVariable(*this);
    recordedText = ToString();
}

namespace {

template <class T> StringTemplate<char> RangeText(T low, T high)
{
    return StringTemplate<char>("[") + StringTemplate<char>(low) + "," + StringTemplate<char>(high) + "]";
}

} // namespace

std::shared_ptr<Base> MakeBool(const char* name, Persistence persistence, bool& value)
{
    return std::make_shared<Bound>(
        name, "Bool", persistence, [&value] { return StringTemplate<char>(value); },
        [&value](const StringTemplate<char>& text) {
            bool parsed = false;
            if (text.Length() == 0 || !StringConversion::TryParseBool(text.c_str(), text.Length(), parsed))
                return false;
            value = parsed;
            return true;
        },
        "[false,true]");
}

std::shared_ptr<Base> MakeInt32(const char* name, Persistence persistence, std::int32_t& value, std::int32_t low,
                                std::int32_t high)
{
    return std::make_shared<Bound>(
        name, "Int32", persistence, [&value] { return StringTemplate<char>(static_cast<int>(value)); },
        [&value, low, high](const StringTemplate<char>& text) {
            int parsed = 0;
            if (!StringConversion::TryParseInt(text.c_str(), parsed) || parsed < low || parsed > high)
                return false;
            value = parsed;
            return true;
        },
        RangeText(static_cast<int>(low), static_cast<int>(high)));
}

std::shared_ptr<Base> MakeUInt32(const char* name, Persistence persistence, std::uint32_t& value, std::uint32_t low,
                                 std::uint32_t high)
{
    return std::make_shared<Bound>(
        name, "UInt32", persistence, [&value] { return StringTemplate<char>(static_cast<unsigned int>(value)); },
        [&value, low, high](const StringTemplate<char>& text) {
            unsigned int parsed = 0;
            if (!StringConversion::TryParseUInt(text.c_str(), parsed) || parsed < low || parsed > high)
                return false;
            value = parsed;
            return true;
        },
        RangeText(static_cast<unsigned int>(low), static_cast<unsigned int>(high)));
}

std::shared_ptr<Base> MakeFloat32(const char* name, Persistence persistence, float& value, float low, float high)
{
    return std::make_shared<Bound>(
        name, "Float32", persistence, [&value] { return StringTemplate<char>::FromFloat(value); },
        [&value, low, high](const StringTemplate<char>& text) {
            float parsed = 0.0f;
            if (!StringConversion::TryParseFloat(text.c_str(), parsed) || !(parsed >= low && parsed <= high))
                return false;
            value = parsed;
            return true;
        },
        RangeText(low, high));
}

std::shared_ptr<Base> MakeTurretSet(const char* name, Persistence persistence,
                                    std::vector<const Objects::Component::Turret*>& value)
{
    using Objects::Component::Turret;
    const auto& tools = Objects::Component::GetCatalogue().turrets;
    StringTemplate<char> range("{");
    bool first = true;
    for (std::uint64_t i = 0; i < tools.Count(); ++i)
        if (tools[i]->notProducible == 0) {
            range = range + (first ? "" : ",") + tools[i]->name;
            first = false;
        }
    range = range + "}*";
    return std::make_shared<Bound>(
        name, "Turretset", persistence,
        [&value] {
            StringTemplate<char> text;
            for (std::size_t i = 0; i < value.size(); ++i)
                text = text + (i ? "," : "") + value[i]->name;
            return text;
        },
        [&value](const StringTemplate<char>& text) {
            Array<StringTemplate<char>> pieces;
            StringTemplate<char>::Explode(',', text.c_str(), pieces);
            std::vector<const Turret*> parsed;
            for (std::uint64_t i = 0; i < pieces.Count(); ++i) {
                const Turret* tool = Objects::Component::FindTurret(pieces[i].Trimmed());
                if (!tool || tool->notProducible != 0)
                    return false;
                parsed.push_back(tool);
            }
            value = std::move(parsed);
            return true;
        },
        range);
}

} // namespace Variable

namespace {

using Variable::MakeBool;
using Variable::MakeEnum;
using Variable::MakeFloat32;
using Variable::MakeInt32;
using Variable::MakeTurretSet;
using Variable::MakeUInt32;
using P = Persistence;

/// Rules/supportedFactions: the kinds as a comma list.
std::shared_ptr<Variable::Base> MakeSupportedFactions()
{
    std::uint32_t& flags = Settings::GetValues().supportedFactions;
    return std::make_shared<Variable::Bound>(
        "supportedFactions", "Flagset", P::SavedWins, [] { return Settings::DescribeSupportedFactions(); },
        [&flags](const StringTemplate<char>& text) {
            static const char* const names[] = {"Spectator", "Regular", "Kelmite", "Hybrid"};
            std::uint32_t parsed = 0;
            StringTemplate<char> word;
            const char* c = text.c_str();
            for (std::uint64_t i = 0; i <= text.Length(); ++i) {
                if (i < text.Length() && c[i] != ',') {
                    if (c[i] != ' ')
                        word += StringTemplate<char>() + c[i];
                    continue;
                }
                if (word.Length() == 0)
                    continue;
                bool known = false;
                for (std::uint32_t k = 0; k < 4; ++k)
                    if (word == names[k]) {
                        parsed |= 0x100u << k;
                        known = true;
                    }
                if (!known)
                    return false;
                word = StringTemplate<char>();
            }
            flags = parsed;
            return true;
        },
        "['Spectator', 'Regular', 'Kelmite', 'Hybrid']");
}

/// Focuses the folder at the absolute path, creating it when missing (its parent must exist).
void EnterFolder(CLI::Interpreter& cli, const char* path)
{
    if (cli.CreateFolder(path))
        return;
    const std::shared_ptr<CLI::Folder> existing = cli.FindFolder(path);
    QV_ASSERT_NOT_NULL(existing);
    cli.SetFocus(existing);
}

/// EnterFolder, the folder's settings then belonging to "config/server.ini".
void EnterPersistentFolder(CLI::Interpreter& cli, const char* path)
{
    EnterFolder(cli, path);
    cli.GetFocus()->attachment = std::make_shared<Variable::PersistenceAttachment>();
}

/// World/Planet/Type: any text, naming the planet file.
std::shared_ptr<Variable::Base> MakePlanetType(StringTemplate<char>& value)
{
    return std::make_shared<Variable::Bound>(
        "Type", "String", P::SavedFixed, [&value] { return value; },
        [&value](const StringTemplate<char>& text) {
            value = text;
            return true;
        },
        StringTemplate<char>());
}

/// Every setting below folder (ForEachSetting's order).
void WalkSettings(const CLI::Folder& folder, const std::function<void(Variable::Base&)>& fn)
{
    for (std::uint64_t i = 0; i < folder.variables.Count(); ++i)
        if (auto* setting = dynamic_cast<Variable::Base*>(folder.variables[i].get()))
            fn(*setting);
    for (std::uint64_t i = 0; i < folder.folders.Count(); ++i)
        WalkSettings(*folder.folders[i], fn);
}

} // namespace

void Setup()
{
    CLI::Interpreter& cli = CLI::GetInterpreter();
    Settings::Values& v = Settings::GetValues();
    Objects::RuleValues& rules = Objects::GetRuleValues();

    // The operator's commands come first, before any other command, folder or variable.
    CLI::InitBuiltinCommands(cli, &CLI::LogResponse);
    cli.PushFocus(cli.GetRoot());
    EnterFolder(cli, "/Factions");

    EnterPersistentFolder(cli, "/World");
    cli.AddVariable(MakeBool("simulateLiquids", P::SavedWins, v.simulateLiquids));
    cli.AddVariable(MakeEnum("worldDiscovery", "WorldDiscovery", P::SavedFixed, v.worldDiscovery,
                             {"None", "Oceans", "Liquids", "FullTerrain"}));
    EnterPersistentFolder(cli, "/World/Planet");
    const auto planetType = MakePlanetType(v.planetType);
    cli.AddVariable(planetType);
    EnterFolder(cli, "/World/Planet/Config");
    cli.GetFocus()->attachment = std::make_shared<Variable::FileReferenceAttachment>(planetType, "config/planets");
    cli.AddVariable(MakeFloat32("atmosphereDensity", P::SavedFixed, v.atmosphereDensity, 0.0f, 1.0f));

    EnterPersistentFolder(cli, "/Rules");
    cli.AddVariable(MakeEnum("gameGoal", "GameGoal", P::SavedWins, v.gameGoal, {"None", "ConquerNexus"}));
    cli.AddVariable(MakeSupportedFactions());
    cli.AddVariable(MakeBool("closedGame", P::SavedWins, v.closedGame));
    cli.AddVariable(MakeInt32("roundTimer", P::SavedConfigWins, v.roundTimer, -1, 2147483647));
    cli.AddVariable(MakeBool("bombsExplodeWhenDestroyed", P::SavedConfigWins, rules.bombsExplodeWhenDestroyed));
    cli.AddVariable(MakeBool("startBases", P::SavedWins, v.startBases));
    cli.AddVariable(MakeBool("basesRequired", P::SavedWins, v.basesRequired));
    cli.AddVariable(MakeBool("exposeActionLeftToHostileFactions", P::SavedConfigWins,
                             rules.exposeActionLeftToHostileFactions));
    cli.AddVariable(MakeBool("empZones", P::SavedWins, v.empZones));
    cli.AddVariable(MakeBool("newVehiclesHaveFullAmmo", P::SavedWins, v.newVehiclesHaveFullAmmo));
    cli.AddVariable(MakeUInt32("uplinkBandwidth", P::SavedWins, v.uplinkBandwidth, 1, 1000000));
    cli.AddVariable(MakeEnum("doomsdayWeapons", "DoomsdayWeapons", P::SavedConfigWins, rules.doomsdayWeapons,
                             {"Expose", "Conceal", "Disallow"}));
    cli.AddVariable(MakeBool("limitKelmiteLife", P::SavedConfigWins, rules.limitKelmiteLife));
    cli.AddVariable(MakeUInt32("extraKelmiteRounds", P::SavedConfigWins, v.extraKelmiteRounds, 0, 4294967295u));

    // The per-type limits (Structures, MobileTurrets) come with the settings subsystem; the table
    // starts at 0, as set-up leaves it.
    rules.unitLimits.fill(0);
    EnterPersistentFolder(cli, "/Rules/UnitLimits");
    cli.AddVariable(MakeBool("Enabled", P::SavedWins, rules.unitLimitEnabled));

    EnterPersistentFolder(cli, "/Rules/Nexus");
    cli.AddVariable(MakeBool("haveBases", P::SavedWins, v.haveBases));
    cli.AddVariable(MakeBool("enableAI", P::SavedWins, v.enableAI));
    cli.AddVariable(MakeFloat32("threatEstimationFactor", P::SavedConfigWins, v.threatEstimationFactor, 0.001f, 100.0f));
    const auto vehicleTurrets = MakeTurretSet("vehicleTurrets", P::SavedWins, v.vehicleTurrets);
    cli.AddVariable(vehicleTurrets);
    // The declaration file gives this default once it is applied; until then Setup does.
    vehicleTurrets->FromString("Cannon, Artillery, Radar");
    vehicleTurrets->AdoptAsDefault();

    EnterPersistentFolder(cli, "/Server");
    cli.AddVariable(MakeInt32("saveEveryNRounds", P::ConfigOnly, v.saveEveryNRounds, -1, 100));
    cli.AddVariable(MakeBool("saveWhenAllQuit", P::ConfigOnly, v.saveWhenAllQuit));

    cli.PopFocus();
    ForEachSetting([](Variable::Base& setting) { setting.CaptureRecordedText(); });
}

void ForEachSetting(const std::function<void(Variable::Base&)>& fn)
{
    WalkSettings(*CLI::GetInterpreter().GetRoot(), fn);
}

} // namespace Reflection
