// stdio_file.h - buffered C file streams opened by a 16-bit wide path.
//
// The library names files by wide text; the system takes UTF-8. These functions convert the
// path at the system call and otherwise hand back the runtime's ordinary FILE streams, so the
// callers read, write and close them with the standard functions. They never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace Platform {

/// Opens the file at the zero-terminated wide path with an fopen mode ("rb", "wb", "ab", ...);
/// null when the path is null or the file cannot be opened.
std::FILE* OpenFile(const char16_t* path, const char* mode) noexcept;
/// The same for a path of length characters; a path holding a zero character is refused
/// (null, errno EINVAL) rather than cut short at it, which would name another file.
std::FILE* OpenFile(const char16_t* path, std::size_t length, const char* mode) noexcept;

/// Length in bytes of an open file, leaving its position where it was; -1 when unknown.
std::int64_t FileLength(std::FILE* file) noexcept;

} // namespace Platform
