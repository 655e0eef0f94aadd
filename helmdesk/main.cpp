// main.cpp - helmdesk, the remote console: the server's command interpreter from another process,
// at a prompt (no command given) or once in batch mode (a command given).
//
// Exit status: interactive mode ends with 0; batch mode with 0 when the command was handled
// without an error text, 1 otherwise (see console.h); 1 also for a command line that names no
// reachable service port. The terminal's settings are put back on every way out: the end of the
// key loop, a close signal (it ends the key loop) and a fatal report.
#include <cstdint>
#include <string>

#include "helmdesk/commandLine.h"
#include "helmdesk/console.h"
#include "helmdesk/editor.h"
#include "helmdesk/keyLoop.h"
#include "helmdesk/remoteLink.h"
#include "helmdesk/systemScreen.h"
#include "include/except/fatal.h"
#include "platform/console_signal.h"
#include "platform/terminal.h"

namespace {

void RestoreTerminalAndReport(const Except::TFatalReport& report)
{
    Platform::RestoreTerminal();
    System::ShowFatalError(report);
}

} // namespace

int main(int argc, char** argv)
{
    Except::fatalHandler = RestoreTerminalAndReport;
    static std::atomic<bool> closeRequested{false}; // until the console exists
    Platform::InstallCloseSignalPipe(&closeRequested);

    Helmdesk::SystemScreen screen;
    Helmdesk::Console* console = nullptr; // the editor's hooks reach the console once it exists
    Helmdesk::LineEditor editor(
        screen, [&console](const std::string& line) { console->ExecuteLine(line); },
        [&console] { console->RequestCompletion(); });

    Helmdesk::CommandLine commandLine;
    commandLine.programName = argc > 0 ? argv[0] : "";
    const auto print = [&editor](const std::string& text) { editor.PrintAbovePrompt(text); };
    for (int i = 1; i < argc; ++i)
        Helmdesk::ParseCommandLine(commandLine, Helmdesk::ArgumentToAlphabet(argv[i]), print, screen);

    if (!commandLine.interactive && commandLine.batchCommand.empty())
        return 0;
    const std::optional<std::uint16_t> servicePort = Helmdesk::ServicePort(commandLine.basePort);
    if (!servicePort) {
        screen.WriteError("Base port " + std::to_string(commandLine.basePort) +
                          " leaves no room for the remote control port (base port + 3, at most 65535)");
        return 1;
    }
    if (!commandLine.interactive) {
        if (commandLine.batchCommand == "exit")
            return 0; // nothing to send, nothing to wait for
        const std::string problem = Helmdesk::LineProblem(commandLine.batchCommand);
        if (!problem.empty()) {
            screen.WriteError(problem);
            return 1;
        }
    }

    Helmdesk::PipeCompletion batchDone;
    Helmdesk::RemoteLink link(*servicePort);
    Helmdesk::Console session(commandLine.interactive, editor, screen, link, batchDone);
    console = &session;
    Platform::InstallCloseSignalPipe(&session.exitRequested); // from now on a signal ends the key loop
    link.Attach(session);

    // The terminal is raw before the first connection attempt can draw a prompt, so no key typed
    // after the prompt shows lands in the cooked line and is lost with the mode change.
    if (commandLine.interactive)
        Platform::EnterRawMode(); // refused when standard input is no terminal: line mode then
    // The close signals reach the main thread alone: every transport thread descends from the
    // first attempt's thread, which starts with them blocked, so no connect or poll of theirs is
    // cut short by one.
    Platform::BlockConsoleSignals();
    session.MarkConnectionStart();
    link.ConnectAsync();
    Platform::UnblockConsoleSignals();
    screen.Write("\n");

    if (commandLine.interactive) {
        editor.RedrawPromptLine();
        Helmdesk::SystemKeySource keys;
        Helmdesk::KeyLoop(keys, session, editor);
        session.Shutdown();
        link.Disconnect();
        editor.ClearPromptLine();
        Platform::RestoreTerminal();
        Platform::EndProcess(0);
    }

    session.ExecuteLine(commandLine.batchCommand);
    std::uint32_t controlType = 0;
    while (!Helmdesk::WaitForCompletionOrClose(batchDone, controlType))
        if (session.OnConsoleCtrl(controlType))
            break;
    const int code = session.BatchExitCode();
    session.Shutdown();
    link.Disconnect(); // also joins a finished attempt's thread, so the end leaves none behind
    Platform::EndProcess(code);
}
