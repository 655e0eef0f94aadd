// dataFolder.h - the walk up from a program's folder to its data folder, shared by the programs;
// each names what marks its data folder.
//
// Invariants:
//   1. Every candidate tested is logged (Debug: the program's label, the candidate, the tested
//      path and the result) and every step up is logged ("Walking up to " + candidate, Debug).
//   2. The walk goes up one folder per step; the parent of the root "/" is the current
//      directory ".", the last candidate; the answer is the first candidate that holds the
//      marker, or the empty text.
// Main thread only, during start-up.
#pragma once

#include "include/string/str_class.h"

namespace RuntimeConfig {

/// What marks a data folder: a path below the candidate and whether it is a folder or a file;
/// the label names the program in the log ("server target directory").
struct DataFolderMarker {
    const char16_t* path; ///< "/resources", "/config/declaration.xml"
    bool isFolder;
    const char* label;
};

/// candidate + marker.path exists as the marker says (invariant 1).
bool HoldsMarker(const StringTemplate<char16_t>& candidate, const DataFolderMarker& marker);
/// The data folder for the program at programPath, or empty when there is none (invariant 2).
StringTemplate<char16_t> FindDataFolder(const StringTemplate<char16_t>& programPath, const DataFolderMarker& marker);

} // namespace RuntimeConfig
