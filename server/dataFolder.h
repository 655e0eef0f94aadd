// dataFolder.h - finding the server's data folder: the first folder, walking up from the
// program's own folder, that holds "config/declaration.xml".
//
// Invariants:
//   1. Every candidate tested is logged ("Checking server target directory candidate ...",
//      Debug) and every step up is logged ("Walking up to " + candidate, Debug).
//   2. The walk goes up one folder per step; the parent of the root "/" is the current directory
//      ".", where the walk ends (as at any candidate of one character) with one more test; the
//      answer is then that candidate or the empty text (none found).
// Main thread only, during start-up.
#pragma once

#include "include/string/str_class.h"

namespace Server {

/// candidate + "/config/declaration.xml" names an existing file (invariant 1).
bool IsServerFolder(const StringTemplate<char16_t>& candidate);

/// The data folder for the program at programPath, or empty when there is none (invariant 2).
StringTemplate<char16_t> FindDataFolder(const StringTemplate<char16_t>& programPath);

} // namespace Server
