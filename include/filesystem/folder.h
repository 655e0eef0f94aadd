// folder.h - a folder of the file system: resolves paths relative to itself and lists its contents.
//
// A folder starts at the working directory and moves with SetPath (taken as given) or ChangeTo
// (resolved relative to it). Its location never ends with a separator (except the root "/").
// Listing skips every name that begins with '.', not only "." and "..". Nothing throws.
#pragma once

#include "include/filesystem/entry.h"
#include "platform/files.h"

namespace FileSystem {

/// A folder location with path resolution and a listing of its entries.
class Folder {
public:
    Folder();            ///< at the working directory
    virtual ~Folder();   ///< ends a running listing
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    bool IsValidLocation() const { return valid; } ///< the location is an existing folder
    const StringW& GetLocation() const { return path; } ///< the location

    /// Sets the location directly (one trailing separator dropped, separators made '/'); no
    /// relative resolution.
    void SetPath(const StringW& location);
    /// Moves to path taken relative to this folder; a file's path moves to the folder holding it.
    /// False, with the folder unchanged, when the path cannot be resolved or does not exist.
    bool ChangeTo(const StringW& location);
    /// Resolves location relative to this folder into out ("." and empty components skipped,
    /// ".." folded); base, when given, receives the folder that holds the final name. False when
    /// ".." climbs above the root (out is then empty), when a relative path has no starting point
    /// (the working directory is unknown) or when the result does not exist.
    bool ResolvePath(const StringW& location, StringW* base, StringW& out) const;

    /// Starts listing the folder (ending a running listing); an unlistable folder lists nothing.
    void BeginEnumeration();
    /// The next entry whose name does not begin with '.'; false when the listing has ended.
    bool NextEntry(Entry& entry);

    /// Resolves name relative to this folder into entry; with mustExist, false unless it exists.
    bool FindFile(const StringW& name, Entry& entry, bool mustExist) const;
    /// lookupEntry when name resolves to an existing file, else null.
    Entry* LocateFile(const StringW& name) const;
    /// lookupEntry when name resolves to an existing folder, else null.
    Entry* LocateFolder(const StringW& name) const;
    /// Creates name (and missing parents) below this folder; resultEntry or null. With ownerOnly
    /// the folders it creates are private to the user (CreateDirectory).
    Entry* CreateFolder(const StringW& name, bool ownerOnly = false) const;

private:
    bool valid;                       ///< the location is an existing folder
    StringW path;                     ///< the location, without a trailing separator
    Platform::FolderListing search;   ///< the running listing, closed when none runs
};

} // namespace FileSystem
