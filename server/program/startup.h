// startup.h - the server program from its first step to the end of the main loop.
//
// Start-up order (each step at its place; steps whose subsystem does not exist yet are marked
// in the source and do nothing): per-user folder "server", the log folder and the game log,
// "Starting server ...", the console signal thread, the data folder (walked up to from the
// program's own folder and made the current directory), the word lists, the evolvers (Kelmite
// active), the world id, the command line, the server id and host record, remote control,
// the grids [and prototypes], the settings tree, [the server's console entries], the settings
// files, the Nexus faction, the self-tests in test mode, [the planet and Nexus], [the network
// services unless offline], the file to load, the preparation and online lines, the
// configuration report, [the AI player], [the base value], the main loop, the shutdown.
//
// Invariant: Run does not return in normal operation; the process ends inside Shutdown (code
// 0), through a fatal report, or with code 0 after "--help". Failures it cannot go on from
// are fatal reports; exceptions leave it for main's guard.
#pragma once

namespace Server {

/// Runs the program (see above); called by main after Compose, inside its exception guard.
int Run(int argc, char** argv);

} // namespace Server
