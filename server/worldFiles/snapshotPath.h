// snapshotPath.h - where the automatic snapshots of the running world live.
//
// Snapshot n is "saves/auto/snapshot" + n in decimal + ".qrz" in the per-user folder; 0 is the
// newest. The path is given for any n and whether the file exists is not checked. Writing and
// rotating the snapshots comes with the world files.
#pragma once

#include <cstdint>

#include "include/string/str_class.h"

namespace FileIO {

/// The wide path of snapshot n.
StringTemplate<char16_t> GetSnapshotPath(std::uint64_t n);

} // namespace FileIO
