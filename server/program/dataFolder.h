// dataFolder.h - finding the server's data folder: the first folder, walking up from the
// program's own folder, that holds "config/declaration.xml" (the walk and its log lines are
// shared/runtimeConfig/dataFolder.h's, "Checking server target directory candidate ...").
// Main thread only, during start-up.
#pragma once

#include "include/string/str_class.h"

namespace Server {

/// The data folder for the program at programPath, or empty when there is none.
StringTemplate<char16_t> FindDataFolder(const StringTemplate<char16_t>& programPath);

} // namespace Server
