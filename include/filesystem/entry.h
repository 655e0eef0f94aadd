// entry.h - the result record of the file-system layer: one file or folder by name and location.
//
// Two process-wide entries carry results of calls that return a pointer: resultEntry (Move,
// CreateDirectory, Copy, Folder::CreateFolder) and lookupEntry (Folder::LocateFile,
// Folder::LocateFolder). Each call overwrites its entry, so a caller copies what it needs before
// the next call; they are not protected against concurrent use.
#pragma once

#include "include/filesystem/path.h"

namespace FileSystem {

/// A file or folder: its last path component, its full path and its kind.
struct Entry {
    StringW name;          ///< the last component of location
    StringW location;      ///< the full path
    bool isFolder = false; ///< the entry names a folder

    const StringW& GetName() const { return name; }             ///< name
    const StringW& GetLocation() const { return location; }     ///< location
    StringW GetNameWithoutExtension() const { return ExtractFileNameWithoutExtension(name); } ///< name without its extension
    StringW GetFolder() const { return ExtractFileDir(location); } ///< the folder holding location
};

/// Filled and returned by Move, the one-argument CreateDirectory, the three-argument Copy and
/// Folder::CreateFolder.
extern Entry resultEntry;
/// Filled and returned by Folder::LocateFile and Folder::LocateFolder.
extern Entry lookupEntry;

} // namespace FileSystem
