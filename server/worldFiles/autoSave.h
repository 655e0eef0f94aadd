// autoSave.h - the automatic snapshots: the newest ten worlds written, rotated in the per-user
// folder ("saves/auto/snapshot<n>.qrz", 0 the newest, see snapshotPath.h).
//
// AutoSave first writes the new snapshot under a temporary name in "saves/auto/" and rotates the
// series only once that write succeeded: a failed write leaves every old snapshot where it was.
// A temporary file left by an earlier run is replaced. Main thread only; not reentrant.
#pragma once

#include "include/string/str_class.h"

namespace FileIO {

/// The temporary name of the snapshot being written.
StringTemplate<char16_t> GetPendingSnapshotPath();

/// Writes the running world as snapshot 0, the older snapshots shifted by one (9 dropped).
void AutoSave();

} // namespace FileIO
