// consoleCommands_test.cpp - the server's console entries run by path: the three service switches, the
// session's suspend, restart and close, a run-time switch on a taken port, the planet commands
// with their argument checks, and where command output goes before and after a console.
#include "server/program/consoleCommands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "include/general/system.h"
#include "include/net/server.h"
#include "platform/datagram.h"
#include "server/settingsTree/settingsTree.h"
#include "server/services/udpBroadcast.h"
#include "server/services/infoService.h"
#include "include/string/cli/interpreter.h"
#include "server/rules/nexus.h"
#include "support/server/perUserFolder.h"
#include "support/server/serverFixture.h"
#include "support/server/sessionScene.h"

namespace {

namespace fs = std::filesystem;

/// Runs the command at path with the parameters as its words 1, 2, ...; false when there is none.
bool RunPath(const char* path, const std::vector<const char*>& parameters = {})
{
    // The lookup result decides the return value, so ASSERT_TRUE around this function catches a
    // path that is not registered. What the command itself does with its words is not reported;
    // tests look at its effects or at the log.
    CLI::Interpreter& cli = CLI::GetInterpreter();
    const std::shared_ptr<CLI::Command> command = cli.FindCommand(path);
    if (!command)
        return false;
    // The path takes index 0, which puts the first parameter at index 1.
    // RunPath("/World/generate", {"LushGreen", "Oceans"}) thus builds three words. Each parameter
    // is appended whole, so "Lush Blue" enters the list as one word despite its space.
    StringList words;
    words.Append(path);
    for (const char* text : parameters)
        words.Append(text);
    command->Invoke(words, cli.GetWordConfiguration());
    return true;
}

std::shared_ptr<CLI::Variable> Var(const char* path)
{
    return CLI::GetInterpreter().FindVariable(path);
}

/// The console entries over the session scene, in a per-user folder of the test's own, with the
/// planet generation recorded instead of run.
class Commands : public SessionTest::SessionScene {
protected:
    // The process id in the folder name keeps test processes that run side by side from deleting
    // each other's files.
    Commands()
        : documents(fs::temp_directory_path() / ("qv_commands_" + std::to_string(::getpid()))), folder(documents)
    {
        planets = fs::path(FileSystemTest::N(RuntimeConfig::ConfigFile(u"config/planets")));
        fs::create_directories(planets);
        // The reset comes first so that entries registered by an earlier test are gone before
        // Setup and Register fill the interpreter again.
        CLI::ResetInterpreter();
        Reflection::Setup();
        ::Commands::Register();
        // GenerateWorld() hands out the stored function itself, so it must be saved before the
        // next line overwrites it. The destructor puts it back, because the replacement captures
        // this and must not outlive the fixture; one test also inspects the saved function.
        savedGenerate = ::Commands::GenerateWorld();
        ::Commands::GenerateWorld() = [this] { ++generations; };
        Server::basePort = 0;
        Server::hostRecord.port = ServerTest::FreeAnnouncementBase();
    }
    ~Commands() override
    {
        // First: while the flag is set, arrays release nothing (a process going down frees no
        // memory), so everything the test lets go afterwards would be lost.
        System::shuttingDown.store(false);
        // Tests may end with these services online, as the one for the service variables does, so
        // they are stopped here for every test.
        InformationProvider::Stop();
        UDPBroadCast::Stop();
        ::Commands::GenerateWorld() = savedGenerate;
        ::Commands::PlanetType() = StringTemplate<char>();
        CLI::ResetInterpreter();
        // Some tests install a hook that captures a local vector by reference. That vector is gone
        // by now, so an empty function takes its place before anything else can print.
        CLI::OutputHook() = [](const StringTemplate<char>&) {};
        fs::remove_all(documents);
    }

