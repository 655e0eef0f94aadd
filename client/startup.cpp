// startup.cpp - the start-up sequence, the main loop and the shutdown.
#include "client/startup.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "client/components/network/logProfile.h"
#include "client/dataFolder.h"
#include "client/fatal.h"
#include "client/gameIni.h"
#include "client/net.h"
#include "client/runtimeParameters.h"
#include "include/except/assert.h"
#include "include/filesystem/path.h"
#include "include/general/thread.h"
#include "platform/console_signal.h"
#include "platform/files.h"
#include "platform/program.h"
#include "shared/niceName/niceName.h"
#include "shared/objects/objectModel.h"
#include "shared/runtimeConfig/logging.h"
#include "shared/sphereGrid/startup.h"

namespace Client {

namespace {

using Logging::Severity;

// Runs the client from its first step to the end of the process. Run prepares the token, the
// configuration, the data folder and the game's statics in a fixed order, then enters RunMainLoop
// and finishes in Shutdown. The loop and the signal thread share only the quit flag: the thread
// sets it and the loop reads it between passes. Networking is reached through InstalledNet, which
// may be null, and the AI and animation steps through hooks, which may be empty.
constexpr const char* version = "v0.3.28.352";
constexpr double aiBudgetSeconds = 0.5;
constexpr auto passSleep = std::chrono::milliseconds(50);

/// Takes the console signals one after another; each sets the quit flag (invariant 2).
class ConsoleSignalThread : public System::ThreadObject {
public:
    // Never returns. Which signal arrived does not matter, and further signals just set the flag
    // again.
    void ThreadMain() override
    {
        for (;;) {
            (void)Platform::WaitConsoleSignal();
            QuitFlag().store(true);
        }
    }
};

} // namespace

void StartConsoleSignalThread()
{
    // Lives until the process ends and is never joined: it waits in sigwait for good.
    static ConsoleSignalThread* thread = new ConsoleSignalThread;
    thread->Start();
}

// Created empty on the first call. The loop looks the hooks up in each pass, so one set later
// takes effect from the next pass.
Hooks& hooks()
{
    static Hooks installed;
    return installed;
}

void PrintUsage()
{
    std::printf("Usage: vantor [name=value ...]\n"
                "  serverURL=<host>[:<port>]  the server to play on (port of its information service, default 10247)\n"
                "  udpListen=<true|false>     listen for servers announcing themselves on the local network (default true)\n"
                "The AI player's access token (64 hexadecimal digits) comes in the environment variable aiAccessToken,\n"
                "never on the command line; with it the client plays as the built-in AI.\n");
    // Flushed here because Run ends the process right after this call, so the text does not rely
    // on that exit to write out the buffer.
    std::fflush(stdout);
}

// Reads the installed networking once, so it must stay alive until the loop ends, and one
// installed meanwhile goes unnoticed. A flag set before the call means no pass at all. One set
// during the sleep still lets that pass run its AI, network and animation steps.
void RunMainLoop()
{
    Net* net = InstalledNet();
    while (!QuitFlag().load()) {
        std::this_thread::sleep_for(passSleep);
        if (hooks().aiProcess)
            hooks().aiProcess(aiBudgetSeconds);
        if (net)
            net->Update();
        if (net && net->LogicLinkRunning()) {
            net->ResolveLogicLink();
            net->UpdateLogicProgram();
        }
        if (hooks().animationUpdate)
            hooks().animationUpdate();
    }
}

void ShutdownSteps()
{
    if (Net* net = InstalledNet()) {
        net->ShutdownLogicLink();
        net->DisconnectSession();
        net->CloseLanSocket();
    }
    // Cleared after the link, the session and the socket are closed, so no network step of this
    // sequence runs on cleared statics.
    Objects::ClearStatics();
    QuitFlag().store(true);
    // Stopped last, so that records written by the steps above still reach the log.
    Logging::Stop();
}

void Shutdown(int exitCode)
{
    ShutdownSteps();
    Platform::EndProcess(exitCode);
}

// Despite its int result it does not return normally: both the help branch and Shutdown end the
// process.
int Run(int argc, char** argv)
{
    Logging::KeepEarlyRecords(); // the lines before the log starts are written once it does
    // Before anything is written: the token leaves the environment and chooses the per-user
    // folder, which a refused command line writes its "fatal.log" into.
    const std::optional<std::string> environmentToken = TakeEnvironmentToken();
    // Matches only when it is the sole argument. With more arguments, "--help" goes to the command
    // line parser as an ordinary name.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        PrintUsage();
        Platform::EndProcess(0);
    }
    Network::SelectLogProfile(environmentToken.has_value());
    StartConsoleSignalThread();

    // 1. The fatal-error handler is installed by the composition root.
    // 2.
    const bool accepted = ConfigureClient(BuildCommandLine(argc, argv), environmentToken);
    // 3.
    Logging::Log({Severity::Uncommon, 0}, StringTemplate<char>("Starting client ") + version);
    // 4.
    const std::string executable = Platform::ExecutablePath();
    const bool executablePathKnown = !executable.empty();
    QV_ASSERT(executablePathKnown);
    // 5.
    const StringTemplate<char16_t> dataFolder =
        FindDataFolder(StringTemplate<char16_t>(Platform::FromUtf8(executable).c_str()));
    if (dataFolder.Length() == 0)
        QV_FATAL("Unable to find the client's data folder: no folder holding 'resources' above the program or in the "
                 "current folder.");
    // The result is kept in a variable so that the directory change itself does not sit inside the
    // assertion.
    const bool changed = Platform::ChangeDirectory(FileSystem::SystemPath(dataFolder));
    QV_ASSERT(changed);
    // 6.
    NiceName::Load();
    Net* net = InstalledNet();
    // 7.
    if (net)
        net->LoadWorldAccessMap();
    // 8.
    ReadClientSettings();
    // 9.
    if (net)
        net->LoadHostsFile();
    // 10.
    Grid::Create0();
    Objects::InitStatics();
    // 11.
    if (net)
        net->Setup();

    // After a refused command line the quit flag is already set. The separate test also picks exit
    // code 1 below, which the flag alone could not tell apart from a normal quit.
    if (accepted)
        RunMainLoop();
    Shutdown(accepted ? 0 : 1);
}

} // namespace Client
