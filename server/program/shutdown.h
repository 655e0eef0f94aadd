// shutdown.h - the server's three ways out: the orderly shutdown, the console close events and
// the fatal-error handler.
//
// Shutdown states: running -> shutting down [Shutdown, first call] -> ended (the process exits
// with code 0 inside that call). Roads in: the console events (SIGINT, SIGTERM, SIGHUP, taken
// by the signal thread; the shutdown stops the main loop and waits for its last pass), the end
// of the main loop and the end of the self-tests.
//
// Invariants:
//   1. The body of Shutdown runs at most once per process; a caller arriving while it runs
//      waits on the mutex and never continues, because the process ends first.
//   2. Shutdown steps never run while a main-loop pass is in progress: from the signal thread
//      it sets System::shuttingDown and waits for LoopEnded.
//   3. Shutdown saves nothing.
//   4. In test mode no main loop runs: a console event ends the process at once (code 0)
//      instead of waiting for a loop that never ends.
//   5. OnFatalError appends one time-stamped entry to "fatal.log" in the current directory,
//      writes the report to the game log, sets System::shuttingDown and shows the report on
//      standard error under "Quorvane Server Error"; the caller then ends the process.
#pragma once

#include <cstdint>

#include "include/except/fatal.h"

namespace Server {

/// The orderly shutdown (invariants 1 to 3); returns only when the shutdown was already done.
void Shutdown(bool fromMainLoop);

/// The console control handler: events 0 (interrupt), 2 (close) and 6 (system shutdown) log
/// "Received close event. Terminating" and shut down; any other event answers false.
bool OnConsoleControl(std::uint32_t event);

/// The fatal-error handler (invariant 5).
void OnFatalError(const Except::TFatalReport& report);

/// Starts the thread that takes the console signals and runs OnConsoleControl (invariant 4);
/// the signals must have been blocked before any thread started (the composition root does it).
void StartConsoleSignalThread();

} // namespace Server
