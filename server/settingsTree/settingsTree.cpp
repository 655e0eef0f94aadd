// settingsTree.cpp - the set-up of the settings tree: /Factions, /World with the planet settings,
// /Rules, /Server; the recorded-text baseline; the walk.
#include "server/settingsTree/settingsTree.h"

#include "include/filesystem/operations.h"
#include "include/string/cli/builtins.h"
#include "server/settingsTree/declaration.h"
#include "server/settingsTree/factionFolders.h"
#include "server/settings/consoleLimits.h"
#include "server/settings/consoleOutput.h"
#include "shared/objects/components.h"
#include "shared/objects/objectModel.h"
#include "shared/objects/ruleValues.h"
#include "shared/objects/structure.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/resource.h"

namespace Reflection {

namespace {

using Text = StringTemplate<char>;
using P = Persistence;

/// Creates a folder below the focus, focuses it and gives it a persistence attachment.
void EnterPersistent(CLI::Interpreter& cli, const char* name)
{
    // CreateFolder moves the focus into the new folder, so the attachment lands on it. Each call
    // needs its own LeaveFolder, or later settings end up one level too deep.
    cli.CreateFolder(name);
    cli.GetFocus()->attachment = std::make_shared<Variable::PersistenceAttachment>();
}

/// A prototype or component name as a setting name: every blank becomes '_'.
Text UnderscoredName(const Text& name)
{
    // "Big Gun" becomes "Big_Gun". Two names in one folder that differ only by blank against '_'
    // would collide, and AddVariable throws on a duplicate.
    Text copy(name.c_str(), name.Length());
    for (std::uint64_t i = 0; i < copy.Length(); ++i)
        if (copy[i] == ' ')
            copy[i] = '_';
    return copy;
}

/// The content code the appearance colour follows: the liquid, else the inner core (above 12
/// read as 0), else the mountain top.
std::uint32_t AppearanceSource()
{
    // Clear (12) means nothing to show, so the choice moves on. An inner core of 13 is read as 0,
    // which is not Clear, so 0 is returned and the mountain top is not reached. Liquid and
    // mountain codes are returned unchecked; UpdateAppearanceFromPlanet folds those.
    const Grid::TPlanetSettings& planet = Grid::planet;
    if (planet.liquidType != Grid::CellStack::CompactCell::Clear)
        return planet.liquidType;
    const auto core = static_cast<std::uint32_t>(planet.shared.innerCoreType);
    const std::uint32_t inner = core > 12 ? 0 : core;
    if (inner != Grid::CellStack::CompactCell::Clear)
        return inner;
    return planet.mountainTop;
}

/// /World/Planet/Type names the file "config/planets/" + type + ".ini": only a name of the
/// planet-type rule is taken, so no other path is ever read.
class PlanetTypeVar : public Variable::StringVar {
public:
    using StringVar::StringVar;
    // The name test runs first, so a refused text leaves the held type alone. Whether the file
    // exists is not asked here, only in IsPlanetType.
    bool FromString(const Text& text) override { return IsPlanetTypeName(text) && StringVar::FromString(text); }
};

// The changed setting is ignored and the colour worked out afresh, because a higher-ranking
// content may hide the change: a new mountain top shows nothing while the liquid is Water.
void FollowAppearance(Variable::Base&)
{
    UpdateAppearanceFromPlanet();
}

/// The remote-control service reads its limits on its accept thread: it keeps copies.
void SyncConsoleLimits()
{
    const Settings::Values& v = Settings::GetValues();
    RemoteControl::limits().maxConsoles.store(v.remoteConsoleLimit);
    RemoteControl::limits().ownUserOnly.store(v.remoteConsoleOwnUserOnly);
}

void FollowConsoleLimits(Variable::Base&)
{
    // Either setting copies both limits; storing the unchanged one again has no effect.
    SyncConsoleLimits();
}

/// /World/Planet and below, with /World as the focus.
void BuildPlanet(CLI::Interpreter& cli)
{
    Grid::TPlanetSettings& planet = Grid::planet;
    EnterPersistent(cli, "Planet");
    // Made before Config, whose file reference needs this setting: "LushGreen" leads to
    // "config/planets/LushGreen.ini".
    planetType = std::make_shared<PlanetTypeVar>("Type", "LushGreen", P::SavedFixed);
    cli.AddVariable(planetType);

    // Plain CreateFolder, not EnterPersistent: this folder gets a file reference instead, so
    // everything below it belongs to the planet file and not to a section of "config/server.ini".
    cli.CreateFolder("Config");
    const std::shared_ptr<CLI::Folder> config = cli.GetFocus();
    config->attachment = std::make_shared<Variable::FileReferenceAttachment>(planetType, "config/planets");
    CreateFloat32("atmosphereDensity", planet.shared.atmosphereDensity, 0.0f, 1.0f, P::SavedFixed);
    CreateEnum("innerCoreType", planet.shared.innerCoreType, P::SavedFixed);

    EnterPersistent(cli, "ExtendedCore");
    CreateEnum("type", planet.coreType, P::SavedFixed);
    cli.LeaveFolder();

    EnterPersistent(cli, "Mountains");
    CreateEnum("top", planet.mountainTop, P::SavedFixed)->onChange = &FollowAppearance;
    CreateEnum("type", planet.mountainType, P::SavedFixed)->onChange = &FollowAppearance;
    CreateInt32("snowHeight", planet.snowHeight, -16, 15, P::SavedFixed)->onChange = &FollowAppearance;
    cli.LeaveFolder();

    EnterPersistent(cli, "Liquid");
    CreateEnum("type", planet.liquidType, P::SavedFixed)->onChange = &FollowAppearance;
    CreateInt32("level", planet.liquidLevel, -16, 15, P::SavedFixed)->onChange = &FollowAppearance;
    CreateEnum("outline", planet.liquidOutline, P::SavedFixed);
    cli.LeaveFolder();

    // Must follow the blocks above: GetOrCreateFolder then finds their folders, persistence
    // attachment included, and the noise settings join "type" in the same sections. The helper
    // restores the focus, so Config stays current.
    CreateNoiseSettings(planet.core, config->GetOrCreateFolder("ExtendedCore"));
    CreateNoiseSettings(planet.mountains, config->GetOrCreateFolder("Mountains"));

    EnterPersistent(cli, "Resources");
    // The order is tied to the indexes of Grid::resourceDistribution; swapping two names would
    // bind each to the other's values.
    static const char* const resourceNames[4] = {"Fuel", "Minerals", "Energy", "Uranium"};
    for (int r = 0; r < 4; ++r) {
        EnterPersistent(cli, resourceNames[r]);
        CreateFloat32("density", Grid::resourceDistribution[r].density, 0.0f, 1.0f, P::SavedFixed);
        // The range is fixed at [1,32]: 40 is stored as 32, 300 is refused, and 0 becomes 1 unless
        // the field already holds 0.
        CreateUInt8("max", Grid::resourceDistribution[r].levels, P::SavedFixed);
        cli.LeaveFolder();
    }
    cli.LeaveFolder(); // Resources
    cli.LeaveFolder(); // Config
    cli.LeaveFolder(); // Planet
}

void BuildRules(CLI::Interpreter& cli)
{
    // The settings keep pointers into these two records, so both must outlive the tree.
    Settings::Values& v = Settings::GetValues();
    Objects::RuleValues& rules = Objects::GetRuleValues();
    EnterPersistent(cli, "Rules");
    CreateEnum("gameGoal", v.gameGoal, P::SavedWins);
    cli.AddVariable(std::make_shared<Variable::SupportedFactions>("supportedFactions"));
    CreateBool("closedGame", v.closedGame, P::SavedWins);
    // A number below the range clamps: -5 is stored as -1.
    CreateInt32("roundTimer", v.roundTimer, -1, 2147483647, P::SavedConfigWins);
    CreateBool("bombsExplodeWhenDestroyed", rules.bombsExplodeWhenDestroyed, P::SavedConfigWins);
    CreateBool("startBases", v.startBases, P::SavedWins);
    CreateBool("basesRequired", v.basesRequired, P::SavedWins);
    CreateBool("exposeActionLeftToHostileFactions", rules.exposeActionLeftToHostileFactions, P::SavedConfigWins);
    CreateBool("empZones", v.empZones, P::SavedWins);
    CreateBool("newVehiclesHaveFullAmmo", v.newVehiclesHaveFullAmmo, P::SavedWins);
    CreateUInt32("uplinkBandwidth", v.uplinkBandwidth, 1, 1000000, P::SavedWins);
    CreateEnum("doomsdayWeapons", rules.doomsdayWeapons, P::SavedConfigWins);
    CreateBool("limitKelmiteLife", rules.limitKelmiteLife, P::SavedConfigWins);
    // The range is all of UInt32, so only a larger number clamps: "99999999999" is stored as
    // 4294967295.
    CreateUInt32("extraKelmiteRounds", v.extraKelmiteRounds, 0, 4294967295u, P::SavedConfigWins);

    EnterPersistent(cli, "UnitLimits");
    // Cleared before Setup captures the recorded texts, so the baseline starts from an all-zero
    // table.
    rules.unitLimits.fill(0);
    cli.AddVariable(std::make_shared<Variable::UnitLimitEnabled>("Enabled"));
    EnterPersistent(cli, "Structures");
    // Only the setting's name has its blanks replaced; the limit itself is tied to the type code.
    for (const std::shared_ptr<Objects::Structure>& prototype : Objects::StructurePrototypes())
        cli.AddVariable(
            std::make_shared<Variable::UnitLimit>(UnderscoredName(prototype->GetTypeName()), prototype->GetTypeCode()));
    cli.LeaveFolder();
    EnterPersistent(cli, "MobileTurrets");
    const auto& turrets = Objects::Component::GetCatalogue().turrets;
    for (std::uint64_t i = 0; i < turrets.Count(); ++i)
        cli.AddVariable(std::make_shared<Variable::UnitLimit>(UnderscoredName(turrets[i]->name), turrets[i]->id));
    cli.LeaveFolder();
    cli.LeaveFolder(); // UnitLimits

    EnterPersistent(cli, "Nexus");
    CreateBool("haveBases", v.haveBases, P::SavedWins);
    cli.AddVariable(std::make_shared<Variable::NexusAIEnabled>("enableAI"));
    CreateFloat32("threatEstimationFactor", v.threatEstimationFactor, 0.001f, 100.0f, P::SavedConfigWins);
    cli.AddVariable(std::make_shared<Variable::NexusVehicleTurrets>("vehicleTurrets"));
    cli.LeaveFolder(); // Nexus
    cli.LeaveFolder(); // Rules
}

} // namespace

std::shared_ptr<Variable::StringVar> planetType;

bool IsPlanetTypeName(const Text& name)
{
    // The loop would pass an empty name, which would give the file name "config/planets/.ini".
    if (name.IsEmpty())
        return false;
    for (std::uint64_t i = 0; i < name.Length(); ++i) {
        const char c = name.c_str()[i];
        // Explicit ASCII ranges keep the answer independent of the locale. Neither '.' nor '/' is
        // listed, so "../x" fails at its first character.
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == ' '))
            return false;
    }
    return true;
}

