// gameIni.h - the client's persistent settings: the per-user "game.ini", seeded from the data
// folder's "game.ini" and rewritten when keys are missing.
//
// Keys (built-in default): kelmites/autoStartClientPath ("."), kelmites/autoStartClient
// (false), kelmites/fixedServerPort (true), kelmites/fixedServerPortNumber (30000). The logic
// link's port is the number when fixedServerPort is true, else 0 (any free port).
//
// Invariants:
//   1. A key that is missing from the user's file or does not parse takes its built-in default
//      for this run; the base file's value (or the default) goes into the output configuration,
//      which is written back, so it counts from the next start.
//   2. A user's file that holds every key in a valid form is not rewritten.
//   3. A port number outside 0 to 65535 does not parse (it would name another port).
//   4. A logic program path that is empty or names a folder is no program: with autoStartClient
//      set that is said once, at start-up, and nothing is ever launched.
// Main thread only, during start-up; nothing reads the files again.
#pragma once

#include <cstdint>

#include "include/io/config.h"
#include "include/string/str_class.h"

namespace Client {

/// The settings as this run uses them.
struct ClientSettings {
    StringTemplate<char16_t> logicProgramPath{u"KelmiteLogic/Client"}; ///< replaced at every start-up
    bool autoStartClient = false;                                     ///< launch and watch the logic program
    bool fixedServerPort = true;                                      ///< serve the logic link on a fixed port
    std::int32_t fixedServerPortNumber = 30000;                       ///< that port
    std::uint16_t logicLinkPort = 30000;                              ///< the port served, 0 for any
    bool launchLogicProgram = false;                                  ///< autoStartClient with a program (invariant 4)
};

/// The configurations of the start-up.
struct ClientConfigurations {
    Config::Container base;         ///< the data folder's "game.ini", read-only
    Config::Container user;         ///< the per-user "game.ini" as loaded
    Config::Container output;       ///< the user's copy with the fallbacks, written back
    StringTemplate<char16_t> path;  ///< the per-user "game.ini"
    bool rewrite = false;           ///< a fallback was taken
};

/// The process's settings.
ClientSettings& Settings();
/// The process's configurations.
ClientConfigurations& Configurations();

/// Loads the base and the user configuration (the base in place of an unreadable user file)
/// and makes the output configuration a copy of the user's.
void LoadUserConfig(const StringTemplate<char16_t>& path);
/// The fallback for one key: the base's value (and comment) or the default into the output
/// configuration, logged as NonFatalError; sets the rewrite flag.
void ReadConfigValue(const StringTemplate<char>& key, const StringTemplate<char>& fallback);
/// Writes the output configuration to the user's file when the rewrite flag is set.
void RewriteUserConfig();
/// The whole reading of the start-up: the user's file seeded when missing, the four keys, the
/// logic link's port, the rewrite (invariants 1 to 4).
void ReadClientSettings();

} // namespace Client