    /// How many forwarded records contain part.
    static int SeenContaining(const std::string& part)
    {
        // The lock is held for the whole scan, since the record list is shared. A record that
        // contains part twice still counts once.
        const std::lock_guard<std::mutex> hold(SessionTest::SeenMutex());
        int n = 0;
        for (const auto& r : SessionTest::SeenRecords())
            n += r.text.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
    // The parent folder must exist, because opening the stream creates the file but no
    // directories, and a failed open is not reported here.
    void Touch(const fs::path& file) const { std::ofstream(file) << "[Planet]\n"; }

    // Must stay declared before folder: members are initialised in declaration order and folder is
    // built from this path.
    fs::path documents;
    ServerTest::PerUserFolder folder;
    fs::path planets;
    std::function<void()> savedGenerate;
    // Counts calls of the replacement generator. Tests that run several cases set it back to 0
    // before each one.
    int generations = 0;
};

TEST_F(Commands, TheServiceVariablesTakeTrueOffAndToggleAndRefuseMaybe)
{
    // The order of the words matters. "maybe" is tried while the value is true, so a refused word
    // that was read as false would show up; "off" then gives TOGGLE a known false to flip.
    for (const char* path : {"/Online/udpBroadcast", "/Online/info", "/Online/session"}) {
        SCOPED_TRACE(path);
        const auto v = Var(path);
        ASSERT_TRUE(v);
        EXPECT_EQ(std::string(v->GetTypeText().c_str()), "ServiceOnline");
        EXPECT_TRUE(v->FromString("TRUE"));
        EXPECT_EQ(std::string(v->ToString().c_str()), "true");
        EXPECT_FALSE(v->FromString("maybe"));
        EXPECT_EQ(std::string(v->ToString().c_str()), "true");
        EXPECT_TRUE(v->FromString("off"));
        EXPECT_EQ(std::string(v->ToString().c_str()), "false");
        EXPECT_TRUE(v->FromString("TOGGLE"));
        EXPECT_EQ(std::string(v->ToString().c_str()), "true");
    }
    // The last toggle left all three switches on. Here the services are asked directly, so a
    // variable that merely remembers its text would not pass.
    EXPECT_TRUE(UDPBroadCast::IsOnline());
    EXPECT_TRUE(InformationProvider::IsOnline());
    EXPECT_TRUE(Network::SessionOnline());
}

TEST_F(Commands, SessionFalseDropsTheClientsAndKeepsTheWorldTrueRestartsIt)
{
    // Needed for aiStarts below: the restart is observed through the start of the AI.
    Settings::GetValues().enableAI = true;
    Join(ada);
    // Round 7 is a marker. Suspending has to leave it alone, whereas closing the session sets the
    // round back to 0.
    RuntimeConfig::round.store(RoundNumber{7, 0});
    const TUniqueID world = Server::worldID;
    ASSERT_TRUE(Var("/Online/session")->FromString("false"));
    EXPECT_FALSE(Network::SessionOnline());
    EXPECT_TRUE(Network::Clients().empty());
    EXPECT_EQ(RuntimeConfig::round.load().round, 7u);
    EXPECT_EQ(Server::worldID, world);
    ASSERT_TRUE(Var("/Online/session")->FromString("true"));
    EXPECT_TRUE(Network::SessionOnline());
    EXPECT_EQ(aiStarts, 1);
    ASSERT_TRUE(Var("/Online/session")->FromString("true")); // its current value: nothing happens
    EXPECT_EQ(aiStarts, 1);
}

TEST_F(Commands, ARunTimeSwitchOnATakenPortIsLoggedAndLeavesTheServiceOff)
{
    // A real listener occupies the port for the whole test, and its number is written to taken, so
    // no fixed port has to be free on the machine.
    TCP::Server holder;
    std::uint16_t taken = 0;
    ASSERT_TRUE(holder.StartService(0, 0, true, &taken));
    Server::basePort = taken;
    // FromString answers whether the word was understood, not whether the service came up. The
    // failure shows only in the log and in ToString, which reports the actual state.
    EXPECT_TRUE(Var("/Online/info")->FromString("on"));
    EXPECT_EQ(std::string(Var("/Online/info")->ToString().c_str()), "false");
    EXPECT_EQ(SeenContaining("Unable to register information server. Chances are, a server is already running on port " +
                             std::to_string(taken) + "."),
              1);

    // The scene starts with the session online, and setting a variable to its current value does
    // nothing. Without the suspension the switch below would never try the port.
    ASSERT_TRUE(Network::SuspendSession());
    Server::sessionPort = taken;
    EXPECT_TRUE(Var("/Online/session")->FromString("on"));
    EXPECT_EQ(std::string(Var("/Online/session")->ToString().c_str()), "false");
    EXPECT_EQ(SeenContaining("Unable to start service in port " + std::to_string(taken)), 1);
    holder.EndService();
}

TEST_F(Commands, CloseSessionEmptiesTheWorldAndShutdownSetsTheFlag)
{
    Join(ada);
    RuntimeConfig::round.store(RoundNumber{7, 0});
    // Unlike switching /Online/session to false, this also clears the round: the 7 stored above
    // must read 0 afterwards.
    ASSERT_TRUE(RunPath("/Online/closeSession"));
    EXPECT_FALSE(Network::SessionOnline());
    EXPECT_TRUE(Network::Clients().empty());
    EXPECT_EQ(RuntimeConfig::round.load().round, 0u);
    EXPECT_EQ(Seen("Closing session."), 1);

    EXPECT_EQ(std::string(CLI::GetInterpreter().FindCommand("/Server/shutdown")->GetDescription()->c_str()),
              "Shuts down the service and terminates the application");
    // Only a flag is set, so the test process goes on. The destructor clears the flag before
    // anything is released.
    ASSERT_TRUE(RunPath("/Server/shutdown"));
    EXPECT_TRUE(System::shuttingDown.load());
}

TEST_F(Commands, GenerateChecksThePlanetTypeAndTheDiscovery)
{
    Touch(planets / "LushGreen.ini");
    Touch(planets.parent_path() / "x.ini"); // outside the planet types: "../x" must not reach it
    struct Case {
        std::vector<const char*> parameters;
        const char* logged;  ///< the error line, or null
        bool generates;
    };
    // A refused planet type stops the command before it touches the world. A refused discovery
    // word is only logged: "oceans" still generates, with the discovery left as it was. The third
    // path would lead to the name of an existing type if it were normalised, and is refused all
    // the same.
    const Case cases[] = {
        {{"Desert"}, "'Desert' is not a valid planet type", false},
        {{"../x"}, "'../x' is not a valid planet type", false},
        {{"planets/../LushGreen"}, "'planets/../LushGreen' is not a valid planet type", false},
        {{}, nullptr, true},
        {{"LushGreen", "oceans"},
         "'oceans' is not a valid planet discovery type. Check World/worldDiscovery for details", true},
        {{"LushGreen", "Oceans"}, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.parameters.empty() ? "(none)" : c.parameters[0]);
        // Every case has to begin with a running session and a joined client, or the check for
        // dropped clients would prove nothing.
        if (!Network::SessionOnline())
            Network::RestartSession();
        Join(bob);
        generations = 0;
        // Set anew for each case to a value other than Oceans, so that both a change and the lack
        // of one can be seen.
        Settings::GetValues().worldDiscovery = Settings::WorldDiscovery::Liquids;
        const TUniqueID world = Server::worldID;
        // Seen counts over the whole test, so the case compares with the count taken before its
        // own command.
        const int before = c.logged ? Seen(c.logged) : 0;
        ASSERT_TRUE(RunPath("/World/generate", c.parameters));
        if (c.logged) {
            EXPECT_EQ(Seen(c.logged), before + 1);
        }
        EXPECT_EQ(generations, c.generates ? 1 : 0);
        // The world gets a new ID exactly when a generation ran. For "Desert" generates is false,
        // so both sides are true and the ID must be the old one.
        EXPECT_EQ(Server::worldID == world, !c.generates);
        EXPECT_TRUE(Network::SessionOnline()); // untouched, or restarted after the generation
        EXPECT_EQ(Network::Clients().empty(), c.generates);
        // Both cases with two parameters name LushGreen, so the type must be stored even when the
        // discovery word after it is refused.
        if (c.parameters.size() == 2) {
            EXPECT_EQ(std::string(::Commands::PlanetType().c_str()), "LushGreen");
        }
        const bool oceans = c.parameters.size() == 2 && std::string(c.parameters[1]) == "Oceans";
        EXPECT_EQ(Settings::GetValues().worldDiscovery,
                  oceans ? Settings::WorldDiscovery::Oceans : Settings::WorldDiscovery::Liquids);
    }
}

TEST_F(Commands, GeneratingAWorldSpawnsTheNexusWhoseFactionSeesIt)
{
    // The program's generation is the Nexus spawn (the planet and its ports); the scene's
    // reduced grids cannot carry a whole generation, so the wiring is what is checked.
    auto* const* target = savedGenerate.target<void (*)()>();
    // target() yields null unless the function holds a plain function pointer of this exact type.
    // Wrapping the spawn in a lambda would therefore fail here, even if it did the same work.
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(*target, &Game::SpawnNexus);
    ASSERT_TRUE(RunPath("/World/generate"));
    EXPECT_EQ(generations, 1);
    ASSERT_TRUE(Objects::Faction::nexus);
    EXPECT_TRUE(Objects::Faction::nexus->sight) << "the new Nexus faction is given no terrain";
}

TEST_F(Commands, ShowPlanetTypesListsIniFilesOnly)
{
    Touch(planets / "LushGreen.ini");
    Touch(planets / "notes.txt");
    // A directory whose name ends in .ini must be left out too, so the extension alone does not
    // make a planet type.
    fs::create_directories(planets / "old.ini");
    std::vector<std::string> lines;
    CLI::OutputHook() = [&](const StringTemplate<char>& line) { lines.push_back(line.c_str()); };
    ASSERT_TRUE(RunPath("/World/showPlanetTypes"));
    EXPECT_EQ(lines, std::vector<std::string>{"LushGreen"});

    // With the folder gone the command still counts as run; the problem is reported in the log,
    // not through the return value.
    fs::remove_all(planets);
    ASSERT_TRUE(RunPath("/World/showPlanetTypes"));
    EXPECT_EQ(Seen("Internal error: Unable to locate planets-directory"), 1);
}

TEST_F(Commands, ShowPlanetTypesListsExactlyWhatGenerateTakes)
{
    // Only the first and third names are usable. The others have a second dot, a tilde, nothing
    // before the extension, no dot at all, or an extension in capitals.
    for (const char* name : {"LushGreen.ini", "Lush.Red.ini", "Lush Blue.ini", "Lush~.ini", ".ini", "ini", "x.INI"})
        Touch(planets / name);
    std::vector<std::string> listed;
    CLI::OutputHook() = [&](const StringTemplate<char>& line) { listed.push_back(line.c_str()); };
    ASSERT_TRUE(RunPath("/World/showPlanetTypes"));
    // Directory iteration has no defined order, so the names are sorted before the comparison.
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<std::string>{"Lush Blue", "LushGreen"}));
    // The list, IsPlanetType and the command must agree on each name. For "x" there is a file
    // x.INI, yet it is not listed, so the command must leave generations at 0.
    for (const char* type : {"LushGreen", "Lush Blue", "Lush.Red", "Lush~", "x"}) {
        SCOPED_TRACE(type);
        generations = 0;
        const bool isListed = std::find(listed.begin(), listed.end(), type) != listed.end();
        EXPECT_EQ(Reflection::IsPlanetType(type), isListed);
        ASSERT_TRUE(RunPath("/World/generate", {type}));
        EXPECT_EQ(generations, isListed ? 1 : 0);
    }
}

