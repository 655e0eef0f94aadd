// stdio_file.h - buffered C file streams opened by a 16-bit wide path.
//
// The library names files by wide text; the system takes UTF-8. These functions convert the
// path at the system call and otherwise hand back the runtime's ordinary FILE streams, so the
// callers read and write them with the standard functions. Nothing here throws.
//
// Promises:
//  1. A folder is not a file: opening one is refused (errno EISDIR), in every mode, so a reader
//     never takes a folder's length or contents for a file's.
//  2. A File closes its stream exactly once, on every path out of its owner (return, exception,
//     reopening, move); code outside this layer never pairs an open with an fclose by hand.
//  3. Test hook: with QV_TEST_KILL_AFTER_SAVE_BYTES set to a decimal N, the process kills itself
//     with SIGKILL the moment N bytes in all have reached files opened here for writing whose path
//     has a "saves" folder in it; the file holds exactly the bytes before the limit. The setting
//     is read once, at the first such stream; without it streams are the runtime's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Platform {

/// The environment setting of promise 3.
inline constexpr const char* killAfterSaveBytesVariable = "QV_TEST_KILL_AFTER_SAVE_BYTES";

/// Opens the file at the zero-terminated wide path with an fopen mode ("rb", "wb", "ab", ...);
/// null when the path is null or the file cannot be opened.
std::FILE* OpenFile(const char16_t* path, const char* mode) noexcept;
/// The same for a path of length characters; a path holding a zero character is refused
/// (null, errno EINVAL) rather than cut short at it, which would name another file.
std::FILE* OpenFile(const char16_t* path, std::size_t length, const char* mode) noexcept;

/// Opens the file at path (length characters) for reading ("rb") only when it is a regular file:
/// a FIFO, a device or a socket is refused (null, errno EINVAL) without waiting for a writer, so
/// a reader never blocks on a name or reads without end.
std::FILE* OpenRegularFile(const char16_t* path, std::size_t length) noexcept;

/// Opens the file at path (length characters) for writing ("wb") so that only its owner may read
/// or write it (mode 0600): a new file is created with that mode, an existing one is emptied and
/// given it. Null when the path is refused or the file cannot be opened or restricted.
std::FILE* OpenPrivateFile(const char16_t* path, std::size_t length) noexcept;

/// Creates the file at path (length characters) for writing with mode 0600; only a file that did
/// not exist is created: an existing file, a dangling link or a link of any kind there is refused
/// (null, errno EEXIST), so a secret never lands in a file someone else prepared.
std::FILE* CreatePrivateFile(const char16_t* path, std::size_t length) noexcept;

/// Length in bytes of an open file, leaving its position where it was; -1 when unknown.
std::int64_t FileLength(std::FILE* file) noexcept;

/// The one owner of an open stream: closes it when it goes, when it is reopened or moved onto.
class File {
public:
    File() noexcept = default;
    /// Opens path (length characters) with an fopen mode; IsOpen tells whether that worked.
    File(const char16_t* path, std::size_t length, const char* mode) noexcept { Open(path, length, mode); }
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    /// Takes over other's stream; other is left closed.
    File(File&& other) noexcept : stream(other.stream) { other.stream = nullptr; }
    /// Closes this stream, then takes over other's.
    File& operator=(File&& other) noexcept;

    /// Closes what was open, then opens path as OpenFile does; false when that is refused.
    bool Open(const char16_t* path, std::size_t length, const char* mode) noexcept;
    /// Closes what was open, then opens path as OpenRegularFile does; false when that is refused.
    bool OpenRegular(const char16_t* path, std::size_t length) noexcept;
    /// Closes what was open, then opens path as OpenPrivateFile does; false when that is refused.
    bool OpenPrivate(const char16_t* path, std::size_t length) noexcept;
    /// Closes what was open, then creates path as CreatePrivateFile does; false when that is refused.
    bool CreatePrivate(const char16_t* path, std::size_t length) noexcept;
    /// Writes what is buffered and waits until the system has put the file on its storage, so a
    /// rename that follows never leaves an empty file behind a power loss; false when either
    /// failed or no stream is held. (A stream of the test hook of promise 3 is flushed only.)
    bool FlushToDisk() noexcept;
    /// Closes the stream; false when the close failed (buffered data that could not be written).
    /// Closing a File that holds none does nothing and reports true.
    bool Close() noexcept;

    std::FILE* Get() const noexcept { return stream; }        ///< the stream, null when closed
    bool IsOpen() const noexcept { return stream != nullptr; } ///< a stream is held
    std::int64_t Length() const noexcept { return FileLength(stream); } ///< FileLength of the stream

private:
    std::FILE* stream = nullptr; ///< owned; null when closed
};

} // namespace Platform
