// startup.h - the client program from its first step to its end: start-up, the main loop and
// the shutdown.
//
// Start-up order: the environment token taken and the per-user folder chosen by it (so a
// refused command line has a place for "fatal.log"), "--help" alone answered, the console
// signal thread, the command line and the game log (ConfigureClient), "Starting client ...",
// the data folder (walked up to from the program's own folder and made the current directory),
// the word lists, the world access map, "game.ini", "hosts.txt", the grids and the object
// model's statics, the networking. A refused command line still runs every step after it,
// without a game log, and never enters the loop.
//
// States: starting -> running [RunMainLoop] -> shutting down [Shutdown] -> ended (the process
// ends inside Shutdown: code 0, or 1 after a refused command line).
//
// Invariants:
//   1. A pass of the loop runs, in order: sleep 50 ms, the AI with a budget of 0.5 s, the
//      network update, the logic link's events and its program's watchdog (while its service
//      runs), the animation update; the quit flag is read at the end of a pass only.
//   2. SIGINT, SIGTERM and SIGHUP set the quit flag: the pass ends and the shutdown runs.
//   3. The shutdown's steps run in order: the logic link, the session, the LAN socket, the
//      object model's statics, the quit flag, the game log; then the process ends.
#pragma once

#include <functional>

namespace Client {

/// The steps of a pass that belong to client modules outside this program frame; an empty
/// hook does nothing.
struct Hooks {
    std::function<void(double budgetSeconds)> aiProcess; ///< the built-in AI player's turn
    std::function<void()> animationUpdate;               ///< the animation of the last round
    std::function<bool()> animationDone;                 ///< no primitive pending or running; empty: done
    std::function<void()> automateOwnVehicles;           ///< steers automated units, starts the AI's round
};

/// The process's hooks.
Hooks& hooks();

/// Starts the thread that takes the console signals and sets the quit flag (invariant 2); the
/// signals must have been blocked before any thread started (the composition root does it).
void StartConsoleSignalThread();

/// The usage text of "--help".
void PrintUsage();

/// Runs the loop until the quit flag is set (invariant 1).
void RunMainLoop();

/// The shutdown's steps before the end of the process (invariant 3).
void ShutdownSteps();

/// ShutdownSteps, then the end of the process with exitCode.
[[noreturn]] void Shutdown(int exitCode);

/// Runs the program; called by main after Compose, inside its exception guard.
int Run(int argc, char** argv);

} // namespace Client