TEST(WorldDiscoveryWords, OnlyTheExactNames)
{
    struct Case {
        const char* text;
        bool accepted;
        Settings::WorldDiscovery value;
    };
    for (const Case& c : {Case{"None", true, Settings::WorldDiscovery::None},
                          Case{"Oceans", true, Settings::WorldDiscovery::Oceans},
                          Case{"Liquids", true, Settings::WorldDiscovery::Liquids},
                          Case{"FullTerrain", true, Settings::WorldDiscovery::FullTerrain},
                          Case{"oceans", false, Settings::WorldDiscovery::Liquids},
                          Case{"Ocean", false, Settings::WorldDiscovery::Liquids},
                          Case{"", false, Settings::WorldDiscovery::Liquids}}) {
        // Starts as Liquids, which is also the value expected in the refused rows: a refused word
        // must leave the output untouched.
        Settings::WorldDiscovery out = Settings::WorldDiscovery::Liquids;
        EXPECT_EQ(::Commands::ParseWorldDiscoveryType(out, c.text), c.accepted) << c.text;
        EXPECT_EQ(out, c.value) << c.text;
    }
}

/// Output before any console: the game log.
class CommandOutput : public ServerTest::ServerFixture {
protected:
    void TearDown() override
    {
        // The test's hook refers to a local vector, so the interpreter and the hook are replaced
        // before the base fixture takes down the rest.
        CLI::ResetInterpreter();
        CLI::OutputHook() = [](const StringTemplate<char>&) {};
        ServerFixture::TearDown();
    }
};

