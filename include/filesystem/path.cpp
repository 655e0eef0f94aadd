// path.cpp - path text and path tests.
#include "include/filesystem/path.h"

#include "platform/files.h"

namespace FileSystem {

namespace {

// Index of the last separator, or -1.
std::int64_t LastSeparator(const StringW& path)
{
    // The unsigned counter runs from length down to 1 and i - 1 is the index, as a test for i >= 0
    // would never end. An empty path skips the loop and gives -1.
    for (std::uint64_t i = path.length; i > 0; --i)
        if (IsSeparator(path.data[i - 1]))
            return static_cast<std::int64_t>(i - 1);
    return -1;
}

// Index of the last '.', or -1. It looks at the whole text, so callers with a full path must rule
// out a dot in a folder name.
std::int64_t LastDot(const StringW& path)
{
    for (std::uint64_t i = path.length; i > 0; --i)
        if (path.data[i - 1] == u'.')
            return static_cast<std::int64_t>(i - 1);
    return -1;
}

Platform::PathKind Kind(const StringW& path)
{
    return Platform::QueryPath(SystemPath(path));
}

} // namespace

StringW ExtractFileName(const StringW& path)
{
    const std::int64_t sep = LastSeparator(path);
    if (sep < 0)
        return path;
    // A trailing separator leaves length 0: "a/b/" has sep 3 and 4 - 3 - 1 = 0, an empty name.
    return path.SubString(sep + 1, path.length - static_cast<std::uint64_t>(sep) - 1);
}

StringW ExtractFileDir(const StringW& path)
{
    if (path.IsEmpty())
        return StringW();
    const std::int64_t sep = LastSeparator(path);
    if (sep < 0)
        return StringW(u".");
    // Cutting before index 0 would turn "/a" into empty text, so the root is named here.
    if (sep == 0)
        return path.length > 1 ? StringW(u"/") : StringW();
    return path.SubString(0, static_cast<std::uint64_t>(sep));
}

StringW ExtractFileNameWithoutExtension(const StringW& path)
{
    const StringW name = ExtractFileName(path);
    const std::int64_t dot = LastDot(name);
    if (dot < 0)
        return name;
    // A leading dot counts too: ".x" has dot 0 and gives an empty name.
    return name.SubString(0, static_cast<std::uint64_t>(dot));
}

StringW TrimFileExtension(const StringW& path)
{
    const std::int64_t dot = LastDot(path);
    // In "a.b/c" the dot at 1 lies before the separator at 3, so nothing is cut.
    if (dot < 0 || LastSeparator(path) > dot)
        return path;
    return path.SubString(0, static_cast<std::uint64_t>(dot));
}

StringW GetWorkingDirectory()
{
    const std::u16string cwd = Platform::CurrentDirectory(8191);
    return StringW(cwd.data(), cwd.size());
}

StringW NormalizeSeparators(const StringW& path)
{
    StringW out = path;
    for (std::uint64_t i = 0; i < out.length; ++i)
        if (out.data[i] == u'\\')
            out.data[i] = u'/';
    return out;
}

std::u16string SystemPath(const StringW& path)
{
    std::u16string out(path.data, path.length);
    for (auto& c : out)
        if (c == u'\\')
            c = u'/';
    return out;
}

bool IsFolder(const StringW& path)
{
    return Kind(path) == Platform::PathKind::Folder;
}

bool IsFile(const StringW& path)
{
    return Kind(path) == Platform::PathKind::File;
}

bool Exists(const StringW& path)
{
    return Kind(path) != Platform::PathKind::Missing;
}

} // namespace FileSystem
