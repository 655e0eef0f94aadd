// dataFolder.h - finding the client's data folder: the first folder, walking up from the
// program's own folder, that holds a folder "resources".
//
// Invariants:
//   1. Every candidate tested is logged (Debug: the candidate, the tested path and the result)
//      and every step up is logged ("Walking up to " + candidate, Debug).
//   2. The walk goes up one folder per step; the parent of the root "/" is the current
//      directory ".", the last candidate; the answer is the first candidate that holds
//      "resources", or the empty text.
// Main thread only, during start-up.
#pragma once

#include "include/string/str_class.h"

namespace Client {

/// folder + "/resources" is an existing folder (invariant 1).
bool FindDataRoot(const StringTemplate<char16_t>& folder);

/// The data folder for the program at programPath, or empty when there is none (invariant 2).
StringTemplate<char16_t> FindDataFolder(const StringTemplate<char16_t>& programPath);

} // namespace Client
