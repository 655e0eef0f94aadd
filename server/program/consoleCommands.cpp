// consoleCommands.cpp - the server's console entries.
#include "server/program/consoleCommands.h"

#include <cstring>
#include <memory>

#include "include/filesystem/folder.h"
#include "include/filesystem/path.h"
#include "include/general/system.h"
#include "include/string/cli/interpreter.h"
#include "include/string/conversion.h"
#include "platform/files.h"
#include "server/settingsTree/settingsFile.h"
#include "server/settingsTree/settingsTree.h"
#include "server/settingsTree/variable.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/services/udpBroadcast.h"
#include "server/worldFiles/autoSave.h"
#include "server/worldFiles/snapshotPath.h"
#include "server/worldFiles/worldFile.h"
#include "server/rules/nexus.h"
#include "server/services/infoService.h"
#include "server/settings/startupState.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/planet.h"
#include "shared/sphereGrid/terrain.h"

namespace Commands {

namespace {

using Logging::Severity;
using Text = StringTemplate<char>;

/// A switch of a network service: its state from is-online, changed through start and stop.
class ServiceVar : public Reflection::Variable::Base {
public:
    // Each parameter shares its name with a member, so inside the parentheses the name means the
    // parameter, which the move leaves empty. The name is relative: the switch lands in whichever
    // folder has the focus when it is added.
    ServiceVar(const char* name, std::function<bool()> isOnline, std::function<void()> start,
               std::function<void()> stop)
        : Base(name, "ServiceOnline", Reflection::Persistence::None), isOnline(std::move(isOnline)),
          start(std::move(start)), stop(std::move(stop)) {}

