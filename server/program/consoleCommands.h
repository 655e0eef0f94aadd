// consoleCommands.h - the server's console entries: the service switches of "/Online", the session's
// close, "/Server/shutdown", the world files of "/IO" and the planet commands of "/World",
// registered by path in the command interpreter (include/string/cli) and run there by path.
//
// Invariants:
//   1. A service variable reads "true" or "false" from its service and takes the boolean words
//      of StringConversion::TryParseBool ("TRUE", "off", "TOGGLE" ...); another word changes
//      nothing and is refused. A value equal to the current state does nothing.
//   2. A service switched on at run time on a port that is taken logs a NonFatalError and stays
//      off; the server runs on.
//   3. "/World/generate" takes a planet type only when Reflection::IsPlanetType does (a name of
//      letters, digits, '_', '-' and blanks of an existing "config/planets/<type>.ini"); anything
//      else is logged and changes nothing, so no path outside "config/planets" is ever read.
//      "/World/showPlanetTypes" lists exactly the types it takes.
//   4. Output lines go to the interpreter's output hook (CLI::OutputHook): the game log
//      (CLI::LogResponse) until a console installs its own.
// Main thread only (the remote-control dispatcher runs the commands there).
#pragma once

#include <functional>

#include "include/string/str_class.h"
#include "server/settings/settings.h"

namespace Commands {

/// The planet type "/World/generate" last set; empty until then (the settings files' type).
StringTemplate<char>& PlanetType();

/// What "/World/generate" does once the session is closed and the settings are set: generates
/// the planet with the discovery type and spawns the Nexus. Tests replace it.
std::function<void()>& GenerateWorld();

/// Registers the entries in the interpreter (order: "/Online", "/Server/shutdown", "/IO",
/// "/World"); the focus is left as it was.
void Register();

/// "None", "Oceans", "Liquids", "FullTerrain" (exactly) into out; false, out unchanged, else.
bool ParseWorldDiscoveryType(Settings::WorldDiscovery& out, const char* text);

} // namespace Commands