bool IsPlanetType(const Text& name)
{
    // Tested before the path is built, so no lookup is made for a name that could leave the
    // folder.
    if (!IsPlanetTypeName(name))
        return false;
    return FileSystem::IsFile(RuntimeConfig::ConfigFile(StringW(Text("config/planets/") + name + ".ini")));
}

void Setup()
{
    CLI::Interpreter& cli = CLI::GetInterpreter();
    Settings::Values& v = Settings::GetValues();

    CLI::InitBuiltinCommands(cli, &CLI::LogResponse);
    FactionCommands::CreateTerminateCommand();
    cli.PushFocus(cli.GetRoot());

    // No persistence attachment here, so feeding and writing the settings files pass this folder
    // by.
    cli.CreateFolder("Factions");
    factionsFolder = cli.GetFocus();
    cli.AddCommand("names", CLI::Command::TextAction(&FactionCommands::ListFactions));
    cli.AddCommand("find name", CLI::Command::TextAction(&FactionCommands::FindFactions));
    cli.LeaveFolder();

    EnterPersistent(cli, "World");
    CreateBool("simulateLiquids", v.simulateLiquids, P::SavedWins);
    CreateEnum("worldDiscovery", v.worldDiscovery, P::SavedFixed);
    BuildPlanet(cli);
    cli.LeaveFolder();

    BuildRules(cli);

    EnterPersistent(cli, "Server");
    CreateInt32("saveEveryNRounds", v.saveEveryNRounds, -1, 100, P::ConfigOnly);
    CreateBool("saveWhenAllQuit", v.saveWhenAllQuit, P::ConfigOnly);
    CreateInt32("remoteConsoleLimit", v.remoteConsoleLimit, 1, 1024, P::ConfigOnly)->onChange = &FollowConsoleLimits;
    CreateBool("remoteConsoleOwnUserOnly", v.remoteConsoleOwnUserOnly, P::ConfigOnly)->onChange = &FollowConsoleLimits;
    // Creating a setting does not call onChange, so the first copy is made by hand; otherwise the
    // service would keep its own initial limits until one of these settings changed.
    SyncConsoleLimits();
    cli.LeaveFolder();

    cli.PopFocus();
    // Every setting must exist by now, as one added later would miss this capture. The declaration
    // comes after it, so the values it sets count as changes against the baseline.
    CaptureRecordedTexts(*cli.GetRoot());
    ApplyDeclarationFile();
}

void ForEachSetting(const std::function<void(Variable::Base&)>& action)
{
    // The lambda holds only a reference to action, so it must not be kept beyond this call.
    ForEachVariable(*CLI::GetInterpreter().GetRoot(),
                    [&action](const std::shared_ptr<Variable::Base>& setting) { action(*setting); });
}

void CaptureRecordedTexts(const CLI::Folder& folder)
{
    ForEachVariable(folder, [](const std::shared_ptr<Variable::Base>& setting) { setting->CaptureRecordedText(); });
}

void UpdateAppearanceFromPlanet()
{
    // Catches codes above 12 from the liquid or the mountain top: with liquid and core both Clear,
    // a top of 20 gives 0, while 12 passes unchanged.
    UpdateAppearanceColour(AppearanceSource() > 12 ? 0 : AppearanceSource());
}

} // namespace Reflection