    Text ToString() const override { return Text(isOnline()); }
    // Returning true means the word was understood, not that the service came up: start and stop
    // report nothing back here, so read ToString afterwards for the real state.
    bool FromString(const Text& text) override
    {
        const bool current = isOnline();
        // Seeded with the current state, so that a relative word such as "TOGGLE" has something to
        // start from.
        bool wanted = current;
        if (!StringConversion::TryParseBool(text.c_str(), text.Length(), wanted))
            return false;
        // Setting a switch to the state it already has must not call start a second time on a
        // running service.
        if (wanted == current)
            return true;
        if (wanted)
            start();
        else
            stop();
        return true;
    }

private:
    std::function<bool()> isOnline;
    std::function<void()> start;
    std::function<void()> stop;
};

// The command handlers return nothing, so this log line is how a refused argument becomes known.
void LogCommandError(const Text& text)
{
    Logging::Log({Severity::NonFatalError, 6}, text);
}

// Command text is taken as UTF-8 here, so file names outside ASCII survive the widening.
StringTemplate<char16_t> WidePath(const Text& path)
{
    return StringTemplate<char16_t>(Platform::FromUtf8(path.c_str()).c_str());
}

// Strips blanks only, not tabs. For "  ab " first is 2 and the last non-blank is at 3, so 3 - 2 +
// 1 = 2 characters are kept; text of blanks alone gives an empty result.
Text Trimmed(const Text& text)
{
    std::string s(text.c_str(), text.Length());
    const std::size_t first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return Text();
    return Text(s.substr(first, s.find_last_not_of(' ') - first + 1).c_str());
}

// Keeps the low byte of each UTF-16 unit: ASCII names pass unchanged, while any character above
// U+00FF turns into a different one.
Text Narrow(const StringW& text)
{
    std::string bytes;
    for (std::uint64_t i = 0; i < text.Length(); ++i)
        bytes += static_cast<char>(text.c_str()[i] & 0xFF);
    return Text(bytes.c_str());
}

// An empty index leaves n at 0 and loads snapshot 0. Text that does not parse is logged, and
// nothing is loaded.
void LoadAutoSave(const Text& index)
{
    std::uint64_t n = 0;
    if (index.Length() > 0 && !StringConversion::TryParseUInt64(index.c_str(), n)) {
        LogCommandError(Text("Unable to parse '") + index + "' to index");
        return;
    }
    FileIO::Load(FileIO::GetSnapshotPath(n));
}

// The type is checked before the session is closed, so a mistyped one disturbs no players. From
// there the order matters: session closed, new world ID, settings changed, world generated,
// session restarted.
void Generate(const Text& type, const Text& discovery)
{
    if (type.Length() > 0 && !Reflection::IsPlanetType(type)) {
        LogCommandError(Text("'") + type + "' is not a valid planet type");
        return;
    }
    const bool wasRunning = Network::CloseSession();
    Server::NewWorldID();
    if (type.Length() > 0) {
        PlanetType() = Trimmed(type);
        // The setting must hold the new type before ReloadPlanet runs. Its result is dropped
        // because the type has already been checked.
        if (const auto setting = CLI::GetInterpreter().FindVariable("/World/Planet/Type"))
            (void)setting->FromString(PlanetType());
        Reflection::ReloadPlanet();
    }
    // An unknown discovery word is logged but does not stop the command: the setting keeps its
    // former value, and the world is generated with that.
    if (discovery.Length() > 0 && !ParseWorldDiscoveryType(Settings::GetValues().worldDiscovery, discovery.c_str()))
        LogCommandError(Text("'") + discovery +
                        "' is not a valid planet discovery type. Check World/worldDiscovery for details");
    // GenerateWorld() returns the replaceable function itself. The condition asks whether it holds
    // a target, since calling an empty std::function throws; the second pair of parentheses runs
    // it.
    if (GenerateWorld())
        GenerateWorld()();
    // A server whose session was closed before the command stays closed after it.
    if (wasRunning)
        Network::RestartSession();
}

void ShowPlanetTypes()
{
    FileSystem::Folder planets;
    if (!planets.ChangeTo(RuntimeConfig::ConfigFile(u"config/planets"))) {
        LogCommandError("Internal error: Unable to locate planets-directory");
        return;
    }
    planets.BeginEnumeration();
    FileSystem::Entry entry;
    while (planets.NextEntry(entry)) {
        const Text name = Narrow(entry.GetName());
        // The length test comes first because Length() - 4 would otherwise point before the start
        // of a shorter name. "desert.ini" has 10 characters, so the first 6, "desert", become the
        // type. The comparison is case-sensitive, so ".INI" is skipped.
        if (entry.isFolder || name.Length() < 4 || std::strcmp(name.c_str() + name.Length() - 4, ".ini") != 0)
            continue;
        // Only what "/World/generate" takes.
        const Text type = name.SubString(0, name.Length() - 4);
        if (Reflection::IsPlanetType(type))
            CLI::OutputHook()(type);
    }
}

/// Focuses the folder at the absolute path, creating it when missing.
void Enter(CLI::Interpreter& cli, const char* path)
{
    // Creation is tried first; a refusal usually means the folder exists, so it is looked up and
    // focused. If that fails too, the focus stays where it was.
    if (cli.CreateFolder(path))
        return;
    if (const std::shared_ptr<CLI::Folder> existing = cli.FindFolder(path))
        cli.SetFocus(existing);
}

} // namespace

StringTemplate<char>& PlanetType()
{
    // Built on first use and shared by reference, so what Generate assigns is what later callers
    // read.
    static Text type;
    return type;
}

std::function<void()>& GenerateWorld()
{
    static std::function<void()> generate = &Game::SpawnNexus;
    return generate;
}

bool ParseWorldDiscoveryType(Settings::WorldDiscovery& out, const char* text)
{
    // The position in this table becomes the enum value, so its order must follow WorldDiscovery:
    // "Liquids" is found at index 2 and cast from 2. A new name needs both its place here and a
    // higher loop limit.
    static const char* const names[] = {"None", "Oceans", "Liquids", "FullTerrain"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(text, names[i]) == 0) {
            out = static_cast<Settings::WorldDiscovery>(i);
            return true;
        }
    return false;
}

void Register()
{
    CLI::Interpreter& cli = CLI::GetInterpreter();
    // Enter moves the focus, so the current one is pushed first; each PushFocus needs its PopFocus
    // for the caller to get its own folder back.
    cli.PushFocus(cli.GetFocus());
    Enter(cli, "/Online");
    cli.AddVariable(std::make_shared<ServiceVar>("udpBroadcast", &UDPBroadCast::IsOnline, [] { UDPBroadCast::Start(); },
                                                 &UDPBroadCast::Stop));
    cli.AddVariable(std::make_shared<ServiceVar>(
        "info", &InformationProvider::IsOnline, [] { InformationProvider::Start(Network::StartFailure::Logged); },
        &InformationProvider::Stop));
    // Switching the session off suspends it, whereas the closeSession command closes it; the two
    // go through different calls.
    cli.AddVariable(std::make_shared<ServiceVar>("session", &Network::SessionOnline, &Network::RestartSession,
                                                 [] { (void)Network::SuspendSession(); }));
    (void)cli.AddCommand("closeSession", [](const Text&) { (void)Network::CloseSession(); });
    cli.PopFocus();
    // The handler only raises the flag. The main loop sees it before its next pass, so the pass
    // that ran the command still finishes.
    if (const auto shutdown = cli.AddCommand("/Server/shutdown", [](const Text&) { System::shuttingDown.store(true); }))
        shutdown->SetDescription("Shuts down the service and terminates the application");
    cli.PushFocus(cli.GetFocus());
    Enter(cli, "/IO");
    (void)cli.AddCommand("autoSaveNow", [](const Text&) { FileIO::AutoSave(); });
    (void)cli.AddCommand("saveTo fileName", [](const Text& file) { FileIO::Save(WidePath(file)); });
    (void)cli.AddCommand("loadFrom fileName", [](const Text& file) { FileIO::Load(WidePath(file)); });
    (void)cli.AddCommand("loadAutoSave [index]", &LoadAutoSave);
    cli.PopFocus();
    (void)cli.AddCommand("/World/generate [planetType] [discovery]", &Generate);
    (void)cli.AddCommand("/World/showPlanetTypes", [](const Text&) { ShowPlanetTypes(); });
}

} // namespace Commands
