// folder.cpp - folder locations, path resolution and listing.
#include "include/filesystem/folder.h"

#include "include/filesystem/operations.h"

namespace FileSystem {

// Path text is resolved component by component against a folder's own path or the working
// directory, and lookup and creation build on that walk. ResolvePath produces the text and tells
// whether it exists, FindFile adds the kind of the target, and LocateFile and LocateFolder accept
// one kind each and hand out the shared lookupEntry. Listing is separate: BeginEnumeration must
// open the search before NextEntry joins the found names onto the current path.
Entry resultEntry;
Entry lookupEntry;

namespace {

bool EndsWithSeparator(const StringW& s)
{
    return s.IsNotEmpty() && IsSeparator(s.data[s.length - 1]);
}

bool IsDotName(const StringW& s)
{
    return s.length == 1 && s.data[0] == u'.';
}

bool IsDotDotName(const StringW& s)
{
    return s.length == 2 && s.data[0] == u'.' && s.data[1] == u'.';
}

// True when no component other than empty ones and "." follows position pos of text.
bool OnlyEmptyComponentsFrom(const StringW& text, std::uint64_t pos)
{
    std::uint64_t run = 0; // characters of the current component
    bool dotOnly = true;
    // Runs one step past the last character so that a final component without a trailing separator
    // is checked too.
    for (std::uint64_t i = pos; i <= text.length; ++i) {
        if (i == text.length || IsSeparator(text.data[i])) {
            // A single dot is passed over, but ".." counts as a real component: from position 2,
            // "a/./" gives true and "a/.." gives false.
            if (run > 0 && !(run == 1 && dotOnly))
                return false;
            run = 0;
            dotOnly = true;
        } else {
            ++run;
            dotOnly = dotOnly && text.data[i] == u'.';
        }
    }
    return true;
}

} // namespace

Folder::Folder() : valid(true), path(GetWorkingDirectory()) {}

Folder::~Folder() = default;

void Folder::SetPath(const StringW& location)
{
    path = NormalizeSeparators(location);
    // The length test keeps the root "/" intact, while "/tmp/" becomes "/tmp".
    if (path.length > 1 && EndsWithSeparator(path))
        path.Resize(path.length - 1);
    valid = IsFolder(path);
}

bool Folder::ChangeTo(const StringW& location)
{
    // Resolving into locals leaves path and valid untouched when the location cannot be resolved.
    StringW base, resolved;
    if (!ResolvePath(location, &base, resolved))
        return false;
    path = resolved;
    valid = IsFolder(path);
    if (!valid && Exists(path)) { // a file: take the folder that holds it
        path = base;
        valid = true;
    }
    return true;
}

// Fills out even when the final path does not exist, which CreateFolder and FindFile without
// mustExist rely on; the return value alone reports existence. From "/a/b", the location "../c"
// steps to "/a" and then "/a/c", with base "/a".
bool Folder::ResolvePath(const StringW& location, StringW* base, StringW& out) const
{
    if (location.IsEmpty())
        return false;
    std::uint64_t pos = 0;
    if (IsSeparator(location.data[0])) {
        out = StringW(u"/");
        pos = 1;
    } else {
        out = valid ? path : GetWorkingDirectory();
        if (out.IsEmpty())
            return false; // no starting point (working directory unknown): never the root instead
    }
    if (base)
        *base = out;
    const std::uint64_t n = location.length;
    while (pos < n) {
        std::uint64_t end = pos;
        while (end < n && !IsSeparator(location.data[end]))
            ++end;
        const StringW component(location.data + pos, end - pos);
        pos = end < n ? end + 1 : n;
        if (component.IsEmpty() || IsDotName(component))
            continue;
        if (IsDotDotName(component)) {
            out = ExtractFileDir(out);
            if (out.IsEmpty())
                return false; // above the root
            continue;
        }
        // Taken before the last real component is appended, so "/a/b.txt/." still yields the base
        // "/a".
        if (base && OnlyEmptyComponentsFrom(location, pos))
            *base = out;
        if (!EndsWithSeparator(out))
            out = out + u'/';
        out += component;
    }
    return Exists(out);
}

void Folder::BeginEnumeration()
{
    search.Open(SystemPath(path));
}

bool Folder::NextEntry(Entry& entry)
{
    std::u16string name;
    bool isFolder = false;
    while (search.Next(name, isFolder)) {
        // Skips "." and ".." and also every other name that starts with a dot.
        if (name.empty() || name[0] == u'.')
            continue;
        entry.name = StringW(name.data(), name.size());
        entry.location = EndsWithSeparator(path) ? path + entry.name : (path + u'/') + entry.name;
        entry.isFolder = isFolder;
        return true;
    }
    return false;
}

bool Folder::FindFile(const StringW& name, Entry& entry, bool mustExist) const
{
    if (!valid)
        return false;
    const bool found = ResolvePath(name, nullptr, entry.location);
    if (!found && mustExist)
        return false;
    entry.name = ExtractFileName(entry.location);
    entry.isFolder = false;
    const Platform::PathKind kind = Platform::QueryPath(SystemPath(entry.location));
    // Without mustExist an absent target still succeeds, with name and location filled in and
    // isFolder false.
    if (kind == Platform::PathKind::Missing)
        return !mustExist;
    entry.isFolder = kind == Platform::PathKind::Folder;
    return true;
}

Entry* Folder::LocateFile(const StringW& name) const
{
    // FindFile writes straight into lookupEntry, so even a lookup that returns null can overwrite
    // the previous result.
    if (!FindFile(name, lookupEntry, true) || lookupEntry.isFolder)
        return nullptr;
    return &lookupEntry;
}

Entry* Folder::LocateFolder(const StringW& name) const
{
    if (!FindFile(name, lookupEntry, true) || !lookupEntry.isFolder)
        return nullptr;
    return &lookupEntry;
}

Entry* Folder::CreateFolder(const StringW& name, bool ownerOnly) const
{
    if (!valid)
        return nullptr;
    // Joining first keeps a leading separator in name from restarting at the root: with path "/a",
    // the name "/x" gives "/a//x", which resolves to "/a/x".
    const StringW full = EndsWithSeparator(path) ? path + name : (path + u'/') + name;
    StringW resolved;
    ResolvePath(full, nullptr, resolved); // the folder need not exist yet
    return CreateDirectory(resolved, ownerOnly);
}

} // namespace FileSystem