TEST_F(CommandOutput, LinesOfACommandRunBeforeAnyConsoleGoToTheGameLog)
{
    CLI::ResetInterpreter();
    Reflection::Setup();
    ::Commands::Register();
    CLI::Interpreter& interpreter = CLI::GetInterpreter();
    // The handler fetches the hook on each call instead of keeping a copy, so the hook installed
    // further down takes effect for the same command.
    ASSERT_TRUE(interpreter.AddCommand("/World/echo text", [](const StringTemplate<char>& t) { CLI::OutputHook()(t); }));
    EXPECT_FALSE(interpreter.Execute("/World/missing"));
    ASSERT_TRUE(interpreter.Execute("/World/echo LushGreen"));
    EXPECT_THAT(TextsOf("Uncommon"), testing::Contains("Response: 'LushGreen'"));
    std::vector<std::string> console;
    CLI::OutputHook() = [&](const StringTemplate<char>& line) { console.push_back(line.c_str()); };
    // With a console hook in place the line arrives bare, without the "Response:" wrapping of the
    // log, and it must not reach the log as well.
    ASSERT_TRUE(interpreter.Execute("/World/echo Desert"));
    EXPECT_EQ(console, std::vector<std::string>{"Desert"});
    EXPECT_THAT(TextsOf("Uncommon"), testing::Not(testing::Contains("Response: 'Desert'")));
}

} // namespace
