// path.h - path text and path tests of the file-system layer (namespace FileSystem).
//
// Paths are wide strings. Input accepts both '/' and '\' as separators (data files may name
// paths with '\'); every path this layer produces uses '/'. A location is an absolute POSIX
// path ("/..."). The text functions never touch the disk; the tests ask the system and treat a
// path with '\' as the same path written with '/'.
#pragma once

#include "include/string/str_class.h"

#include <string>

namespace FileSystem {

/// True for both separators, '/' and '\'.
inline bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

/// The text after the last separator; the whole text when there is none.
StringW ExtractFileName(const StringW& path);
/// The text before the last separator; "." without one; empty for an empty path. A path whose
/// only separator is the leading one lies in the root, "/"; the root itself gives empty.
StringW ExtractFileDir(const StringW& path);
/// The file name up to (not including) its last '.'; the whole name when it has no '.'.
StringW ExtractFileNameWithoutExtension(const StringW& path);
/// The path cut before its last '.' when no separator follows that '.'; otherwise unchanged.
StringW TrimFileExtension(const StringW& path);
/// The current directory (at most 8,191 bytes); empty text when the system call fails.
StringW GetWorkingDirectory();

/// The path with every '\' replaced by '/'.
StringW NormalizeSeparators(const StringW& path);
/// The path as the platform layer takes it: separators normalised.
std::u16string SystemPath(const StringW& path);

/// The path exists and is a folder.
bool IsFolder(const StringW& path);
/// The path exists and is not a folder.
bool IsFile(const StringW& path);
/// The path exists.
bool Exists(const StringW& path);

} // namespace FileSystem
