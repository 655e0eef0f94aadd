// startup.cpp - the start-up sequence, the self-test run and the main loop's place.
#include "server/program/startup.h"

#include <cstdio>
#include <cstring>

#include "include/except/assert.h"
#include "include/filesystem/operations.h"
#include "include/filesystem/path.h"
#include "platform/console_signal.h"
#include "platform/files.h"
#include "platform/program.h"
#include "server/program/commandLine.h"
#include "server/program/consoleCommands.h"
#include "server/services/aiProcess.h"
#include "server/settingsTree/settingsFile.h"
#include "server/session/sessionService.h"
#include "server/sessionState/networkState.h"
#include "server/selfTest/sequence.h"
#include "server/services/udpBroadcast.h"
#include "server/program/configurationReport.h"
#include "server/program/dataFolder.h"
#include "server/engine/evolver.h"
#include "server/rules/baseValue.h"
#include "server/worldFiles/worldFile.h"
#include "server/rules/nexus.h"
#include "server/services/infoService.h"
#include "server/journal/encoding.h"
#include "server/journal/round.h"
#include "server/program/mainLoop.h"
#include "server/services/remoteControl.h"
#include "server/settings/settings.h"
#include "server/program/shutdown.h"
#include "server/settings/startupState.h"
#include "shared/niceName/niceName.h"
#include "shared/objects/faction.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/runtimeConfig/runtimeConfig.h"
#include "shared/sphereGrid/startup.h"

namespace Server {

namespace {

using Logging::Severity;

void WriteStartupLog(Severity severity, std::int32_t kind, const StringTemplate<char>& text)
{
    Logging::Write({severity, kind}, text, nullptr, nullptr);
}

/// The program's file name: the text after the last '/' or '\'.
const char* FileNameOf(const char* path)
{
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\')
            name = c + 1;
    return name;
}

StringTemplate<char> LowBytes(const StringTemplate<char16_t>& text)
{
    std::string bytes;
    for (std::uint64_t i = 0; i < text.Length(); ++i)
        bytes += static_cast<char>(text.c_str()[i] & 0xFF);
    return StringTemplate<char>(bytes.c_str());
}

/// The self-test run; it ends the process.
[[noreturn]] void RunSelfTests()
{
    Test::RunSequence();
    std::printf("Tests completed. Press enter to quit\n");
    std::fflush(stdout);
    char line[256];
    (void)std::fgets(line, sizeof line, stdin); // end of input counts as the line
    std::printf("bye\n");
    std::fflush(stdout);
    Shutdown(true);
    Platform::EndProcess(0); // defence: Shutdown(true) ends the process itself
}

} // namespace

int Run(int argc, char** argv)
{
    Logging::KeepEarlyRecords(); // the lines before the log starts are written once it does
    // Before anything is written: "--help" and a refused command line end here.
    programName = argc > 0 ? FileNameOf(argv[0]) : "program";
    ParameterConfig::Screen(argc, argv);

    // 1. The fatal-error handler is installed by the composition root.
    // 2. - 5.
    RuntimeConfig::InitConfigDir("server");
    const bool logFolderCreated = FileSystem::CreateDirectory(RuntimeConfig::ConfigFile(u"logs"), true) != nullptr;
    QV_ASSERT(logFolderCreated);
    Logging::StartNew(RuntimeConfig::ConfigFile(StringTemplate<char16_t>(u"logs/server_") +
                                                StringTemplate<char16_t>(Logging::TimeStamp(true).c_str())),
                      u".log");
    Logging::Log({Severity::Uncommon, 0}, StringTemplate<char>("Starting server ") + shortVersion);

    // 6. The TCP exception callbacks are installed by the composition root.
    // 7.
    StartConsoleSignalThread();

    // 8. - 9.
    const std::string executable = Platform::ExecutablePath();
    const bool executablePathKnown = !executable.empty();
    QV_ASSERT(executablePathKnown);
    const StringTemplate<char16_t> dataFolder =
        FindDataFolder(StringTemplate<char16_t>(Platform::FromUtf8(executable).c_str()));
    if (dataFolder.Length() == 0)
        QV_FATAL("Something is wrong. Unable to locate server executable, or config/declaration.xml is missing.");
    const bool changed = Platform::ChangeDirectory(FileSystem::SystemPath(dataFolder));
    QV_ASSERT(changed);

    // 10. - 12.
    NiceName::Load(StringTemplate<char16_t>(NiceName::serverPrePath));
    Evolver::RegisterEvolvers();
    Evolver::active = &Evolver::KelmiteInstance();
    Journal::Round::Begin(Evolver::active);
    Journal::RegisterEventTypes();

    // 13. - 15.
    NewWorldID();
    programName = argc > 0 ? FileNameOf(argv[0]) : "program";
    for (int i = 1; i < argc; ++i)
        ParameterConfig::Process(argv[i]);

    // 16.
    TUniqueID::Generate(serverID);
    std::memcpy(hostRecord.serverID, serverID.bytes, sizeof hostRecord.serverID);
    std::strncpy(hostRecord.version, versionText, sizeof hostRecord.version - 1);
    hostRecord.port = basePort;

    // 17. Loopback only; a taken port is logged and the server runs without it.
    if (remoteControlEnabled)
        (void)RemoteControl::Start();
    // 18.
    Grid::Create0();
    Objects::InitStatics();
    Reflection::Setup();
    // 19.
    Commands::Register();
    // 20. - 21.
    if (!RuntimeConfig::testMode.load())
        Reflection::Load();
    Objects::Faction::CreateNexus(); // with its sight: the server's rules are installed

    // 22.
    if (RuntimeConfig::testMode.load())
        RunSelfTests();

    // 23.
    if (!startEmpty)
        Game::SpawnNexus();
    // 24. Unless offline: the LAN announcement (a taken port is only a warning), the session
    //     channels and service, the information service.
    if (!offline) {
        (void)UDPBroadCast::Start();
        Network::InstallChannels();
        Network::StartServer(Network::StartFailure::Fatal);
        InformationProvider::Start(Network::StartFailure::Fatal);
    }

    // 25.
    if (LoadPath().Length() > 0) {
        if (FileSystem::IsFile(LoadPath())) {
            FileIO::Load(LoadPath());
        } else {
            WriteStartupLog(Severity::NonFatalError, 5,
                         StringTemplate<char>("Specified file (") + LowBytes(LoadPath()) +
                             ") does not exist. Skipping loading operation.");
        }
    }

    // 26. - 29. No console title on this system.
    WriteStartupLog(Severity::Uncommon, 0,
                 StringTemplate<char>("Preparation of world '") + worldID.ToNiceName() + "'/" + worldID.ToString() +
                     " completed.");
    WriteStartupLog(Severity::Important, 0,
                 StringTemplate<char>("Server ") + serverID.ToString() + "/" + versionText + " is online.");
    for (const auto& line : ConfigurationReport())
        ReportLine(line);

    // 30. Also offline: the AI player then waits for a session that is switched on.
    if (Settings::GetValues().enableAI)
        AIProcess::Begin(Objects::Faction::nexus->accessToken);
    // 31.
    Game::ComputeBaseValue();

    // 32.
    SystemClock clock;
    ProgramLoopServices services;
    MainLoop loop(clock, services);
    loop.Run();
    LoopEnded().post(1);
    Shutdown(true);
    return 0;
}

} // namespace Server
