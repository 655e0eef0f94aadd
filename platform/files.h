// files.h - the file and folder services the library takes from the operating system.
//
// Paths arrive as 16-bit text with '/' separators and become UTF-8 here, at the system call.
// The conversion is lossless both ways: bytes of a name that are not valid UTF-8 become the
// characters U+DC80..U+DCFF and turn back into the same bytes, so any name a folder lists can be
// opened again. A path holding a zero character names nothing: every call on it fails. Nothing
// here throws; failures are return values and leave errno set.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Platform {

/// UTF-8 form of 16-bit text: pairs become one code point, U+DC80..U+DCFF alone become the raw
/// bytes 0x80..0xFF, any other lone surrogate is written as its 3-byte form.
std::string ToUtf8(std::u16string_view text);
/// 16-bit form of UTF-8 text: the inverse of ToUtf8; each invalid byte b becomes U+DC00 + b.
std::u16string FromUtf8(std::string_view text);
/// The UTF-8 path handed to the system, in out; false (errno EINVAL) when the path holds a zero
/// character, which the system would read as the end of the path and so name another file.
bool ToSystemPath(std::u16string_view path, std::string& out);

/// What a path names (symbolic links followed).
enum class PathKind {
    Missing, ///< nothing there, or the path cannot be examined
    File,    ///< anything that exists and is not a folder
    Folder,  ///< a directory
};

/// Kind of the object at path.
PathKind QueryPath(std::u16string_view path) noexcept;

/// Creates one folder (parents must exist); alreadyExists tells a failure caused by an existing
/// object of that name. With ownerOnly the new folder is private to its owner (mode 0700, the
/// folder counterpart of OpenPrivateFile): only the owner may list, enter or change it.
bool MakeFolder(std::u16string_view path, bool& alreadyExists, bool ownerOnly = false) noexcept;

/// Renames from to to; fails when to exists, instead of replacing it.
bool RenameNoReplace(std::u16string_view from, std::u16string_view to) noexcept;

/// Renames from to to, replacing an existing file at to in one step (a reader sees the old file
/// or the new one, never a mix).
bool RenameReplace(std::u16string_view from, std::u16string_view to) noexcept;

/// Gives the file from a second name to (both name the same file afterwards); fails when to
/// exists or the file system cannot link.
bool LinkFile(std::u16string_view from, std::u16string_view to) noexcept;

/// Copies the content, read/write/run permission bits and modification time of the plain file
/// from into to (a pipe, a device or a socket is refused; set-user and set-group bits are not
/// copied).
/// Without overwrite an existing to is refused; a file is never copied onto itself. A copy that
/// fails half-way removes the target it created, and leaves a target it was to replace whole.
bool CopyFile(std::u16string_view from, std::u16string_view to, bool overwrite) noexcept;

/// Removes a file (not a folder).
bool RemoveFile(std::u16string_view path) noexcept;

/// True when something (a file, a folder) exists at path.
bool PathExists(std::u16string_view path) noexcept;

/// Gives the owner write permission on path (what a "read-only" flag means here).
bool MakeWritable(std::u16string_view path) noexcept;

/// The current directory, or empty text when it is longer than maxLength bytes or unknown.
std::u16string CurrentDirectory(std::size_t maxLength);

/// The absolute path of what path names, with every symbolic link, "." and ".." resolved;
/// empty text when it does not exist or cannot be resolved.
std::u16string RealPath(std::u16string_view path);

/// Makes path the current directory of the process.
bool ChangeDirectory(std::u16string_view path) noexcept;

/// A running listing of one folder's names ("." and ".." are never returned).
class FolderListing {
public:
    FolderListing() noexcept = default;
    ~FolderListing() { Close(); }
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    /// Starts listing path (closing a running listing first); false when it cannot be listed.
    bool Open(std::u16string_view path) noexcept;
    /// The next name and whether it is a folder (links followed); false at the end, which
    /// also closes the listing.
    bool Next(std::u16string& name, bool& isFolder);
    /// Ends the listing; does nothing when none runs.
    void Close() noexcept;
    /// A listing is running.
    bool IsOpen() const noexcept { return handle_ != nullptr; }

private:
    void* handle_ = nullptr; ///< the system's directory stream, null when none runs
};

} // namespace Platform
