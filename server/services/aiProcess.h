// aiProcess.h - the AI player process: the client program started as a child that logs in to
// this server and plays the Nexus faction with its access token, restarted whenever it ends.
//
// The child is "../client/vantor" started in "../client/" (the Location, which tests point at a
// stub program), standard input from /dev/null, with the parameters "udpListen=false
// serverURL=localhost:" + the base port.
//
// States: not started -> running [Begin] -> restarted by Update as often as it ends -> stopped
// [Stop]. Begin again while it runs with the same token changes nothing.
//
// Invariants:
//   1. The token is held in memory only and reaches the child in its environment
//      ("aiAccessToken" = 64 lower-case hexadecimal digits), never on its command line, in a
//      log line or in a report.
//   2. Begin while running with another token is a fatal assertion; a program that cannot be
//      started is a fatal report that names folder, program and parameters, not the token.
//   3. Every restart by Update is logged at Debug.
// Main thread only.
#pragma once

#include "include/general/monitoredProcess.h"
#include "include/string/str_class.h"
#include "shared/uniqueID/uniqueID.h"

namespace AIProcess {

/// Where the AI program lives.
struct Location {
    StringW folder;  ///< its working folder, relative to the server's current folder
    StringW program; ///< its path, relative to the folder the child starts from
};
/// The program's location: "../client/" and "../client/vantor" unless a test changed it.
Location& ProgramLocation();
/// The environment variable that carries the token.
inline constexpr const char* tokenVariable = "aiAccessToken";

/// Starts the process with token unless it runs (invariant 2).
void Begin(const CryptographicID& token);
/// The watchdog tick of the main loop (invariant 3).
void Update();
/// Ends the process.
void Stop();
/// The process is started and its child runs.
bool IsRunning();
/// The parameter text the child gets.
StringTemplate<char> Parameters();
/// The monitored child process.
MonitoredProcess& process();

} // namespace AIProcess
