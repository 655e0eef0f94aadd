// monitoredProcess.h - one child program that is restarted when it ends while meant to run.
//
// Start finds the program in a working folder and starts it; the owner calls Update often (its
// watchdog tick), which restarts an ended child at most once a second; Stop asks the child to end
// (SIGTERM), waits up to 2000 ms and then ends it by force (SIGKILL). Every ended child is reaped,
// so none stays behind as a zombie. The child gets standard input from /dev/null and the owner's
// standard output and error. All calls come from the owner's thread; nothing locks.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "include/string/str_class.h"

/// A watched child process.
class MonitoredProcess {
public:
    MonitoredProcess(); ///< no child, not started, last check now
    ~MonitoredProcess() = default; ///< leaves a running child running (the owner stops it)
    MonitoredProcess(const MonitoredProcess&) = delete;
    MonitoredProcess& operator=(const MonitoredProcess&) = delete;

    /// Stops any child held, then starts executable (resolved relative to folder, which is
    /// resolved against the working directory) in folder with the argument text. False when the
    /// folder or the program is not found, the program names a folder, or the start fails.
    /// newConsole is kept for callers; children never get a console of their own here.
    bool Start(const StringW& folder, const StringW& executable, const StringW& arguments,
               bool newConsole);
    /// Starts the child again from the stored program, arguments and folder; calling it while
    /// started is a fatal assertion. When the start fails the process stays started, so Update
    /// tries again a second later.
    bool Restart();
    /// True when started and the child still runs; an ended child is reaped and no longer held.
    bool IsRunning();
    /// Watchdog tick: at most once a second, restarts a child that ended while started.
    void Update();
    /// Ends the child: SIGTERM, up to 2000 ms of waiting, then SIGKILL; does nothing unless started.
    void Stop();

    /// "NAME=value" entries added to the child's environment at every start and restart, for
    /// what must not show on its command line.
    void SetEnvironment(std::vector<std::string> entries) { environment = std::move(entries); }

    bool IsStarted() const { return isStarted; }                  ///< the child is meant to run
    const StringW& GetCommandLine() const { return commandLine; } ///< '"' program '" ' arguments
    std::int32_t GetProcessId() const { return processId; }       ///< the child held, 0 for none

    /// The argument text cut into arguments for the child: blanks and tabs separate; a single or
    /// double quote opens a section that the same quote closes, in which blanks do not separate;
    /// a backslash keeps the next character from separating or closing. Quotes and backslashes
    /// stay in the arguments: the child joins its arguments with blanks and reads them with its
    /// own quote rules, so it sees the text as it was given.
    static std::vector<StringW> SplitArguments(const StringW& text);

private:
    std::int32_t processId = 0;      ///< the child held, 0 when none
    std::uint64_t lastCheck = 0;     ///< ticks of the watchdog's last look at the child
    bool isStarted = false;          ///< the child is meant to run
    StringW commandLine;             ///< the full command line, as the child's text shows it
    StringW executable;              ///< full path of the program file
    StringW workingFolder;           ///< folder the child starts in
    bool newConsole = true;          ///< kept as asked; no console windows on this platform
    std::vector<StringW> argumentVector; ///< the child's arguments, its own name first
    std::vector<std::string> environment; ///< added to the child's environment
};
