// operations.h - free file-system operations: move, copy, create folders, delete.
//
// All report by return values: bool, or a pointer to resultEntry (entry.h) that the next call
// overwrites. No shell is ever run; copying folders is done in code. Nothing throws.
#pragma once

#include "include/container/array.h"
#include "include/filesystem/entry.h"

namespace FileSystem {

/// Renames or moves from to to; fails, leaving both, when to exists. resultEntry or null.
Entry* Move(const StringW& from, const StringW& to);

/// Copies a file, or a folder with everything below it (names beginning with '.' or holding a
/// '\' are skipped; a failing child does not stop the others). A file copied onto a folder goes
/// into it. Without overwrite an existing target file is refused; a folder is never copied into
/// itself or below itself, also not through a symbolic link, and a link back to a folder being
/// copied is not followed. result describes to as given.
bool Copy(const StringW& from, const StringW& to, Entry& result, bool overwrite);
/// Copy into resultEntry; resultEntry or null.
Entry* Copy(const StringW& from, const StringW& to, bool overwrite);

/// Creates the folder path and every missing parent (a relative path below the working
/// directory); true when the folder exists afterwards, result then describes it. With ownerOnly
/// every folder it creates is private to the user (Platform::MakeFolder); existing ones keep
/// their modes.
bool CreateDirectory(const StringW& path, Entry& result, bool ownerOnly = false);
/// CreateDirectory into resultEntry; resultEntry or null.
Entry* CreateDirectory(const StringW& path, bool ownerOnly = false);

/// Deletes a file, retrying a while when that fails; a missing path or a folder counts as done
/// (folders are never deleted here). A final failure is reported with ReportLastError.
bool Delete(const StringW& path);

/// Shows the system's text for the calling thread's last error under the title "error".
void ReportLastError();

/// The first k pieces joined with '/'; empty for k = 0.
StringW JoinPathPieces(const Array<StringW>& pieces, std::uint64_t k);

} // namespace FileSystem
